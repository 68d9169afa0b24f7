// What agent groups, conferences and call features do when an
// account changes. Until those services exist, the notices are kept, newest
// last; the answers that callers need are the plain ones noted below.
#pragma once

#include <deque>

#include "base/str.h"
#include "base/time_values.h"

// Voicemail: message waiting, NOTIFYs of an account, extension
// information and feature events.
#include "services/mailbox_mwi.h"

// Conferences: a schedule is deleted with its recording (inside the
// recordings folder) and its scheduled dial-out.
void delete_conference_schedule(int schedule_id);

// Call features: scheduled calls are kept as notices; the next time of day
// is not known yet (0). Service flags answer their state themselves.
void schedule_call(time_ms due, int account_id, const str& kind, const str& parameter, int id);
void unschedule_call(int account_id, const str& kind, int id);
#include "services/srvflag_handler.h"
time_ms next_time_of_day(const str& time_of_day, const str& zone);

extern std::deque<str> service_notices;
