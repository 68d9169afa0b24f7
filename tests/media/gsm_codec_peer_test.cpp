// WAV files with GSM 6.10 audio written by sox: their 65-byte WAV49 blocks
// decode here to the samples sox reads from the same file.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "media/payload_conversion.h"
#include "support/shell.h"

namespace {
namespace media_gsm_codec_peer {

std::string read_file(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

uint32_t le32(const std::string& s, size_t at) {
    const unsigned char* p = reinterpret_cast<const unsigned char*>(s.data()) + at;
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// The data chunk of a RIFF WAVE file; empty when there is none.
std::string wav_data(const std::string& wav) {
    if (wav.size() < 12 || wav.compare(0, 4, "RIFF") != 0 || wav.compare(8, 4, "WAVE") != 0) return "";
    size_t at = 12;
    while (at + 8 <= wav.size()) {
        uint32_t size = le32(wav, at + 4);
        if (wav.compare(at, 4, "data") == 0) return wav.substr(at + 8, std::min<size_t>(size, wav.size() - at - 8));
        at += 8 + size + (size & 1);
    }
    return "";
}

TEST(GsmWav49Peer, SoxBlocksDecodeToSoxSamples) {
    init_codecs();
    std::vector<int16_t> input(8000);
    for (size_t i = 0; i < input.size(); i++)
        input[i] = int16_t(10000 * std::sin(double(i) * 2 * M_PI * (200 + double(i) / 10) / 8000));
    std::string raw = temp_file(std::string(reinterpret_cast<char*>(input.data()), 2 * input.size()));
    std::string wav = raw + ".wav", decoded = raw + ".out";
    run_command("sox -t raw -r 8000 -e signed -b 16 -c 1 -L " + raw + " -e gsm-full-rate " + wav + " 2>&1");
    run_command("sox " + wav + " -t raw -e signed -b 16 -L " + decoded + " 2>&1");
    std::string file = read_file(wav);
    std::string expected = read_file(decoded);
    remove(raw.c_str());
    remove(wav.c_str());
    remove(decoded.c_str());
    ASSERT_GE(file.size(), 60u);
    EXPECT_EQ(le32(file, 20) & 0xFFFF, 0x31u);  // WAVE_FORMAT_GSM610
    // 8000 samples are 25 blocks; sox pads the chunk with one byte.
    std::string data = wav_data(file);
    ASSERT_GE(data.size(), 65u * 25);
    data.resize(65 * 25);

    codec_state state;
    std::string ours;
    for (size_t at = 0; at + 65 <= data.size(); at += 65) {
        str samples = decode_to_linear(state, codec_gsm, str(data.data() + at, 65), true);
        ASSERT_EQ(str_length(samples), 640) << at;
        ours.append(str_data(samples), 640);
    }
    ASSERT_EQ(ours.size(), expected.size());
    EXPECT_TRUE(ours == expected);
}

}  // namespace media_gsm_codec_peer
}  // namespace
