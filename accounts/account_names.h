// Names, types and languages of accounts and domains as the mail and notice
// code shows them: display names, the type tests, web languages with their
// fallbacks, the display form of a party and durations.
#pragma once

#include "base/str.h"

// The domain's name; empty for an unknown id.
str get_domain_name(int domain);
// First name and family name of an extension, else the user name.
str get_account_display_name(int account);
bool is_extension(int account);
bool is_hunt(int account);
bool is_acd(int account);
bool is_conference(int account);
// The account's lang_web, else its domain's web language.
str get_account_web_language(int account);
// The domain's lang_web, else the setting language_web, else "en".
str get_domain_web_language(int domain);
// "display (user)" of a SIP name-address, the user alone without a display
// name, "user@host" for a host other than the domain's.
str format_caller_display(const str& name_address, int domain, const str& extra);
// Seconds as h:mm:ss or m:ss; empty stays empty.
str format_duration(const str& seconds);
