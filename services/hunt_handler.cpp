// Hunt groups: the entry of a call (anonymous callers, the black list,
// night service), the stage machine with its timer, the answer of a member
// and the confirmation by key of a member reached on a cell phone.
#include "services/hunt_handler.h"

#include "accounts/account_kinds.h"
#include "accounts/account_lookup.h"
#include "calls/call_log.h"
#include "calls/call_objects.h"
#include "calls/call_presence.h"
#include "calls/call_routing.h"
#include "calls/call_segments.h"
#include "calls/dialog_events.h"
#include "calls/dialplan/dialplan.h"
#include "calls/number_forms.h"
#include "calls/outbound/outbound_call.h"
#include "calls/ringing.h"
#include "link/control/ctrl_dispatch.h"
#include "link/control/writers_dialog.h"
#include "names/sip_address.h"
#include "names/uri.h"
#include "services/attendant_offers.h"
#include "services/attendant_redirect.h"
#include "services/attendant_routing.h"
#include "services/attendant_shared.h"
#include "services/srvflag_handler.h"
#include "store/audio_catalogue.h"
#include "store/row_files.h"
#include "store/row_query.h"
#include "store/table.h"
#include "store/table_catalogue.h"

namespace {

const char* const slot_columns[3] = {"is", "if", "i1"};
const char* const stage_timer = "next_hunt";
const char* const noise_prompt = "$m/noise.wav";

bool is(const str& text, const char* word) {
    return str_equals_cstr(text, word);
}

bool is_ringing_stage(const str& stage) {
    return is(stage, "stage1") || is(stage, "stage2") || is(stage, "stage3");
}

// The stage rows: the word the stage change starts from, the columns of
// the stage it enters and the word it leaves.
struct stage_row {
    const char* from;
    const char* list;
    const char* previous;  // null for the first stage
    const char* duration;
    const char* miss;
    const char* to;
};
const stage_row stage_rows[] = {
    {"stage0", "st1_ext", nullptr, "st1_dur", "st1_miss", "stage1"},
    {"stage1", "st2_ext", "st1_ext", "st2_dur", "st2_miss", "stage2"},
    {"stage2", "st3_ext", "st2_ext", "st3_dur", "st3_miss", "stage3"},
};

int32_t settings_row(int group) {
    return is_hunt(group) ? str_to_int(get(users, group, "id")) : 0;
}

str caller_user(int32_t call) {
    sip_address from(get(cobjs, call, "from"));
    return uri_user(sip_address_uri(from));
}

}  // namespace

str hunt_stage_duration(const str& text) {
    if (str_is_empty(text)) return str();
    return str_is_number(text) ? text : str("10");
}

str hunt_connect_prompt() {
    return str(" $a/aa_connect_call.wav space50");
}

str hunt_night_destination(int group, time_ms now) {
    int domain = get_account_domain(group);
    int32_t row = settings_row(group);
    str flags = get(hunts, row, "flag"), nights = get(hunts, row, "night");
    for (int k = 0;; k++) {
        str flag = str_field(flags, k, ' ');
        str destination = normalize_phone_number(domain, str_field(nights, k, ' '));
        if (str_is_empty(flag) || str_is_empty(destination)) return str();
        if (str_equals_nocase_cstr(flag, "#t")) return destination;
        int account = find_account(domain, flag);
        if (is_srvflag(account)) {
            if (is(get_service_flag_state_at(account, now), "true")) return destination;
            continue;
        }
        call_log(domain, LOG_APP, 3, "Account %s is not a Service Flag", flag);
    }
}

hunt_handler::hunt_handler(int32_t call, int32_t leg_id) : cobj(call), leg(leg_id) {
    if (leg == 0) leg = str_to_int(get(cobjs, cobj, "leg"));
    callid = get(legs, leg, "id");
    group = str_to_int(get(cobjs, cobj, "iu"));
    domain = group ? get_account_domain(group) : str_to_int(get(cobjs, cobj, "domain"));
    str* fields[3] = {&stage, &unused_if, &unused_i1};
    for (int i = 0; i < 3; i++) {
        *fields[i] = get(cobjs, cobj, slot_columns[i]);
        loaded[i] = *fields[i];
    }
}

