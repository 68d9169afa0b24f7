// The host's network facts: interfaces and MAC addresses, name servers and
// default domain, the public address, explicit routing and the choice of
// the local address towards a destination.
#pragma once

#include <list>
#include <map>

#include "base/str.h"
#include "net/ip_address.h"

struct mutex;

// Guards every table of this module.
extern mutex ip_mutex;

// Whether sockets of each family are opened at all; set once at start-up.
extern bool use_ipv4;
extern bool use_ipv6;

void init_ip();
void init_explicit_routing();  // ip_mutex held
bool update_ip_routing_list(const str& text);
void set_public_ip(const ip_adr& address);
ip_adr get_public_ip();
ip_adr get_ip_adr(const ip_adr& destination);  // empty when there is no route
ip_adr get_ip_replacement(const ip_adr& destination, const ip_adr& default_address);
void reset_ip_adr_cache();
int ip_adr_cache_size();
int ip_routing_list_size();

void add_dns_server(const ip_adr& server);  // ip_mutex held
void update_resolv_conf();                  // ip_mutex held
std::list<ip_adr> get_dns_servers();
str get_default_domain();
std::map<str, str, str_less_fn> get_system_ip_addresses();
str get_mac_info();

str extract_xml_element(const str& text, const str& tag);
bool in_word_list(const str& word, const str& list);
str mac_from_arp(const ip_adr& address);
str interface_ipv4_text(const str& name, bool verbose);
int interface_index(const str& name);
str utf8_encode_char(unsigned code);
