// The accounts of a bulk update: all of a kind ("*"), a numeric range of
// names ("100-199", at most max_account_range names) or one name.
#pragma once

#include <set>

#include "base/str.h"

// The most names a numeric range may span; a larger range selects nothing.
const int max_account_range = 10000;

// False only for an empty selector.
bool select_accounts_by_range(std::set<int>& out, const str& selector, int domain_id,
                              const str& type);
void add_account_number_range(std::set<int>& out, int domain_id, int from, int to, const str& type);
