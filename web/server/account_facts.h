// What the web server reads about accounts and domains for logins: names,
// types, languages, the last-use stamp, the extension change log and the
// secret comparison. Caller holds ctrl_run_mutex.
#pragma once

#include "base/str.h"

// The account of a user name in a domain (through user_alias); 0 when
// unknown or the account is disabled.
int find_account(int domain_id, const str& name);
bool is_extension(int account_id);
str get_domain_name(int domain_id);
// The web languages: the extension's own, else its domain's, else the
// system's (language_web, else "en").
str get_system_web_language();
str get_domain_web_language(int domain_id);
str get_account_web_language(int account_id);
// Stamps the account's last use (stored when the old stamp is an hour old).
void update_lastcall(int account_id);
// A line of the extension change log with the session's address and name.
void log_extension_change(int account_id, const str& ipadr, const str& login_name, const str& text);
// Whether a stored secret equals what was given. An empty stored secret
// matches nothing; the comparison takes the same time wherever they differ.
bool secret_matches(const str& stored, const str& given);
