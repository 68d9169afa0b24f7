// SIP UDP sockets and listeners: opened from the port settings, each item a
// bare port (the any-address of every IP version in use) or an address with
// its port; a socket already open for a listed item stays open.
#include "sip/transport/sip_sockets.h"

#include "base/log.h"
#include "base/mutex.h"
#include "base/text_utils.h"
#include "link/srv_registry.h"
#include "net/interfaces.h"
#include "net/run_locks.h"
#include "sip/sip_message.h"
#include "sip/sip_transport.h"
#include "sip/sip_threads.h"
#include "sip/transport/sip_connection.h"
#include "sip/transport/sip_send.h"

std::vector<sip_udp_socket> sip_udp_sockets;
std::vector<sip_listener> sip_listeners;

namespace {

// The receive buffer asked for on each SIP UDP socket.
const int sip_udp_receive_buffer = 1 << 20;

struct port_item {
    int transport;
    ip_adr address;
    int port;
};

bool same_item(const port_item& a, int transport, const ip_adr& address, int port) {
    return a.transport == transport && a.port == port && str_equals(a.address, address);
}

bool is_any_address(const ip_adr& ip) {
    return str_equals(ip, ip_any4) || str_equals(ip, ip_any6);
}

void add_items(std::vector<port_item>& items, int transport, const str& setting) {
    for (const str& item : split_to_list(str_trim(setting, str_whitespace), ' ')) {
        str port_text = get_port_part(item);
        if (str_is_empty(port_text)) {
            int port = str_is_number(item) ? str_to_int(item) : 0;
            if (port < 1 || port > 65535) {
                log_format(LOG_SIP, 2, "SIP: Ignoring port item %s", item);
                continue;
            }
            if (use_ipv4) items.push_back({transport, ip_any4, port});
            if (use_ipv6) items.push_back({transport, ip_any6, port});
            continue;
        }
        ip_adr address = parse_ip_adr(get_host_part(item));
        int port = str_is_number(port_text) ? str_to_int(port_text) : 0;
        if (str_is_empty(address) || port < 1 || port > 65535) {
            log_format(LOG_SIP, 2, "SIP: Ignoring port item %s", item);
            continue;
        }
        items.push_back({transport, address, port});
    }
}

str udp_key(const ip_adr& address, int port) {
    adr_port a;
    adr_port_init(a, address, port);
    str key("udp:");
    str_append(key, print_adr_port(a));
    return key;
}

str read_port_setting(const char* name) {
    return sip_read_setting(srv_setting_index(name));
}

}  // namespace

void sip_set_port() {
    mutex_must_own(srv_run_mutex, "sip_set_port", 1);
    std::vector<port_item> wanted;
    add_items(wanted, 1, read_port_setting("ip_sip_udp_port"));
    add_items(wanted, 2, read_port_setting("ip_sip_tcp_port"));
    add_items(wanted, 3, read_port_setting("ip_sip_tls_port"));
    if (wanted.empty()) log_format(LOG_SIP, 1, "SIP: No SIP ports are configured");

    auto listed = [&](int transport, const ip_adr& address, int port) {
        for (const port_item& w : wanted)
            if (same_item(w, transport, address, port)) return true;
        return false;
    };
    for (size_t i = sip_udp_sockets.size(); i-- > 0;) {
        sip_udp_socket& s = sip_udp_sockets[i];
        if (listed(1, s.address, s.port)) continue;
        log_format(LOG_SIP, 5, "SIP: Closing UDP port %s", s.key);
        close_udp(s.udp);
        sip_udp_sockets.erase(sip_udp_sockets.begin() + long(i));
    }
    for (size_t i = sip_listeners.size(); i-- > 0;) {
        sip_listener& l = sip_listeners[i];
        if (listed(l.transport, l.address, l.port)) continue;
        log_format(LOG_SIP, 5, "SIP: Closing %s port %d", transport_to_text({l.transport}),
                   l.port);
        close_tcp_listener(l.listener);
        sip_listeners.erase(sip_listeners.begin() + long(i));
    }

    str tos = read_port_setting("tos_sip");
    for (const port_item& w : wanted) {
        bool open = false;
        if (w.transport == 1) {
            for (const sip_udp_socket& s : sip_udp_sockets)
                open = open || (s.port == w.port && str_equals(s.address, w.address));
            if (open) continue;
            sip_udp_socket s;
            if (!open_udp(s.udp, w.port, w.address, true)) {
                log_format(LOG_SIP, 1, "SIP: Could not open UDP port %d", w.port);
                continue;
            }
            set_udp_tos(s.udp, tos);
            // Bursts of requests wait in the kernel rather than being dropped
            // while the SIP thread serves the ones before.
            set_udp_receive_buffer(s.udp, sip_udp_receive_buffer);
            s.address = w.address;
            s.port = w.port;
            s.key = udp_key(w.address, w.port);
            log_format(LOG_SIP, 5, "SIP: Listening on %s", s.key);
            sip_udp_sockets.push_back(s);
            continue;
        }
        for (const sip_listener& l : sip_listeners)
            open = open || same_item({l.transport, l.address, l.port}, w.transport, w.address,
                                     w.port);
        if (open) continue;
        sip_listener l;
        l.transport = w.transport;
        l.address = w.address;
        l.port = w.port;
        if (!open_tcp_listener(l.listener, w.port, true, w.address)) {
            log_format(LOG_SIP, 1, "SIP: Could not open %s port %d",
                       transport_to_text({w.transport}), w.port);
            continue;
        }
        log_format(LOG_SIP, 5, "SIP: Listening on %s port %d", transport_to_text({w.transport}),
                   w.port);
        sip_listeners.push_back(l);
    }
    wake_sip_loop();
}