hunt_handler::~hunt_handler() {
    if (cobj == 0 || !call_object_exists(cobj)) return;
    const str* fields[3] = {&stage, &unused_if, &unused_i1};
    bool changed = false;
    for (int i = 0; i < 3; i++) {
        if (str_equals(*fields[i], loaded[i])) continue;
        set_cell(cobjs, cobj, slot_columns[i], *fields[i], false, true);
        changed = true;
    }
    if (changed) write_row(cobjs, cobj, true);
}

str hunt_handler::column(const char* name) {
    return get(hunts, settings_row(group), name);
}

str hunt_handler::group_name() {
    return get_account_user(group);
}

int32_t hunt_handler::member_leg(const str& member_call_id) {
    int32_t found = find_leg_by_dialog_id(member_call_id);
    if (!found || str_to_int(get(legs, found, "ref")) != cobj) return 0;
    return found;
}

void hunt_handler::hand_to(const str& destination) {
    int32_t call = cobj;
    cobj = 0;
    route_call_to_destination(group, get_account_dial_plan(group), call, destination);
}

void hunt_handler::send_ringing(const str& prompts) {
    int code = get_ringing_code(leg);
    ctrl_post_set_dialog_state(leg, callid, prompts, true, false, false, str(), code,
                               str(code == 180 ? "Ringing" : "Session Progress"), str(), false);
}

void hunt_handler::hangup_busy() {
    hangup_call(cobj, 486, str("Busy Here"));
    leg = 0;
}

void hunt_handler::play_on_leg(int32_t member, const str& prompts) {
    ctrl_post_set_dialog_state(member, get(legs, member, "id"), prompts, false, true, false, str(),
                               200, str("Ok"), str(), false);
}

void hunt_handler::accept_member_leg(int32_t member, int code) {
    dialog_response r;
    r.call_id = get(legs, member, "id");
    r.code = code;
    r.explanation = str("Internally Generated");
    r.has_sdp = false;
    r.internally_generated = true;
    handle_dialog_response(r);
}

void hunt_handler::on_new_call() {
    str anonymous = normalize_phone_number(domain, column("hunt_anonymous_dest"));
    if (!str_is_empty(anonymous)) {
        sip_address from(get(cobjs, cobj, "from"));
        if (is_anonymous_from(uri_user(sip_address_uri(from))) || is_anonymous_caller(from)) {
            call_log(domain, LOG_APP, 7, "Anonymous call. Hunt being redirected to %s", anonymous);
            hand_to(anonymous);
            return;
        }
    }
    set_call_segment(cobj, str());
    disconnect_other_legs(cobj, leg, 486, str("Busy Here"));
    ctrl_post_clear_dialog_timeout(callid);
    set_call_state(cobj, str("idle"));
    send_ringing(str(noise_prompt));
    set_cell(cobjs, cobj, "dialplan", str_from_int(get_account_dial_plan(group)), false, false);
    set_cell(cobjs, cobj, "ia", str(), true, false);

    str caller = to_global_number(domain, caller_user(cobj));
    if (is(get_adrbook_type(0, caller, domain), "black")) {
        call_log(domain, LOG_APP, 5, "Hunt: Caller %s is on black list, dropping the call", caller);
        if (attendant_routing_hooks.email_domain_blacklisted_call)
            attendant_routing_hooks.email_domain_blacklisted_call(cobj, caller, domain);
        set_call_state(cobj, str("idle"));
        hangup_call(cobj, 486, str("Black listed Number"));
        return;
    }
    str night = hunt_night_destination(group, time_ms_now());
    if (!str_is_empty(night)) {
        call_log(domain, LOG_APP, 8, "Hunt group: Night service");
        hand_to(normalize_phone_number(domain, night));
        return;
    }
    stage = str("stage0");
    next_stage();
}

