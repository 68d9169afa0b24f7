// A fresh working directory for one test, removed afterwards; the store reads
// and writes its files relative to the working directory.
#pragma once

#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "base/str.h"

struct scratch_dir {
    scratch_dir() {
        char name[] = "/tmp/korvane-store-XXXXXX";
        path = mkdtemp(name);
        previous = std::filesystem::current_path();
        std::filesystem::current_path(path);
    }
    ~scratch_dir() {
        std::filesystem::current_path(previous);
        std::error_code ignored;
        std::filesystem::remove_all(path, ignored);
    }
    std::string path;
    std::filesystem::path previous;
};

inline std::string read_whole(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

inline void write_whole(const std::string& path, const std::string& data) {
    std::filesystem::path p(path);
    if (p.has_parent_path()) std::filesystem::create_directories(p.parent_path());
    std::ofstream(path, std::ios::binary) << data;
}

inline bool exists(const std::string& path) {
    return std::filesystem::exists(path);
}

inline std::string text(const str& s) {
    return std::string(str_data(s), size_t(str_length(s)));
}
