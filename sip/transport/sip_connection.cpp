// SIP TCP and TLS connections: a table by peer address and port, TLS in the
// server role on the TLS listener's connections, RFC 5626 CRLF keep-alives,
// and framing by Content-Length, which streams must carry.
#include "sip/transport/sip_connection.h"

#include <atomic>

#include "base/framing.h"
#include "base/limit_report.h"
#include "base/log.h"
#include "base/mutex.h"
#include "crypto/tls_credentials.h"
#include "crypto/tls_handshake.h"
#include "crypto/tls_record.h"
#include "link/server_messages.h"
#include "link/srv_registry.h"
#include "net/run_locks.h"
#include "sip/registrar/registrar_dialog.h"
#include "sip/sip_threads.h"
#include "sip/sip_transport.h"
#include "sip/transaction/pending_packet.h"
#include "sip/transport/sip_receive.h"
#include "sip/transport/sip_sockets.h"
#include "sip/trunk/srvtrunk.h"

sip_connection_table sip_connections;
const int sip_connection_idle_ms = 120000;
const int sip_inbound_idle_ms = 30000;
const int sip_tls_handshake_ms = 10000;
const long sip_receive_buffers_limit = 64L << 20;

limit_report sip_connections_per_source_limit("SIP: Too many connections from one address");
limit_report sip_connections_limit("SIP: Too many connections");
limit_report sip_receive_buffers_full("SIP: Receive buffers of the connections are full");

