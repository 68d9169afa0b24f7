// Conference mails: the iCalendar invitations of a scheduled conference (and
// the same meeting for download), and the list of a conference's
// participants. Callers hold ctrl_run_mutex.
#pragma once

#include <cstdint>

#include "base/str.h"

// "YYYYMMDDTHHMMSSZ" of seconds since the epoch.
str ical_time(uint32_t seconds);
// An iCalendar TEXT value: backslash, semicolon and comma behind a
// backslash, a line break (CR LF, LF or CR) as "\n".
str ical_escape(const str& text);
// A content line folded into lines of at most 75 octets, each continuation
// starting with a blank, never inside a UTF-8 sequence; every line ends
// with CR LF.
str ical_fold(const str& line);

// Mails the request to every invitee of the schedule: the moderator's
// address gets the moderator PIN and ROLE=CHAIR, everyone else the
// participant PIN.
void send_conference_invitations(int32_t schedule);
// The published meeting for the moderator's download, with the participant
// PIN; empty when it cannot be built.
str post_conference_invitation(int32_t schedule);

// The join time and caller of every call of the conference that the call
// belongs to, mailed to the account's address.
void email_conference_participants(int32_t call, int account);
