// Rendering a provisioning file for a device's accounts: the template, a
// tar bundle of a stored image, or an upload taken as it came; and the
// copies and history kept under generated/. Control half, caller holds
// ctrl_run_mutex.
#pragma once

#include <vector>

#include "base/str.h"
#include "provisioning/pnp_evaluate.h"

struct pnp_definition;

// The content for the definition; empty when there is nothing to send.
// May set the request value "content-type".
str render_pnp_file(const std::vector<int>& accounts, const str& definition_name,
                    pnp_request_values& values);
// The definition's image (the account's, else the domain's, else the
// system's) as a one-file tar archive dated 2009-12-22; empty without one.
str make_pnp_tar(int domain_id, int account_id, const str& definition_name,
                 const pnp_definition& definition, pnp_request_values& values);

// The text with the accounts' SIP and web passwords, PINs and their domains'
// device administration passwords shown as "********", for log lines.
str mask_account_secrets(const str& text, const std::vector<int>& accounts);

// Appends a line to a history file, dropping its oldest lines so that it
// stays within max_size bytes; written whole and private.
bool append_history_line(const str& path, const str& line, int max_size);
