// The directory server phones look names and numbers up in (LDAP version 3):
// framing and dispatch of the messages of a connection on the LDAP ports,
// simple bind with an extension's web password, unbind, StartTLS and the
// layout of the answers. The web server owns the connections; process/
// hands each one's input over through an ldap_connection. Caller holds
// ctrl_run_mutex.
#pragma once

#include <cstdint>

#include "base/str.h"
#include "net/ip_address.h"

// Result codes sent.
enum ldap_result {
    ldap_success = 0,
    ldap_protocol_error = 2,
    ldap_insufficient_access = 50,
    ldap_invalid_credentials = 49,
    ldap_unsupported = 1,  // operationsError: an extended request other than StartTLS
};

// What the server reads and changes of one connection for one input event.
struct ldap_connection {
    str& receive_buffer;  // plaintext not yet consumed
    int& account_id;      // the bound extension, 0 before a bind
    int& domain_id;       // its domain: also the domain log of the lines
    adr_port peer;
    bool is_tls = false;  // TLS from the first byte, or after StartTLS
    // The most bytes one message may declare (the web request-size limit).
    int64_t size_limit = 1048576;
    void* connection = nullptr;
    // Whole answer messages (one or more), encrypted when the connection is.
    void (*send)(void* connection, const str& bytes) = nullptr;
    // After the StartTLS answer went out: every later byte is TLS.
    void (*start_tls)(void* connection, int domain_id) = nullptr;
    // Holds the connection's output (after a refused bind).
    void (*hold)(void* connection) = nullptr;
    // Ends the connection once its output has left.
    void (*close)(void* connection) = nullptr;
    bool closed = false;

    ldap_connection(str& buffer, int& account, int& domain)
        : receive_buffer(buffer), account_id(account), domain_id(domain) {}
};

// Takes every complete message off the receive buffer and answers it.
void ldap_on_input(ldap_connection& c);

void ldap_bind(ldap_connection& c, int64_t message_id, const str& request);
void ldap_unbind(ldap_connection& c, int64_t message_id);
void ldap_extended_request(ldap_connection& c, int64_t message_id, const str& request);
// The search of ldap_search.cpp.
void ldap_search(ldap_connection& c, int64_t message_id, const str& request);

// One message: SEQUENCE of the id and the operation.
str ldap_message(int64_t message_id, unsigned char operation, const str& content);
// The LDAPResult body: code, empty matched DN, diagnostic message.
str ldap_result_body(int code, const str& diagnostic);

// A line in the system log and in the connection's domain log, each when its
// LDAP threshold admits the level.
void ldap_log(int domain_id, int level, const str& text);
