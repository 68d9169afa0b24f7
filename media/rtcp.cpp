#include "media/rtcp.h"

#include <cstring>

#include "base/log.h"
#include "base/timer.h"
#include "media/packet_capture.h"
#include "media/rtcp_stats.h"
#include "media/rtp_destination.h"
#include "media/rtp_send.h"
#include "media/srtp.h"
#include "media/vq_report.h"
#include "net/udp.h"
#include "sip/callport/call_port.h"
#include "sip/sip_transport.h"

namespace {

const time_ns rtcp_interval = time_ns_from_seconds(5);
// Whole seconds (rounded) without relayed RTP after which an established
// stream gets a keep-alive.
const int keep_alive_seconds = 5;

// The RTP thread builds one packet at a time.
unsigned char* send_buffer() {
    static thread_local unsigned char buffer[rtcp_packet_capacity];
    return buffer;
}

bool ssrc_matches(const unsigned char* p, const str& ssrc) {
    return str_length(ssrc) == 4 && memcmp(p, str_data(ssrc), 4) == 0;
}

void copy_ssrc(unsigned char* p, const str& ssrc) {
    put_be32(p, ssrc_value(ssrc));
}

// The sender report with one report block about the far end's stream.
int build_sender_report(call_port& port, time_ms wall, unsigned char* out) {
    uint32_t seconds, fraction;
    ntp_time(wall, seconds, fraction);
    out[0] = 0x81;
    out[1] = 200;
    put_be16(out + 2, 12);
    copy_ssrc(out + 4, port.ssrc);
    put_be32(out + 8, seconds);
    put_be32(out + 12, fraction);
    put_be32(out + 16, port.send_timestamp);
    put_be32(out + 20, port.packets_sent);
    put_be32(out + 24, port.octets_sent);
    unsigned char* block = out + 28;
    copy_ssrc(block, port.remote_ssrc);
    report_figures f = take_report_figures(port.rtcp);
    block[4] = f.fraction_lost;
    uint32_t cumulative = uint32_t(f.cumulative_lost) & 0xFFFFFFu;
    block[5] = uint8_t(cumulative >> 16);
    block[6] = uint8_t(cumulative >> 8);
    block[7] = uint8_t(cumulative);
    put_be32(block + 8, f.counted ? f.extended_highest : uint32_t(port.highest_seq));
    // Interarrival jitter in timestamp units, as RFC 3550 defines it.
    put_be32(block + 12, uint32_t(port.rtcp.jitter));
    uint32_t lsr = 0, dlsr = 0;
    if (str_length(port.last_sr_ntp) == 4) {
        lsr = get_be32(reinterpret_cast<const unsigned char*>(str_data(port.last_sr_ntp)));
        int64_t ms = int64_t(wall) - int64_t(port.last_sr_time);
        if (ms < 0) ms = 0;
        dlsr = uint32_t(ms * 65536 / 1000);
    }
    put_be32(block + 16, lsr);
    put_be32(block + 20, dlsr);
    return 52;
}

int put_item(unsigned char* out, int type, const str& text) {
    int n = str_length(text);
    if (n > 255) n = 255;
    out[0] = uint8_t(type);
    out[1] = uint8_t(n);
    memcpy(out + 2, str_data(text), size_t(n));
    return 2 + n;
}

// The source description: CNAME and TOOL, ended by a null item and zero
// bytes up to a multiple of 4.
int build_source_description(call_port& port, unsigned char* out) {
    out[0] = 0x81;
    out[1] = 202;
    put_be16(out + 2, 0);
    copy_ssrc(out + 4, port.ssrc);
    int o = 8;
    o += put_item(out + o, 1, port.cname);
    o += put_item(out + o, 6, get_user_agent());
    out[o++] = 0;
    while (o % 4)
        out[o++] = 0;
    return o;
}

// Offers a received datagram to the port's capture when one runs.
void capture_received(call_port& port, const unsigned char* packet, int length,
                      const adr_port& sender, time_ns arrival) {
    if (!is_capture_active(port.capture)) return;
    capture_packet(port.capture, str(packet, length), sender, port.local_rtcp_address, arrival);
}

void handle_sender_report(call_port& port, const unsigned char* report, int length, time_ms now) {
    str_set_bytes(port.last_sr_ntp, report + 10, 4);
    port.last_sr_time = now;
    uint32_t middle = ntp_middle(now);
    for (int o = 28; o + 24 <= length; o += 24) {
        const unsigned char* block = report + o;
        if (!ssrc_matches(block, port.ssrc)) continue;
        uint32_t round_trip = middle - get_be32(block + 16) - get_be32(block + 20);
        add_rtt(port.rtcp, int32_t(round_trip));
        port.remote_jitter = int(get_be32(block + 12));
    }
}

void handle_extended_report(call_port& port, const unsigned char* packet, int length,
                            time_ns arrival, time_ms now) {
    for (int o = 8; o + 4 <= length;) {
        const unsigned char* block = packet + o;
        int size = int(get_be16(block + 2) + 1) * 4;
        if (o + size > length) break;
        switch (block[0]) {
            case 4:
                store_rrt(port.rtcp, block, size, arrival);
                break;
            case 5:
                handle_dlrr(port.rtcp, block, size, port.ssrc, now);
                break;
            case 7:
                if (size >= voip_metrics_size) str_set_bytes(port.remote_xr_metrics, block, size);
                break;
            default:
                break;
        }
        o += size;
    }
}

}  // namespace

