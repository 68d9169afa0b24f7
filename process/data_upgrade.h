// Start-up data sanity and upgrades: stored rows of older versions are
// converted, dangling rows deleted and volatile columns cleared at every
// configuration load.
#pragma once

#include <cstdint>

#include "base/str.h"

struct table;

void upgrade_data();
void rewrite_mac_table();
void renormalize_address_book();

// The data version a.b.c as a*100 + b*10 + c.
int version_number(const str& text);
// Deletes typed rows without an account and accounts without a typed row.
void check_account_table(table& t, const char* type_name);
void add_default_moh();
void set_default_trunk_headers(int32_t trunk);

