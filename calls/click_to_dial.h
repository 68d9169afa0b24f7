// Links in e-mails: the base address of the system's web pages for a domain
// and the click-to-dial link to remote_call.htm.
#pragma once

#include "base/str.h"

// "http://" and the domain's name, with the HTTP port when it is not 80;
// empty for a domain without a name.
str click_root(int domain);
// remote_call.htm?user=...&dest=... under the click root of the account's
// domain, relative when there is none.
str make_click_to_dial_link(int account, const str& destination);
