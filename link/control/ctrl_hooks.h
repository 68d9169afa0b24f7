// The entry points of the subsystems above the link that the control half's
// message handlers call, filled at start-up by their owners, so that link/
// never calls upwards.
#pragma once

#include "base/str.h"

struct ctrl_link_hook_table {
    // The administrators' notice by e-mail and SMS (domain, event setting
    // index, subject, text, attachment).
    void (*notify_admins)(int domain, int setting, const str& subject, const str& text,
                          const str& attachment);
    // A DNS answer for the mail clients (the reference text "email " + server
    // or "imap " + id, type, name, result); an unknown one is ignored.
    void (*mail_dns_answer)(const str& reference, const str& type, const str& name,
                            const str& result);
};

extern ctrl_link_hook_table ctrl_link_hooks;

// Logs "link: no handler for %s" (SOAP, 3) for an entry nobody filled.
void ctrl_hook_missing(const char* name);
