// What the attendant offers a caller when the target cannot take the call:
// forward on busy or unavailability, camp-on and call-back, the mailbox, a
// busy or blocked announcement, or a rejection; and the caller checks these
// use. The attendant_handler methods of this file (on_extension_busy,
// on_extension_unavailable, reject_anonymous, end_in_state, stop_ringing,
// record_missed_call, hangup_busy, transfer_back_to_origin, add_callback)
// are declared with the class in services/attendant_handler.h. Caller holds
// ctrl_run_mutex.
#pragma once

#include <cstdint>

#include "base/str.h"

// What the offers ask of the layers above the services, filled by the
// control half's wiring. An entry left unset does nothing.
struct attendant_offer_hook_table {
    // E-mail: the missed-call notice of the account for the call object.
    void (*email_missed_call)(int account, int32_t call);
};

extern attendant_offer_hook_table attendant_offer_hooks;

// Whether the caller of the call object may camp on the target: the
// domain's camp_enabled (else the setting) is not "false", and the caller's
// number is white-listed in the target's address book, a known cell phone
// of the domain, or the primary leg belongs to a local account; a
// black-listed number never may.
bool may_camp_on(int32_t call, int32_t leg, int domain, int target);
// The type ("black", "white", ...) of the address-book entry for the number:
// the account's own entries first (number, then mobile), then the domain's
// (the account's domain when an account is given, else the domain
// argument). Empty when none matches or the number is empty.
str get_adrbook_type(int account, const str& number, int domain);
