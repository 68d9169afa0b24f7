// The owners of the control half's sockets, in the order the control main
// loop polls them, and the acceptance of web and LDAP connections.
#pragma once

struct poll_owner;
struct listen_port;

extern const poll_owner control_poll_owners[];
extern const int control_poll_owner_count;

// Accepts one connection from a web or LDAP listener, below the setting
// http_threads; above it the connection is accepted and closed at once.
void accept_http_connection(listen_port& l);
