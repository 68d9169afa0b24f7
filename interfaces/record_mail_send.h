// Sending the mailed call records: multipart mails of base64 text parts.
// Caller holds ctrl_run_mutex.
#pragma once

#include <vector>

#include "base/str.h"
#include "calls/records/record_mail.h"

// The body of the parts under one boundary, each part base64 in lines of 72.
str record_mail_body(const str& boundary, const std::vector<record_mail_part>& parts);
// With an account: to its addresses, with its domain's sender. Without:
// to each address of the ";"-list, with the system's sender and name
// prefix on the subject.
void send_record_mail(int account, const str& recipients, const str& subject,
                      const std::vector<record_mail_part>& parts);
