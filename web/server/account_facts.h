// What the web server reads about accounts and domains for logins: names,
// types, languages, the last-use stamp, the extension change log and the
// secret comparison. Caller holds ctrl_run_mutex.
#pragma once

#include "accounts/account_names.h"
#include "base/str.h"

// The account of a user name in a domain (through user_alias); 0 when
// unknown or the account is disabled.
int find_account(int domain_id, const str& name);
// The system's web language: language_web, else "en". The domain's and the
// account's come from accounts/account_names.h.
str get_system_web_language();
// Stamps the account's last use (stored when the old stamp is an hour old).
void update_lastcall(int account_id);
// A line of the extension change log with the session's address and name.
void log_extension_change(int account_id, const str& ipadr, const str& login_name, const str& text);
// Whether a stored secret equals what was given. An empty stored secret
// matches nothing; the comparison takes the same time wherever they differ.
bool secret_matches(const str& stored, const str& given);
