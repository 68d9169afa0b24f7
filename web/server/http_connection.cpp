// Connections on the web and LDAP ports: creation within the limits, the
// idle timer, deletion, and the output path with streamed downloads.
#include "web/server/http_connection.h"

#include <sys/sendfile.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "base/log.h"
#include "base/mutex.h"
#include "calls/state_pushes.h"
#include "crypto/tls_credentials.h"
#include "net/listen_ports.h"
#include "net/run_locks.h"
#include "store/settings_registry.h"
#include "web/server/connection_input.h"
#include "web/server/web_hooks.h"

std::map<int, http_connection> connection_table;
std::set<int> websocket_connections;

namespace {

// Numbers are never reused: the counter grows for every connection accepted
// within the limits.
int next_connection_number = 1;

const int download_piece = 30000;
// How long a TLS handshake may take from the accept on.
const int tls_handshake_seconds = 10;
// How long a connection whose write side is shut waits for the peer's close.
const int linger_seconds = 5;

// The control main loop polls with poll(), which takes any descriptor.
bool is_polled_descriptor(int fd) {
    return fd >= 0;
}

void on_idle(int number) {
    delete_connection(number);
}

void on_handshake_time_out(int number) {
    http_connection* c = find_connection(number);
    if (!c || c->tls.established) return;
    log_format(LOG_WEBSERVER, 4,
               "TLS handshake from %s not finished within %d seconds, connection closed",
               print_ip_adr(tcp_peer(c->tcp).ip, true), tls_handshake_seconds);
    delete_connection(number);
}

// Moves the answers queued behind a finished stream onto the connection.
void release_held_output(http_connection& c) {
    while (!c.held_output.empty() && c.download_fd < 0) {
        str bytes = c.held_output.front();
        c.held_output.pop_front();
        send(c, bytes);
    }
}

}  // namespace

str web_setting(const char* name) {
    struct cached {
        const char* name;
        int slot;
    };
    static cached slots[32];
    static int used = 0;
    for (int i = 0; i < used; i++)
        if (slots[i].name == name) return get_setting_value(slots[i].slot);
    int slot = 0;
    while (slot < setting_slots && std::strcmp(setting_catalogue[slot].name, name) != 0)
        slot++;
    if (used < 32) slots[used++] = {name, slot};
    return get_setting_value(slot);
}

int web_setting_number(const char* name, int fallback) {
    str value = web_setting(name);
    return str_is_empty(value) ? fallback : str_to_int(value);
}

http_connection::~http_connection() {
    websocket_connections.erase(connection_number);
    close_download(*this);
    remove_websocket_registration_hook(*this);
    push_user_state(account_id, domain_id);
    clear(idle_timer);
    clear(slowdown_timer);
    clear(websocket_ping_timer);
    clear(request_timer);
    clear(handshake_timer);
}

http_connection* find_connection(int number) {
    auto it = connection_table.find(number);
    return it == connection_table.end() ? nullptr : &it->second;
}

