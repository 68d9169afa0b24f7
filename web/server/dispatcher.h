// The request dispatcher: request line and headers, the session of the
// cookie, the websocket handshake, the path rewrites of phones, and the
// ordered routes from REST and SOAP down to plain pages. Caller holds
// ctrl_run_mutex.
#pragma once

#include <atomic>
#include <cstdint>

#include "base/str.h"

struct http_connection;

// Request texts handed to the dispatcher (read by the load sampler).
extern std::atomic<uint64_t> http_request_counter;

void dispatch_request(http_connection& c, const str& request);

// What the routes share about the request being dispatched.
struct request_facts {
    str method;
    str url;   // word 1 as sent, with its leading slash and query
    str path;  // the resource, "welcome.htm" when empty
    str first_segment;
    str body;
    str content_type;  // before ';', trimmed, lower case
    str host;
};

// A request header of the connection's current head, trimmed: the first of
// that name, compared without regard to case; empty when absent.
str header_value(const http_connection& c, const char* name);
// Reads the header fields of request_headers into request_fields.
void read_request_fields(http_connection& c);
// Whether the request's Origin (or, without one, its Referer) names another
// host than its Host header. A request with neither is not foreign.
bool is_cross_site(const http_connection& c);
// The Sec-WebSocket-Accept value of a key.
str websocket_accept_key(const str& key);