void hunt_handler::next_stage() {
    if (cobj == 0 || !call_object_exists(cobj)) return;
    if (check_redirect_loop(cobj)) {
        hangup_call(cobj, 482, str("Loop Detected"));
        return;
    }
    call_log(domain, LOG_APP, 7, "Hunt Group %s: Moving to next stage", group_name());
    str melody = column("melody");
    if (is(stage, "stage3")) {
        ring_final_destination();
        return;
    }
    for (const stage_row& s : stage_rows) {
        if (!is(stage, s.from)) continue;
        str duration_text = column(s.duration);
        str duration = hunt_stage_duration(duration_text);
        if (!str_is_empty(duration_text) && !str_is_number(duration_text))
            call_log(domain, LOG_APP, 4,
                     "Hunt %s: Stage duration %s is not a number, ringing 10 seconds", group_name(),
                     duration_text);
        str previous = s.previous ? column(s.previous) : str();
        bool ringing =
            ring_stage(column(s.list), previous, duration, melody, is(column(s.miss), "true"));
        // A member entry that the dial plan took to another service has
        // handed the call over.
        if (cobj == 0) return;
        stage = str(s.to);
        if (!ringing) next_stage();
        return;
    }
    call_log(domain, LOG_APP, 6, "Hunt: Unknown state %s", stage);
}

void hunt_handler::ring_final_destination() {
    if (attendant_offer_hooks.email_missed_call)
        attendant_offer_hooks.email_missed_call(group, cobj);
    str destination = normalize_phone_number(domain, str_field(column("st4_ext"), 0, ' '));
    if (!str_is_empty(destination)) {
        hand_to(destination);
        return;
    }
    call_log(domain, LOG_APP, 6, "Hunt: Last stage, no destination");
    if (str_is_empty(get(cobjs, cobj, "state"))) set_call_state(cobj, str("idle"));
    hangup_busy();
}

void hunt_handler::on_ringing() {
    set_call_state(cobj, str("alerting"));
    send_ringing(get_account_ringback_file(group));
    set_call_segment(cobj, str("dr"));
}

bool hunt_handler::on_connected(const str& member_call_id, bool internal) {
    if (is(stage, "connected")) {
        call_log(domain, LOG_APP, 3, "Hunt: Call %s already connected", member_call_id);
        return false;
    }
    ctrl_post_clear_dialog_timeout(member_call_id);
    int32_t member = member_leg(member_call_id);
    if (member && !internal && str_to_int(get(legs, member, "trunk")) != 0) {
        // A member reached on a cell phone first confirms by key that he
        // took the call himself.
        int account = str_to_int(get(legs, member, "ext"));
        if (account && !str_is_empty(get_account_setting(account, str("cell_conn")))) {
            play_on_leg(member, hunt_connect_prompt());
            return false;
        }
    }
    if (member) set_cell(cobjs, cobj, "ia", get(legs, member, "ext"), true, false);
    stage = str("connected");
    set_call_state(cobj, str("connected"));
    set_call_segment(cobj, str("dt"));
    return true;
}

void hunt_handler::on_failure(int code, const str& member_call_id) {
    int32_t member = member_leg(member_call_id);
    if (!member) return;
    int trunk = str_to_int(get(legs, member, "trunk"));
    str number = get(legs, member, "number");
    if (trunk && trunk_failover(trunk, code, number)) {
        int32_t retry = 0;
        bool cell = !str_is_empty(get(legs, member, "cell_leg"));
        int result = start_outbound_call(retry, cobj, leg, group, number,
                                         str_to_int(get(legs, member, "prio")), cell);
        if (result == outbound_handed_over) {
            cobj = 0;
            return;
        }
        if (result == outbound_started) {
            int account = str_to_int(get(legs, member, "ext"));
            if (retry) {
                if (is_extension(account))
                    set_cell(legs, retry, "ext", str_from_int(account), false, false);
                set_cell(legs, retry, "party", get(legs, member, "party"), true, false);
            }
            if (is_extension(account)) update_presence(account, 0);
            return;
        }
    }
    // Legs cancelled at a stage change whose end the server half has not
    // reported yet ring no more: the failure is the last one when only the
    // caller and the failing leg are left.
    int live = 0;
    for (int32_t other : select_rows(legs, str("ref"), str_from_int(cobj)))
        if (!is(get(legs, other, "state"), "terminated")) live++;
    call_log(domain, LOG_APP, 6, "Hunt member returns error code (%d members)", live);
    if (live == 2) next_stage();
}

