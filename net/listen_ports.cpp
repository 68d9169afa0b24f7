// Listening ports of the control half from the settings ip_http_port,
// ip_https_port, ip_ldap_port, ip_ldaps_port, ip_snmp_port and ip_tftp_port.
#include "net/listen_ports.h"

#include <cstring>

#include "base/format.h"
#include "base/log.h"
#include "base/text_utils.h"
#include "base/timer.h"
#include "net/interfaces.h"
#include "net/socket_options.h"

std::list<listen_port> listen_ports;
std::list<UDP> snmp_sockets;
std::list<UDP> tftp_sockets;

namespace {

str default_setting(const char* name) {
    static const struct {
        const char* name;
        const char* value;
    } defaults[] = {{"ip_http_port", "80"},    {"ip_https_port", "443"}, {"ip_ldap_port", "2345"},
                    {"ip_ldaps_port", "2346"}, {"ip_snmp_port", "161"},  {"ip_tftp_port", "69"}};
    for (auto& d : defaults)
        if (strcmp(name, d.name) == 0) return str(d.value);
    return str_empty;
}

str last_snmp_text, last_tftp_text;
// Said once until the port is set: http_set_port runs every 120 seconds.
bool told_no_web = false, told_no_ldap = false;
bool snmp_applied = false, tftp_applied = false;
timeout http_port_timer;

void http_set_port_timer() {
    http_set_port();
}

void open_udp_list(const str& text, std::list<UDP>& sockets, int default_port,
                   const char* service) {
    sockets.clear();
    std::list<str> items;
    expand_listen_addresses(text, items);
    static const str slash("/");
    for (const str& item : items) {
        int cut = str_find_last(item, slash);
        ip_adr address = parse_ip_adr(str_left(item, cut));
        int port = str_to_int(str_from(item, cut + 1));
        if (port <= 0 || port > 65535) {
            log_format(LOG_GENERAL, 0, "%S: Port number %d is invalid, taking %d instead", service,
                       port, default_port);
            port = default_port;
        }
        sockets.emplace_back();
        if (!open_udp(sockets.back(), port, address, true)) {
            log_format(LOG_GENERAL, 0, "Could not open UDP port %d for %S", port, service);
            sockets.pop_back();
        }
    }
}

}  // namespace

listen_setting_reader read_listen_setting = default_setting;

void expand_listen_addresses(const str& text, std::list<str>& out) {
    static const str separators(" \t\r\n");
    for (int k = 0;; k++) {
        str item = str_field_set(text, k, separators);
        if (str_is_empty(item)) break;
        str host = get_host_part(item);
        str port = get_port_part(item);
        if (str_is_empty(port)) {
            if (use_ipv4) out.push_back(str("0.0.0.0/") + item);
            if (use_ipv6) out.push_back(str("[::]/") + item);
        } else {
            out.push_back(host + str("/") + port);
        }
    }
}

adr_port parse_listen_item(const str& item, bool tls) {
    int cut = str_find_last(item, str("/"));
    adr_port a;
    a.ip = parse_ip_adr(cut < 0 ? str_empty : str_left(item, cut));
    a.port = str_to_int(str_from(item, cut + 1));
    if (a.port <= 0 || a.port > 65535) {
        int used = tls ? 443 : 80;
        log_format(LOG_GENERAL, 0, "HTTP: Port number %d is invalid, taking %d instead", a.port,
                   used);
        a.port = used;
    }
    return a;
}

void http_set_port2(const str& text, bool tls, int kind) {
    std::list<str> wanted;
    expand_listen_addresses(text, wanted);
    std::list<adr_port> parsed;
    for (const str& item : wanted)
        parsed.push_back(parse_listen_item(item, tls));
    for (auto it = listen_ports.begin(); it != listen_ports.end();) {
        if (it->tls != tls || it->kind != kind) {
            ++it;
            continue;
        }
        bool keep = false;
        for (const adr_port& a : parsed)
            if (a.port == tcp_listener_port(it->listener) &&
                str_equals(a.ip, tcp_listener_address(it->listener)))
                keep = true;
        if (keep) {
            ++it;
            continue;
        }
        log_format(LOG_GENERAL, 0, "Removing TCP port %d", tcp_listener_port(it->listener));
        it = listen_ports.erase(it);
    }
    for (const adr_port& a : parsed) {
        bool present = false;
        for (const listen_port& p : listen_ports)
            if (p.tls == tls && p.kind == kind && tcp_listener_port(p.listener) == a.port &&
                str_equals(tcp_listener_address(p.listener), a.ip))
                present = true;
        if (present) continue;
        listen_ports.emplace_back();
        listen_port& p = listen_ports.back();
        p.tls = tls;
        p.kind = kind;
        if (!open_tcp_listener(p.listener, a.port, false, a.ip)) {
            log_format(LOG_GENERAL, 0, "Could not open TCP port %d", a.port);
        }
        if (!is_usable_descriptor(tcp_listener_socket(p.listener))) listen_ports.pop_back();
    }
}

void http_set_port() {
    str http = read_listen_setting("ip_http_port");
    str https = read_listen_setting("ip_https_port");
    str ldap = read_listen_setting("ip_ldap_port");
    str ldaps = read_listen_setting("ip_ldaps_port");
    bool no_web = str_is_empty(http) && str_is_empty(https);
    if (no_web && !told_no_web)
        log_format(LOG_GENERAL, 0, "Web access(HTTP/HTTPS) to the PBX is not available");
    told_no_web = no_web;
    if (str_is_empty(ldap) && !told_no_ldap)
        log_format(LOG_GENERAL, 1, "LDAP to the PBX is not available");
    told_no_ldap = str_is_empty(ldap);
    http_set_port2(http, false, 0);
    http_set_port2(https, true, 0);
    http_set_port2(ldap, false, 3);
    http_set_port2(ldaps, true, 3);
    callback(http_port_timer, ctrl_scheduler, time_ns_from_seconds(120),
             callback_argument(http_set_port_timer));
}

void snmp_set_port() {
    str text = read_listen_setting("ip_snmp_port");
    if (snmp_applied && str_equals(text, last_snmp_text)) return;
    snmp_applied = true;
    last_snmp_text = text;
    open_udp_list(text, snmp_sockets, 161, "SNMP");
}

void tftp_set_port() {
    str text = read_listen_setting("ip_tftp_port");
    if (tftp_applied && str_equals(text, last_tftp_text)) return;
    tftp_applied = true;
    last_tftp_text = text;
    open_udp_list(text, tftp_sockets, 69, "TFTP");
}

str http_identity(const ip_adr& peer, bool tls) {
    int port = 0;
    for (const listen_port& p : listen_ports)
        if (p.kind == 0 && p.tls == tls) port = tcp_listener_port(p.listener);
    int default_port = tls ? 443 : 80;
    ip_adr local = get_ip_adr(peer);
    if (str_is_empty(local)) {
        if (port == default_port) return str("localhost");
        return str_format("localhost:%d", port);
    }
    if (port == default_port) return print_ip_adr(local, true);
    adr_port a;
    adr_port_init(a, local, port);
    return print_adr_port(a);
}

int listen_source_connections(const ip_adr& source) {
    int n = 0;
    for (const listen_port& p : listen_ports)
        n += tcp_source_connections(p.listener, source);
    return n;
}
