// URIs of every scheme: read into their parts on first use, printed back
// unchanged unless a part was changed.
#pragma once

#include "base/str.h"
#include "names/param_list.h"

// Getters may read the text and so change the object: one thread at a time.
struct uri {
    uri();
    explicit uri(const str& text);
    uri(const str& scheme, const str& user, const str& host, const str& port);

    str text;
    bool needs_parse;
    bool needs_print;
    str scheme;
    str user;
    str password;
    str host;
    str port;
    param_list params;
    param_list headers;
};

// A URI holds at most this many parameters and this many headers.
enum { max_uri_params = 64 };

// Whether a URI text follows the grammar: a scheme of letters, digits,
// "+", "-" and "." (RFC 3986); for sip, sips and tel URIs (and texts
// without scheme) a host of letters, digits, "-", "." and "_" or a
// well-formed IPv6 reference in brackets, a port up to 65535, parameters
// with names, every escape "%" and two hex digits, no blank or control
// byte, nothing after the last part, at most max_uri_params parameters and
// headers; other schemes are opaque text. An address placeholder may stand
// for the host and the port. Without headers_allowed a "?" part fails (a
// Request-URI carries none); without scheme_optional a text without scheme
// fails.
bool uri_text_well_formed(const char* d, int n, bool headers_allowed, bool scheme_optional);
// A host (name, IPv4 or IPv6 reference) and an optional port as a URI
// holds them, nothing else.
bool host_port_well_formed(const char* d, int n);
// The URI's text breaks the grammar (uri_text_well_formed, a scheme being
// optional): such a URI is unusable, whatever parts were read from it.
bool uri_is_malformed(uri& u);

void uri_set(uri& u, const str& text);
void uri_clear(uri& u);
void uri_ensure_parsed(uri& u);
void uri_parse(uri& u);
str uri_print(uri& u);
bool uri_is_empty(uri& u);
bool uri_equals(uri& a, uri& b);

str uri_scheme(uri& u);
str uri_user(uri& u);
str uri_password(uri& u);
str uri_host(uri& u);
str uri_port(uri& u);
str uri_host_port(uri& u);
int uri_param_count(uri& u);
str uri_get_param(uri& u, const char* name);
str uri_get_param(uri& u, const str& name);
bool uri_has_param(uri& u, const char* name);
str uri_get_header(uri& u, const char* name);
void uri_set_scheme(uri& u, const str& scheme);
void uri_set_user(uri& u, const str& user);
void uri_set_host(uri& u, const str& host);
void uri_set_port(uri& u, const str& port);
void uri_set_param(uri& u, const str& name, const str& value);
void uri_set_header(uri& u, const str& name, const str& value);
void uri_clear_headers(uri& u);