void hunt_handler::on_hangup(int32_t hung_up, int32_t primary) {
    if (hung_up == primary || is(stage, "connected")) hangup_call(cobj, 486, str("Busy Here"));
}

void hunt_handler::on_leg_audio_end(const str& member_call_id) {
    int32_t member = member_leg(member_call_id);
    if (member && is_ringing_stage(stage)) play_on_leg(member, hunt_connect_prompt());
}

void hunt_handler::on_leg_dtmf(const str& member_call_id, const str& keys) {
    int32_t member = member_leg(member_call_id);
    if (!member) return;
    if (str_length(keys) != 1) {
        call_log(domain, LOG_APP, 0, "hunt: Received unknown DTMF %s", keys);
        return;
    }
    if (!is_ringing_stage(stage) || !is(get(legs, member, "cell_leg"), "alerting")) return;
    set_cell(legs, member, "cell_leg", str("confirmed"), true, false);
    disconnect_other_legs(cobj, member, 1487, str("Call Completed Elsewhere"));
    if (is(keys, "1")) accept_member_leg(member, 200);
}

void hunt_handler::on_timeout(const str& name) {
    if (is(name, stage_timer) && !is(stage, "connected")) next_stage();
}

bool hunt_handler::on_hold() {
    return is(stage, "connected");
}

str hunt_handler::get_moh_source() {
    str source = moh_row_source(str_to_int(column("moh")), domain);
    return str_is_empty(source) ? ::get_moh_source(domain) : source;
}

namespace {

void on_ringing(int32_t call, const dialog_response&) {
    hunt_handler h(call, 0);
    h.on_ringing();
}

bool on_connected(int32_t call, const dialog_response& r) {
    hunt_handler h(call, 0);
    return h.on_connected(r.call_id, r.internally_generated);
}

void on_failure(int32_t call, const dialog_response& r) {
    hunt_handler h(call, 0);
    h.on_failure(r.code, r.call_id);
}

void on_hangup(int32_t call, int32_t leg, int32_t primary) {
    hunt_handler h(call, 0);
    h.on_hangup(leg, primary);
}

void on_new_call(int32_t call, const new_call_request&) {
    hunt_handler h(call, 0);
    h.on_new_call();
}

void on_leg_audio_end(int32_t call, int32_t, const str& call_id) {
    hunt_handler h(call, 0);
    h.on_leg_audio_end(call_id);
}

void on_leg_dtmf(int32_t call, const dtmf_event& event, const str& key) {
    hunt_handler h(call, 0);
    h.on_leg_dtmf(event.call_id, key);
}

void on_timeout(int32_t call, int32_t, const str& arg1, const str&) {
    hunt_handler h(call, 0);
    h.on_timeout(arg1);
}

bool on_hold(int32_t call) {
    hunt_handler h(call, 0);
    return h.on_hold();
}

str moh_source(int32_t call, int32_t, int) {
    hunt_handler h(call, 0);
    return h.get_moh_source();
}

}  // namespace

const call_handler_methods hunt_call_methods = {
    on_ringing, on_connected, on_failure, on_hangup, on_new_call,
};

// The caller's own prompt end and keys change nothing.
const call_event_methods hunt_event_methods = {
    nullptr, on_leg_audio_end, nullptr, on_leg_dtmf, on_timeout, on_hold, moh_source,
};
