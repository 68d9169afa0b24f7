// Account creation and the replacement of an account's names: name syntax,
// normalised names, names taken by other accounts, and the permission for
// global numbers. Caller holds ctrl_run_mutex.
#pragma once

#include "accounts/form_session.h"
#include "base/str.h"
#include "base/text_utils.h"

bool is_valid_user_name(const str& name);
// The account in the session variable "id" (0 or empty: a new one) in the
// domain of "domain" gets the names; returns the account id, 0 when nothing
// changed. Reports through "invalid_user_type", "user_exists",
// "user_created" and "user_primary".
int create_user(form_session& session, const str_list& names, const str& type);
