// The SIP request or response of the server half: its record, constructors,
// header access, the same-transaction test, method names and transport codes.
#pragma once

#include <cstdint>
#include <vector>

#include "base/str.h"
#include "net/ip_address.h"
#include "sip/sdp.h"
#include "sip/sip_address.h"
#include "sip/uri.h"

// Method names, in their shared order, and the version text.
extern const char* const sip_methods[18];
extern const char sip_version[];  // "SIP/2.0"

// Transport code: 0 none, 1 udp, 2 tcp, 3 tls.
struct transport_code {
    int code = 0;
};
transport_code transport_from_text(const str& text);
str transport_to_text(transport_code t);
inline void transport_set(transport_code& t, int code) {
    t.code = code;
}
inline bool transport_is_set(transport_code t) {
    return t.code != 0;
}
inline bool transport_equals(transport_code a, transport_code b) {
    return a.code == b.code;
}
inline bool transport_is_udp(transport_code t) {
    return t.code == 1;
}

struct header_pair {
    str name;
    str value;
};

struct sip_message {
    sip_message();
    explicit sip_message(const str& wire_text);
    sip_message(int status, const str& reason, const sip_message& request);
    sip_message(const str& method, const sip_address& from, const sip_address& to,
                const str& call_id, const str& cseq_method);

    bool request;
    str text;
    adr_port source;
    transport_code transport;
    str connection;
    str trunk_name;
    str branch;
    str method;
    uri request_uri;
    str version;
    int32_t status;
    str reason;
    sip_address from;
    sip_address to;
    str call_id;
    uint32_t cseq;
    str cseq_method;
    str expires;
    int32_t max_forwards;
    bool local_response;
    bool invite_branch;
    int32_t challenges_answered;
    bool strict_route;
    str outbound_proxy;
    str destinations;
    bool authenticated;
    int32_t transaction_timeout;
    str auth_user;
    str auth_password;
    int32_t call_port_index;
    uint32_t domain_id;
    std::vector<str> via;
    std::vector<sip_address> route;
    std::vector<sip_address> record_route;
    std::vector<sip_address> path;
    std::vector<sip_address> contact;
    std::vector<header_pair> headers;
    str content_type;
    std::vector<sdp> sdps;
    std::vector<str> bodies;
};

str sip_message_get_header(const sip_message& m, const char* name, const char* compact = "");
std::vector<str> sip_message_get_header_list(const sip_message& m, const char* name,
                                             const char* compact, bool split, char separator);
std::vector<header_pair> sip_message_get_header_pairs(const sip_message& m, const char* name,
                                                      const char* compact);
void sip_message_set_header(sip_message& m, const str& name, const str& value);
void sip_message_set_header(sip_message& m, const str& name, const char* compact, const str& value);
void sip_message_set_header_values(sip_message& m, const str& name, const char* compact,
                                   const std::vector<str>& values);
void sip_message_add_header(sip_message& m, const str& name, const str& value);
void sip_message_add_header_values(sip_message& m, const str& name, const std::vector<str>& values);
void sip_message_remove_header(sip_message& m, const char* name, const char* compact);
str sip_message_header_value(sip_message& m, const char* name);
std::vector<str> sip_message_header_values(sip_message& m, const char* name);

void sip_message_clear(sip_message& m);
bool sip_message_is_empty(const sip_message& m);
void sip_message_set_text(sip_message& m, const str& text);
bool sip_message_same_transaction(sip_message& a, sip_message& b);
