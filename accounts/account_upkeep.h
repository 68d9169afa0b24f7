// Account deletion with everything that hangs on the account, the reset and
// clean-up of an extension, and the emptying of a mailbox. Files that rows
// name are removed only inside the recordings folder, and a message file is
// kept while another messages row still names it. Caller holds
// ctrl_run_mutex.
#pragma once

#include "base/str.h"

struct form_session;

void delete_account(int account_id);
// Empties the extension's row, mailbox, address book and call records; with
// keep, writes its passwords, PIN, MACs and button profile back.
void reset_extension(int account_id, const form_session& session, bool keep);
// As reset_extension, keeping the call records and removing the unnamed
// button list instead.
void cleanup_extension(int account_id, const form_session& session, bool keep);
void delete_account_messages(int account_id);

// The recorded name and a personal greeting of an extension.
str recorded_name_path(int account_id);
str personal_greeting_path(int account_id, const str& key);