void rtcp_timer_tick(int number) {
    if (!is_port_number(number)) return;
    call_port& port = get_call_port(number);
    send_rtcp(port);
    // An established stream that has had nothing to relay for longer than
    // the keep-alive time gets one comfort-noise packet, so that the far
    // end's and any NAT's state for it stays alive.
    time_ns now = time_ns_now();
    if (port.relay_started && port.last_sent_time != 0 &&
        time_ns_diff_seconds(now, port.last_sent_time) > keep_alive_seconds)
        send_comfort_noise(port);
    port.rtcp_timer.callback(rtp_scheduler, now + rtcp_interval,
                             callback_argument(rtcp_timer_tick, number));
}

void send_rtcp(call_port& port) {
    if (!adr_port_is_empty(port.t38_destination)) return;
    if (str_is_empty(port.ssrc) || str_is_empty(port.remote_ssrc)) return;
    time_ms wall = time_ms_now();
    time_ns now = time_ns_now();
    unsigned char* buffer = send_buffer();
    int o = build_sender_report(port, wall, buffer);
    o += build_source_description(port, buffer + o);
    o = finish_rtcp(buffer, 52) + finish_rtcp(buffer + 52, o - 52);
    update_voip_metrics(port.rtcp, port.remote_ssrc, port.send_codec, port.ptime);
    update_stat_summary(port.rtcp, port.remote_ssrc);
    // Room for the padding and the SRTCP trailer behind the XR packet.
    int xr = build_xr_packet(port.rtcp, port.remote_ssrc, port.ssrc, now, buffer + o,
                             rtcp_packet_capacity - o - 64);
    o += finish_rtcp(buffer + o, xr);
    send_rtcp_packet(port, buffer, o);
    str_set_bytes(port.local_xr_metrics, port.rtcp.voip_metrics_block,
                  port.rtcp.voip_metrics_length);
}

int finish_rtcp(unsigned char* packet, int length) {
    if (length <= 0) return 0;
    put_be16(packet + 2, uint32_t((length + 3) / 4 - 1));
    if (length % 4) {
        int pad = 4 - length % 4;
        packet[0] |= 0x20;
        memset(packet + length, 0, size_t(pad));
        packet[length + pad - 1] = uint8_t(pad);
        length += pad;
    }
    return length;
}

void send_rtcp_packet(call_port& port, unsigned char* packet, int length) {
    if (length <= 0) return;
    // The packets built here leave room behind them for the SRTCP trailer.
    if (!str_is_empty(port.srtp_local_key)) {
        uint32_t index = uint32_t(port.srtcp_index++) & 0x7fffffffu;
        length = srtp_protect_rtcp(packet, port.srtp_out, packet, length, index);
        length = srtp_append_rtcp_tag(port.srtp_out, packet, length);
    }
    if (port.webrtc) {
        // A browser takes SRTCP only, on the RTP port (rtcp-mux), whose
        // socket already points at the ICE-confirmed address.
        if (str_is_empty(port.srtp_local_key) || adr_port_is_empty(port.rtp_destination)) return;
        UDP& socket = str_length(port.rtp_destination.ip) == 16 ? port.rtp_socket6
                                                                 : port.rtp_socket;
        if (!udp_is_open(socket)) return;
        udp_sendto(socket, packet, length);
        if (is_capture_active(port.capture))
            capture_packet_now(port.capture, str(packet, length), port.local_rtp_address,
                               port.rtp_destination);
        return;
    }
    const ip_adr& ip = port.rtcp_destination.ip;
    UDP* socket = nullptr;
    if (str_length(ip) == 4)
        socket = &port.rtcp_socket;
    else if (str_length(ip) == 16)
        socket = &port.rtcp_socket6;
    if (!socket || !udp_is_open(*socket)) return;
    set_destination(*socket, port.rtcp_destination);
    udp_sendto(*socket, packet, length);
    if (is_capture_active(port.capture))
        capture_packet_now(port.capture, str(packet, length), port.local_rtcp_address,
                           port.rtcp_destination);
}

