// Weak SIP passwords, web passwords and mailbox PINs of extensions replaced
// by random ones from the kernel's generator on request.
#pragma once

#include "base/str.h"

struct form_session;

void secure_account_credentials(int account_id, const form_session& session);
bool is_account_password_strong(int account_id, const str& column);
bool is_account_pin_strong(int account_id, const str& column);
