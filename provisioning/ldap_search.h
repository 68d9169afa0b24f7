// The directory a bound extension searches: its domain's visible extensions,
// its personal address book, the domain's shared address book and its
// synchronised contacts, filtered by the request's filter and gathered under
// display names. Caller holds ctrl_run_mutex.
#pragma once

#include <cstdint>
#include <vector>

#include "base/str.h"

struct ldap_connection;

// One candidate row: kind 0 an extension (id the account), 1 an adrbook row,
// 2 a synced_contacts row.
struct directory_entry {
    int kind = 0;
    int32_t id = 0;
};

enum ldap_comparison { cmp_starts, cmp_contains, cmp_ends, cmp_equal, cmp_ge, cmp_le, cmp_present };

// The attributes entries have, each under all of its names ("sn" and
// "surname" ...); company only in filters on extensions.
enum ldap_attribute {
    attr_none,
    attr_surname,
    attr_given_name,
    attr_common_name,
    attr_telephone,
    attr_mobile,
    attr_company
};

// The attribute a name stands for (case matters); attr_none for any other.
ldap_attribute ldap_attribute_of(const str& name);

// A filter taken apart once per search. Kinds: 0 and, 1 or, 2 not, 3 an
// attribute comparison, 4 a choice that never matches.
struct ldap_filter {
    int kind = 4;
    ldap_comparison comparison = cmp_equal;
    str attribute, assertion;
    ldap_attribute named = attr_none;  // what attribute stands for
    std::vector<ldap_filter> inner;
};

// The deepest nesting of and, or and not that a filter may have.
const int ldap_filter_depth = 16;

// Reads the filter element; false on bytes that are no filter or nest deeper
// than ldap_filter_depth. Logs the choices it does not know.
bool ldap_read_filter(unsigned char tag, const str& value, ldap_filter& out, int depth = 0);

bool ldap_filter_match(const ldap_connection& c, const ldap_filter& f, const directory_entry& e);
bool ldap_attribute_match(const ldap_connection& c, ldap_comparison comparison,
                          const str& attribute, const str& assertion, const directory_entry& e);
// Both sides lower-cased (ASCII), ordered byte-wise.
bool ldap_compare_value(ldap_comparison comparison, const str& entry_value, const str& assertion);
