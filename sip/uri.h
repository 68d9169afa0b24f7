// URIs of every scheme: read into their parts on first use, printed back
// unchanged unless a part was changed.
#pragma once

#include "base/str.h"
#include "sip/param_list.h"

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
