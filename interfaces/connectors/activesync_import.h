// What a Sync page of an ActiveSync connector brings: contacts stored in the
// account's address book with the domain's number forms, and the meetings
// that the account's user organised for the exchange ("PBX" as the first
// word of the location) made scheduled conferences in the account's room,
// the domain's extensions among the attendees invited. Keeps no state.
// Caller holds ctrl_run_mutex.
#pragma once

#include "base/str.h"
#include "interfaces/connectors/activesync_records.h"

// commands: the content of a Sync answer's Commands element.
void activesync_import_contacts(const activesync_session& s, const str& commands);
void activesync_import_calendar(const activesync_session& s, const str& commands);
// Creates the schedule of one meeting (dates "MM/DD/YYYY", times "HH:MM",
// local to the account), or, for a subject beginning "Canceled:", deletes
// the account's schedules of that name. A meeting already scheduled at the
// same room and times is left alone.
void activesync_store_meeting(const activesync_session& s, const str& account, const str& room,
                              const str& date, const str& start, const str& end_date,
                              const str& end, const str& subject, const str& participants,
                              const str& autocall);
