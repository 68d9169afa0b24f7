// Putting SIP messages on the wire: a response leaves the way its request
// came, by the UDP socket or the TCP/TLS connection the request named.
#include "sip/transport/sip_send.h"

#include <strings.h>

#include <cstring>

#include "base/log.h"
#include "base/mutex.h"
#include "link/dialog_messages.h"
#include "net/run_locks.h"
#include "names/char_classes.h"
#include "sip/sip_message.h"
#include "sip/sip_message_print.h"
#include "sip/transport/sip_connection.h"
#include "sip/transport/sip_counters.h"
#include "sip/transport/sip_sockets.h"

namespace {

// The method the trace settings go by, read from printed bytes: a request's
// first word, a response's CSeq method. A window into the wire, no copy.
str wire_method(const str& wire) {
    const char* d = str_data(wire);
    int n = str_length(wire);
    int start = 0;
    if (n >= 8 && memcmp(d, "SIP/2.0 ", 8) == 0) {
        start = -1;
        for (int i = 0; i + 7 <= n; i++)
            if (d[i] == '\n' && strncasecmp(d + i + 1, "CSeq:", 5) == 0) {
                start = i + 6;
                break;
            }
        if (start < 0) return str();
        while (start < n && (d[start] == ' ' || (d[start] >= '0' && d[start] <= '9')))
            start++;
    }
    int end = start;
    while (end < n && d[end] != ' ' && d[end] != '\r' && d[end] != '\n')
        end++;
    return str_substr(wire, start, end - start);
}

void trace_sent(int transport, const adr_port& destination, const str& wire) {
    if (!log_enabled(LOG_PACKETS, 5)) return;
    str method = wire_method(wire);
    if (!sip_trace_possible(method)) return;
    str peer = print_transport_adr_port(transport, destination);
    if (!sip_trace_wanted(method, peer)) return;
    log_add_message(LOG_PACKETS, 5, 0, str_format("SIP %s %s:", str("Tx"), peer), wire);
}

bool send_response_udp(sip_message& m, sip_udp_socket* socket, wire_send* sent) {
    adr_port destination;
    if (!response_destination(m, destination)) {
        log_format(LOG_SIP, 3, "SIP: No address in the Via of response %d of %s", m.status,
                   m.call_id);
        return false;
    }
    if (!socket || str_length(socket->address) != str_length(destination.ip))
        socket = sip_udp_socket_towards(destination.ip);
    if (!socket) {
        log_format(LOG_SIP, 2, "SIP: No UDP socket to send response %d to %s", m.status,
                   print_adr_port(destination));
        return false;
    }
    transport_code udp;
    transport_set(udp, 1);
    m.connection = socket->key;
    str wire = sip_message_print(m, destination, udp, 0);
    set_destination(socket->udp, destination);
    if (!send_udp(socket->udp, wire)) {
        log_format(LOG_SIP, 4, "SIP: Could not send response %d to %s", m.status,
                   print_adr_port(destination));
        return false;
    }
    count_sip_packet(sip_packets_sent);
    trace_sent(1, destination, wire);
    if (sent) *sent = wire_send{socket->key, udp, destination, wire};
    return true;
}

}  // namespace

namespace {

// The top Via's received address (else its sent-by host) and port: its
// rport value when use_rport and it has one, else its sent-by port, else
// default_port. A received request's received and rport are ours, written
// from its source by add_received_and_rport, never the sender's.
bool via_destination(sip_message& m, bool use_rport, int default_port, adr_port& destination) {
    if (m.via.empty()) return false;
    const str& via = m.via.front();
    int semicolon = str_find(via, str(";"));
    str head = trim_blanks(semicolon < 0 ? via : str_left(via, semicolon));
    str params = semicolon < 0 ? str() : str_from(via, semicolon + 1);
    str sent_by = trim_blanks(str_rest_set(head, 1, str_whitespace));
    str received = trim_blanks(find_param_value(params, "received", ';'));
    ip_adr ip = parse_ip_adr(str_is_empty(received) ? get_host_part(sent_by) : received);
    if (str_is_empty(ip)) return false;
    str rport = use_rport ? trim_blanks(find_param_value(params, "rport", ';')) : str();
    int port = str_is_number(rport) ? str_to_int(rport) : 0;
    if (port <= 0 || port > 65535) {
        str port_text = get_port_part(sent_by);
        port = str_is_number(port_text) ? str_to_int(port_text) : 0;
    }
    if (port <= 0 || port > 65535) port = default_port;
    adr_port_init(destination, ip, port);
    return true;
}

}  // namespace

bool response_destination(sip_message& response, adr_port& destination) {
    return via_destination(response, true, 5060, destination);
}

namespace {

bool send_response_on(sip_message& m, sip_connection& c, wire_send* sent) {
    transport_code transport;
    transport_set(transport, c.transport);
    str wire = sip_message_print(m, c.peer, transport, 0);
    if (!send_on_sip_connection(c, wire)) return false;
    count_sip_packet(sip_packets_sent);
    trace_sent(c.transport, c.peer, wire);
    if (sent) *sent = wire_send{c.key, transport, c.peer, wire};
    return true;
}

}  // namespace

