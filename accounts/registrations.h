// Registration bookkeeping: the one way a registrations row is removed,
// with its button watches, its index rows and the registered time it adds to
// the extension's total; and the counts of an account's current calls.
// Caller holds ctrl_run_mutex.
#pragma once

#include "base/str.h"
#include "base/time_values.h"

void delete_registration(int registration_id);
// Every registration whose column equals the value, in row-id order.
void delete_registrations_where(const str& column, const str& value);
// Adds the registered time not yet counted of every REGISTER binding of an
// extension to its total_reg, and returns the total. The bindings keep what
// they contributed in "accounted", written with the total, so a restart
// never counts a second time.
int account_registration_time(int account_id);
int count_account_legs(int account_id);
int count_account_connected_legs(int account_id);

// The registration time "start" is a wall-clock time in the text form of
// time_ms_format, so it keeps its meaning over a restart. A value that is no
// such time (empty, or from before 2000) reads as 0.
str registration_time_text(time_ms t);
time_ms read_registration_time(const str& text);
// The expiry "date" as the registrar writes it, the monotonic clock in 16
// hexadecimal digits, as the wall-clock time it stands for; a wall-clock text
// reads as read_registration_time reads it.
time_ms read_registration_expiry(const str& date);
// Whether the expiry lies ahead: the registrar's form against the monotonic
// clock's now, a wall-clock text against the wall clock's.
bool registration_unexpired(const str& date, time_ms now, time_ns now_clock);
