// The agent side of a queued call: an agent's phone ringing, answering or
// failing, the connection of the caller with the agent, the queue moving on
// to its next waiting call, and the agent's leg before the connection (the
// cell phone's confirmation by key, the alias announcement). Also the event
// entries call control calls for the "acd" class.
#include "accounts/account_kinds.h"
#include "accounts/account_lookup.h"
#include "base/format.h"
#include "base/time_text.h"
#include "calls/call_objects.h"
#include "calls/call_presence.h"
#include "calls/call_recording.h"
#include "calls/call_segments.h"
#include "calls/dialog_events.h"
#include "calls/outbound/outbound_call.h"
#include "calls/dialplan/dialplan.h"
#include "link/control/ctrl_dispatch.h"
#include "link/control/writers_dialog.h"
#include "services/acd_agents.h"
#include "services/acd_call_record.h"
#include "services/acd_callouts.h"
#include "services/acd_outbound.h"
#include "services/acd_queue_call.h"
#include "services/acd_selection.h"
#include "services/acd_views.h"
#include "store/row_query.h"
#include "store/table.h"
#include "store/table_catalogue.h"

namespace {

bool is(const str& text, const char* word) {
    return str_equals_cstr(text, word);
}

}  // namespace

str acd_connect_prompt() {
    return str(" $a/aa_connect_call.wav space50");
}

int32_t acd_handler::agent_leg(const str& leg_call_id) {
    int32_t found = find_leg_by_dialog_id(leg_call_id);
    if (!found || str_to_int(get(legs, found, "ref")) != cobj) return 0;
    return found;
}

bool acd_handler::play_on_leg(int32_t agent_leg_id, const str& prompts) {
    ctrl_post_set_dialog_state(agent_leg_id, get(legs, agent_leg_id, "id"), prompts, false, true,
                               false, str(), 200, str("Ok"), str(), false);
    return true;
}

void acd_handler::accept_agent_leg(int32_t agent_leg_id, int code) {
    dialog_response r;
    r.call_id = get(legs, agent_leg_id, "id");
    r.code = code;
    r.explanation = str("Internally Generated");
    r.has_sdp = false;
    r.internally_generated = true;
    handle_dialog_response(r);
}

// The agent's leg is interactive before the connection: no further stage
// may ring more agents and no ringing time may send the caller away.
void acd_handler::hold_back_caller_timers() {
    cancel_timer("next_stage");
    cancel_timer("user");
}

void acd_handler::on_ringing() {
    clear_acd_stats_cache(domain);
    set_call_state(cobj, str("alerting"));
}

bool acd_handler::on_connected(const str& leg_call_id, bool internal) {
    if (is(state, "connected")) {
        log(3, str("Call already connected"));
        return false;
    }
    clear_acd_stats_cache(domain);
    int32_t answering = agent_leg(leg_call_id);
    ctrl_post_clear_dialog_timeout(leg_call_id);
    if (answering && !internal && is(get(legs, answering, "cell_leg"), "alerting")) {
        int account = str_to_int(get(legs, answering, "ext"));
        if (is_extension(account)) {
            if (!str_is_empty(get_account_setting(account, str("cell_conn")))) {
                hold_back_caller_timers();
                play_on_leg(answering, acd_connect_prompt());
                return false;
            }
            set_cell(legs, answering, "cell_leg", str("connected"), true, false);
        }
    }
    if (is(state, "obs")) {
        set_state(str("obc"));
        mark_acd_outbound_entry(outbound_entry, true, time_ms_now());
    } else {
        str wav = get(user_alias, str_to_int(get(cobjs, cobj, "il")), "wav");
        if (!str_is_empty(wav) && answering) {
            disconnect_other_legs(cobj, answering, 1487, str("Call Completed Elsewhere"));
            hold_back_caller_timers();
            play_on_leg(answering, wav);
            agent_hears_announcement = true;
            return false;
        }
        set_state(str("connected"));
    }
    if (!answering) return false;
    connect_agent(answering);
    return true;
}

void acd_handler::connect_agent(int32_t answering) {
    str contyp = column("contyp");
    if (is(contyp, "pickup") || is(contyp, "ivr") || is(contyp, "always"))
        set_call_state(cobj, str("connected"));
    agent = get(legs, answering, "ext");
    int account = str_to_int(agent);
    if (str_is_number(agent) && account) {
        set_cell(cobjs, cobj, "ia", agent, true, false);
        log(8, str_format("Connected agent %s", get_account_user(account)));
        record_agent_usage(*this, acd_settings_row(group), account);
        // The "same" policy reads the agent back by user name.
        if (adrbook_entry && row_exists(adrbook, adrbook_entry))
            set_cell(adrbook, adrbook_entry, "agent", get_account_user(account), true, true);
        send_acd_connect_email(cobj, group, account);
        post_event(state, str());
    }
    serve_next_waiting_call(group, cobj);
    if (!call_object_exists(cobj) || !leg_exists(answering)) return;
    int32_t primary = str_to_int(get(cobjs, cobj, "leg"));
    str primary_id = primary ? get(legs, primary, "id") : str();
    cancel_other_legs(cobj, primary, primary_id, answering, get(legs, answering, "id"));
    int serving = str_to_int(get(cobjs, cobj, "iu"));
    if (serving && is_recording_enabled(serving, "rec", domain, "rec_acd")) {
        int ia = str_to_int(get(cobjs, cobj, "ia"));
        start_call_recording(cobj, primary, serving, str("i"), ia ? get_account_user(ia) : str());
    }
    set_cell(cobjs, cobj, "is", state, false, true);
    if (serving) update_presence(serving, 0);
}

