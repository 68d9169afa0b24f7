// Call records by mail: the extension's own record to its owner, and the
// hook through which the mail leaves (the e-mail layer, filled by the
// control half's wiring; unset, nothing is sent). Caller holds
// ctrl_run_mutex.
#pragma once

#include <cstdint>
#include <vector>

#include "base/str.h"

struct record_mail_part {
    str content_type;
    str text;  // sent base64-encoded
};

struct record_mail_hook_table {
    // A multipart/mixed mail of the parts. With an account, to the
    // account's addresses with its domain's sender; else to each address
    // of the ";"-separated list with the system's sender and name prefix.
    void (*send_record_mail)(int account, const str& recipients, const str& subject,
                             const std::vector<record_mail_part>& parts);
};

extern record_mail_hook_table record_mail_hooks;

// The subject and text of a `cdre` row's mail, seen from the extension.
str leg_cdr_mail_subject(int32_t cdre_row);
str leg_cdr_mail_text(int32_t cdre_row);
// Mails the `cdre` row to its account.
void email_leg_cdr(int32_t cdre_row);
// Mails the account's latest `cdre` row; false when it has none or no mail
// can leave.
bool email_last_cdr(int account);
