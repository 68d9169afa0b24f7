// The SIP request or response of the server half: its record, constructors,
// header access, the same-transaction test, method names and transport codes.
#pragma once

#include <cstdint>
#include <vector>

#include "base/str.h"
#include "net/ip_address.h"
#include "sip/sdp.h"
#include "names/sip_address.h"
#include "names/uri.h"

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

// Why a parsed message is unusable. The parser still fills every field it
// can read; the transport answers a request with a fault by
// sip_fault_status and sip_fault_reason and drops a response with one.
enum class sip_fault : uint8_t {
    none,
    bad_request_line,    // not method, one blank, Request-URI, one blank, version
    bad_version,         // a version other than SIP/2.0: 505
    bad_request_uri,     // in angle brackets, with blanks, "?" headers, malformed
    bad_status,          // a status code outside 100 to 699
    bad_header_line,     // no colon, a name that is no token, a control byte
    reserved_text,       // an address placeholder in text a peer sent
    missing_header,      // fault_header names it
    conflicting_header,  // two different values of a single-value header
    bad_header,          // a value that breaks its header's grammar or range
    cseq_mismatch,       // the CSeq method is not the request's method
    too_many,            // more headers, Via or address entries than allowed
    bad_content_length,  // not plain digits, beyond the limit, or more than arrived
    bad_body,            // an SDP body whose numbers are out of range
};

// Limits of one message; a message past one has the fault too_many.
enum {
    max_header_lines = 256,
    max_via_entries = 70,
    max_address_entries = 64,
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
    // The Content-Type of each entry of bodies that came from a multipart
    // body (empty otherwise); the printer writes it on the part.
    std::vector<str> body_types;
    // The text came from a peer (sip_message_parse_received).
    bool from_peer;
    // The first fault the parser found, and for the header faults the
    // header's name.
    sip_fault fault;
    const char* fault_header;
};

// Parses text that arrived from a peer: over udp one datagram, over tcp or
// tls one message that the stream framing cut. Without Content-Length a
// datagram's body is the rest of it (RFC 3261 18.3); address placeholders
// in the text are a fault, as the printer would fill them.
void sip_message_parse_received(sip_message& m, const str& text, transport_code transport);
// 0 for a usable message, 505 for a version other than SIP/2.0, else 400.
int sip_fault_status(const sip_message& m);
// The reason phrase of that answer ("Missing Call-ID", "Bad CSeq" and the
// like).
str sip_fault_reason(const sip_message& m);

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
