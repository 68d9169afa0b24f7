// Links in e-mails and pages: the base address under which the system's web
// pages are reached from outside, and the click-to-dial link to
// remote_call.htm. Caller holds ctrl_run_mutex.
#pragma once

#include "base/str.h"

// The setting c2d_root when set ("-": relative links); else the scheme and
// the domain's name or the address and web port facing outside, without a
// trailing slash.
str click_root(int domain);
// remote_call.htm?user=...&dest=... under the click root of the account's
// domain; the user is the account's user@domain.
str make_click_to_dial_link(int account, const str& destination);
