// The administrators' event notices by e-mail and SMS, and the plain-text
// mails (with or without one attachment) that notices and reports send.
// Callers hold ctrl_run_mutex.
#pragma once

#include "base/str.h"
#include "interfaces/mime.h"

// Domain above 0: that domain's and the system's administrators; 0: the
// system's; below 0: every administrator. The event setting chooses the
// channels ("false", "email", "sms", anything else both).
void notify_admins(int domain, int setting, const str& subject, const str& text,
                   const str& attachment);
void send_text_email(const str& recipients, const str& subject, const str& text,
                     const str& attachment);
void send_email_with_attachment(const str& recipients, const str& subject, const str& text,
                                const str& text_type, const str& attachment,
                                const str& attachment_type, email_header_list headers);
void send_simple_email(const str& recipients, const str& subject, const str& body,
                       const str& content_type, const str& encoding, bool prefix);
void notify_pbx_stop();
