// Account, domain and alias lookups over the table store, used across the
// system: columns, time zones and domain-qualified patterns. Callers hold
// ctrl_run_mutex, as for every table.
#pragma once

#include "base/str.h"

struct uri;

// The domain id of a domain name (lower-cased) from domain_alias; the alias
// "localhost" when the name is unknown; 0 when neither exists or the name is
// empty.
int find_domain(const str& name);
// A column of the account's extensions row (the users row's id column);
// empty when the row or the column is missing.
str get_account_setting(int account_id, const str& column);
// The users row's domain column; when that is empty or 0, the domain of the
// account's primary alias, which is then stored into the column. 0 for
// account 0.
int get_account_domain(int account_id);
// A column of the domain's domains row; empty when missing.
str get_domain_setting(int domain_id, const str& column);

// The zone of a domain (its "tz" column), else the system's.
str get_domain_timezone(int domain_id);
// The zone of an account (its "tz" column), else its domain's.
str get_account_timezone(int account_id);

// Whether the selector is "t:" followed by a pattern that the user part of
// the URI matches, and the URI's host names the domain with that id.
bool match_domain_pattern(uri& address, const str& selector, int domain_id);
bool match_domain_pattern(const str& user, const str& host, const str& selector, int domain_id);
