// The NTP responder. A reply is 48 bytes, big-endian: mode byte, stratum,
// poll, precision, root delay, root dispersion, reference identifier, then
// the reference, originate, receive and transmit timestamps (seconds since
// 1900 and a 32-bit fraction).
#include "process/ntp_responder.h"

#include "base/log.h"
#include "net/interfaces.h"
#include "net/ip_address.h"
#include "store/settings_registry.h"

UDP ntp_socket_v4;
UDP ntp_socket_v6;

namespace {

const int ntp_packet = 48;
const uint32_t seconds_1900_to_1970 = 2208988800u;

void put_u32(str& out, uint32_t v) {
    str_append_char(out, (unsigned char)(v >> 24));
    str_append_char(out, (unsigned char)(v >> 16));
    str_append_char(out, (unsigned char)(v >> 8));
    str_append_char(out, (unsigned char)v);
}

// Optional blanks or tabs, an optional minus sign, at least one digit and
// optional trailing blanks or tabs.
bool is_port_number(const str& text) {
    int n = str_length(text), i = 0;
    while (i < n && (str_char_at(text, i) == ' ' || str_char_at(text, i) == '\t'))
        i++;
    if (i < n && str_char_at(text, i) == '-') i++;
    int digits = 0;
    while (i < n && str_char_at(text, i) >= '0' && str_char_at(text, i) <= '9') {
        i++;
        digits++;
    }
    while (i < n && (str_char_at(text, i) == ' ' || str_char_at(text, i) == '\t'))
        i++;
    return digits > 0 && i == n;
}

}  // namespace

void open_ntp_sockets() {
    str text = ctrl_read_registry(find_setting(str("ip_ntp_port")));
    if (!is_port_number(text)) return;
    int port = str_to_int(text);
    if (use_ipv4) open_udp(ntp_socket_v4, port, ip_any4, true);
    if (use_ipv6) open_udp(ntp_socket_v6, port, ip_any6, true);
}

str build_ntp_reply(const str& request, time_ms now, const str& reference) {
    uint32_t seconds = uint32_t(now / 1000) + seconds_1900_to_1970;
    uint32_t fraction = uint32_t(now % 1000) * 4294967u;
    str reply = str_bytes(0x1C, 2, 0, 0xEE);
    put_u32(reply, 0);
    put_u32(reply, 0);
    str_append(reply, reference);
    put_u32(reply, 0);
    put_u32(reply, 0);
    str_append(reply, str_substr(request, 40, 8));
    for (int i = 0; i < 2; i++) {
        put_u32(reply, seconds);
        put_u32(reply, fraction);
    }
    return reply;
}

void handle_ntp_request(const str& datagram, const adr_port& source) {
    if (str_length(datagram) < ntp_packet || (str_char_at(datagram, 0) & 7) != 3) {
        log_format(LOG_GENERAL, 7, "NTP: Dropped a datagram of %d bytes from %s: not a client request",
                   str_length(datagram), print_adr_port(source));
        return;
    }
    time_ms now = time_ms_now();
    str reference = get_ip_adr(source.ip);
    if (str_length(reference) != 4) reference = str("IPv6");
    str reply = build_ntp_reply(datagram, now, reference);
    UDP& socket = str_length(source.ip) == 16 ? ntp_socket_v6 : ntp_socket_v4;
    set_destination(socket, source);
    send_udp(socket, reply);
}
