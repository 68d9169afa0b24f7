// The SIP sockets of the server half: UDP sockets and TCP/TLS listeners
// opened from the port settings, their names, and the identity a socket
// presents towards a destination. Everything here needs srv_run_mutex.
#pragma once

#include <vector>

#include "base/str.h"
#include "net/ip_address.h"
#include "net/tcp.h"
#include "net/udp.h"
#include "names/uri.h"

struct sip_udp_socket {
    str key;  // the socket's name in a message's connection: "udp:" and its bound address
    UDP udp;
    ip_adr address;  // as bound; the any-address of its family for a bare port
    int port = 0;
};

struct sip_listener {
    int transport = 0;  // 2 TCP, 3 TLS
    tcp_listener listener;
    ip_adr address;
    int port = 0;
};

extern std::vector<sip_udp_socket> sip_udp_sockets;
extern std::vector<sip_listener> sip_listeners;

// Opens the sockets listed by ip_sip_udp_port, ip_sip_tcp_port and
// ip_sip_tls_port that are not open yet and closes those no longer listed.
void sip_set_port();
// The same, taking srv_run_mutex itself (after ctrl_run_mutex, when the
// caller holds that): the control half's restart calls it.
void sip_reopen_ports();

sip_udp_socket* find_sip_udp_socket(const str& key);
sip_udp_socket* find_sip_udp_socket_by_descriptor(int descriptor);
// The first UDP socket of the destination's IP version, else the first one.
sip_udp_socket* sip_udp_socket_towards(const ip_adr& destination);

// A uri "sip:{x-pre-adr}:{x-pre-port}", with transport=tcp or tls for a
// connection; only the scheme (and a log line) when the key names no socket.
uri sip_get_contact(const str& socket_key);
