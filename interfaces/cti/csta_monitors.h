// CSTA monitors: the memory table csta_sessions (row id = monitorCrossRefID,
// i = session id, d = device "user@domain"), the permission rule every
// session-checked request applies, and the lookups of event delivery.
// Caller holds ctrl_run_mutex.
#pragma once

#include <cstdint>
#include <vector>

#include "base/str.h"

struct csta_session;
struct table;

extern table csta_sessions;

// Declares the columns; once at start, before the threads run.
void csta_init_monitors();

// Whether the session may watch, control, query or change the account: the
// account is in the session's domain and may_watch_dialog allows the
// session's user to watch it.
bool csta_may_watch(const csta_session& session, int account);
// The check of a request's device: 0 and error "invalidDeviceID" when it
// names no account, the account and error "privilegeViolation" when the
// session may not watch it, else the account and an empty error. Refusals
// log "CSTA: %s has no permission for %s" (APP, level 6).
int csta_check_device(const csta_session& session, const str& device, const char*& error);

// The monitors of a device (its primary address), ascending.
std::vector<int32_t> csta_device_monitors(const str& device);
// The session id of a monitor, empty when the row does not exist.
str csta_monitor_session(int32_t monitor);
int csta_monitor_count();
int32_t csta_find_device_monitor(const str& device);
// Deletes every monitor of the session.
void csta_delete_session_monitors(const str& session_id);
// The cells of the monitor list page: row id and device of each monitor.
str csta_session_list_cells();
