// Domains: creation with their names and defaults, the default star codes,
// the syntax of domain names, the replacement of a domain's names, and new
// dial plans from the administration forms. Caller holds ctrl_run_mutex.
#pragma once

#include "accounts/form_session.h"
#include "base/str.h"
#include "base/text_utils.h"

// Lower-case letters, digits, "." and "-": begins with a letter or digit, no
// "..", ".-" or "-.", and no "-" at the end.
bool is_valid_domain_name(const str& name);
// Letters, digits, blank and + - . / _ : the names of dial plans and trunks.
bool is_name_char(unsigned char c);
// Not empty and every character a name character.
bool is_valid_object_name(const str& name);

// "empty", "name", "exists" or "ok". The first name is the main name; every
// name becomes an alias of the new domain.
str create_domain(const str_list& names);
void set_default_star_codes(int domain_id);
bool is_domain_name_free(int domain_id, const str& name);
// "empty", "invalid" or "ok"; replaces every name of the domain.
str set_domain_aliases(int domain_id, const str_list& names);
// Adds a dial plan to the session's domain; reports through the session
// variables "dom_name", "dom_exists" and "name".
void add_dial_plan(form_session& session, const str& name);
