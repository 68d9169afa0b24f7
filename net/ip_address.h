// IP addresses as raw bytes, transport endpoints, their exact text forms,
// socket address records and address class tests.
#pragma once

#include <cstdint>

#include "base/str.h"

struct sockaddr_in;
struct sockaddr_in6;

// 4 bytes for IPv4, 16 for IPv6, network order; empty means no address.
typedef str ip_adr;

extern const str& ip_any4;  // four zero bytes
extern const str& ip_any6;  // sixteen zero bytes

struct adr_port {
    ip_adr ip;
    int port = 0;  // host order; 0 = no port
};

void adr_port_init(adr_port& a, const ip_adr& ip, int port);
bool adr_port_is_empty(const adr_port& a);
bool adr_port_equals(const adr_port& a, const adr_port& b);
void clear_adr_port(adr_port& a);

ip_adr parse_ip_adr(const str& text);  // never fails, resolves no names
str print_ip_adr(const ip_adr& ip, bool brackets);
str print_adr_port(const adr_port& a);
str print_transport_adr_port(int transport, const adr_port& a);  // 1 udp, 2 tcp, 3 tls
bool is_ipv4_text(const str& text);
// Dotted IPv4 digits, or an IPv6 address with or without its brackets: the
// texts parse_ip_adr reads as what they say.
bool is_ip_address_text(const str& text);
int hex_digit_value(unsigned char c);
int hex_pair_value(unsigned char first, unsigned char second);

bool to_sockaddr_in(const adr_port& a, sockaddr_in& out);
bool to_sockaddr_in6(const adr_port& a, sockaddr_in6& out);

bool is_private_ipv4(const unsigned char* b);
bool is_link_local_ipv4(const unsigned char* b);
bool is_global_ipv4(const unsigned char* b);
bool ip_adr_is_private(const ip_adr& ip);
bool ip_adr_is_global(const ip_adr& ip);
// Whether the address (4 or 16 raw bytes) is in the blank-separated list of
// addresses, "address/prefix-length" networks and "localhost".
bool ip_in_list(const str& address, const str& list);

// Host and port of "host:port", "[v6]:port" or "host" texts.
str address_host_part(const str& text);  // trimmed
str address_port_part(const str& text);  // trimmed; empty without a port
str get_host_part(const str& text);      // the whole text unchanged without colon or brackets
str get_port_part(const str& text);
