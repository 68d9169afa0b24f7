// What follows a finished recording file (the mail of a voicemail or fax,
// a comment joined to its message, the notice to an application server)
// and the announcement of new messages by calls to the owner's cell
// phones, repeated while they stay unheard. Callers hold ctrl_run_mutex.
#pragma once

#include "base/str.h"

// FileWritten: the server half finished the file; for a fax the message is
// its page count.
void handle_recorded_file(const str& message, const str& file);
// The "MailboxFile" notice to the setting soap_mailbox_file (empty: none).
void send_mailbox_file(int domain, const str& call_id, const str& file, const str& purpose);

// By the account's cell_mwi: "true" at once, a number of seconds later (at
// most four attempts, 60 s apart), anything else never.
void start_cell_phone_delivery(int account);
void deliver_to_cell_phone(int account);
// Accounts with a pending announcement (status and tests).
int pending_cell_deliveries();
void clear_cell_deliveries();
