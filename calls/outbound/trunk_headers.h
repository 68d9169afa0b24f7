// Number forms and trunk headers: the shapes a trunk wants its numbers in
// ("nanpa", "row", "plus" ...), the header template language with its
// variables and conditions, and every identity header of a trunk INVITE
// computed from the trunk's templates. Caller holds ctrl_run_mutex; only
// table rows are read.
#pragma once

#include <cstdint>
#include <map>

#include "base/str.h"

typedef std::map<str, str, str_less_fn> trunk_header_variables;

// The number in the trunk's number form (its `glob`, or another form
// word), after bringing it to global form in the trunk's domain; a number
// that cannot be made global, or whose digits hold another character,
// comes back unchanged.
str format_trunk_number(int trunk, const str& form, const str& number);

// A backslash before every double quote and every backslash.
str escape_quoted_text(const str& text);

// Expands "{name}" variables and "{if V X}"..."{fi V X}",
// "{ifn V X}"..."{fin V X}" conditions; a variable inserted between double
// quotes is escaped.
str expand_trunk_header(const trunk_header_variables& variables, const str& templ);

// The trunk's template of the column (the default when the column is
// empty) expanded and printed as a name-address; empty without a template.
str build_trunk_header_address(int trunk, const trunk_header_variables& variables,
                               const str& default_template, const char* column);

// The variables of one party ("from" or "to") of the call.
void add_party_header_variables(const str& prefix, const str& name_addr,
                                trunk_header_variables& variables, int32_t call, int trunk,
                                int account, int domain, bool emergency, bool withheld);

// The headers of a trunk INVITE; those the trunk does not configure stay
// empty.
struct trunk_headers {
    str from, to, pai, ppi, rpi, privacy, pcv, request_uri, outbound_proxy, user_header, diversion;
};

// target: the dial plan's target URI; withheld: the caller's identity must
// not be shown.
void build_trunk_headers(int trunk, int domain, int account, int32_t call, const str& target,
                         bool withheld, trunk_headers& out);
