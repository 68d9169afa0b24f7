// Small tests of the account model: whether a text names an account type,
// whether a caller counts as anonymous, the audio language of an account's
// domain, and a duration written with a unit letter.
#pragma once

#include <cstdint>

#include "base/str.h"

struct sip_address;

bool is_account_type_table(const str& text);
bool is_anonymous_caller(sip_address& address);
str get_account_language_or_default(int account_id);
// "7d", "90 m", "45": seconds; s, m, h, d and w in lower case only.
int32_t parse_duration_with_unit(const str& text);
