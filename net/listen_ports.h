// The control half's listening ports: web and LDAP listeners kept in step
// with their settings, the SNMP and TFTP sockets, and the system's own web
// address as a peer sees it.
#pragma once

#include <list>

#include "base/str.h"
#include "net/tcp.h"
#include "net/udp.h"

struct listen_port {
    tcp_listener listener;
    bool tls = false;
    int kind = 0;  // 0 web server, 3 LDAP
};

extern std::list<listen_port> listen_ports;
extern std::list<UDP> snmp_sockets;
extern std::list<UDP> tftp_sockets;

// Reads a setting by name; filled by the control half's wiring with the
// settings registry's reader. Until then the defaults of the port settings
// apply.
typedef str (*listen_setting_reader)(const char* name);
extern listen_setting_reader read_listen_setting;

void expand_listen_addresses(const str& text, std::list<str>& out);
adr_port parse_listen_item(const str& item, bool tls);
void http_set_port2(const str& text, bool tls, int kind);
void http_set_port();
void snmp_set_port();
void tftp_set_port();
str http_identity(const ip_adr& peer, bool tls);
// Connections accepted from the address and still open, over all web and
// LDAP listeners. Caller holds ctrl_run_mutex.
int listen_source_connections(const ip_adr& source);
