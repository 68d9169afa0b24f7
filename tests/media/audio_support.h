// Shared pieces of the media-file, recording and music tests: a private
// folder per test, WAV bytes built by hand, the audio thread's queue
// carried out on the test's thread, and the FileWritten reports posted.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "base/files.h"
#include "base/log.h"
#include "link/control_queue.h"
#include "media/audio_thread.h"
#include "media/codec_registry.h"
#include "media/media_file.h"
#include "support/hex.h"
#include "support/log_capture.h"
#include "support/shell.h"
#include "tests/media/media_hooks.h"
// The 16-bit samples of a frame of linear audio.
inline std::vector<int16_t> samples_of(const str& frame) {
    std::vector<int16_t> out(size_t(str_length(frame) / 2));
    if (!out.empty()) memcpy(out.data(), str_data(frame), out.size() * 2);
    return out;
}

inline str to_str(const std::string& s) {
    return str(s.data(), int(s.size()));
}

inline void put16(std::string& s, unsigned v) {
    s += char(v & 0xff);
    s += char((v >> 8) & 0xff);
}
inline void put32(std::string& s, uint32_t v) {
    for (int i = 0; i < 4; i++) s += char((v >> (8 * i)) & 0xff);
}
inline uint32_t get32(const std::string& s, size_t at) {
    uint32_t v = 0;
    for (int i = 3; i >= 0; i--) v = v << 8 | uint8_t(s[at + size_t(i)]);
    return v;
}

// A chunk: identifier, size (the body's length unless given) and body.
inline std::string chunk(const char* id, const std::string& body, int64_t size = -1) {
    std::string c(id, 4);
    put32(c, uint32_t(size < 0 ? int64_t(body.size()) : size));
    return c + body;
}
inline std::string fmt_body(unsigned format, unsigned channels = 1, uint32_t rate = 8000,
                            unsigned bits = 16) {
    std::string b;
    put16(b, format);
    put16(b, channels);
    put32(b, rate);
    put32(b, rate * channels * bits / 8);
    put16(b, channels * bits / 8);
    put16(b, bits);
    return b;
}
// RIFF/WAVE around the chunks, with the right size unless given.
inline std::string riff(const std::string& chunks, int64_t size = -1) {
    std::string s = "RIFF";
    put32(s, uint32_t(size < 0 ? int64_t(chunks.size() + 4) : size));
    return s + "WAVE" + chunks;
}
inline std::string wav_of(unsigned format, const std::string& data) {
    return riff(chunk("fmt ", fmt_body(format, 1, 8000, format == 7 ? 8 : 16)) +
                chunk("data", data));
}
// 16-bit little-endian samples.
inline std::string pcm_bytes(const std::vector<int16_t>& samples) {
    std::string s;
    for (int16_t v : samples) put16(s, uint16_t(v));
    return s;
}

// A fresh private folder, removed with what it holds at the end of the
// test.
struct temp_folder {
    temp_folder() {
        char pattern[] = "/tmp/korvane-audio-XXXXXX";
        path = mkdtemp(pattern);
    }
    ~temp_folder() { run_command("rm -rf '" + path + "'"); }
    std::string file(const std::string& name) const { return path + "/" + name; }
    std::string path;
};

// The test's working folder, private for its length, for code that writes
// media files by relative name. At the end the audio requests still
// waiting are carried out (into this folder, which they may fill), then the
// former working folder comes back and this one is removed.
struct working_folder {
    working_folder() {
        char buffer[4096];
        if (getcwd(buffer, sizeof buffer)) previous = buffer;
        EXPECT_EQ(chdir(folder.path.c_str()), 0);
    }
    ~working_folder() {
        process_media_queue();
        EXPECT_EQ(chdir(previous.c_str()), 0);
    }
    working_folder(const working_folder&) = delete;
    working_folder& operator=(const working_folder&) = delete;
    temp_folder folder;
    std::string previous;
};

inline void write_bytes_to(const std::string& path, const std::string& bytes) {
    ASSERT_TRUE(write_file(to_str(bytes), to_str(path)));
}
inline std::string read_bytes_of(const std::string& path) {
    return text_of(read_file(to_str(path), true));
}

// The FileWritten reports waiting in the control-bound queue, as
// "message|file".
inline std::vector<std::string> take_file_reports() {
    std::vector<std::string> out;
    str text;
    while (take_control_message(text)) {
        std::string t = text_of(text);
        if (t.find("FileWritten") == std::string::npos) continue;
        auto child = [&](const std::string& name) {
            size_t a = t.find("<" + name + ">"), b = t.find("</" + name + ">");
            if (a == std::string::npos || b == std::string::npos) return std::string();
            a += name.size() + 2;
            return t.substr(a, b - a);
        };
        out.push_back(child("Message") + "|" + child("File"));
    }
    return out;
}

// Every test starts with an empty queue, no reports, the codecs registered,
// the records' hooks connected and the media log at its finest level.
class audio_test : public testing::Test {
  protected:
    void SetUp() override {
        init_codecs();
        fill_media_hooks();
        process_media_queue();
        take_file_reports();
        keep_closed_media_files = false;
        logging_active = true;
        set_log_level(LOG_MEDIA, str("9"));
        set_log_max_entries(-1);
        restart_log_capture();
    }
    void TearDown() override {
        process_media_queue();
        take_file_reports();
    }
    bool logged(const std::string& line) {
        for (const std::string& l : captured_log_lines())
            if (l.find(line) != std::string::npos) return true;
        return false;
    }
    temp_folder folder;
};
