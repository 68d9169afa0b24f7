// The control half's decisions on the REGISTER and SUBSCRIBE requests the
// registrar of the server half passes on: codes and limits, the
// `registrations` rows with their expiry, reports of registration changes,
// the first NOTIFY of a new subscription, and the answers to policy asks.
// Caller holds ctrl_run_mutex.
#pragma once

#include <cstdint>

#include "base/str.h"
#include "base/time_values.h"
#include "link/control/ctrl_hooks.h"

// What the registrar asks of the layers above call control and of the parts
// of it that come later, filled by the control half's wiring. An entry left
// unset does nothing (find_button_list: no list).
struct registrar_hook_table {
    // The account's last activity (web server).
    void (*update_lastcall)(int account_id);
    // The load history's registration sample (time, all rows, bindings).
    void (*record_registration_stats)(time_ms t, int all_rows, int bindings);
    // The phone button list of that name the account may show (row id, 0
    // when none), and the states of its buttons to one registration.
    int (*find_button_list)(int account_id, const str& name);
    void (*send_button_list)(int32_t registration);
};

extern registrar_hook_table registrar_hooks;

// The expiry bounds in seconds that the last RegisterRequest computed from
// the settings; refreshes keep them until the next one.
extern int registrar_min_expires;
extern int registrar_max_expires;

// The decision on a RegisterRequest; answers it with exactly one
// RegisterResponse.
void registration_request(const register_request_record& r);
// A refresh in which only a positive expiry changed (RRU); nothing is
// answered.
void registration_request_update(const str& call_id, uint32_t cseq, const str& expires,
                                 const str& body);
// Answers GetRegisterPolicy with SetRegisterPolicy.
void get_register_policy(const str& call_id, const str& from, const str& to);
// The server half let a binding run out, or a browser's websocket closed.
void expire_registration(const str& call_id);

// Whether the registrations row has not expired at now; an expired one is
// deleted.
bool is_registration_valid(int32_t registration, time_ns now);
// Logs and mails a registration change as the extension's log_register
// column says.
void report_registration_change(int account_id, const str& text);
// Whether the watcher account may see the dialog state of the watched one.
bool may_watch_dialog(int watched_id, int watcher_id);
// Whether a comma-separated option-tag list (Supported, Proxy-Require)
// holds the tag.
bool has_option_tag(const str& list, const char* tag);
