// The notices to users: missed call, full mailbox, dropped blacklisted
// calls, password reset, welcome and extension status, each from its HTML
// template by e-mail, SMS or both. Callers hold ctrl_run_mutex.
#pragma once

#include "base/str.h"
#include "interfaces/email_template.h"
#include "interfaces/mime.h"

extern const char* const html_content_type;

void email_missed_call(int account, int call);
void email_mailbox_full(int account, int call, int message_count);
void email_blacklisted_call(int account, int call, const str& number);
void email_domain_blacklisted_call(int call, const str& number, int domain);
bool email_password_reset(int account, const str& password);
void email_welcome(int account);
void email_extension_status(int account, bool mail);

// Expanded HTML made fit for mail: multi-byte characters as character
// references, then Base64 in lines of 72 characters.
str encode_html_body(const str& html);
// The single-part HTML mail's headers: Content-Type and transfer encoding
// set, the subject only where the template gave none.
void set_html_headers(email_header_list& headers, const str& subject);
// A multipart/related body of the encoded HTML and the images (blank-
// separated names read through the web file lookup) with their Content-Ids;
// sets the headers.
str make_related_body(const str& encoded_html, const str& images, email_header_list& headers,
                      const str& subject);
