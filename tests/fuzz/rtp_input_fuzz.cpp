// Feeds arbitrary datagrams to a call port's RTP input, from its learned
// source and from strangers, with and without SRTP keys, a source-learning
// window, ZRTP relaying and a pass-through port behind it. Whatever comes,
// a dropped datagram leaves the port's source, stream and counters as they
// were; the source moves only inside the window; ZRTP never moves it nor
// switches the SRTP checks off; the queues stay within their bounds.
//
// Input: one flags byte, then datagrams, each a length byte and its bytes;
// bit 7 of a length byte sends that datagram from a stranger.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "link/control_queue.h"
#include "media/codec_registry.h"
#include "media/rtp_input.h"
#include "media/rtp_send.h"
#include "process/wiring_server.h"
#include "sip/callport/call_port.h"
#include "sip/callport/port_life.h"
#include "sip/callport/port_shared.h"

namespace {

void check(bool ok, const char* what) {
    if (ok) return;
    fprintf(stderr, "invariant broken: %s\n", what);
    abort();
}

adr_port address(const char* ip, int port) {
    adr_port a;
    adr_port_init(a, parse_ip_adr(str(ip)), port);
    return a;
}

void check_buffers(call_port& port) {
    for (const jitter_buffer& b : port.jitter_buffers) {
        check(b.read_index >= 0 && b.read_index < 16, "read index");
        check(b.write_index >= 0 && b.write_index < 16, "write index");
        check(jitter_buffer_fill(b) <= 15, "at most 15 frames");
    }
    check(port.rtp_queue_count <= 4, "decoder queue bound");
    check(port.recent_seq_count >= 0 && port.recent_seq_count <= 4, "recent numbers bound");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static bool ready = [] {
        init_codecs();
        wire_server_half();
        return true;
    }();
    (void)ready;
    if (size < 1) return 0;
    uint8_t flags = data[0];
    int r_number = allocate_call_port(str("fuzz-r@test"), str("r"));
    int t_number = allocate_call_port(str("fuzz-t@test"), str("t"));
    if (r_number < 0 || t_number < 0) return 0;
    call_port& r = get_call_port(r_number);
    call_port& t = get_call_port(t_number);
    setup_call_port(r, str("fuzz-r@test"));
    setup_call_port(t, str("fuzz-t@test"));
    for (int pt : {0, 8, 9, 18, 3, 101}) payload_map_set(*r.payload_types.get(), pt, get_default_codec(pt));
    payload_map_set(*t.payload_types.get(), 0, codec_pcmu);
    r.send_to.insert(t_number);
    claim_jitter_buffer(t, r_number, 0);
    r.listeners.insert(t_number);  // decoded audio wanted
    if (flags & 1) r.srtp_remote_key = str("0123456789abcdef0123456789abcd");
    if (flags & 2) r.source_window_end = time_ns(1) << 62;
    if (flags & 4) t.pass_through = 1;
    if (flags & 8) r.ice_confirmed_address = address("127.0.0.1", 4000);
    if (flags & 16) r.sdp_media_address = address("::1", 5004);
    bool keyed = (flags & 1) != 0;
    adr_port phone = address("127.0.0.1", 4000), stranger = address("10.9.8.7", 666);
    time_ns arrival = 1000000000;

    size_t at = 1;
    while (at < size) {
        int length = data[at] & 0x7f;
        bool from_stranger = (data[at] & 0x80) != 0;
        at++;
        if (size_t(length) > size - at) length = int(size - at);
        const uint8_t* datagram = data + at;
        at += size_t(length);
        arrival += 7000000;  // 7 ms apart

        adr_port source_before = r.rtp_source;
        str ssrc_before = r.remote_ssrc;
        unsigned dropped = r.dropped_datagrams;
        unsigned received = r.packets_received;
        int highest = r.highest_seq;
        bool could_learn = may_learn_rtp_source(r, from_stranger ? stranger : phone, arrival);

        rtp_input(r, datagram, length, from_stranger ? stranger : phone, arrival);

        check(r.dropped_datagrams >= dropped, "drops only count up");
        if (r.dropped_datagrams != dropped) {
            check(adr_port_equals(r.rtp_source, source_before), "a drop moves no media");
            check(str_equals(r.remote_ssrc, ssrc_before), "a drop adopts no stream");
            check(r.packets_received == received, "a drop is not received");
            check(r.highest_seq == highest, "a drop keeps the sequence");
        }
        if (!adr_port_equals(r.rtp_source, source_before))
            check(could_learn, "the source moves only inside the window");
        if (length > 0 && datagram[0] == 16)
            check(adr_port_equals(r.rtp_source, source_before), "ZRTP never moves the media");
        if (keyed) {
            check(!r.zrtp_confirmed, "ZRTP never switches SRTP checks off");
            check(r.packets_received == received, "no unchecked SRTP is taken");
        }
        check_buffers(r);
        check_buffers(t);
    }
    erase_call_port(r_number);
    erase_call_port(t_number);
    str message;
    while (take_control_message(message)) {
    }
    return 0;
}
