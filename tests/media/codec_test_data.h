// Conformance files of the codec tests: 16-bit little-endian words.
#pragma once

#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

#include "support/paths.h"

inline std::vector<int> read_itu_words(const std::string& name) {
    std::ifstream f(std::string(source_dir()) + "/tests/data/itu-stl/" + name, std::ios::binary);
    std::vector<int> words;
    unsigned char b[2];
    while (f.read(reinterpret_cast<char*>(b), 2)) words.push_back(int16_t(b[0] | b[1] << 8));
    return words;
}
