// The mailbox and recording codes of the star-code call: greetings and the
// prompts of auto attendants, IVR nodes, agent groups and paging groups
// recorded from a phone, the playback of call recordings with its keys and
// follow-up mail, and whether a caller counts as having given the mailbox
// PIN. Caller holds ctrl_run_mutex.
#pragma once

#include <cstdint>
#include <list>
#include <utility>

#include "base/str.h"

class starcode_handler;

// What a prompt recording writes, as the catalogue leaves it in slot `i7`
// (blank-separated, values URL-encoded): the table, its row, the file under
// recordings/, the column that names it, the column's new value (empty: the
// file) and the value it had.
struct recording_descriptor {
    str table_name;
    int32_t row = 0;
    str file;
    str column;
    str value;
    str old_value;
};
// False for a text that is no descriptor of one of the five tables.
bool parse_recording_descriptor(const str& text, recording_descriptor& d);

// The recording code (`code_rec`): the mailbox PIN first, then the own
// greeting, name or personal greetings, or another account's prompt.
str recording_code(starcode_handler& h, const str& dialled, const str& argument, bool pin_given);
// The recording playback code (`code_play_recs`), alone or with an account.
str recording_playback_code(starcode_handler& h, const str& argument, bool whole);

// "record" entered: the take goes to a file of its own, which becomes the
// prompt's file when the recording closes; the old file and the column stay.
void start_prompt_recording(starcode_handler& h);
// "record" left for another word: the take is dropped.
void drop_prompt_recording(starcode_handler& h);
// The caller hung up while recording: the take is kept and the column names it.
void keep_prompt_recording(starcode_handler& h);

// The recording in `i2` marked heard ("r") or unheard; nothing for a row
// that is gone.
void mark_recording_heard(starcode_handler& h, bool heard);
// Moves `i2` by step unheard recordings of the account in `i1` (else the
// dialling account); the word to enter.
str select_recording(starcode_handler& h, int step);
// Mails the dialling account the call record of the recording in `i2`;
// false without one.
bool mail_recording_follow_up(starcode_handler& h);
// The prompts of "rec_play2" (the recording selected) and "rec_play3" (the
// key menu).
str recording_prompts(starcode_handler& h);
// A key while recordings play.
void recording_key(starcode_handler& h, const str& key);
// The prompt of "rec_play1", "rec_play2" or "rec_play3" ended.
void recording_prompt_ended(starcode_handler& h);

// Whether a call handed over as having given the mailbox PIN may skip it:
// a call from inside, one the exchange placed itself, or one from the
// account's cell phone as a trusted trunk asserts it in a domain that
// trusts caller ids.
bool may_skip_mailbox_pin(int32_t call, int32_t leg, int account);

struct starcode_record_hook_table {
    // E-mail: a finished body with its headers to the account's addresses.
    bool (*email_to_account)(int account, const str& body,
                             const std::list<std::pair<str, str>>& headers);
};
extern starcode_record_hook_table starcode_record_hooks;
