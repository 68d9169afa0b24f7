// What a phone key shows: the lamp state, the number a press dials and its
// action, the label and the other fields of a key record, computed from the
// calls, CO-lines and settings of the account the key watches. Every
// function fills only the fields it has something for, so a field keeps what
// an earlier step put there. Caller holds ctrl_run_mutex.
#pragma once

#include <cstdint>

#include "base/str.h"

// The fields of one key record, by their letters: lamp state, kind of
// account, other party, direction, number, action, label, messages, status
// words, forwarding, display name, where the call runs.
struct button_record {
    str c, x, i, b, n, a, l, m, s, f, d, o;
};

// What the agent groups answer for the log-in keys and presses, filled by
// the control half's wiring; unset: not logged in, and a log-in or log-out
// of one group does nothing.
struct button_hook_table {
    bool (*is_agent_logged_in)(int agent, int group);
    bool (*agent_login)(int agent, int group);
    bool (*agent_logout)(int agent, int group);
};

extern button_hook_table button_hooks;

// The state of the account a key shows, by the account's type; the long
// form adds the status words, messages, display name and forwarding.
void get_button_state(int account, button_record& r, bool long_form);
void call_button_state(int32_t call, int32_t leg, int domain, const str& state, button_record& r);
// The connect code of the domain followed by the leg, as the number of a
// pickup or hold key.
void get_connect_code(int domain, int32_t leg, button_record& r);
void get_leg_party(int32_t leg, button_record& r);
// A "shared" key: the CO-line in the key's `user`.
void line_button_state(int32_t button, button_record& r);
void flag_button_state(int account, button_record& r);
void park_button_state(int orbit, button_record& r);
void mwi_button_state(int account, button_record& r);
void dnd_button_state(int account, button_record& r);
void redirect_button_state(int account, const str& target, button_record& r);
void cell_button_state(int account, button_record& r);
void login_button_state(int account, int group, button_record& r);

// Whether the account's agent is logged into that group, or with group 0
// into any agent group of its domain.
bool is_agent_in_group(int account, int group);