bool create_http_connection(listen_port& l) {
    tcp_handle accepted;
    tcp_accepted result = tcp_accept(accepted, l.listener);
    if (result == tcp_accepted::none_waiting) return false;
    if (result == tcp_accepted::refused) return true;
    // Limits per listening port and per source address, so that a flood on
    // one port, or from one address, leaves the other ports and the other
    // addresses served. A connection beyond them is closed at once.
    int limit = web_setting_number("http_threads", 500);
    if (limit < 1) limit = 1;
    int on_port = tcp_listener_connections(l.listener) - 1;
    if (on_port >= limit) {
        log_format(LOG_WEBSERVER, 3,
                   "Current number of HTTP requests %d has reached maximum %d, further "
                   "connections will not be accepted",
                   on_port, limit);
        return true;
    }
    int per_source = limit / 4 < 1 ? 1 : limit / 4;
    ip_adr peer = tcp_peer(accepted).ip;
    if (listen_source_connections(peer) > per_source) {
        log_format(LOG_WEBSERVER, 3,
                   "Connections from %s have reached maximum %d, further connections will "
                   "not be accepted",
                   print_ip_adr(peer, true), per_source);
        return true;
    }
    if (!is_polled_descriptor(tcp_descriptor(accepted))) {
        log_format(LOG_WEBSERVER, 3, "Could not accept HTTP connection");
        return true;
    }
    int number = next_connection_number++;
    auto placed = connection_table.try_emplace(number);
    http_connection& c = placed.first->second;
    c.connection_number = number;
    c.tcp = accepted;
    c.is_tls = l.tls;
    c.connection_mode = l.kind == 3 ? mode_ldap : mode_undetected;
    restart_idle_timer(c);
    if (c.is_tls) {
        // Returning browsers and phones resume their session instead of a
        // full handshake; a handshake must finish in time.
        tls_set_session_cache(c.tls, 1);
        // Phones may log in with a certificate naming their MAC; the
        // request leaves browsers and phones without one free to go on.
        if (tls_has_client_authorities()) tls_set_request_client_certificate(c.tls, 1);
        callback(c.handshake_timer, ctrl_scheduler, time_ns_from_seconds(tls_handshake_seconds),
                 callback_argument(on_handshake_time_out, number));
    }
    return true;
}

int web_timeout_seconds() {
    int seconds = web_setting_number("web_timeout", 60);
    return seconds < 1 ? 60 : seconds;
}

int websocket_ping_seconds() {
    int half = web_timeout_seconds() / 2;
    return half < 1 ? 1 : half;
}

void restart_idle_timer(http_connection& c) {
    arm_idle_timer(c, web_timeout_seconds());
}

void arm_idle_timer(http_connection& c, int seconds) {
    callback(c.idle_timer, ctrl_scheduler, time_ns_from_seconds(seconds),
             callback_argument(on_idle, c.connection_number));
}

void delete_connection(int number) {
    auto it = connection_table.find(number);
    if (it == connection_table.end()) return;
    if (it->second.connection_mode == mode_csta) end_csta_session(it->second.session_id);
    log_format(LOG_WEBSERVER, 6, "Delete HTTP connection %d", number);
    connection_table.erase(it);
}

// What a HEAD answer lets through: its head, up to the empty line.
str head_part(http_connection& c, const str& bytes) {
    if (c.head_passed) return str_empty;
    int end = str_find(bytes, str("\r\n\r\n"));
    if (end < 0) return bytes;
    c.head_passed = true;
    return str_left(bytes, end + 4);
}

void send(http_connection& c, const str& given) {
    mutex_must_own(ctrl_run_mutex, "send", 1);
    str bytes = c.head_only ? head_part(c, given) : given;
    // While a file is streamed, later answers wait behind it in clear, and
    // are wrapped only when their turn comes, so records stay in order.
    if (c.download_fd >= 0) {
        if (!str_is_empty(bytes)) c.held_output.push_back(bytes);
        return;
    }
    str wire = c.is_tls ? tls_send(c.tls, bytes) : bytes;
    if (!str_is_empty(wire)) tcp_append(c.tcp, wire);
    flush_output(c);
}

void flush_output(http_connection& c) {
    if (c.slowed_down) return;
    tcp_send(c.tcp, str_empty);
    if (c.close_after_output) finish_closing(c);
}

void close_after_output(http_connection& c) {
    c.close_after_output = true;
    str_clear(c.receive_buffer);
    finish_closing(c);
}