const str& wrtc_connection() {
    // "127.0.0.1:12345" is the name browser legs have always been given; the
    // prefix keeps it apart from a real TCP peer on that port.
    static const str key("wrtc:127.0.0.1:12345");
    return key;
}

bool is_wrtc_connection(const str& key) {
    return str_length(key) > 5 && str_equals_cstr(str_left(key, 5), "wrtc:");
}

namespace {

void post_wrtc_text(const str& wire) {
    bool response = str_length(wire) >= 8 && str_equals_cstr(str_left(wire, 8), "SIP/2.0 ");
    if (response)
        srv_post_sip_response(wire);
    else
        srv_post_sip_request(wire);
}

}  // namespace

str post_wrtc_message(sip_message& m, const adr_port& destination) {
    mutex_must_own(srv_run_mutex, "post_wrtc_message", 1);
    // The browser's text came as if over TLS; ours goes back the same way.
    transport_code tls;
    transport_set(tls, 3);
    str wire = sip_message_print(m, destination, tls, 0);
    if (log_enabled(LOG_PACKETS, 5) &&
        sip_trace_wanted(m.request ? m.method : m.cseq_method, wrtc_connection()))
        log_add_message(LOG_PACKETS, 5, 0, str_format("SIP %s %s:", str("Tx"), wrtc_connection()),
                        wire);
    post_wrtc_text(wire);
    return wire;
}

bool transmit_response(sip_message& m, wire_send* sent) {
    mutex_must_own(srv_run_mutex, "transmit_response", 1);
    if (is_wrtc_connection(m.connection)) {
        adr_port destination;
        if (!response_destination(m, destination)) destination = m.source;
        str wire = post_wrtc_message(m, destination);
        if (sent) *sent = wire_send{m.connection, transport_code{3}, destination, wire};
        return true;
    }
    if (sip_udp_socket* socket = find_sip_udp_socket(m.connection))
        return send_response_udp(m, socket, sent);
    if (sip_connection* c = find_sip_connection(m.connection)) return send_response_on(m, *c, sent);
    str protocol = str_field_set(m.via.empty() ? str() : m.via.front(), 0, str(" \t;"));
    str name = str_rest(protocol, 2, '/');
    if (str_is_empty(m.connection) || str_equals_nocase_cstr(name, "UDP"))
        return send_response_udp(m, nullptr, sent);
    int transport = str_equals_nocase_cstr(name, "TLS")   ? 3
                    : str_equals_nocase_cstr(name, "TCP") ? 2
                                                          : 0;
    adr_port destination;
    // RFC 3261 §18.2.2: over a new connection to the Via's address and its
    // sent-by port.
    if (transport != 0 && via_destination(m, false, transport == 3 ? 5061 : 5060, destination)) {
        log_format(LOG_SIP, 6, "SIP: Connection %s is gone, connecting to %s for response %d of %s",
                   m.connection, print_adr_port(destination), m.status, m.call_id);
        transport_code t;
        transport_set(t, transport);
        str key = sending_connection(t, destination, str());
        if (sip_connection* c = find_sip_connection(key)) {
            m.connection = key;
            return send_response_on(m, *c, sent);
        }
    }
    log_format(LOG_SIP, 4, "SIP: Connection %s is gone, response %d of %s not sent", m.connection,
               m.status, m.call_id);
    return false;
}

void transmit_sip_message(sip_message& m) {
    if (m.request) {
        log_format(LOG_SIP, 2, "SIP: No route for %s request of %s", m.method, m.call_id);
        return;
    }
    transmit_response(m, nullptr);
}

str sending_connection(transport_code transport, const adr_port& destination,
                       const str& server_name) {
    mutex_must_own(srv_run_mutex, "sending_connection", 1);
    if (transport_is_udp(transport)) {
        sip_udp_socket* socket = sip_udp_socket_towards(destination.ip);
        if (!socket || str_length(socket->address) != str_length(destination.ip)) return str();
        return socket->key;
    }
    str key = print_adr_port(destination);
    if (sip_connection* c = find_sip_connection(key)) {
        if (c->transport == transport.code) return key;
        close_sip_connection(key, "other transport needed");
    }
    if (sip_connection* c = find_sip_connection_alias(destination, transport.code)) return c->key;
    return open_sip_connection(destination, transport.code, server_name) ? key : str();
}

bool send_wire(const wire_send& s) {
    mutex_must_own(srv_run_mutex, "send_wire", 1);
    if (is_wrtc_connection(s.connection)) {
        post_wrtc_text(s.wire);
        return true;
    }
    if (transport_is_udp(s.transport)) {
        sip_udp_socket* socket = find_sip_udp_socket(s.connection);
        if (!socket) return false;
        set_destination(socket->udp, s.destination);
        if (!send_udp(socket->udp, s.wire)) return false;
    } else {
        sip_connection* c = find_sip_connection(s.connection);
        if (!c || !send_on_sip_connection(*c, s.wire)) return false;
    }
    count_sip_packet(sip_packets_sent);
    trace_sent(s.transport.code, s.destination, s.wire);
    return true;
}