bool rtcp_compound_valid(const unsigned char* p, int length) {
    if (length < 8) return false;
    for (int o = 0; o < length;) {
        if (length - o < 4 || (p[o] >> 6) != 2) return false;
        int size = int(get_be16(p + o + 2) + 1) * 4;
        if (size > length - o) return false;
        int type = p[o + 1];
        if (type == 200 && size < 28) return false;
        if (type == 207) {
            if (size < 8) return false;
            for (int b = 8; b < size;) {
                if (size - b < 4) return false;
                int block = int(get_be16(p + o + b + 2) + 1) * 4;
                if (block > size - b) return false;
                b += block;
            }
        }
        o += size;
    }
    return true;
}

void rtcp_input(call_port& port, unsigned char* packet, int length, const adr_port& sender,
                time_ns arrival) {
    if (length <= 0) return;
    if (!adr_port_is_empty(port.rtcp_source) && !adr_port_equals(port.rtcp_source, sender)) {
        capture_received(port, packet, length, sender, arrival);
        return;
    }
    if (!str_is_empty(port.srtp_remote_key)) {
        if (!srtp_check_rtcp_tag(port.srtp_in, packet, length)) {
            capture_received(port, packet, length, sender, arrival);
            port.rtcp.bad_packets++;
            if (log_enabled(LOG_MEDIA, 7) ||
                (port.log_domain && log_enabled_domain(LOG_MEDIA, 7, int(port.log_domain))))
                port_log(port, LOG_MEDIA, 7,
                         str_format("Discard SRTCP packet from %s with wrong MAC",
                                    print_adr_port(sender)));
            return;
        }
        // The word with the E flag and the index sits in front of the MKI
        // and the tag (at least 10 bytes).
        int trailer = srtcp_tag_length(port.srtp_in) +
                      (port.srtp_in.mki_length < 0 ? 0 : port.srtp_in.mki_length);
        length -= trailer + 4;
        uint32_t word = get_be32(packet + length);
        if (word & 0x80000000u)
            srtp_unprotect_rtcp(packet, port.srtp_in, packet, length, word & 0x7fffffffu,
                                get_be32(packet + 4));
    }
    if (adr_port_is_empty(port.local_rtp_address)) set_local_media_addresses(port, sender);
    capture_received(port, packet, length, sender, arrival);
    if (!rtcp_compound_valid(packet, length)) {
        port.rtcp.bad_packets++;
        return;
    }
    port.last_rtp_time = arrival;
    port.rtcp_source = sender;
    if (port.symmetric_rtp) port.rtcp_destination = sender;
    time_ms now = time_ms_now();
    for (int o = 0; o < length;) {
        const unsigned char* sub = packet + o;
        int size = int(get_be16(sub + 2) + 1) * 4;
        if (sub[1] == 200 && ssrc_matches(sub + 4, port.remote_ssrc))
            handle_sender_report(port, sub, size, now);
        else if (sub[1] == 207 && ssrc_matches(sub + 4, port.remote_ssrc))
            handle_extended_report(port, sub, size, arrival, now);
        o += size;
    }
}

void send_rtcp_bye(call_port& port, const str& reason) {
    if (!port.rtcp_bye_owed) return;
    port.rtcp_bye_owed = 0;
    // Room for the SRTCP trailer too.
    unsigned char packet[4 + 4 + 1 + 255 + 8 + 4 + 20];
    packet[0] = 0x81;
    packet[1] = 203;
    put_be16(packet + 2, 0);
    copy_ssrc(packet + 4, port.ssrc);
    int n = str_length(reason);
    if (n > 255) n = 255;
    packet[8] = uint8_t(n);
    memcpy(packet + 9, str_data(reason), size_t(n));
    int o = 9 + n;
    while (o % 4)
        packet[o++] = 0;
    send_rtcp_packet(port, packet, finish_rtcp(packet, o));
}

void take_port_rtcp_xr(call_port& port, const str& value) {
    parse_rtcp_xr(port.rtcp, value);
}

void reset_port_rtcp(call_port& port) {
    reset_rtcp_state(port.rtcp);
}