namespace {

std::atomic<int> live_connections{0};
// The connections in the table that peers opened, and the bytes waiting in
// the input buffers of all connections.
int inbound_connections = 0;
long buffered_input = 0;

// A header section that has not ended within this many bytes is no SIP.
const int max_head_length = 65536;
// Connections taken from a listener's queue per readiness.
const int accepts_per_turn = 32;

int setting_number(const char* name, int fallback) {
    str value = sip_read_setting(srv_setting_index(name));
    int n = str_is_number(value) ? str_to_int(value) : 0;
    return n > 0 ? n : fallback;
}

bool is_stream_blank(unsigned char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

void report_rejected_certificate(sip_connection& c) {
    if (c.certificate_reported || !c.tls || str_is_empty(c.tls->rejected_certificate)) return;
    c.certificate_reported = true;
    tls_certificate_info info;
    tls_read_certificate(c.tls->rejected_certificate, info);
    str subject = info.names.empty() ? str() : info.names.front();
    srv_post_report_rejected_certificate(subject, str(c.tls_server ? "rc" : "rs"),
                                         c.tls->rejected_certificate);
}

// A transaction waits on the connection, a registration came over it, or a
// trunk is registered through it.
bool connection_in_use(const sip_connection& c) {
    if (connection_has_transactions(c.key)) return true;
    if (ipadr2regs.count(print_transport_adr_port(c.transport, c.peer))) return true;
    for (const auto& [name, trunk] : srvtrunks)
        if (trunk.registered_transport.code == c.transport &&
            adr_port_equals(trunk.registered_from, c.peer))
            return true;
    return false;
}

void on_idle_inbound(const str& key);

void arm_inbound_idle(sip_connection& c) {
    c.idle.callback(sip_timer_scheduler, time_ns_now() + time_ns_from_ms(sip_inbound_idle_ms),
                    callback_argument(on_idle_inbound, c.key));
}

void on_idle(const str& key) {
    sip_connection* c = find_sip_connection(key);
    if (!c || !c->outbound) return;
    if (connection_in_use(*c)) {
        note_sip_connection_use(*c);
        return;
    }
    close_sip_connection(key, "no transaction or registration for 120 s");
}

// A connection a peer opened carries a registration or a transaction, or
// has brought a complete message within the idle time; an open connection
// costs a descriptor and a share of the connection limit.
void on_idle_inbound(const str& key) {
    sip_connection* c = find_sip_connection(key);
    if (!c || c->outbound) return;
    if (connection_in_use(*c)) {
        arm_inbound_idle(*c);
        return;
    }
    if (log_enabled(LOG_SIP, 5))
        log_format(LOG_SIP, 5, "SIP: Connection from %s brought no message for %d s, closing it",
                   c->key, sip_inbound_idle_ms / 1000);
    close_sip_connection(key, "idle");
}

void on_handshake_deadline(const str& key) {
    sip_connection* c = find_sip_connection(key);
    if (!c || !c->tls || c->tls->established) return;
    log_format(LOG_SIP, 4, "SIP: TLS handshake with %s not done within %d s, closing the connection",
               c->key, sip_tls_handshake_ms / 1000);
    close_sip_connection(key, "TLS handshake deadline");
}

void arm_handshake_deadline(sip_connection& c) {
    c.handshake.callback(sip_timer_scheduler,
                         time_ns_now() + time_ns_from_ms(sip_tls_handshake_ms),
                         callback_argument(on_handshake_deadline, c.key));
}

// The connections from one address on the SIP listeners, the new one
// included.
int source_connections(const ip_adr& source) {
    int n = 0;
    for (const sip_listener& l : sip_listeners)
        n += tcp_source_connections(l.listener, source);
    return n;
}

// The bytes of the connection's input buffer are counted in buffered_input.
void count_input(sip_connection& c) {
    long n = str_length(c.input);
    buffered_input += n - c.counted_input;
    c.counted_input = n;
}

}  // namespace

sip_connection::sip_connection()
    : transport(2), tls_server(false), outbound(false), certificate_reported(false) {
    live_connections.fetch_add(1, std::memory_order_relaxed);
}

sip_connection::~sip_connection() {
    live_connections.fetch_sub(1, std::memory_order_relaxed);
}

sip_connection* find_sip_connection(const str& key) {
    auto it = sip_connections.find(key);
    return it == sip_connections.end() ? nullptr : it->second.get();
}

int sip_connections_size() {
    mutex_must_own(srv_run_mutex, "sip_connections_size", 1);
    return int(sip_connections.size());
}

int sip_connection_object_count() {
    return live_connections.load(std::memory_order_relaxed);
}

void accept_sip_connections(sip_listener& l) {
    mutex_must_own(srv_run_mutex, "accept_sip_connections", 1);
    int limit = setting_number("tcpcon_sip", 256);
    // Room for the connections we open (trunks, phones over TLS), and a
    // share for each address, so that one address cannot shut out the
    // others, nor peers our own connections.
    int outbound_room = limit / 8 < 1 ? 1 : limit / 8;
    int inbound_limit = limit - outbound_room < 1 ? 1 : limit - outbound_room;
    int per_source = limit / 4 < 1 ? 1 : limit / 4;
    for (int i = 0; i < accepts_per_turn; i++) {
        tcp_handle h;
        tcp_accepted result = tcp_accept(h, l.listener);
        if (result == tcp_accepted::none_waiting) return;
        if (result == tcp_accepted::refused) continue;
        adr_port peer = tcp_peer(h);
        // A peer that comes back on the address and port of a connection it
        // still has replaces it, so that one does not count.
        bool replaces = sip_connections.count(print_adr_port(peer)) > 0;
        if (!replaces && (inbound_connections >= inbound_limit ||
                          int(sip_connections.size()) >= limit)) {
            note_limit_reached(sip_connections_limit, LOG_SIP,
                               str_format("%s, %d connections", print_adr_port(peer),
                                          int(sip_connections.size())));
            continue;
        }
        if (source_connections(peer.ip) - (replaces ? 1 : 0) > per_source) {
            note_limit_reached(sip_connections_per_source_limit, LOG_SIP,
                               str_format("%s, %d allowed an address", print_adr_port(peer),
                                          per_source));
            continue;
        }
        auto c = std::make_shared<sip_connection>();
        c->key = print_adr_port(peer);
        c->transport = l.transport;
        c->tcp = h;
        c->peer = peer;
        if (l.transport == 3) {
            c->tls = std::make_unique<tls_connection>();
            tls_reset(*c->tls);
            tls_set_log_prefix(*c->tls, str_format("SIP TLS %s", c->key));
            tls_set_session_cache(*c->tls, 1);
            c->tls_server = true;
        }
        set_tcp_tos(c->tcp, sip_read_setting(srv_setting_index("tos_sip")));
        log_format(LOG_SIP, 7, "SIP: Accepted %s connection from %s",
                   transport_to_text({l.transport}), c->key);
        // A peer that comes back on the same address and port replaces its
        // old connection.
        auto old = sip_connections.find(c->key);
        if (old != sip_connections.end()) close_sip_connection(c->key, "replaced");
        sip_connections[c->key] = c;
        inbound_connections++;
        arm_inbound_idle(*c);
        if (c->tls) arm_handshake_deadline(*c);
    }
}

int take_stream_message(str& buffer, str& message, int max_length) {
    const char* d = str_data(buffer);
    int n = str_length(buffer);
    int skip = 0;
    while (skip < n && is_stream_blank((unsigned char)d[skip]))
        skip++;
    if (skip > 0) {
        // A ping is a double CRLF before any message text; the start of one
        // that is still arriving stays in the buffer.
        bool ping = skip >= 4 && str_find(str_left(buffer, skip), str("\r\n\r\n")) >= 0;
        if (!ping && skip == n) {
            buffer = str_from(buffer, skip > 3 ? skip - 3 : 0);
            return 0;
        }
        buffer = str_from(buffer, skip);
        if (ping) return 2;
    }
    if (str_is_empty(buffer)) return 0;
    bool framing_error = false;
    message = get_framed_message(buffer, true, framing_error, max_length);
    if (framing_error) return -1;
    if (str_is_empty(message)) {
        if (head_end(buffer) == 0 && str_length(buffer) > max_head_length) return -1;
        if (str_length(buffer) > max_length) return -1;
        return 0;
    }
    buffer = str_from(buffer, str_length(message));
    return 1;
}

void handle_sip_socket_input(const std::shared_ptr<sip_connection>& c) {
    mutex_must_own(srv_run_mutex, "handle_sip_socket_input", 1);
    bool closed = false;
    str bytes = tcp_receive(c->tcp, closed);
    if (closed) {
        // A server that takes none of the versions we offer may reset the
        // connection before its alert is read: say what failed.
        if (c->outbound && c->tls && !c->tls->established)
            log_format(LOG_SIP, 4, "SIP: TLS handshake with %s failed, the connection closed",
                       c->key);
        close_sip_connection(c->key, "closed by peer");
        return;
    }
    if (str_is_empty(bytes)) return;
    note_sip_connection_use(*c);
    if (c->tls) {
        bool was_established = c->tls->established;
        str plain = tls_receive(*c->tls, bytes);
        str records = tls_send(*c->tls, str_empty);
        if (!str_is_empty(records)) tcp_send(c->tcp, records);
        report_rejected_certificate(*c);
        if (c->tls->failed) {
            close_sip_connection(c->key, "TLS failed");
            return;
        }
        if (!was_established && c->tls->established) {
            clear(c->handshake);
            if (!c->outbound) arm_inbound_idle(*c);
        }
        str_append(c->input, plain);
    } else {
        str_append(c->input, bytes);
    }
    count_input(*c);
    // The input buffers of all connections together are bounded: the
    // connection whose bytes go over the bound is closed.
    if (buffered_input > sip_receive_buffers_limit) {
        note_limit_reached(sip_receive_buffers_full, LOG_SIP,
                           str_format("%s, %d bytes waiting", c->key, str_length(c->input)));
        close_sip_connection(c->key, "receive buffers full");
        return;
    }
    int max_length = setting_number("max_tcp_length", default_max_message_length);
    const char* transport = c->transport == 3 ? "tls" : "tcp";
    for (;;) {
        str message;
        int result = take_stream_message(c->input, message, max_length);
        if (result == 0) break;
        if (result < 0) {
            log_format(LOG_SIP, 3, "SIP: Unusable framing from %s, closing the connection",
                       c->key);
            close_sip_connection(c->key, "framing");
            return;
        }
        if (result == 2) {
            send_on_sip_connection(*c, str_crlf);
            continue;
        }
        // A complete message: the idle time of a peer's connection starts
        // again (bytes alone, or keep-alives, do not).
        if (!c->outbound) arm_inbound_idle(*c);
        handle_sip_packet(c->key, message, c->peer, str(transport), false);
        if (!tcp_is_open(c->tcp)) return;
    }
    count_input(*c);
}

void flush_sip_connection(const std::shared_ptr<sip_connection>& c) {
    if (!tcp_send(c->tcp, str_empty)) close_sip_connection(c->key, "send failed");
}

bool send_on_sip_connection(sip_connection& c, const str& bytes) {
    str wire = c.tls ? tls_send(*c.tls, bytes) : bytes;
    if (!tcp_send(c.tcp, wire)) {
        close_sip_connection(c.key, "send failed");
        return false;
    }
    note_sip_connection_use(c);
    if (has_pending_output(c.tcp)) wake_sip_loop();
    return true;
}

void note_sip_connection_use(sip_connection& c) {
    if (!c.outbound) return;
    time_ns due = time_ns_now() + time_ns_from_ms(sip_connection_idle_ms);
    // Armed within the last second: left as it is, so that a busy connection
    // takes the timer lock once a second at most. A timer that far off is
    // not running either.
    if (timeout_is_armed(c.idle) &&
        c.idle.due.load(std::memory_order_relaxed) > due - time_ns_from_ms(1000))
        return;
    c.idle.callback(sip_timer_scheduler, due, callback_argument(on_idle, c.key));
}

void note_sip_connection_use(const str& key) {
    if (sip_connection* c = find_sip_connection(key)) note_sip_connection_use(*c);
}

void set_sip_connection_alias(sip_connection& c, const adr_port& sent_by) {
    if (!str_equals(sent_by.ip, c.peer.ip) || sent_by.port <= 0 || sent_by.port > 65535) return;
    if (adr_port_equals(c.alias, sent_by)) return;
    c.alias = sent_by;
    log_format(LOG_SIP, 7, "SIP: Connection %s is reused for %s", c.key, print_adr_port(sent_by));
}

sip_connection* find_sip_connection_alias(const adr_port& destination, int transport) {
    for (const auto& [key, c] : sip_connections)
        if (c->transport == transport && adr_port_equals(c->alias, destination)) return c.get();
    return nullptr;
}

sip_connection* open_sip_connection(const adr_port& peer, int transport, const str& server_name) {
    mutex_must_own(srv_run_mutex, "open_sip_connection", 1);
    if (int(sip_connections.size()) >= setting_number("tcpcon_sip", 256)) {
        log_format(LOG_SIP, 2, "SIP: Too many connections, not connecting to %s",
                   print_adr_port(peer));
        return nullptr;
    }
    auto c = std::make_shared<sip_connection>();
    c->key = print_adr_port(peer);
    c->transport = transport;
    c->peer = peer;
    c->outbound = true;
    tcp_connect_nonblocking(c->tcp, peer, true);
    if (!tcp_is_open(c->tcp)) {
        log_format(LOG_SIP, 4, "SIP: Cannot connect to %s", c->key);
        return nullptr;
    }
    set_tcp_tos(c->tcp, sip_read_setting(srv_setting_index("tos_sip")));
    if (transport == 3) {
        c->tls = std::make_unique<tls_connection>();
        tls_reset(*c->tls);
        tls_set_log_prefix(*c->tls, str_format("SIP TLS %s", c->key));
        if (!str_is_empty(server_name)) tls_set_server_name(*c->tls, server_name);
        tls_start_handshake(*c->tls);
        arm_handshake_deadline(*c);
        str records = tls_send(*c->tls, str_empty);
        if (!str_is_empty(records) && !tcp_send(c->tcp, records)) {
            // Refused at once: the connection never enters the table.
            log_format(LOG_SIP, 4, "SIP: Cannot connect to %s", c->key);
            tcp_release(c->tcp);
            return nullptr;
        }
    }
    log_format(LOG_SIP, 7, "SIP: Connecting over %s to %s", transport_to_text({transport}),
               c->key);
    sip_connections[c->key] = c;
    note_sip_connection_use(*c);
    wake_sip_loop();
    return c.get();
}

void close_sip_connection(const str& name, const char* why) {
    auto it = sip_connections.find(name);
    if (it == sip_connections.end()) return;
    // The caller may pass the table's own key, which goes with the entry.
    str key = it->first;
    std::shared_ptr<sip_connection> c = it->second;
    sip_connections.erase(it);
    log_format(LOG_SIP, 7, "SIP: Closing connection %s (%S)", key, why);
    if (!c->outbound) inbound_connections--;
    buffered_input -= c->counted_input;
    c->counted_input = 0;
    clear(c->idle);
    clear(c->handshake);
    tcp_release(c->tcp);
    transactions_connection_lost(key);
    registrar_connection_closed(key);
}

void clear_sip_connections() {
    while (!sip_connections.empty())
        close_sip_connection(sip_connections.begin()->first, "reset");
}
