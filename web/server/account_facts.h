// What the web server reads about accounts and domains for logins: names,
// types, languages, the last-use stamp, the extension change log and the
// secret comparison. Caller holds ctrl_run_mutex.
#pragma once

#include "accounts/account_lookup.h"
#include "accounts/account_names.h"
#include "accounts/change_log.h"
#include "accounts/languages.h"
#include "base/str.h"
#include "crypto/secret_match.h"

// The system's web language: language_web, else "en". The domain's and the
// account's come from accounts/account_names.h.
str get_system_web_language();
// Stamps the account's last use (stored when the old stamp is an hour old).
void update_lastcall(int account_id);