void acd_handler::on_failure(int code, const str& leg_call_id) {
    if (is(state, "obs")) {
        mark_acd_outbound_entry(outbound_entry, false, time_ms_now());
        set_state(str("obc"));
    }
    int32_t failed = agent_leg(leg_call_id);
    if (!failed) return;
    int trunk = str_to_int(get(legs, failed, "trunk"));
    if (!trunk) return;
    str number = get(legs, failed, "number");
    if (!trunk_failover(trunk, code, number)) return;
    int32_t retry = 0;
    bool cell = !str_is_empty(get(legs, failed, "cell_leg"));
    int result = start_outbound_call(retry, cobj, leg, group, number,
                                     str_to_int(get(legs, failed, "prio")), cell);
    if (result == outbound_handed_over) {
        detach();
        return;
    }
    if (result != outbound_started || !retry) return;
    int account = str_to_int(get(legs, failed, "ext"));
    if (is_extension(account)) set_cell(legs, retry, "ext", str_from_int(account), false, false);
    set_cell(legs, retry, "party", get(legs, failed, "party"), true, false);
    if (is_extension(account)) update_presence(account, 0);
}

void acd_handler::on_segment_end() {
    serve_next_waiting_call(group, cobj);
}

void acd_handler::on_leg_dtmf(const str& leg_call_id, const str& keys) {
    int32_t m = find_leg_by_dialog_id(leg_call_id);
    if (!m || str_to_int(get(legs, m, "ref")) != cobj) return;
    if (str_length(keys) != 1) {
        log(0, str_format("Received unknown DTMF %s", keys));
        return;
    }
    if (!is(state, "ringing") && !is(state, "next")) return;
    if (is(get(legs, m, "cell_leg"), "alerting")) {
        disconnect_other_legs(cobj, m, 1487, str("Call Completed Elsewhere"));
        if (!is(keys, "1")) return;
        set_cell(legs, m, "cell_leg", str("confirmed"), true, true);
        accept_agent_leg(m, 200);
        return;
    }
    if (agent_hears_announcement && is(keys, "#")) {
        agent_hears_announcement = false;
        play_on_leg(m, str());
        set_state(str("connected"));
        connect_agent(m);
    }
}

void acd_handler::on_leg_audio_end(const str& leg_call_id) {
    int32_t m = find_leg_by_dialog_id(leg_call_id);
    if (!m || str_to_int(get(legs, m, "ref")) != cobj) return;
    if (!is(state, "ringing")) return;
    if (agent_hears_announcement) {
        agent_hears_announcement = false;
        set_state(str("connected"));
        connect_agent(m);
        return;
    }
    play_on_leg(m, acd_connect_prompt());
}

void serve_next_waiting_call(int group, int32_t skip) {
    int32_t next = find_next_waiting_call(group, skip);
    if (!next) return;
    acd_handler h(next, 0);
    h.next_stage();
}

namespace {

void on_ringing(int32_t call, const dialog_response&) {
    acd_handler h(call, 0);
    h.on_ringing();
}

bool on_connected(int32_t call, const dialog_response& r) {
    acd_handler h(call, 0);
    return h.on_connected(r.call_id, r.internally_generated);
}

void on_failure(int32_t call, const dialog_response& r) {
    acd_handler h(call, 0);
    h.on_failure(r.code, r.call_id);
}

void on_hangup(int32_t call, int32_t leg, int32_t primary) {
    acd_handler h(call, 0);
    h.on_hangup(leg, primary);
}

void on_new_call(int32_t call, const new_call_request&) {
    acd_handler h(call, 0);
    h.on_new_call();
}

void on_audio_end(int32_t call) {
    acd_handler h(call, 0);
    h.on_audio_end();
}

void on_leg_audio_end(int32_t call, int32_t, const str& call_id) {
    acd_handler h(call, 0);
    h.on_leg_audio_end(call_id);
}

void on_dtmf(int32_t call, int32_t leg, const str& key) {
    acd_handler h(call, 0);
    h.on_dtmf(key, leg);
}

void on_leg_dtmf(int32_t call, const dtmf_event& event, const str& key) {
    acd_handler h(call, 0);
    h.on_leg_dtmf(event.call_id, key);
}

void on_timeout(int32_t call, int32_t, const str& arg1, const str&) {
    acd_handler h(call, 0);
    h.on_timeout(arg1);
}

bool on_hold(int32_t call) {
    acd_handler h(call, 0);
    return h.on_hold();
}

str moh_source(int32_t call, int32_t, int) {
    acd_handler h(call, 0);
    return h.get_moh_source();
}

}  // namespace

void acd_segment_end(int32_t call) {
    acd_handler h(call, 0);
    h.on_segment_end();
}

const call_handler_methods acd_call_methods = {
    on_ringing, on_connected, on_failure, on_hangup, on_new_call,
};

const call_event_methods acd_event_methods = {
    on_audio_end, on_leg_audio_end, on_dtmf, on_leg_dtmf, on_timeout, on_hold, moh_source,
};
