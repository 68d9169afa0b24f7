// The plain TCP client for call-record lines: resolve, connect, send in
// order, drop the connection and its unsent data when it is lost.
#include "net/plain_client.h"

#include <vector>

#include "base/framing.h"
#include "base/log.h"
#include "net/loop_wake.h"
#include "net/socket_options.h"
#include "net/web_client.h"

std::map<str, plain_connection, str_less_fn> plain_connections;

void plain_on_lost(plain_connection& c);

namespace {

// Data kept for a destination that is not reachable yet.
const int max_pending_bytes = 16 * 1024 * 1024;

void plain_log(int domain, int level, const str& text) {
    if (log_enabled(LOG_WEBCLIENT, level))
        log_add_message(LOG_WEBCLIENT, level, 0, text, str_empty);
    if (domain > 0 && log_enabled_domain(LOG_WEBCLIENT, level, domain))
        log_add_message(LOG_WEBCLIENT, level, domain, text, str_empty);
}

void plain_connect(plain_connection& c) {
    plain_log(c.domain, 7, str_format("%s: Connect to %s:%d", c.key, c.host, c.destination.port));
    c.state = 2;
    tcp_connect(c.connection, c.destination, false, true);
    if (!tcp_is_open(c.connection)) plain_on_lost(c);
}

}  // namespace

void send_plain(int domain, const str& host, int port, const str& data) {
    if (str_is_empty(host)) {
        plain_log(domain, 2, str("Plain address is empty"));
        return;
    }
    str key = str_format("%s:%d", host, port);
    auto it = plain_connections.find(key);
    if (it == plain_connections.end()) {
        plain_connection& c = plain_connections[key];
        c.key = key;
        c.domain = domain;
        c.host = host;
        c.destination.port = port;
        it = plain_connections.find(key);
    }
    plain_send(it->second, data);
    wake_control_loop();
}

void plain_send(plain_connection& c, const str& data) {
    if (c.state == 4) return;
    if (str_length(c.pending_data) + str_length(data) > max_pending_bytes) {
        plain_log(c.domain, 2, str_format("%s: Lost TCP connection", c.key));
        tcp_release(c.connection);
        str_clear(c.pending_data);
        c.state = 4;
        return;
    }
    str_append(c.pending_data, data);
    if (!adr_port_is_empty(c.destination)) {
        // While connecting the data only joins the connection's queue.
        bool handed = c.state == 2 ? tcp_append(c.connection, c.pending_data)
                                   : tcp_send(c.connection, c.pending_data);
        str_clear(c.pending_data);
        // A send that failed closed the connection, also when it only pushed
        // out what was queued while connecting.
        if (!handed) plain_on_lost(c);
        return;
    }
    if (is_host_name(c.host)) {
        c.state = 1;
        if (post_dns_request)
            post_dns_request(c.host, str("pc ") + c.key, str("a"));
        else
            plain_on_dns_response(c, str("aaaa"), c.host, str_empty);
        return;
    }
    c.destination.ip = parse_ip_adr(c.host);
    plain_connect(c);
}

void plain_on_dns_response(plain_connection& c, const str& type, const str& name,
                           const str& result) {
    if (c.state != 1) return;
    bool is_a = str_equals_nocase_cstr(type, "a");
    bool is_aaaa = str_equals_nocase_cstr(type, "aaaa");
    if (is_a && str_is_empty(result)) {
        if (post_dns_request) post_dns_request(name, str("pc ") + c.key, str("aaaa"));
        return;
    }
    if (is_a) {
        plain_log(c.domain, 7,
                  str_format("%s: DNS %s returned %s", c.key, str_upper(type), result));
    } else if (is_aaaa && str_is_empty(result)) {
        plain_log(c.domain, 3, str_format("%s: DNS %s returned nothing", c.key, str_upper(type)));
        str_clear(c.pending_data);
        c.state = 4;
        return;
    } else if (is_aaaa) {
        plain_log(c.domain, 7, str_format("%s: Connect to %s", c.key, result));
    } else {
        return;
    }
    c.destination.ip = parse_ip_adr(result);
    plain_connect(c);
}

void plain_on_connected(plain_connection& c) {
    c.state = 3;
    plain_send(c, str_empty);
}

void plain_on_data(plain_connection&) {}

void plain_on_lost(plain_connection& c) {
    plain_log(c.domain, 2, str_format("%s: Lost TCP connection", c.key));
    tcp_release(c.connection);
    c.state = 4;
}

void plain_client_prepare(std::vector<pollfd>& entries) {
    std::vector<str> disposed;
    for (auto& [key, c] : plain_connections) {
        int fd = tcp_descriptor(c.connection);
        if (is_usable_descriptor(fd)) {
            bool write = c.state == 2 || has_pending_output(c.connection);
            entries.push_back(pollfd{fd, short(POLLIN | (write ? POLLOUT : 0)), 0});
        } else if (c.state == 4) {
            plain_log(c.domain, 7, str_format("Dispose connection %s", key));
            disposed.push_back(key);
        }
    }
    for (const str& key : disposed) {
        plain_log(0, 7, str_format("Closing connection %s", key));
        plain_connections.erase(key);
    }
}

void plain_client_handle(const pollfd* entries, size_t count) {
    std::map<int, const pollfd*> ready;
    for (size_t i = 0; i < count; i++)
        if (entries[i].revents != 0) ready[entries[i].fd] = &entries[i];
    if (ready.empty()) return;
    for (auto& [key, c] : plain_connections) {
        int fd = tcp_descriptor(c.connection);
        auto entry = ready.find(fd);
        if (!is_usable_descriptor(fd) || entry == ready.end()) continue;
        if (poll_entry_writable(*entry->second)) {
            if (c.state == 2) plain_on_connected(c);
            if (has_pending_output(c.connection) && !tcp_send(c.connection, str_empty)) {
                plain_on_lost(c);
                continue;
            }
        }
        if (poll_entry_readable(*entry->second) && tcp_descriptor(c.connection) == fd) {
            bool closed;
            tcp_receive(c.connection, closed);
            if (closed)
                plain_on_lost(c);
            else
                plain_on_data(c);
        }
    }
}
