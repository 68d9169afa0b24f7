// The calls the exchange places later: wake-up calls, call-backs, cell-phone
// call-backs and conference dial-outs wait in one list in due-time order
// and become system-placed calls once due. The list lives in memory only;
// at start-up the wake-up calls are rebuilt from the extensions' `wakeup`
// column. Caller holds ctrl_run_mutex.
#pragma once

#include <vector>

#include "base/str.h"
#include "base/time_values.h"

struct scheduled_call {
    time_ms due = 0;
    int account = 0;
    str kind;       // "wakeup", "callback", "cell_callback" or "conf_join"
    str parameter;  // the number to call, empty for "wakeup"
    str id;         // calling card account or schedule row, decimal; may be empty
};

// Entries one account may have waiting, and entries in all.
const int scheduled_calls_per_account = 500;
const int scheduled_calls_total = 50000;

// Adds an entry (id 0 stands for none), then places what is due. An entry
// of the same account, kind, number and id replaces the waiting one; a
// number that is no telephone number and a full list are refused with a
// log line. An entry of another kind is dropped unplaced when due.
void schedule_call(time_ms due, int account_id, const str& kind, const str& parameter, int id);
// Id 0 removes every entry of the account and kind; another id those of
// the account and kind with that id.
void unschedule_call(int account_id, const str& kind, int id);
// The moment of the next occurrence of the local time of day ("H:MM", "H")
// in the zone: the minutes to it are counted in local time now and added
// as elapsed time, so the seconds of now stay and the current minute is due
// at once.
time_ms next_time_of_day(const str& time_of_day, const str& zone);
time_ms next_time_of_day(const str& time_of_day, const str& zone, time_ms now);
// Replaces the wake-up entries with the extensions' stored wake-up times;
// the other kinds stay.
void load_wakeup_calls();
void load_wakeup_calls(time_ms now);
// Places up to 10 due entries, once the large tables have been read.
void run_scheduled_calls();
void run_scheduled_calls(time_ms now);
// Empties the list (the tables were replaced).
void clear_scheduled_calls();
// The waiting entries, earliest first.
std::vector<scheduled_call> pending_scheduled_calls();
