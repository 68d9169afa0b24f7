// Small helpers shared by the cryptography tests: hex conversion and running
// an outside command with bytes on its standard input.
#pragma once

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "base/log.h"
#include "base/log_memory.h"
#include "base/str.h"
#include "support/hex.h"
#include "support/log_capture.h"

inline str from_hex(const char* hex) {
    str out;
    auto nibble = [](char c) {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        return c - 'A' + 10;
    };
    for (const char* p = hex; p[0] && p[1]; p += 2) {
        if (*p == ' ') {
            p--;
            continue;
        }
        str_append_char(out, (unsigned char)(nibble(p[0]) << 4 | nibble(p[1])));
    }
    return out;
}

inline std::string to_hex(const str& s) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (int i = 0; i < str_length(s); i++) {
        unsigned char b = str_char_at(s, i);
        out += digits[b >> 4];
        out += digits[b & 15];
    }
    return out;
}
inline str from_std(const std::string& s) {
    return str(s.data(), int(s.size()));
}

// A private scratch folder, removed by the caller with remove_folder.
inline std::string make_temp_folder() {
    char name[] = "/tmp/korvane-crypto-XXXXXX";
    return mkdtemp(name) ? std::string(name) : std::string();
}

inline void remove_folder(const std::string& path) {
    if (path.rfind("/tmp/korvane-crypto-", 0) == 0) {
        std::string command = "rm -rf '" + path + "'";
        if (system(command.c_str()) != 0) return;
    }
}

inline void write_text(const std::string& path, const std::string& data) {
    FILE* f = fopen(path.c_str(), "wb");
    if (!f) return;
    fwrite(data.data(), 1, data.size(), f);
    fclose(f);
}

inline std::string read_text(const std::string& path) {
    std::string out;
    FILE* f = fopen(path.c_str(), "rb");
    if (!f) return out;
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, f)) > 0)
        out.append(buffer, n);
    fclose(f);
    return out;
}

// Runs a shell command and returns its standard output; the exit status goes
// to *status when given.
inline std::string run_command(const std::string& command, int* status = nullptr) {
    std::string out;
    FILE* p = popen(command.c_str(), "r");
    if (!p) return out;
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, p)) > 0)
        out.append(buffer, n);
    int rc = pclose(p);
    if (status) *status = rc;
    return out;
}

// The lines logged since the last take, one per line. A distinct marker
// line, cleared at once, keeps the next line from folding into a repeat.
inline std::string take_log() {
    static int marker = 0;
    std::string all;
    for (const log_entry& e : get_log_entries().entries)
        all += text_of(e.message) + "\n";
    log_add_message(LOG_GENERAL, 0, 0, str("log taken ") + str_from_int(++marker), str_empty);
    clear_log();
    return all;
}

