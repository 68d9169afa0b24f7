// Putting SIP messages on the wire: a response leaves the way its request
// came, by the UDP socket or the TCP/TLS connection the request named.
#include "sip/transport/sip_send.h"

#include "base/log.h"
#include "base/mutex.h"
#include "net/run_locks.h"
#include "sip/char_classes.h"
#include "sip/sip_message.h"
#include "sip/sip_message_print.h"
#include "sip/transport/sip_connection.h"
#include "sip/transport/sip_counters.h"
#include "sip/transport/sip_sockets.h"

namespace {

void trace_sent(sip_message& m, int transport, const adr_port& destination, const str& wire) {
    if (!log_enabled(LOG_PACKETS, 5)) return;
    str peer = print_transport_adr_port(transport, destination);
    if (!log_sip_watchlist(peer)) return;
    log_add_message(LOG_PACKETS, 5, 0, str_format("SIP %s %s:", str("Tx"), peer), wire);
    (void)m;
}

void send_response_udp(sip_message& m, sip_udp_socket* socket) {
    adr_port destination;
    if (!response_destination(m, destination)) {
        log_format(LOG_SIP, 3, "SIP: No address in the Via of response %d of %s", m.status,
                   m.call_id);
        return;
    }
    if (!socket || str_length(socket->address) != str_length(destination.ip))
        socket = sip_udp_socket_towards(destination.ip);
    if (!socket) {
        log_format(LOG_SIP, 2, "SIP: No UDP socket to send response %d to %s", m.status,
                   print_adr_port(destination));
        return;
    }
    transport_code udp;
    transport_set(udp, 1);
    m.connection = socket->key;
    str wire = sip_message_print(m, destination, udp, 0);
    set_destination(socket->udp, destination);
    if (!send_udp(socket->udp, wire)) {
        log_format(LOG_SIP, 4, "SIP: Could not send response %d to %s", m.status,
                   print_adr_port(destination));
        return;
    }
    count_sip_packet(sip_packets_sent);
    trace_sent(m, 1, destination, wire);
}

}  // namespace

bool response_destination(sip_message& response, adr_port& destination) {
    if (response.via.empty()) return false;
    const str& via = response.via.front();
    int semicolon = str_find(via, str(";"));
    str head = trim_blanks(semicolon < 0 ? via : str_left(via, semicolon));
    str params = semicolon < 0 ? str() : str_from(via, semicolon + 1);
    str sent_by = trim_blanks(str_rest_set(head, 1, str_whitespace));
    str received = trim_blanks(find_param_value(params, "received", ';'));
    str rport = trim_blanks(find_param_value(params, "rport", ';'));
    ip_adr ip = parse_ip_adr(str_is_empty(received) ? get_host_part(sent_by) : received);
    if (str_is_empty(ip)) return false;
    int port = str_is_number(rport) ? str_to_int(rport) : 0;
    if (port <= 0 || port > 65535) {
        str port_text = get_port_part(sent_by);
        port = str_is_number(port_text) ? str_to_int(port_text) : 0;
    }
    if (port <= 0 || port > 65535) port = 5060;
    adr_port_init(destination, ip, port);
    return true;
}

void transmit_sip_message(sip_message& m) {
    mutex_must_own(srv_run_mutex, "transmit_sip_message", 1);
    if (m.request) {
        log_format(LOG_SIP, 2, "SIP: No route for %s request of %s", m.method, m.call_id);
        return;
    }
    if (sip_udp_socket* socket = find_sip_udp_socket(m.connection)) {
        send_response_udp(m, socket);
        return;
    }
    if (sip_connection* c = find_sip_connection(m.connection)) {
        transport_code transport;
        transport_set(transport, c->transport);
        str wire = sip_message_print(m, c->peer, transport, 0);
        if (send_on_sip_connection(*c, wire)) {
            count_sip_packet(sip_packets_sent);
            trace_sent(m, c->transport, c->peer, wire);
        }
        return;
    }
    str protocol = str_field_set(m.via.empty() ? str() : m.via.front(), 0, str(" \t;"));
    if (str_is_empty(m.connection) || str_equals_nocase_cstr(str_rest(protocol, 2, '/'), "UDP")) {
        send_response_udp(m, nullptr);
        return;
    }
    log_format(LOG_SIP, 4, "SIP: Connection %s is gone, response %d of %s not sent", m.connection,
               m.status, m.call_id);
}
