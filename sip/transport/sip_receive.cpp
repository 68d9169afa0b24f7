// The receive pipeline of the SIP transport. One message object is reused
// from packet to packet, so parsing a message grows no list that an earlier
// message already grew.
#include "sip/transport/sip_receive.h"

#include <cstring>

#include "base/log.h"
#include "base/mutex.h"
#include "link/srv_registry.h"
#include "names/char_classes.h"
#include "net/black_white.h"
#include "net/run_locks.h"
#include "sip/dispatch/request_dispatch.h"
#include "sip/dispatch/response_dispatch.h"
#include "sip/sip_message.h"
#include "sip/sip_message_parse.h"
#include "sip/sip_transport.h"
#include "sip/stun.h"
#include "sip/transaction/pending_packet.h"
#include "sip/transport/message_check.h"
#include "sip/transport/sip_connection.h"
#include "sip/transport/sip_counters.h"
#include "sip/transport/sip_send.h"
#include "sip/transport/sip_sockets.h"
#include "sip/trunk/trunk_registration.h"

namespace {

const int stun_binding_request = 0x0001;
const int stun_binding_response = 0x0101;
const int stun_mapped_address = 0x0001;
const int stun_xor_mapped_address = 0x0020;
const uint32_t stun_cookie = 0x2112A442;

// The receive path finds the slots of its settings once, not per packet.
bool setting_is_true(int index) {
    return str_equals_nocase_cstr(sip_read_setting(index), "true");
}

// Back to a freshly constructed message, its lists keeping their room.
void reset_message(sip_message& m) {
    sip_message_clear(m);
    m.request = false;
    clear_adr_port(m.source);
    m.transport = transport_code();
    str_clear(m.connection);
    str_clear(m.trunk_name);
    str_clear(m.branch);
    m.max_forwards = 70;
    m.local_response = false;
    m.invite_branch = false;
    m.challenges_answered = 0;
    m.strict_route = false;
    str_clear(m.outbound_proxy);
    str_clear(m.destinations);
    m.authenticated = false;
    m.transaction_timeout = 0;
    str_clear(m.auth_user);
    str_clear(m.auth_password);
    m.call_port_index = -1;
    m.domain_id = 0;
    m.from_peer = false;
}

bool only_line_ends(const str& data) {
    const char* d = str_data(data);
    for (int i = 0, n = str_length(data); i < n; i++)
        if (d[i] != '\r' && d[i] != '\n') return false;
    return true;
}

// The value of a Via parameter: found tells whether it is there at all.
str via_param(const str& params, const char* name, bool& found) {
    found = false;
    const char* d = str_data(params);
    int n = str_length(params);
    int length = int(strlen(name));
    int i = 0;
    while (i < n) {
        while (i < n && (d[i] == ';' || is_sip_blank((unsigned char)d[i])))
            i++;
        int start = i;
        while (i < n && d[i] != ';' && d[i] != '=' && !is_sip_blank((unsigned char)d[i]))
            i++;
        bool match = i - start == length && strncasecmp(d + start, name, size_t(length)) == 0;
        while (i < n && is_sip_blank((unsigned char)d[i]))
            i++;
        int value_start = i, value_end = i;
        if (i < n && d[i] == '=') {
            i++;
            while (i < n && is_sip_blank((unsigned char)d[i]))
                i++;
            value_start = i;
            while (i < n && d[i] != ';')
                i++;
            value_end = i;
            while (value_end > value_start && is_sip_blank((unsigned char)d[value_end - 1]))
                value_end--;
        }
        while (i < n && d[i] != ';')
            i++;
        if (match) {
            found = true;
            return str_substr(params, value_start, value_end - value_start);
        }
    }
    return str();
}

str peer_text(const str& transport, const adr_port& source) {
    return print_transport_adr_port(transport_from_text(transport).code, source);
}

// A request over TCP or TLS whose top Via offers the connection for reuse
// (alias, RFC 5923): requests to its sent-by go back over it.
void note_connection_alias(sip_message& m, const str& connection) {
    if (m.via.empty()) return;
    const str& via = m.via.front();
    int semicolon = str_find(via, str(";"));
    if (semicolon < 0) return;
    bool has_alias;
    via_param(str_from(via, semicolon), "alias", has_alias);
    if (!has_alias) return;
    sip_connection* c = find_sip_connection(connection);
    if (!c) return;
    str sent_by =
        trim_blanks(str_rest_set(trim_blanks(str_left(via, semicolon)), 1, str_whitespace));
    str port_text = get_port_part(sent_by);
    int port = str_is_empty(port_text) ? (c->transport == 3 ? 5061 : 5060)
               : str_is_number(port_text) && str_length(port_text) <= 5 ? str_to_int(port_text)
                                                                        : 0;
    adr_port a;
    adr_port_init(a, parse_ip_adr(get_host_part(sent_by)), port);
    set_sip_connection_alias(*c, a);
}

// The PACKETS trace of a message that belongs to no call port.
void trace_received(sip_message& m, const str& transport, const adr_port& source) {
    if (!log_enabled(LOG_PACKETS, 5)) return;
    const str& method = m.request ? m.method : m.cseq_method;
    if (!sip_trace_possible(method)) return;
    str peer = peer_text(transport, source);
    if (!sip_trace_wanted(method, peer)) return;
    log_add_message(LOG_PACKETS, 5, 0, str_format("SIP %s %s:", str("Rx"), peer), m.text);
}

// The receive path's own message, and the depth of handle_sip_packet calls
// using it (a handler that feeds another message back in gets its own).
sip_message received;
int receive_depth = 0;

void process(sip_message& m, const str& connection, const str& text, const adr_port& source,
             const str& transport, bool webrtc) {
    sip_message_parse_received(m, text, transport_from_text(transport));
    m.source = source;
    // A browser's text comes from the control half, whatever name it was
    // given: it belongs to the browser pseudo-connection, and the control
    // half has already checked the browser's session, so its requests pass
    // without a challenge of our own.
    m.connection = webrtc ? wrtc_connection() : connection;
    if (webrtc && m.request) m.authenticated = true;

    int code;
    str reason, why;
    message_verdict verdict = check_sip_message(m, code, reason, why);
    if (verdict == message_drop) {
        log_format(LOG_SIP, 4, "SIP: Dropping message from %s: %s", peer_text(transport, source),
                   why);
        return;
    }
    static const int blocked_agents = srv_setting_index("blacklist_user_agent");
    str agent = sip_message_get_header(m, "User-Agent");
    if (!str_is_empty(agent) && user_agent_blocked(agent, sip_read_setting(blocked_agents))) {
        log_format(LOG_SIP, 6, "SIP: Ignoring message from %s with User-Agent %s",
                   peer_text(transport, source), agent);
        return;
    }
    count_sip_packet(sip_packets_received);
    static const int setting_no_rport = srv_setting_index("no_rport");
    if (m.request) add_received_and_rport(m, source, setting_is_true(setting_no_rport));
    if (m.request && !webrtc && !str_equals_nocase_cstr(transport, "udp"))
        note_connection_alias(m, connection);
    if (verdict == message_refuse) {
        log_format(LOG_SIP, 4, "SIP: Refusing %s from %s with %d: %s", m.method,
                   peer_text(transport, source), code, why);
        answer_stateless(m, code, reason);
        return;
    }
    trace_received(m, transport, source);
    if (m.request) {
        if (answer_keep_alive(m)) return;
        if (absorb_request(m)) return;
        count_sip_packet(sip_requests_dispatched);
        travel_forward(m);
    } else {
        receive_response(m);
    }
}

}  // namespace

