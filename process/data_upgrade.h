// Start-up data sanity and upgrades: stored rows of older versions are
// converted, dangling rows deleted and volatile columns cleared at every
// configuration load.
#pragma once

#include "base/str.h"

void upgrade_data();
void rewrite_mac_table();
void renormalize_address_book();

// New secrets: 16 characters of letters, digits and "!$+#*_-", and 10 digits.
str make_random_password();
str make_random_digits();