void finish_closing(http_connection& c) {
    if (!c.close_after_output || c.write_shut || c.slowed_down || c.download_fd >= 0 ||
        !c.held_output.empty())
        return;
    if (c.is_tls && c.tls.established && !c.tls.close_sent && !c.tls.failed) {
        send_alert(c.tls, 0, 1);
        str records = tls_send(c.tls, str_empty);
        if (!str_is_empty(records)) tcp_send(c.tcp, records);
    }
    if (has_pending_output(c.tcp)) return;
    c.write_shut = true;
    int fd = tcp_descriptor(c.tcp);
    if (fd >= 0) shutdown(fd, SHUT_WR);
    // What the peer still sends is read and dropped until it closes, so that
    // a reset does not destroy the answer before it was read.
    arm_idle_timer(c, linger_seconds);
}

void close_download(http_connection& c) {
    if (c.download_fd < 0) return;
    close(c.download_fd);
    c.download_fd = -1;
    c.download_left = -1;
}

void pump_download(http_connection& c) {
    if (c.download_fd < 0 || has_pending_output(c.tcp)) return;
    if (c.is_tls) {
        str piece = next_download_piece(c);
        if (!str_is_empty(piece)) {
            // In record-sized pieces, so the engine never wraps a large
            // buffer in one call.
            tcp_send(c.tcp, tls_send(c.tls, piece));
            arm_idle_timer(c, 600);
        }
        return;
    }
    int socket = tcp_descriptor(c.tcp);
    bool sent = false;
    while (c.download_fd >= 0 && c.download_left != 0) {
        size_t want = c.download_left < 0 || c.download_left > (1 << 24) ? size_t(1) << 24
                                                                           : size_t(c.download_left);
        ssize_t n = sendfile(socket, c.download_fd, nullptr, want);
        if (n > 0) {
            sent = true;
            if (c.download_left > 0) c.download_left -= n;
            continue;
        }
        if (n < 0 && (errno == EAGAIN || errno == EINTR)) break;
        // The end of the file, or a socket that failed: what the head
        // promised can no longer come, so the connection ends after it.
        if (c.download_left > 0) c.close_requested = true;
        c.download_left = 0;
    }
    if (sent) arm_idle_timer(c, 600);
    if (c.download_left == 0) {
        bool broken = c.close_requested;
        close_download(c);
        if (broken) {
            close_after_output(c);
            return;
        }
        release_held_output(c);
        if (c.close_after_output) finish_closing(c);
    }
}

str next_download_piece(http_connection& c) {
    if (c.download_fd < 0) return str_empty;
    int want = c.download_left >= 0 && c.download_left < download_piece ? int(c.download_left)
                                                                         : download_piece;
    str piece((const char*)nullptr, want);
    ssize_t n = want > 0 ? read(c.download_fd, str_data_writable(piece), size_t(want)) : 0;
    if (c.download_left > 0 && n > 0) c.download_left -= n;
    if (n <= 0) {
        close_download(c);
        release_held_output(c);
        return str_empty;
    }
    return str_left(piece, int(n));
}

bool wants_write_poll(const http_connection& c) {
    return !c.slowed_down && (has_pending_output(c.tcp) || c.download_fd >= 0);
}

void serve_web_connection(http_connection& c, bool readable, bool writable) {
    int number = c.connection_number;
    if (writable) {
        if (has_pending_output(c.tcp)) {
            tcp_send(c.tcp, str_empty);
        } else if (c.download_fd >= 0) {
            pump_download(c);
            // The requests that waited behind the stream.
            if (c.download_fd < 0 && !c.close_after_output && !str_is_empty(c.receive_buffer)) {
                on_input(c, str_empty);
                if (!find_connection(number)) return;
            }
        }
    }
    if (c.close_after_output) finish_closing(c);
    if (!readable || !find_connection(number)) return;
    bool closed = false;
    str bytes = tcp_receive(c.tcp, closed);
    if (closed) {
        log_format(LOG_WEBSERVER, 8, "Connection closed on HTTP");
        delete_connection(number);
    } else if (!str_is_empty(bytes) && !c.close_after_output) {
        restart_idle_timer(c);
        on_input(c, bytes);
    }
}
