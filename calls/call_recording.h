// Recording of calls: whether an account's calls are recorded by its own and
// its domain's switches, the automatic recording of a leg under a name from
// the `record_location` template, ad-hoc recording on a user's request into
// the account's mailbox, and client matter codes put into recorded names.
// Caller holds ctrl_run_mutex.
#pragma once

#include <cstdint>

#include "base/str.h"

// What recording asks of the voicemail service above call control, filled
// by the control half's wiring. Left unset, ad-hoc recording starts nothing.
struct call_recording_hook_table {
    // A new `messages` row of the account for the call (from, to, start now,
    // new, the type), whose `filename` is "recordings/msg" + row id + "." +
    // the extension; 0 when none could be made.
    int32_t (*create_message)(int32_t call, int account, const str& type, const str& extension);
};

extern call_recording_hook_table call_recording_hooks;

// The account's column ("true" or "false" in its extensions, acds or hunts
// row) decides; any other value, and account 0, follow the domain's column.
bool is_recording_enabled(int account, const char* account_column, int domain,
                          const char* domain_column);

// Starts the automatic recording ("tape") of the leg for the account, in
// direction "i" (the account receives the call) or "o" (it places it);
// extra fills $x (the agent's user name for agent and hunt groups). Nothing
// with an empty `record_location` or a name the leg records already.
void start_call_recording(int32_t call, int32_t leg, int account, const str& direction,
                          const str& extra);

// The values a recording name is built from.
struct record_location_values {
    int domain = 0;
    int account = 0;
    str direction, from, to, zone, cmc, sip_call_id, extra;
    // The local time (fill_recording_time) that $d and $t take, filled on
    // first use, so that several names of one recording show the same second.
    str local_time;
};

// The template with its "$" escapes replaced. Values that come from the
// call (from, to, extra, the Call-ID, the cmc) go in as plain name text: no
// path separator, blank or control character, and never a "." or ".."
// folder of their own, so a recording stays inside the template's folders.
// The stored name also carries the domain's customer and site ids ($k, $s).
str expand_record_location(const str& location, record_location_values& values,
                           bool stored_name);
// An empty text becomes the local time now in the zone
// ("2024 03 05 14:07:09 3"); a filled one is left alone.
void fill_recording_time(str& time_text, const str& zone);
// Adds the file to the leg's `rec` (and the account to `recu`); false when
// the leg lists it already.
bool add_leg_recording(int32_t leg, int account, const str& file);
// "$a/bi_recording.wav" when the domain announces recordings, else empty.
str get_recording_announcement(int domain);
// Gives the call its client matter code and renames the recordings whose
// names wait for it ("%cmc%").
void set_call_cmc(int32_t call, const str& cmc);
// Ad-hoc recording of the leg of the dialog turned "on" or "off" (DialogRec,
// the domain's key codes, web and websocket requests).
void handle_dialog_record(const str& dialog, const str& state);

// A value from the call as plain name text (see expand_record_location).
str plain_record_name_part(const str& value);
