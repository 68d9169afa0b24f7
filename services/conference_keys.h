// Conference keys and PINs: the mix number that names a conference to the
// server half, the PIN rules of the rooms and schedules, and the file
// names of conference recordings. Pure except where a table is named.
#pragma once

#include <cstdint>

#include "base/str.h"

// The mix number of a conference: the server half mixes together every
// port whose ConfDest is that number, 0 being none. An ordinary room mixes
// under its account id (1 to max_row_id); a schedule mixes under a number
// from the range above every account id, so that the PIN callers and the
// dial-outs of one schedule share it and no room or other schedule does.
const uint32_t schedule_mix_base = 0x80000000u;
uint32_t room_mix_number(int room_account);      // 0 for an id outside 1..max_row_id
uint32_t schedule_mix_number(int32_t schedule);  // 0 for a row outside 1..max_row_id
// The schedule row a mix number belongs to; 0 for a room's number.
int32_t mix_number_schedule(uint32_t mix);
// The decimal text of the number, as the `i4` slot and the messages carry
// it; empty for 0.
str mix_key(uint32_t mix);
// The number of a key text; 0 for an empty or malformed text.
uint32_t parse_mix_key(const str& key);

// PIN length of a scheduled room from its `length`: the value, 6 when it
// is 3 or less or not a number.
int schedule_pin_length(const str& length);

// An ordinary room's PIN check on the digits typed so far.
enum class pin_match { wait, chair, participant, wrong };
pin_match match_room_pin(const str& typed, const str& pin, const str& upin);

// How many wrong PINs a call may enter before it is hung up.
const int conference_pin_tries = 3;

// The schedule row of the room (its account id) whose participant PIN,
// else whose moderator PIN, is the typed text, lowest row first; role is
// "participant" or "chair". 0 when none matches or the schedule does not
// take PINs at that time (schedule_accepts_pins).
int32_t find_schedule_by_pin(int room_account, const str& typed, int64_t now_seconds, str& role);
// Whether a schedule takes its PINs at the time: from ten minutes before
// its start until its end.
bool schedule_accepts_pins(int32_t schedule, int64_t now_seconds);

// "recordings/conference<name>.wav": a schedule's whole conference is
// recorded under its row id, never under a PIN.
str conference_recording_file(const str& name);

// Whether a room's settings leave nobody able to unmute it: no PIN at all
// (no moderator possible) while the moderator rule mutes until one enters.
bool room_cannot_unmute(const str& type, const str& pin, const str& upin, const str& mod_enter);
