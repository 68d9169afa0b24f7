// What agent groups, conferences and call features do when an account
// changes, gathered for the account layer's hooks.
#pragma once

#include "base/str.h"
#include "base/time_values.h"

// Voicemail: message waiting, NOTIFYs of an account, extension
// information and feature events.
#include "services/mailbox_mwi.h"

// Conferences: a schedule is deleted with its recording (inside the
// recordings folder) and its scheduled dial-out.
void delete_conference_schedule(int schedule_id);

// Call features: the scheduled calls and the service flags answer
// themselves.
#include "services/scheduled_calls.h"
#include "services/srvflag_handler.h"
