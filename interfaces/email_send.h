// Sending a finished mail to an account's configured addresses or to one
// address on behalf of a domain, and the sender variable of templates.
// Callers hold ctrl_run_mutex.
#pragma once

#include "base/str.h"
#include "interfaces/email_template.h"
#include "interfaces/mime.h"

// False when the account cannot be mailed, no sender or recipient is
// configured, or queueing failed for a recipient.
bool email_to_account(int account, const str& body, const email_header_list& headers);
bool email_to_address(int domain, const str& destination, const str& body,
                      const email_header_list& headers);
// Sets "email_source" to the domain's sender address alone.
void set_email_source(int domain, template_variables& variables);
// The sender text of a domain: the setting email_from with email_global
// "true", else the domain's email_from.
str domain_sender(int domain);