void add_received_and_rport(sip_message& m, const adr_port& source, bool no_rport) {
    if (m.via.empty() || str_is_empty(source.ip)) return;
    str& via = m.via.front();
    int semicolon = str_find(via, str(";"));
    str head = semicolon < 0 ? via : str_left(via, semicolon);
    str params = semicolon < 0 ? str() : str_from(via, semicolon);
    // sent-by: the text after the protocol, up to the parameters.
    str sent_by = trim_blanks(str_rest_set(trim_blanks(head), 1, str_whitespace));
    bool has_rport, has_received;
    str rport = via_param(params, "rport", has_rport);
    via_param(params, "received", has_received);
    // A received or an rport value the sender wrote itself is never kept:
    // the answer would go wherever the sender pointed it.
    bool set_rport = has_rport && !no_rport;
    bool clear_rport = has_rport && no_rport && !str_is_empty(rport);
    bool add_received = has_received || set_rport ||
                        !str_equals(parse_ip_adr(get_host_part(sent_by)), source.ip);
    if (!add_received && !set_rport && !clear_rport) return;

    str out = head;
    const char* d = str_data(params);
    int n = str_length(params);
    int i = 0;
    while (i < n) {
        int start = i;
        i++;
        while (i < n && d[i] != ';')
            i++;
        str piece = str_substr(params, start, i - start);
        str name = trim_blanks(str_field(str_from(piece, 1), 0, '='));
        if (str_equals_nocase_cstr(name, "received")) continue;
        if (str_equals_nocase_cstr(name, "rport")) {
            str_append_cstr(out, ";rport");
            if (set_rport) {
                str_append_cstr(out, "=");
                str_append(out, str_from_int(source.port));
            }
            continue;
        }
        str_append(out, piece);
    }
    if (add_received) {
        str_append_cstr(out, ";received=");
        str_append(out, print_ip_adr(source.ip, false));
    }
    via = out;
}

