// Where and how a call of the attendant goes: whether an extension's cell
// phone rings along for a caller, which extension a cell-phone number belongs
// to, which domains are canonical. The attendant's own decisions that change
// the call (cell-phone caller, night service, first language) are methods of
// attendant_handler. has_voice_mailbox (services/mailbox_timeouts.h) and
// get_ringing_code (calls/dialog_events.h) are shared with call control.
// Callers hold ctrl_run_mutex.
#pragma once

#include <cstdint>
#include <vector>

#include "base/str.h"
#include "calls/dialog_events.h"
#include "services/mailbox_timeouts.h"

// True unless the domain's `canon` column is "false".
bool is_canonical_domain(int domain);
// True when the number matches one of the blank-separated patterns; the
// list ends at its first empty field.
bool matches_pattern_list(const str& number, const str& patterns);
// Whether the extension's cell phone rings now for a call from the number:
// its never and always lists, then its night setting (own week schedule or
// a service flag).
bool is_cell_phone_included(int extension, const str& caller_number);
// The same at a given time (seconds since the epoch).
bool is_cell_phone_included_at(int extension, const str& caller_number, uint32_t now);
// The `cells` rows of the extension and its `cell_time`; true when the cell
// phones take part in the call: always when the caller is the extension's
// own cell phone, else as is_cell_phone_included says. False without rows
// or without a cell time.
bool find_included_cell_phones(int call, int domain, int extension, std::vector<int32_t>& rows,
                               str& cell_time);
// The extension of the domain whose cell phone has the number (the last
// seven characters a second time in a domain with `seven_digits`); 0 when
// none.
int find_account_by_cell(int domain, const str& number);

// What the attendant's call entry asks of the layers above the services,
// filled by the control half's wiring. Unset: no notice; no ring tone name.
struct attendant_routing_hook_table {
    // E-mail: the notices of a call dropped by an address-book black list.
    void (*email_blacklisted_call)(int account, int call, const str& number);
    void (*email_domain_blacklisted_call)(int call, const str& number, int domain);
    // Provisioning: the names of the ring tones of type "intercom",
    // "internal" and "external".
    str (*intercom_ringtone)();
    str (*internal_ringtone)();
    str (*external_ringtone)();
};

extern attendant_routing_hook_table attendant_routing_hooks;
