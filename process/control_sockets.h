// The owners of the control half's sockets, in the order the control main
// loop polls them, and the acceptance of web and LDAP connections.
#pragma once

#include <vector>

struct poll_owner;
struct listen_port;

extern const poll_owner control_poll_owners[];
extern const int control_poll_owner_count;

#include "base/str.h"
#include "net/ip_address.h"

// The port of the first web listener (kind 0) of the address's family and
// the TLS flag as decimal text; empty when none matches. Caller holds
// ctrl_run_mutex.
str get_http_port(bool tls, const ip_adr& address);
// The same from any thread, read from the copy the control main loop
// publishes before each wait.
str get_http_port_unlocked(bool tls, const ip_adr& address);
// As get_http_port for the LDAP listeners (kind 3).
str get_ldap_port(bool tls, const ip_adr& address);

// Accepts every connection waiting on a web or LDAP listener. A listener
// holds at most the setting http_threads connections and one source address
// a quarter of it over all listeners; a connection beyond either is accepted
// and closed at once.
void accept_http_connection(listen_port& l);
