// Name-addresses (From, To, Contact, Route and the like): display name, URI,
// tag and header parameters, read on first use.
#pragma once

#include "base/str.h"
#include "names/param_list.h"
#include "names/uri.h"

// Getters may read the text and so change the object: one thread at a time.
struct sip_address {
    sip_address();
    explicit sip_address(const str& text);
    explicit sip_address(const ::uri& u);

    str text;
    str display;
    ::uri uri;
    str tag;
    param_list params;
    bool name_addr_form;
    bool display_quoted;
    bool needs_parse;
    bool needs_print;
};

void sip_address_set(sip_address& a, const str& text);
void sip_address_parse(sip_address& a);
str sip_address_print(sip_address& a);
str sip_address_get_text(sip_address& a);
void sip_address_clear(sip_address& a);
inline void sip_address_copy(sip_address& to, const sip_address& from) {
    to = from;
}
str sip_address_display(sip_address& a);
void sip_address_set_display(sip_address& a, const str& display);
::uri& sip_address_uri(sip_address& a);
void sip_address_set_uri(sip_address& a, const ::uri& u);
str sip_address_get_tag(sip_address& a);
void sip_address_set_tag(sip_address& a, const str& tag);
void sip_address_clear_tag(sip_address& a);
str sip_address_get_param(sip_address& a, const char* name);
void sip_address_set_param(sip_address& a, const str& name, const str& value);
void sip_address_replace_param(sip_address& a, const str& name, const str& value);
void sip_address_clear_params(sip_address& a);
str sip_address_params_text(sip_address& a);

// Whether a header value is one name-address as RFC 3261 writes it: a
// quoted display name that closes, or one of tokens, then the URI in angle
// brackets with no blank inside them; or a bare URI without "?" or ",";
// then header parameters that all have names. The URI must follow the
// grammar (uri_text_well_formed).
bool name_addr_well_formed(const char* d, int n);
// Header parameters from d[i] on: each ";" name ["=" value], blanks around
// both allowed, a name never empty, a value a token, a host or a quoted
// string; at most max_uri_params of them.
bool header_params_well_formed(const char* d, int n, int i);

// The display name as written into a header: quoted when asked for or when
// it holds a double quote or a backslash. Control bytes are dropped.
str quote_display_name(const str& display, bool quoted);
