// Small attendant operations other parts of the system share: the
// do-not-disturb and active-leg predicates of an extension, and the uploaded
// prompt files of an auto attendant (names, display, playback and deletion).
// The attendant_handler methods of this file (call_cell_phone, on_refer,
// get_moh_source) are declared with the class in services/attendant_handler.h.
// Caller holds ctrl_run_mutex.
#pragma once

#include <cstdint>

#include "base/str.h"

// What the shared operations ask of the outbound-call service of the dial
// plans, filled by the control half's wiring.
struct attendant_shared_hook_table {
    // Places an outbound leg of the call object towards the number on behalf
    // of the account through its dial plan, trying only dial-plan entries of
    // a preference above the one given; with cell set the leg is marked as a
    // cell-phone leg. 0 when the leg was started (its id in leg); any other
    // value is a refusal. Unset: every call is refused.
    int (*start_outbound_call)(int32_t& leg, int32_t call, int32_t primary, int account,
                               const str& number, int preference, bool cell);
};

extern attendant_shared_hook_table attendant_shared_hooks;

// Whether a call from the caller (an account id; 0 for a caller that is no
// account) must not disturb the extension: its dnd is "true" and the
// caller's "disturb" list does not admit it.
bool is_dnd_blocked(int account, int caller);
// Whether the account is an extension that is in at least one call leg.
bool has_active_leg(int account);

// The music-on-hold source of a `mohs` row for a call of the domain: empty
// for no row, a row of another domain, or a file outside the media folders
// (logged).
str moh_row_source(int32_t row, int domain);

// Uploaded prompt files of an auto attendant account (its users row id).
// Column word "wavfile" names the welcome prompt "recordings/att<id>.wav",
// "wf<N>" (N a number: optional leading blank or minus, then digits) the
// alternative welcome prompt "recordings/att<N>_<id>.wav"; any other word
// has no file.
//
// The alternative prompt N; empty when the key is not such a number.
str attendant_prompt_file(int account, const str& key);
str attendant_welcome_file(int account);
// The prompt by number as a web request asks for it: below 1 the welcome
// prompt, otherwise the alternative prompt of that number.
str attendant_numbered_prompt_file(int account, int number);
// Whether the column word names a file.
bool is_attendant_wav_word(const str& word);
// The path of the column word for playback; empty for an invalid word.
str attendant_wav_path(int account, const str& word);
// The path when the file exists and is not empty; otherwise empty.
str attendant_wav_if_exists(int account, const str& word);
// The player and delete link of an existing file for the page (its file
// name); empty when the file does not exist.
str attendant_wav_html(int account, const str& word, const str& page);
// Removes the file, asks the server half to drop a cached copy and clears
// the column of that word in the account's attendants row. An invalid word
// does nothing.
void delete_attendant_wav(int account, const str& word);
