// Audio that sox synthesises for the tone detectors' tests: 16-bit samples
// at 8000 a second in host byte order.
#pragma once

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "support/shell.h"

// The sines (Hz) together for on seconds at gain dB (0 full scale, below it
// negative), padded with before and after seconds of silence, the whole
// played times times; the bytes.
inline std::string sox_tones(const std::vector<int>& hz, double on, double gain, double before,
                             double after, int times = 1) {
    std::string base = temp_file("");
    std::string out = base + ".raw";
    std::string synth;
    for (int f : hz)
        synth += " sine " + std::to_string(f);
    std::string channels = std::to_string(hz.size());
    run_command("sox -r 8000 -c " + channels + " -n -r 8000 -c 1 -b 16 -e signed-integer -t raw " +
                out + " synth " + std::to_string(on) + synth + " gain " + std::to_string(gain) +
                " pad " + std::to_string(before) + " " + std::to_string(after) + " repeat " +
                std::to_string(times - 1));
    std::ifstream f(out, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    remove(out.c_str());
    remove(base.c_str());
    return bytes;
}
