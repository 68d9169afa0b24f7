// Rules shared by the forms that change accounts: one setting with its
// rights and change-log line, a registration added by hand, and unique
// speed-dial codes in the address book. Caller holds ctrl_run_mutex.
#pragma once

#include "base/str.h"

struct http_session;

// A registration of the session's account (session variables "domain" and
// "id") for the contact; event in lower case.
void add_web_registration(http_session& session, const str& contact, const str& event);
// True when the change was carried out or refused here; false when the
// caller is to write the cell itself.
bool change_account_parameter(http_session& session, const str& table_name, int account_id,
                              int row_id, const str& column, const str& value);
// After a domain-wide entry got the code: the code leaves every other entry
// of the domain.
void clear_speed_dial_duplicates(const str& domain_text, int row_id, const str& code);
// Before a personal entry gets the code: true when a domain-wide entry has
// it (the code must not be stored); else it leaves the account's other
// entries.
bool claim_personal_speed_dial(const str& domain_text, const str& account_text, int row_id,
                               const str& code);
