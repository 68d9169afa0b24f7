// Feeds arbitrary bytes to a call port's RTCP reader, as they come and with
// their packet lengths mended so that more of them pass the checks. A
// datagram the reader refuses is counted and changes nothing; of one it
// takes, the VoIP Metrics and Statistics Summary blocks written again read
// back the same, and the run-length chunks encoded again give the same bits.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "media/rtcp.h"
#include "media/rtcp_stats.h"
#include "media/vq_report.h"
#include "sip/callport/call_port.h"

namespace {

void check(bool ok, const char* what) {
    if (ok) return;
    fprintf(stderr, "invariant broken: %s\n", what);
    abort();
}

str four_bytes(const unsigned char* p) {
    return str(p, 4);
}

void check_rle_chunks(const unsigned char* chunks, int length) {
    static std::vector<unsigned char> bits(1 << 20), again(1 << 20);
    int count = 0;
    if (!rle_decode(chunks, length, bits.data(), int(bits.size()), count)) return;
    if (count > 8000) return;  // longer than an interval holds
    rle_encoder e;
    for (int i = 0; i < count; i++)
        rle_add(e, bits[size_t(i)], i);
    rle_finish(e);
    check(e.length % 4 == 0, "chunks fill whole words");
    int n = 0;
    check(rle_decode(e.chunks, e.length, again.data(), int(again.size()), n), "own chunks decode");
    check(n >= count, "own chunks keep every bit");
    check(memcmp(bits.data(), again.data(), size_t(count)) == 0, "same bits again");
    for (int i = count; i < n; i++)
        check(again[size_t(i)] == 0, "only zero bits of fill");
}

void check_blocks(const unsigned char* xr, int length) {
    for (int o = 8; o + 4 <= length;) {
        const unsigned char* b = xr + o;
        int size = int(get_be16(b + 2) + 1) * 4;
        check(o + size <= length, "blocks inside their packet");
        if (b[0] == 7) {
            voip_metrics m;
            if (read_voip_metrics(b, size, m)) {
                unsigned char out[voip_metrics_size];
                write_voip_metrics(m, out);
                voip_metrics back;
                check(read_voip_metrics(out, voip_metrics_size, back), "own metrics read");
                check(memcmp(out + 4, b + 4, 25) == 0 && memcmp(out + 30, b + 30, 6) == 0,
                      "metrics values kept");
                check(str_length(vq_metrics_text(str(b, size), 5)) < 4096, "metrics text");
            }
        } else if (b[0] == 6) {
            stat_summary s;
            if (read_stat_summary(b, size, s)) {
                unsigned char out[stat_summary_size];
                write_stat_summary(s, out);
                check(out[1] == b[1] && memcmp(out + 4, b + 4, 36) == 0, "summary values kept");
            }
        } else if ((b[0] == 1 || b[0] == 2) && size >= 12) {
            check_rle_chunks(b + 12, size - 12);
        }
        o += size;
    }
}

// The reader on a port whose SSRCs are those the datagram names, so its
// reports are read and not skipped.
void read_on_port(unsigned char* data, int size) {
    static std::unique_ptr<call_port> port;
    if (!port) port = std::make_unique<call_port>();
    call_port& p = *port;
    p.rtcp = rtcp_state();
    p.rtcp_source = adr_port();
    p.last_sr_ntp = str();
    p.remote_xr_metrics = str();
    p.last_rtp_time = 0;
    p.remote_ssrc = size >= 8 ? four_bytes(data + 4) : str();
    p.ssrc = size >= 32 ? four_bytes(data + 28) : str();
    adr_port sender;
    adr_port_init(sender, parse_ip_adr(str("192.0.2.7")), 5005);
    std::vector<unsigned char> copy(data, data + size);
    bool valid = rtcp_compound_valid(copy.data(), size);
    rtcp_input(p, copy.data(), size, sender, 1000);
    if (!valid) {
        check(p.rtcp.bad_packets == (size > 0 ? 1u : 0u), "refused datagram counted");
        check(adr_port_is_empty(p.rtcp_source), "refused datagram moves nothing");
        check(str_is_empty(p.last_sr_ntp) && str_is_empty(p.remote_xr_metrics),
              "refused datagram stores nothing");
        return;
    }
    check(p.rtcp.bad_packets == 0, "taken datagram not counted");
    check(adr_port_equals(p.rtcp_source, sender), "sender latched");
    check(str_is_empty(p.remote_xr_metrics) || str_length(p.remote_xr_metrics) >= voip_metrics_size,
          "stored metrics whole");
    check(p.rtcp.rtt >= 0 && p.rtcp.rtt <= 655359, "round trip in range");
    build_vq_session_report(p);
    for (int o = 0; o < size;) {
        int length = int(get_be16(data + o + 2) + 1) * 4;
        if (data[o + 1] == 207) check_blocks(data + o, length);
        o += length;
    }
}

// Version 2 everywhere and every length cut to what is left.
std::vector<unsigned char> mended(const uint8_t* data, size_t size) {
    std::vector<unsigned char> b(data, data + (size & ~size_t(3)));
    for (size_t o = 0; o + 4 <= b.size();) {
        b[o] = uint8_t((b[o] & 0x3F) | 0x80);
        size_t words = (b.size() - o) / 4;
        size_t length = get_be16(&b[o + 2]) + 1u;
        if (length > words) length = words;
        if ((b[o + 1] == 200 && length < 7) || (b[o + 1] == 207 && length < 2)) b[o + 1] = 201;
        put_be16(&b[o + 2], uint32_t(length - 1));
        if (b[o + 1] == 207) {
            size_t end = o + length * 4;
            for (size_t k = o + 8; k + 4 <= end;) {
                size_t blocks = (end - k) / 4;
                size_t block = get_be16(&b[k + 2]) + 1u;
                if (block > blocks) block = blocks;
                put_be16(&b[k + 2], uint32_t(block - 1));
                k += block * 4;
            }
        }
        o += length * 4;
    }
    return b;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 65536) return 0;
    std::vector<unsigned char> raw(data, data + size);
    read_on_port(raw.data(), int(raw.size()));
    std::vector<unsigned char> fixed = mended(data, size);
    check(fixed.size() < 8 || rtcp_compound_valid(fixed.data(), int(fixed.size())),
          "mended datagram taken");
    read_on_port(fixed.data(), int(fixed.size()));
    return 0;
}
