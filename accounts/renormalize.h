// The stored global forms of a domain's numbers rebuilt from their typed
// forms after the domain's country or area code changed.
#pragma once

// Account names that would then clash with a name of another account are
// kept as they were and reported.
void renormalize_domain_numbers(int domain_id, bool resend_trunks);
