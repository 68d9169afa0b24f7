// Call objects and legs as rows of the memory tables `cobjs` and `legs`.
#include "calls/call_objects.h"

#include "accounts/account_lookup.h"
#include "accounts/account_settings.h"
#include "base/time_text.h"
#include "calls/call_figures.h"
#include "calls/call_log.h"
#include "calls/call_neighbours.h"
#include "calls/call_presence.h"
#include "calls/records/call_object_records.h"
#include "calls/records/leg_records.h"
#include "calls/call_segments.h"
#include "calls/expired_legs.h"
#include "link/control/writers_dialog.h"
#include "link/control/writers_media.h"
#include "names/sip_address.h"
#include "store/row_files.h"
#include "store/row_query.h"
#include "store/settings_registry.h"
#include "store/table.h"
#include "store/table_catalogue.h"

namespace {

str number_text(int n) {
    return str_from_int(n);
}

row_id_set legs_of(int32_t call) {
    return select_rows(legs, str("ref"), number_text(call));
}

// SetDialogState with nothing but the code and the reason.
void post_state(int32_t leg, int code, const str& reason) {
    ctrl_post_set_dialog_state(leg, str(), str(), false, false, false, str(), code, reason, str(),
                               false);
}

// Music on hold and ringback stop on the port.
void stop_music(const str& dialog_id) {
    ctrl_post_set_moh_file(dialog_id, str(), 0, -512);
}

// The account whose users row stands for the CO-line.
int coline_account(int32_t coline) {
    return find_row(users, str("id"), number_text(coline), str("type"), str("colines"));
}

// A star-code call: the dialled user part begins with "*".
bool is_star_code_destination(const str& to) {
    if (str_char_at(to, 0) == '*') return true;
    sip_address address(to);
    return str_char_at(uri_user(sip_address_uri(address)), 0) == '*';
}

}  // namespace

int32_t new_leg(bool inbound, const str& dialog_id, const str& sip_call_id, const str& from,
                const str& to, int32_t call, int trunk, bool secure) {
    time_ms now = time_ms_now();
    int32_t leg = new_row(legs, false);
    if (!leg) return 0;
    set_cell(legs, leg, "id", dialog_id, false, false);
    set_cell(legs, leg, "cid", sip_call_id, false, false);
    set_cell(legs, leg, "ref", number_text(call), false, false);
    if (secure) set_cell(legs, leg, "sec", str("true"), false, false);
    set_cell(legs, leg, "inbound", str(inbound ? "true" : "false"), false, false);
    set_cell(legs, leg, "from", from, false, false);
    set_cell(legs, leg, "to", to, false, false);
    set_cell(legs, leg, "start", time_ms_format(now), true, false);
    if (call_neighbours.record_call_stats) {
        call_neighbours.record_call_stats(str(), now, table_size(cobjs), table_size(legs));
        str key = number_text(trunk);
        int on_trunk = count(legs, str("trunk"), key);
        call_neighbours.record_call_stats(key, now, on_trunk, on_trunk);
    }
    return leg;
}

void set_call_state(int32_t call, const str& state) {
    if (!row_exists(cobjs, call)) return;
    if (str_differs(get(cobjs, call, "state"), state)) {
        set_cell(cobjs, call, "state", state, true, false);
        int domain = get_call_domain(call);
        call_log(domain, LOG_APP, 8, "Call state for call object %d: %s", call, state);
        push_call_state(domain);
        int account = str_to_int(get(cobjs, call, "iu"));
        if (account) update_presence(account, 0);
    }
    str now = time_ms_format(time_ms_now());
    bool changed = false;
    for (const char* column : {"ss", "t0"}) {
        if (!str_is_empty(get(cobjs, call, column))) continue;
        set_cell(cobjs, call, column, now, false, false);
        changed = true;
    }
    if (str_equals_cstr(state, "connected") && str_is_empty(get(cobjs, call, "t1"))) {
        set_cell(cobjs, call, "t1", now, false, false);
        changed = true;
    }
    if (changed) write_row(cobjs, call, false);
}

