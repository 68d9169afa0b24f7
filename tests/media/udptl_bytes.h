// UDPTL packets built by hand, for the fax tests and their calling fax.
#pragma once

#include <string>
#include <vector>

// A UDPTL packet: sequence number, primary and the secondaries (most recent
// first), each with a one-octet length.
inline std::string udptl_bytes(int seq, const std::string& primary,
                               const std::vector<std::string>& secondaries) {
    std::string out;
    out += char(seq >> 8);
    out += char(seq & 0xff);
    // Lengths from 128 on take the two-octet form.
    auto length = [&](size_t n) {
        if (n >= 128) out += char(0x80 | (n >> 8));
        out += char(n & 0xff);
    };
    length(primary.size());
    out += primary;
    out += '\0';
    out += char(secondaries.size());
    for (const std::string& s : secondaries) {
        length(s.size());
        out += s;
    }
    return out;
}
