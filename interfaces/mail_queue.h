// The mail queue: every e-mail of the system enters through send_email, is
// written to the mail spool before the call returns, and waits on the SMTP
// client of its mail server until it is sent or dropped after its tenth
// failed attempt. Callers hold ctrl_run_mutex.
#pragma once

#include "base/str.h"
#include "interfaces/mime.h"

struct email_message;
struct smtp_client;

// Messages whose end of data a server accepted; messages dropped.
extern int emails_sent;
extern int emails_dropped;
// The folder of the mail spool, relative to the working directory.
extern str mail_spool_folder;

// Queues the mail; true once it is queued and on disk.
bool send_email(int domain_id, const str& from, const str& to, const str& body,
                const email_header_list& headers);
void smtp_enqueue(smtp_client& c, const email_message& m);
// Ends the front message's attempt as failed: dropped at the tenth failure,
// else put back behind the others with a retry timer.
void smtp_fail_message(smtp_client& c);
// The server refused the front message for good (a 5xx answer): dropped at
// once, counted and logged.
void smtp_drop_message(smtp_client& c, int code);
// The front message was accepted: counted, removed from queue and spool.
void smtp_message_sent(smtp_client& c);
// Queues again what the spool holds; run once at start.
void load_mail_queue();
// "%d / %d" of the two counters.
str email_stat();
// Removes a stored voicemail message and its file when no row refers to it.
void delete_message(int row);

// Writes the message's spool file anew (a new file when it has no number).
bool spool_write(email_message& m, const str& server);
void spool_remove(email_message& m);