void set_leg_state(int32_t leg, const str& state) {
    if (!row_exists(legs, leg)) return;
    str old = get(legs, leg, "state");
    if (str_equals(old, state) || str_equals_cstr(old, "terminated")) return;
    set_cell(legs, leg, "state", state, true, false);
    int account = str_to_int(get(legs, leg, "ext"));
    if (account) {
        update_presence(account, 0);
        if (call_neighbours.csta_notify_leg_state)
            call_neighbours.csta_notify_leg_state(leg, str(), str("normal"));
        push_call_state(get_call_domain(str_to_int(get(legs, leg, "ref"))));
    }
    int32_t coline = find_row(colines, str("leg"), number_text(leg));
    if (coline) {
        int line_account = coline_account(coline);
        if (line_account) update_presence(line_account, 0);
    }
}

void hangup_leg(int32_t call, int32_t leg, int code, const str& reason) {
    call_log(get_call_domain(call), LOG_APP, 8, "Port %d: Hangup leg %d", call, leg);
    if (!row_exists(legs, leg) || str_equals_cstr(get(legs, leg, "state"), "terminated")) return;
    post_state(leg, code, reason);
    set_cell(legs, leg, "state", str("terminated"), true, false);
}

void hangup_call(int32_t call, int code, const str& reason) {
    call_log(get_call_domain(call), LOG_APP, 8, "Port %d: Hangup", call);
    row_id_set all = legs_of(call);
    if (all.empty()) {
        end_call_object(call);
        return;
    }
    for (int32_t leg : all)
        hangup_leg(call, leg, code, reason);
}

void disconnect_other_legs(int32_t call, int32_t keep, int code, const str& reason) {
    call_log(get_call_domain(call), LOG_APP, 8, "Port %d: Disconnect all others except leg %d",
             call, keep);
    int32_t primary = get_primary_leg(call);
    for (int32_t leg : legs_of(call))
        if (leg != keep && leg != primary) hangup_leg(call, leg, code, reason);
}

void cancel_other_legs(int32_t call, int32_t primary, const str& primary_id, int32_t answering,
                       const str& answering_id) {
    int account = str_to_int(get(legs, primary, "ext"));
    if (account && is_extension(account)) set_account_setting(account, str("call_return"), str());
    ctrl_post_clear_dialog_timeout(primary_id);
    for (int32_t leg : legs_of(call))
        if (leg != primary && leg != answering)
            hangup_leg(call, leg, 1487, str("Request Terminated"));
    connect_legs(primary_id, answering_id, true);
}

void connect_legs(const str& x, const str& y, bool answer) {
    stop_music(y);
    stop_music(x);
    if (answer) {
        for (const str* id : {&y, &x}) {
            int32_t leg = find_row(legs, str("id"), *id);
            if (leg) post_state(leg, 200, str("Ok"));
        }
    }
    ctrl_post_connect_calls(y, x);
}

void remove_leg(int32_t call, int32_t leg, const str&, const str& report) {
    set_cell(legs, leg, "stat", report, true, false);
    write_leg_cdr(call, leg);
    int account = str_to_int(get(legs, leg, "ext"));
    if (account && call_neighbours.csta_notify_leg_state) {
        bool redirected = str_equals_cstr(get(legs, leg, "reason"), "redirected");
        call_neighbours.csta_notify_leg_state(leg, str("terminated"),
                                              str(redirected ? "redirected" : "normal"));
    }
    int trunk = str_to_int(get(legs, leg, "trunk"));
    bool answered = !str_is_empty(get(legs, leg, "connect"));
    bool inbound = str_equals_cstr(get(legs, leg, "inbound"), "true");
    str to = get(legs, leg, "to");
    call_log(get_call_domain(call), LOG_GENERAL, 8, "Remove leg %d: Call port %d, SIP call id %s",
             leg, str_to_int(get(legs, leg, "id")), get(legs, leg, "cid"));
    delete_row(legs, leg);
    if (account) {
        if (answered && count(legs, str("ext"), number_text(account)) == 0 &&
            is_extension(account)) {
            str avail;
            if (!(inbound && is_star_code_destination(to))) avail = time_ns_to_hex(time_ns_now());
            set_account_setting(account, str("avail"), avail);
        }
        update_presence(account, 0);
    }
    if (trunk) release_coline(leg);
    if (legs_of(call).empty() && call_object_exists(call)) end_call_object(call);
}

