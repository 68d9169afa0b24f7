// Account, domain and alias lookups used across the system. Until the account
// model over the table store exists, they read a small in-memory model that
// start-up code and tests fill.
#pragma once

#include "base/str.h"

// The domain id of a domain name (lower-cased); the alias "localhost" when
// the name is unknown; 0 when neither exists or the name is empty.
int find_domain(const str& name);
// A column of the account's extension row; empty when missing.
str get_account_setting(int account_id, const str& column);
// The domain id of the account; 0 for account 0 or an unknown account.
int get_account_domain(int account_id);
// A column of the domain's row; empty when missing.
str get_domain_setting(int domain_id, const str& column);

void set_domain_alias(const str& name, int domain_id);
void set_account_setting(int account_id, const str& column, const str& value);
void set_account_domain(int account_id, int domain_id);
void set_domain_setting(int domain_id, const str& column, const str& value);
void clear_account_lookup();
