// The receiving side of SRTP and SRTCP over packets built from one genuine
// packet by the edits the input describes, and over the raw input itself.
// A packet that differs from the genuine one in any byte outside its MKI
// (which RFC 3711 leaves unauthenticated and the ports do not check) is
// never accepted; the genuine one is accepted once, then refused as a
// replay.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "media/srtp.h"

namespace {

typedef std::vector<uint8_t> bytes;

const int steps[] = {0, 1, -1, 2, 3, 255};

void check(bool ok, const char* what) {
    if (ok) return;
    fprintf(stderr, "invariant broken: %s\n", what);
    abort();
}

void key(srtp_context& c, const str& ssrc, int tag_length, int mki_length) {
    static const uint8_t master[30] = {1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14, 15,
                                       16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30};
    srtp_set_keys(c, str(master, 16), str(master + 16, 14), ssrc);
    c.tag_length = tag_length;
    c.mki_length = mki_length;
}

// The genuine packet: RTP of index 0x1fff0 + n (or SRTCP of index n) with
// an MKI of mki bytes when the receiver expects one.
bytes genuine(bool rtcp, int tag_length, int mki, int n) {
    srtp_context out;
    key(out, str_bytes(0xca, 0xfe, 0xba, 0xbe), tag_length, 0);
    bytes p(256);
    for (int i = 0; i < 40; i++)
        p[size_t(i)] = uint8_t(i * 5 + n);
    p[0] = 0x80;
    p[4] = p[8] = 0xca;
    p[5] = p[9] = 0xfe;
    p[6] = p[10] = 0xba;
    p[7] = p[11] = 0xbe;
    int length;
    if (rtcp) {
        p[1] = 200;
        length = srtp_protect_rtcp(p.data(), out, p.data(), 40, uint32_t(n));
        int tagged = srtp_append_rtcp_tag(out, p.data(), length);
        memmove(&p[size_t(length + mki)], &p[size_t(length)], size_t(tagged - length));
        memset(&p[size_t(length)], 0x4d, size_t(mki));
        length = tagged + mki;
    } else {
        uint32_t index = 0x1fff0u + uint32_t(n);
        p[2] = uint8_t(index >> 8);
        p[3] = uint8_t(index);
        srtp_protect_rtp(&p[12], out, &p[12], 28, index);
        int tag = srtp_rtp_tag(&p[size_t(40 + mki)], out, p.data(), 40);
        memset(&p[40], 0x4d, size_t(mki));
        length = 40 + mki + tag;
    }
    p.resize(size_t(length));
    return p;
}

// The receiving steps; true when the packet was taken.
bool receive(srtp_context& in, bool rtcp, const bytes& packet) {
    int size = int(packet.size());
    if (rtcp) {
        if (!srtp_check_rtcp_tag(in, packet.data(), size)) return false;
        int end = size - srtcp_tag_length(in) - in.mki_length - 4;
        uint32_t index = uint32_t(packet[size_t(end)]) << 24 |
                         uint32_t(packet[size_t(end) + 1]) << 16 |
                         uint32_t(packet[size_t(end) + 2]) << 8 | packet[size_t(end) + 3];
        bytes plain(packet.begin(), packet.begin() + end);
        srtp_unprotect_rtcp(plain.data(), in, plain.data(), end, index & 0x7fffffff, 0xcafebabe);
        return true;
    }
    int body = size - in.tag_length;
    if (body < 12) return false;
    for (int step : steps) {
        if (srtp_check_rtp_tag(in, &packet[size_t(body)], packet.data(), body, step)) {
            bytes plain(packet.begin() + 12, packet.begin() + body - in.mki_length);
            uint16_t seq = uint16_t(packet[2] << 8 | packet[3]);
            srtp_set_rtp_index(in, seq);
            srtp_unprotect_rtp(plain.data(), in, plain.data(), int(plain.size()), seq, 0xcafebabe);
            return true;
        }
    }
    return false;
}

}  // namespace

// Input: a setting byte (bit 0: 32-bit tag, bit 1: 2-byte MKI, bit 2:
// SRTCP, bits 3-5: which genuine packet), then edits of two bytes each: a
// position in the packet (past its end: append) and the value XORed in (or
// appended); the position 0xff cuts the packet to the value's length.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    int tag_length = data[0] & 1 ? 4 : 10;
    int mki = data[0] & 2 ? 2 : 0;
    bool rtcp = data[0] & 4;
    int n = (data[0] >> 3) & 7;
    bytes original = genuine(rtcp, tag_length, mki, n);
    bytes packet = original;
    for (size_t i = 1; i + 1 < size; i += 2) {
        size_t at = data[i];
        if (at == 0xff) {
            if (data[i + 1] < packet.size()) packet.resize(data[i + 1]);
        } else if (at < packet.size()) {
            packet[at] ^= data[i + 1];
        } else {
            packet.push_back(data[i + 1]);
        }
    }
    srtp_context in;
    key(in, str_bytes(0, 0, 0, 0), tag_length, mki);
    bool taken = receive(in, rtcp, packet);
    // Where the MKI sits in the genuine packet; the same bytes of the
    // changed one are copied from it before the comparison.
    size_t mki_at =
        original.size() - size_t(rtcp ? srtcp_tag_length(in) : tag_length) - size_t(mki);
    if (packet.size() == original.size()) memcpy(&packet[mki_at], &original[mki_at], size_t(mki));
    if (packet == original) {
        check(taken, "the genuine packet refused");
        check(!receive(in, rtcp, packet), "a replay accepted");
    } else {
        check(!taken, "a changed packet accepted");
    }
    // The raw input as a datagram.
    srtp_context raw;
    key(raw, str_bytes(0, 0, 0, 0), tag_length, mki);
    bytes datagram(data + 1, data + size);
    bool stray = receive(raw, rtcp, datagram);
    if (datagram.size() == original.size())
        memcpy(&datagram[mki_at], &original[mki_at], size_t(mki));
    check(!stray || datagram == original, "a stray datagram accepted");
    return 0;
}