void sip_reopen_ports() {
    mutex_lock(srv_run_mutex, "sip_reopen_ports", 1);
    sip_set_port();
    mutex_unlock(srv_run_mutex, "sip_reopen_ports", 2);
}

sip_udp_socket* find_sip_udp_socket(const str& key) {
    for (sip_udp_socket& s : sip_udp_sockets)
        if (str_equals(s.key, key)) return &s;
    return nullptr;
}

sip_udp_socket* find_sip_udp_socket_by_descriptor(int descriptor) {
    for (sip_udp_socket& s : sip_udp_sockets)
        if (udp_socket(s.udp) == descriptor) return &s;
    return nullptr;
}

sip_udp_socket* sip_udp_socket_towards(const ip_adr& destination) {
    for (sip_udp_socket& s : sip_udp_sockets)
        if (str_length(s.address) == str_length(destination)) return &s;
    return sip_udp_sockets.empty() ? nullptr : &sip_udp_sockets.front();
}

adr_port sip_identity(const str& connection, transport_code transport, const str& destination) {
    mutex_must_own(srv_run_mutex, "sip_identity", 1);
    adr_port out;
    if (!str_is_empty(connection)) {
        if (transport_is_udp(transport)) {
            if (sip_udp_socket* s = find_sip_udp_socket(connection)) {
                out.ip = s->address;
                out.port = s->port;
            }
        } else if (sip_connection* c = find_sip_connection(connection)) {
            out = tcp_local(c->tcp);
            // A connection of ours leaves from an ephemeral port, which
            // takes no new connection: our sent-by and Contact name the
            // listener, where the peer can reach us once it is closed.
            if (c->outbound)
                for (const sip_listener& l : sip_listeners)
                    if (l.transport == c->transport) {
                        out.port = l.port;
                        break;
                    }
        }
    }
    if (out.port == 0) {
        if (transport_is_udp(transport) || !transport_is_set(transport)) {
            if (sip_udp_socket* s = sip_udp_socket_towards(destination)) out.port = s->port;
        } else {
            for (const sip_listener& l : sip_listeners)
                if (l.transport == transport.code) {
                    out.port = l.port;
                    break;
                }
        }
    }
    // With no socket of the transport open, the protocol's default port.
    if (out.port == 0) out.port = transport.code == 3 ? 5061 : 5060;
    if (str_is_empty(out.ip) || is_any_address(out.ip)) out.ip = get_ip_adr(destination);
    return out;
}

uri sip_get_contact(const str& socket_key) {
    if (find_sip_udp_socket(socket_key)) return uri(str("sip"), str(), str("{x-pre-adr}"), str("{x-pre-port}"));
    if (is_wrtc_connection(socket_key)) {
        // The browser's text comes as if over TLS, and ours goes back so.
        uri u(str("sip"), str(), str("{x-pre-adr}"), str("{x-pre-port}"));
        uri_set_param(u, str("transport"), str("tls"));
        return u;
    }
    if (sip_connection* c = find_sip_connection(socket_key)) {
        uri u(str("sip"), str(), str("{x-pre-adr}"), str("{x-pre-port}"));
        uri_set_param(u, str("transport"), transport_to_text({c->transport}));
        return u;
    }
    log_format(LOG_SIP, 4, "Socket %s not found", socket_key);
    uri u;
    uri_set_scheme(u, str("sip"));
    return u;
}
