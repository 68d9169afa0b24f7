// Where an attendant caller goes next: mailboxes named through the mailbox
// prefix, ringing times before the mailbox and before forwarding, hours
// settings, anonymous callers and whether an extension can take a call.
// The attendant's own operations of this kind (redirect_to_number,
// send_to_mailbox, connect_to_number, is_calling_extension,
// get_attendant_moh) are members of attendant_handler.
// Caller holds ctrl_run_mutex.
#pragma once

#include <cstdint>

#include "base/str.h"
#include "services/mailbox_timeouts.h"  // get_mailbox_timeout, get_no_answer_timeout

// The value of the ringing-time computations that stands for no timer.
const int no_ring_timer = 100000;

// The extension whose mailbox the text names after the domain's mailbox
// prefix: prefix, user name, optionally "*" and a personal greeting number
// (given back in greeting, 0 without). 0 when the text does not begin with
// the prefix, the domain routes voicemail externally, or the name is no
// extension with a mailbox.
int find_mailbox_by_prefix(int domain, const str& dialled, int& greeting);

// An hours setting ({"selected", "days", "holidays"}) of the account: true
// while open. Empty or malformed settings are open. The second form judges
// at the given time (seconds since the epoch) instead of now.
bool check_office_hours(int domain, int account, const str& hours);
bool check_office_hours_at(int domain, int account, const str& hours, uint32_t now);

// A week schedule at a local time as format_local_time gives it. True
// means inside the hours or on a holiday; invert negates the answer. On one
// of the blank-separated month "/" day holidays the answer is !invert;
// otherwise whether the time lies in the weekday's hours (blank-separated
// "h:mm-h:mm" ranges, "PM" and "AM" forms accepted, 12 AM is hour 0, a
// range ending before its start runs over midnight, one ending at its
// start holds no time), negated when invert is set. days[0] is Sunday.
// The office hours read true as open; a service flag, set outside the
// hours and on holidays, takes the holidays and the hours apart.
bool match_week_schedule(const str& local_time, const str& holidays, const str days[7],
                         bool invert);

// Whether a From text (or its user part) names an anonymous caller.
bool is_anonymous_from(const str& text);

// Whether the extension can take a call now: not on DND, its hot-desk
// account registered, and within its call limit.
bool is_extension_available(int account);

// The music-on-hold source of an attendant row for a call of the domain
// (empty for none, for a row of another domain, and for a file that lies
// outside the music folders).
str find_attendant_moh(int attendant_row, int domain);
