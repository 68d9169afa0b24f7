// Scheduled conferences: the schedules of a conference room with their own
// PINs, times, invitees and dial-outs, the status the periodic job keeps and
// the dial-outs added again at start-up. Callers hold ctrl_run_mutex.
#pragma once

#include <cstdint>

#include "base/str.h"

// Seconds since the epoch of a local date "M/D/Y" (no year: this year; a
// year below 100 is in 2000 .. 2099; empty: today) and time "H[:M[:S]]"
// with an optional "AM"/"A" or "PM"/"P" suffix in the zone; "12:xx AM" is
// hour 0. 0, with a log line, when either does not parse or names no day.
uint32_t parse_schedule_time(const str& zone, const str& date, const str& time, uint32_t now);
uint32_t parse_schedule_time(const str& zone, const str& date, const str& time);

// Where the PIN digits come from: the kernel's generator, unless a test
// replaces it.
extern void (*schedule_pin_source)(void* data, int n);
// A PIN of length digits that no schedule of the room has as either PIN and,
// for a moderator PIN, no schedule of the system has as its moderator PIN;
// never equal to avoid. Empty when 20 draws all collide.
str random_schedule_pin(int length, int room, bool moderator, const str& avoid);

// A new schedule for the user (account id text) as its moderator in the
// room (user name of the user's domain); the times as parse_schedule_time
// reads them in the user's zone, the end after the start (on end_date when
// given, else on the start's date). The row id, or 0 with a log line when
// nothing was created.
int32_t create_conference_schedule(const str& user, const str& room, const str& date,
                                   const str& start, const str& end, const str& name,
                                   const str& emails, const str& numbers, const str& record,
                                   const str& mod_enter, const str& mod_exit,
                                   const str& initiate_call, const str& end_date = str_empty);
// delete_conference_schedule (services/service_notices.h) removes the
// schedule, its recording and its dial-outs not placed yet.
// "pending", "underway" (start < now < end) or "expired" (end < now) for
// every schedule; a status is written only when it changes.
void update_schedule_status(uint32_t now);
// At start-up: the dial-outs of every schedule that asks for them.
void schedule_conference_calls();
// The dial-outs of one schedule at its start, for its moderator, from its
// numbers column (the room's type is not asked).
void plan_schedule_dial_outs(int32_t schedule);

// The PIN window (schedule_accepts_pins), the PIN look-up and the name of
// a schedule's recording (conference_recording_file of its row id) are the
// conference rooms' own: services/conference_keys.h.

// The calendar UID of the schedule: 32 random upper-case hexadecimal digits
// drawn when it is created (and for a row stored without one, when first
// asked), kept in its uid column.
str schedule_uid(int32_t schedule);

// What conferences set off in the e-mail layer: the invitations of a new
// schedule, and the list of a conference call's participants mailed to an
// account. Filled by the control half's wiring; unset, nothing is sent.
struct conference_schedule_hook_table {
    void (*send_conference_invitations)(int32_t schedule);
    void (*send_participant_list)(int32_t call, int account);
};
extern conference_schedule_hook_table conference_schedule_hooks;
