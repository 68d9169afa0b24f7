// Offering a call to the phones of an account, and the small decisions the
// call services make around it: whether an account may take another call,
// the caller as the called extension's address book names him, the
// ringback a caller hears, the caller's address-book entry and client
// matter code in agent groups, the audio language of a call and the
// account variables of an external voicemail destination. Caller holds
// ctrl_run_mutex.
#pragma once

#include <cstdint>

#include "base/str.h"
#include "store/table.h"

// One outbound leg and one StartDialog per registration, in ascending row
// order; a browser registration that already carries a connected or
// ringing call of its account is left out. The legs made are put into
// `out` and returned; the account's watchers see it ring.
row_id_set ring_registrations(row_id_set& out, const row_id_set& registrations, int32_t call,
                              int32_t caller_leg, const str& from, const str& to, int account,
                              bool secure, const str& alert_info, const str& picture);

// Whether the account may be offered another call: call waiting switched
// off (when asked to look at it) admits only an idle account; otherwise the
// account's `lines` limit counts its calls (or, with only_when_idle, any
// leg says no). Account 0 always may.
bool can_take_call(int account, bool check_call_waiting, bool only_when_idle);

// The caller's name-addr as the called extension shows it: the user part in
// the form the extension dials back, the display name from its address
// book when an entry holds the number.
str apply_adrbook_caller_name(int domain, int called_account, const str& caller);

// The audio file the caller hears while the account rings: the account's
// busy ringback or its domain's while it has a connected leg, then its own
// ringback or the domain's, else "$t/ringback.wav".
str get_account_ringback_file(int account);

// The caller's `adrbook` row in the book of the owner (0: the domain's
// book), created when missing and kept for `days` (0 or less: for ever);
// 0 when the caller carries no phone number.
int32_t find_caller_adrbook_entry(int32_t call, int owner, int domain, int days);

// A new client matter code by the pattern ("R" and a length: random digits
// unused in the domain; "A" and a length: the domain's counter), set on the
// call; empty for an empty or unknown pattern.
str generate_cmc(int32_t call, int domain, const str& pattern);

// The language of the call's prompts: the call's own, its domain's, the
// system's, else "en". Call 0: no call.
str get_call_language(int32_t call);

// The template with "$$", "$a", "$u", "$1" to "$3" replaced by the
// account's values; "$f" ends it with the caller's user part. Empty when an
// account value is wanted but missing.
str expand_account_variables(const str& tmpl, int account, const str& caller);