void end_call_object(int32_t call) {
    int account = str_to_int(get(cobjs, call, "iu"));
    int domain = get_call_domain(call);
    str state = get(cobjs, call, "state");
    set_call_segment(call, str());
    time_ms now = time_ms_now();
    str key = get(cobjs, call, "cdrid");
    if (str_is_empty(key)) key = get(cobjs, call, "id");
    int64_t talk_seconds = 0;
    if (!str_is_empty(key)) {
        if (find_row(cdr, str("i"), key)) {
            // A second row under the same key would make the records of two
            // calls indistinguishable: the first one stays the only one.
            log_format(LOG_GENERAL, 1, "Call-ID %s already used before", key);
        } else {
            int32_t row = new_row(cdr, false);
            if (row) {
                set_cell(cdr, row, "i", key, false, false);
                set_cell(cdr, row, "d", number_text(domain), false, false);
                set_cell(cdr, row, "f", get(cobjs, call, "from"), false, false);
                set_cell(cdr, row, "t", get(cobjs, call, "to"), false, false);
                set_cell(cdr, row, "t0", get(cobjs, call, "t0"), false, false);
                set_cell(cdr, row, "t1", get(cobjs, call, "t1"), false, false);
                set_cell(cdr, row, "t2", time_ms_format(now), true, false);
                deliver_cdr(domain, row);
            }
        }
        time_ms answered_at = time_ms_parse(get(cobjs, call, "t1"));
        if (answered_at) talk_seconds = (int64_t(now) - int64_t(answered_at) + 500) / 1000;
    }
    prune_cdrs(now);
    delete_row(cobjs, call);
    push_call_state(domain);
    if (account) {
        update_presence(account, 0);
        if (is_hoot(account) && call_neighbours.play_pending_page)
            call_neighbours.play_pending_page(account);
    }
    bool unanswered = str_equals_cstr(state, "alerting") || str_equals_cstr(state, "idle");
    count_ended_call(!unanswered, talk_seconds);
    remove_expired_legs();
}

int32_t find_other_leg(int32_t call, int32_t leg) {
    if (!leg) leg = get_primary_leg(call);
    for (int32_t other : legs_of(call))
        if (other != leg && !str_equals_cstr(get(legs, other, "state"), "terminated"))
            return other;
    return 0;
}

void release_coline(int32_t leg) {
    int32_t coline = find_row(colines, str("leg"), number_text(leg));
    if (!coline) return;
    set_cell(colines, coline, "leg", str(), false, false);
    int account = coline_account(coline);
    if (account) update_presence(account, 0);
}

bool is_active_leg_state(const str& state) {
    return str_equals_cstr(state, "connected") || str_equals_cstr(state, "holding") ||
           str_equals_cstr(state, "onhold");
}

int get_max_call_duration(int domain) {
    static const int slot = find_setting(str("max_call_duration"));
    if (domain && row_exists(domains, domain)) {
        int seconds = str_to_int(get(domains, domain, "max_call_duration"));
        if (seconds > 0) return seconds;
    }
    return str_to_int(ctrl_read_registry(slot));
}

bool call_object_exists(int32_t call) {
    return call > 0 && row_exists(cobjs, call);
}

bool leg_exists(int32_t leg) {
    return leg > 0 && row_exists(legs, leg);
}

int get_call_domain(int32_t call) {
    return call > 0 ? str_to_int(get(cobjs, call, "domain")) : 0;
}

int32_t get_primary_leg(int32_t call) {
    return call > 0 ? str_to_int(get(cobjs, call, "leg")) : 0;
}

bool is_emergency_call(int32_t call) {
    return call > 0 && str_equals_cstr(get(cobjs, call, "priority"), priority_emergency);
}

int32_t find_leg_by_sip_call_id(int domain, const str& sip_call_id) {
    if (str_is_empty(sip_call_id)) return 0;
    str domain_text = number_text(domain);
    for (int32_t leg : select_rows(legs, str("cid"), sip_call_id)) {
        int32_t call = str_to_int(get(legs, leg, "ref"));
        if (call && str_equals(get(cobjs, call, "domain"), domain_text)) return leg;
    }
    return 0;
}