bool user_agent_blocked(const str& user_agent, const str& list) {
    const char* a = str_data(user_agent);
    int an = str_length(user_agent);
    const char* l = str_data(list);
    int ln = str_length(list);
    int i = 0;
    while (i < ln) {
        while (i < ln && is_sip_blank((unsigned char)l[i]))
            i++;
        int start = i;
        while (i < ln && !is_sip_blank((unsigned char)l[i]))
            i++;
        int length = i - start;
        if (length == 0) break;
        for (int k = 0; k + length <= an; k++)
            if (strncasecmp(a + k, l + start, size_t(length)) == 0) return true;
    }
    return false;
}

str stun_binding_answer(const str& request, const adr_port& source) {
    int n = str_length(request);
    if (n < 20 || stun_message_type(request) != stun_binding_request) return str();
    const unsigned char* d = (const unsigned char*)str_data(request);
    if (20 + ((d[2] << 8) | d[3]) != n) return str();
    bool cookie = stun_has_magic_cookie(request);
    stun_message asked(request, cookie);
    int family = str_length(source.ip) == 16 ? 2 : 1;
    if (str_length(source.ip) != 4 && family != 2) return str();
    stun_message out(stun_binding_response, asked.transaction_id, cookie);
    stun_set_attribute(out, stun_mapped_address, stun_address_value(family, source.ip, source.port));
    if (cookie) {
        // RFC 5389 §15.2: the port XOR the cookie's high half, the address
        // XOR the cookie (and for IPv6 the transaction id after it).
        unsigned char mask[16] = {0x21, 0x12, 0xA4, 0x42};
        memcpy(mask + 4, str_data(asked.transaction_id),
               size_t(str_length(asked.transaction_id) < 12 ? str_length(asked.transaction_id) : 12));
        str address = source.ip;
        char* a = str_data_writable(address);
        for (int i = 0; i < str_length(address); i++)
            a[i] = char(a[i] ^ mask[i]);
        int port = source.port ^ int(stun_cookie >> 16);
        stun_set_attribute(out, stun_xor_mapped_address, stun_address_value(family, address, port));
    }
    return stun_message_encode(out);
}

void handle_sip_datagram(sip_udp_socket& socket, const str& data, const adr_port& source) {
    if (str_is_empty(data)) return;
    unsigned char first = (unsigned char)str_data(data)[0];
    if (first == 0 || first == 1) {
        if (!bw_valid_source(source, 1)) return;
        if (stun_message_type(data) == stun_binding_response) {
            trunk_stun_response(data, source);
            return;
        }
        str reply = stun_binding_answer(data, source);
        if (str_is_empty(reply)) return;
        set_destination(socket.udp, source);
        if (send_udp(socket.udp, reply)) count_sip_packet(sip_packets_sent);
        return;
    }
    if (only_line_ends(data)) return;
    // The parser takes the message off the datagram: the body is
    // Content-Length bytes, or the rest without one (RFC 3261 §18.3).
    handle_sip_packet(socket.key, data, source, str("udp"), false);
}

void handle_sip_packet(const str& connection, const str& text, const adr_port& source,
                       const str& transport, bool webrtc) {
    mutex_must_own(srv_run_mutex, "handle_sip_packet", 1);
    int kind = str_equals_nocase_cstr(transport, "udp") ? 1 : 2;
    if (!webrtc && !bw_valid_source(source, kind)) return;
    if (receive_depth > 0) {
        sip_message own;
        process(own, connection, text, source, transport, webrtc);
        return;
    }
    receive_depth++;
    reset_message(received);
    process(received, connection, text, source, transport, webrtc);
    reset_message(received);
    receive_depth--;
}
