// SRTP and SRTCP against libsrtp (python3-pylibsrtp): packets we protect
// are opened by libsrtp and packets libsrtp protects are opened here, for
// both suites, across the sequence-number wrap.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "media/srtp.h"
#include "support/hex.h"
#include "support/shell.h"

namespace {
namespace media_srtp_peer {

// Builds RTP packets and RTCP reports with known contents, protects them with one implementation
// and opens them with the other, then compares the result with the plain bytes as hex. The libsrtp
// side runs as a Python script in a separate process: packets go in and answers come back through
// temporary files, one per line, so position in the list is what pairs an answer with its packet.
// Both sides derive their keys from the same master key and salt. Each suite starts from a freshly
// keyed context, and its RTP packets come before its RTCP reports.
typedef std::vector<uint8_t> bytes;

// argv: mode (protect, unprotect, protect_rtcp, unprotect_rtcp), key and
// salt in hex, suite (80 or 32), input file, output file; one packet in hex
// a line each way, "refused" for a packet libsrtp would not open.
const char* peer_script =
    "import sys, pylibsrtp\n"
    "mode, key, suite, src, dst = sys.argv[1:6]\n"
    "P = pylibsrtp.Policy\n"
    "profile = P.SRTP_PROFILE_AES128_CM_SHA1_80 if suite == '80' else "
    "P.SRTP_PROFILE_AES128_CM_SHA1_32\n"
    "kind = P.SSRC_ANY_OUTBOUND if mode.startswith('protect') else P.SSRC_ANY_INBOUND\n"
    "s = pylibsrtp.Session(P(key=bytes.fromhex(key), ssrc_type=kind, srtp_profile=profile))\n"
    "op = getattr(s, mode)\n"
    "out = []\n"
    "for line in open(src).read().split():\n"
    "    try:\n"
    "        out.append(op(bytes.fromhex(line)).hex())\n"
    "    except pylibsrtp.Error:\n"
    "        out.append('refused')\n"
    "open(dst, 'w').write('\\n'.join(out) + '\\n')\n";

// 30 bytes: the 16-byte master key followed by the 14-byte master salt. The script gets them
// joined, while master() cuts them apart for srtp_set_keys.
const char* key_hex = "e1f97a0d3e018be0d64fa32c06de41390ec675ad498afeebb6960b3aabe6";

std::string hex_text(const bytes& b) {
    return hex_of(str(b.data(), int(b.size())));
}

bytes from_text(const std::string& h) {
    str s = hex_bytes(h.c_str());
    const uint8_t* p = reinterpret_cast<const uint8_t*>(str_data(s));
    return bytes(p, p + str_length(s));
}

// Runs libsrtp over the packets; its answers in order.
std::vector<std::string> libsrtp(const char* mode, int suite, const std::vector<bytes>& in) {
    std::string lines;
    for (auto& p : in)
        lines += hex_text(p) + "\n";
    std::string script = temp_file(peer_script);
    std::string input = temp_file(lines);
    std::string output = input + ".out";
    // The order of the arguments must match the order in which the script unpacks sys.argv.
    run_command("/usr/bin/python3 " + script + " " + mode + " " + key_hex + " " +
                std::to_string(suite) + " " + input + " " + output + " 2>&1");
    // If the script fails before writing its output, the file can't be opened and the list stays
    // empty, so the callers' size checks fail before an answer is indexed.
    std::ifstream f(output);
    std::vector<std::string> answers;
    std::string line;
    while (std::getline(f, line))
        answers.push_back(line);
    remove(script.c_str());
    remove(input.c_str());
    remove(output.c_str());
    return answers;
}

str master(int from, int length) {
    return str_substr(hex_bytes(key_hex), from, length);
}

// The suite number is the RTP tag length in bits: 80 gives 10 bytes, 32 gives 4.
void key_context(srtp_context& c, int suite, const str& ssrc) {
    srtp_set_keys(c, master(0, 16), master(16, 14), ssrc);
    c.tag_length = suite == 80 ? 10 : 4;
}

// The sending context in the first test gets the same four bytes through str_bytes, so the two
// must be changed together.
const uint32_t ssrc_value = 0x5eed1e55;

// Only the low 16 bits of the index travel in the header: index 0x10000 is sent as sequence number
// 0, and the receiver has to work out the rollover count itself.
bytes rtp_header(uint32_t index, int payload_type) {
    bytes h = {0x80,
               uint8_t(payload_type),
               uint8_t(index >> 8),
               uint8_t(index),
               0,
               0,
               0x12,
               0x34,
               uint8_t(ssrc_value >> 24),
               uint8_t(ssrc_value >> 16),
               uint8_t(ssrc_value >> 8),
               uint8_t(ssrc_value)};
    return h;
}

// Bytes count up from seed * 11, modulo 256, so neighbouring seeds give different payloads: index
// 0xfffc as seed starts at 0xd4.
bytes payload_of(int length, int seed) {
    bytes p(static_cast<size_t>(length));
    for (int i = 0; i < length; i++)
        p[size_t(i)] = uint8_t(seed * 11 + i);
    return p;
}

// Lengths such as 1, 4 and 33 end inside a 16-byte AES block, and 320 spans many blocks. Eight
// packets are enough to go past the sequence wrap in both tests.
const int payload_lengths[] = {160, 4, 33, 320, 1, 160, 80, 160};

// 28 bytes in all, 8 of header and 20 of filler. The length field counts 32-bit words less one: 28
// / 4 - 1 = 6.
bytes rtcp_report(int seed) {
    bytes r = {0x80,
               200,
               0,
               6,
               uint8_t(ssrc_value >> 24),
               uint8_t(ssrc_value >> 16),
               uint8_t(ssrc_value >> 8),
               uint8_t(ssrc_value)};
    bytes rest = payload_of(20, seed);
    r.insert(r.end(), rest.begin(), rest.end());
    return r;
}

TEST(srtp_libsrtp, our_packets_open_in_libsrtp) {
    for (int suite : {80, 32}) {
        srtp_context out;
        key_context(out, suite, str_bytes(0x5e, 0xed, 0x1e, 0x55));
        std::vector<bytes> sent, plain;
        uint32_t index = 0xfffc;  // the fifth packet wraps the sequence number
        for (int length : payload_lengths) {
            bytes packet = rtp_header(index, 0);
            bytes payload = payload_of(length, int(index));
            packet.insert(packet.end(), payload.begin(), payload.end());
            plain.push_back(packet);
            // Makes room for the longer of the two tags; the resize below cuts the packet to the
            // tag length actually returned. The plain copy has to be taken before this, since
            // encryption works in place.
            packet.resize(packet.size() + 10);
            srtp_protect_rtp(&packet[12], out, &packet[12], length, index);
            // The tag covers the header and the encrypted payload, so it can only be computed
            // after encryption.
            int tag = srtp_rtp_tag(&packet[size_t(12 + length)], out, packet.data(), 12 + length);
            packet.resize(size_t(12 + length + tag));
            sent.push_back(packet);
            index++;
        }
        std::vector<std::string> opened = libsrtp("unprotect", suite, sent);
        ASSERT_EQ(opened.size(), sent.size()) << suite;
        for (size_t i = 0; i < sent.size(); i++)
            EXPECT_EQ(opened[i], hex_text(plain[i])) << suite << " packet " << i;

        std::vector<bytes> reports, plain_reports;
        for (uint32_t n = 0; n < 3; n++) {
            bytes r = rtcp_report(int(n));
            plain_reports.push_back(r);
            // 14 bytes are the word with E flag and index (4) and the tag (10). The length grows
            // from 28 to 32 and then to 42, in both suites.
            r.resize(r.size() + 14);
            int length = srtp_protect_rtcp(r.data(), out, r.data(), 28, n);
            length = srtp_append_rtcp_tag(out, r.data(), length);
            r.resize(size_t(length));
            reports.push_back(r);
        }
        opened = libsrtp("unprotect_rtcp", suite, reports);
        ASSERT_EQ(opened.size(), reports.size()) << suite;
        for (size_t i = 0; i < reports.size(); i++)
            EXPECT_EQ(opened[i], hex_text(plain_reports[i])) << suite << " report " << i;
    }
}

TEST(srtp_libsrtp, libsrtp_packets_open_here) {
    const int steps[] = {0, 1, -1, 2, 3, 255};
    for (int suite : {80, 32}) {
        std::vector<bytes> plain;
        uint32_t index = 0xfffd;
        for (int length : payload_lengths) {
            bytes packet = rtp_header(index++, 8);
            // The index has already moved on here, so the seed is one above the header's sequence
            // number: 0xfffe for packet 0xfffd.
            bytes payload = payload_of(length, int(index));
            packet.insert(packet.end(), payload.begin(), payload.end());
            plain.push_back(packet);
        }
        std::vector<std::string> protected_packets = libsrtp("protect", suite, plain);
        ASSERT_EQ(protected_packets.size(), plain.size()) << suite;
        srtp_context in;
        key_context(in, suite, str_bytes(0, 0, 0, 0));
        for (size_t i = 0; i < plain.size(); i++) {
            bytes packet = from_text(protected_packets[i]);
            int n = int(packet.size()) - in.tag_length;
            ASSERT_GE(n, 12);
            bool matched = false;
            // Stops at the first step whose tag matches. srtp_set_rtp_index below is given no
            // step, so the rollover counter that matched has to reach it through the context.
            for (int step : steps)
                if ((matched = srtp_check_rtp_tag(in, &packet[size_t(n)], packet.data(), n, step)))
                    break;
            ASSERT_TRUE(matched) << suite << " packet " << i;
            uint16_t seq = uint16_t(packet[2] << 8 | packet[3]);
            srtp_set_rtp_index(in, seq);
            srtp_unprotect_rtp(&packet[12], in, &packet[12], n - 12, seq, ssrc_value);
            packet.resize(size_t(n));
            EXPECT_EQ(hex_text(packet), hex_text(plain[i])) << suite << " packet " << i;
            // The same packet again is a replay.
            bytes again = from_text(protected_packets[i]);
            for (int step : steps)
                EXPECT_FALSE(srtp_check_rtp_tag(in, &again[size_t(n)], again.data(), n, step));
        }

        std::vector<bytes> reports = {rtcp_report(1), rtcp_report(2)};
        std::vector<std::string> sealed = libsrtp("protect_rtcp", suite, reports);
        ASSERT_EQ(sealed.size(), reports.size()) << suite;
        for (size_t i = 0; i < reports.size(); i++) {
            bytes packet = from_text(sealed[i]);
            ASSERT_TRUE(srtp_check_rtcp_tag(in, packet.data(), int(packet.size()))) << suite;
            // The tag and the index word are taken off the end: 42 - 10 - 4 = 28, the size of the
            // plain report.
            int end = int(packet.size()) - srtcp_tag_length(in) - 4;
            ASSERT_EQ(end, 28);
            uint32_t word = uint32_t(packet[size_t(end)]) << 24 |
                            uint32_t(packet[size_t(end) + 1]) << 16 |
                            uint32_t(packet[size_t(end) + 2]) << 8 | packet[size_t(end) + 3];
            // The top bit is the E flag, which marks an encrypted report; the other 31 bits are
            // the index that decryption needs, hence the mask below.
            EXPECT_TRUE(word & 0x80000000u);
            srtp_unprotect_rtcp(packet.data(), in, packet.data(), end, word & 0x7fffffff,
                                ssrc_value);
            packet.resize(size_t(end));
            EXPECT_EQ(hex_text(packet), hex_text(reports[i])) << suite << " report " << i;
        }
    }
}

}  // namespace media_srtp_peer
}  // namespace
