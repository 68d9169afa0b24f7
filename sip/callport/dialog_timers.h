// The named time-outs the control half sets on a call port (SetDialogTimeout,
// ClearDialogTimeout): each runs on the SIP timer scheduler and is reported
// back with DialogTimoutReport while it is still registered under its name.
// Sticky names survive clear_dialog_timers. Everything here needs
// srv_run_mutex.
#pragma once

#include "base/str.h"

struct call_port;

// (Re)arms the time-out of that name to fire delay_ms from now (at once for
// 0 or less) and report the name and the value; sticky marks the name.
void set_dialog_timer(call_port& port, int delay_ms, const str& name, const str& value,
                      bool sticky);
// Removes the time-out of that name and its sticky mark.
void remove_dialog_timer(call_port& port, const str& name);
// Removes every time-out whose name is not sticky.
void clear_dialog_timers(call_port& port);
// The time-outs' callback: the name and the port number. The value travels
// as the registered time-out's second text.
void dialog_timer_expired(const str& name, int number);
