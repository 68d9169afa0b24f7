// A fresh working directory for one test, removed afterwards (the store
// reads and writes its files relative to the working directory), and the
// small helpers the store's tests share.
#pragma once

#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>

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

#include "base/log.h"
#include "base/log_memory.h"
#include "support/hex.h"
#include "support/log_capture.h"

inline std::string captured_log() {
    std::string all;
    for (const log_entry& e : get_log_entries().entries)
        all += text_of(e.message) + "\n";
    return all;
}

// The output of a shell command without its final line end, followed by a
// line "exit status N" when the command failed.
inline std::string run(const std::string& command) {
    std::string out;
    FILE* p = popen(command.c_str(), "r");
    if (!p) return "popen failed";
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, p)) > 0)
        out.append(buffer, n);
    if (!out.empty() && out.back() == '\n') out.pop_back();
    int status = pclose(p);
    if (status != 0) out += "\nexit status " + std::to_string(status);
    return out;
}

// A fingerprint of a whole catalogue, to pin its text in one number.
inline uint32_t fnv1a(const std::string& s) {
    uint32_t h = 2166136261u;
    for (unsigned char c : s)
        h = (h ^ c) * 16777619u;
    return h;
}
