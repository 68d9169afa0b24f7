// Paging groups: who may page, the live page to the members' phones or to
// a multicast address, the begin and end tones, and the events of the
// caller's and the members' legs.
#include "services/hoot_handler.h"

#include <set>

#include "accounts/account_lookup.h"
#include "base/files.h"
#include "base/pattern.h"
#include "base/text_utils.h"
#include "calls/call_admission.h"
#include "calls/call_log.h"
#include "calls/call_objects.h"
#include "calls/call_segments.h"
#include "calls/feature_events.h"
#include "calls/number_forms.h"
#include "calls/registration_list.h"
#include "calls/ringing.h"
#include "link/control/ctrl_dispatch.h"
#include "link/control/writers_dialog.h"
#include "link/control/writers_media.h"
#include "names/call_ids.h"
#include "names/sip_address.h"
#include "names/uri.h"
#include "services/attendant_routing.h"
#include "services/hoot_pages.h"
#include "services/voicemail_store.h"
#include "store/row_files.h"
#include "store/row_query.h"
#include "store/table.h"
#include "store/table_catalogue.h"

namespace {

const char* const slot_columns[5] = {"is", "if", "i1", "i2", "i3"};
const char* const noise_prompt = "$m/noise.wav";
const char* const begin_tone = "$m/page_begin.wav";
const char* const end_tone = "$m/page_end.wav";
const char* const max_duration_timer = "max-duration";
// The time the members have to answer before the page starts without them.
const char* const answer_time_ms = "3000";

bool is(const str& text, const char* word) {
    return str_equals_cstr(text, word);
}

int32_t settings_row(int group) {
    return is_hoot(group) ? str_to_int(get(users, group, "id")) : 0;
}

str intercom_tone() {
    return attendant_routing_hooks.intercom_ringtone ? attendant_routing_hooks.intercom_ringtone()
                                                     : str();
}

}  // namespace

bool may_page(const str& perm, int caller, int domain, const str& outside_number) {
    bool local = caller != 0 && get_account_domain(caller) == domain;
    str user = local ? get_account_user(caller) : str();
    str number = local ? str() : to_global_number(domain, outside_number);
    for (const str& entry : split_to_list(perm, ' ')) {
        if (local) {
            if (is(entry, "*") || pattern_match(user, entry)) return true;
        } else if (str_char_at(entry, 0) == '+' && !str_is_empty(number) &&
                   pattern_match(number, entry)) {
            return true;
        }
    }
    return false;
}

hoot_handler::hoot_handler(int32_t call, int32_t leg_id) : cobj(call), leg(leg_id) {
    if (leg == 0) leg = str_to_int(get(cobjs, cobj, "leg"));
    if (leg) callid = get(legs, leg, "id");
    group = str_to_int(get(cobjs, cobj, "iu"));
    domain = group ? get_account_domain(group) : get_call_domain(cobj);
    for (int i = 0; i < 5; i++)
        loaded[i] = get(cobjs, cobj, slot_columns[i]);
    state = loaded[0];
    replay = loaded[1];
    answered = loaded[2];
    outstanding = str_to_int(loaded[3]);
    message = str_to_int(loaded[4]);
}

hoot_handler::~hoot_handler() {
    if (cobj == 0 || !call_object_exists(cobj)) return;
    const str values[5] = {state, replay, answered, str_from_int(outstanding),
                           message ? str_from_int(message) : str()};
    bool changed = false;
    for (int i = 0; i < 5; i++) {
        bool same = i >= 3 ? str_to_int(values[i]) == str_to_int(loaded[i])
                           : str_equals(values[i], loaded[i]);
        if (same) continue;
        set_cell(cobjs, cobj, slot_columns[i], values[i], false, true);
        changed = true;
    }
    if (changed) write_row(cobjs, cobj, true);
}

str hoot_handler::column(const char* name) const {
    return get(hoots, settings_row(group), name);
}

str hoot_handler::group_name() const {
    return get_account_user(group);
}

str hoot_handler::framed(const str& file) const {
    str list;
    if (file_exists(expand_audio_files(cobj, str(begin_tone)))) list = str(begin_tone) + str(" ");
    str_append(list, file);
    if (file_exists(expand_audio_files(cobj, str(end_tone))))
        str_append(list, str(" ") + str(end_tone));
    return list;
}

std::vector<str> hoot_handler::answered_ids() const {
    std::vector<str> ids;
    for (const str& id : split_to_list(answered, '\t'))
        ids.push_back(id);
    return ids;
}

void hoot_handler::answer_with(const str& prompts) {
    ctrl_post_set_dialog_state(leg, callid, prompts, true, false, false, str(), 200, str("Ok"),
                               str(), false);
}

void hoot_handler::on_new_call() {
    answered = str();
    set_call_segment(cobj, str());
    disconnect_other_legs(cobj, leg, 486, str("Busy Here"));
    set_call_state(cobj, str("idle"));
    set_call_segment(cobj, str("dr"));
    outstanding = 0;

    str mode = column("mode");
    str perm = column("perm");
    if (str_is_empty(perm) && !is(mode, "multicast")) perm = column("ext");
    int caller = str_to_int(get(legs, leg, "ext"));
    sip_address from(get(cobjs, cobj, "from"));
    if (!may_page(perm, caller, domain, uri_user(sip_address_uri(from)))) {
        call_log(domain, LOG_APP, 5, "Paging %s: Caller %s may not page this group", group_name(),
                 uri_user(sip_address_uri(from)));
        state = str("n");
        hangup_call(cobj, 403, str("Permission Denied"));
        return;
    }
    sip_address to(str_format("<sip:%s@%s>", group_name(), get_domain_name(domain)));
    str display = column("display");
    if (!str_is_empty(display)) sip_address_set_display(to, display);
    set_cell(cobjs, cobj, "to", sip_address_print(to), true, false);

    str record = column("record");
    if (is(record, "true"))
        enter_state("pr");
    else if (is(record, "static"))
        enter_state("ps");
    else if (is(mode, "multicast"))
        page_live_multicast();
    else
        page_live_unicast(caller);
}

str hoot_handler::start_multicast_leg() {
    str id = make_call_id();
    ctrl_post_start_dialog_paging(domain, id, column("ip"), column("display"), column("codec"));
    int32_t made =
        new_leg(false, str(), id, get(cobjs, cobj, "from"), get(cobjs, cobj, "to"), cobj, 0, false);
    // Nobody answers a multicast leg: it sends from the start.
    if (made) set_leg_state(made, str("connected"));
    return id;
}

void hoot_handler::page_live_multicast() {
    if (str_is_empty(column("ip"))) {
        call_log(domain, LOG_APP, 5, "Paging %s: No multicast address", group_name());
        state = str("n");
        hangup_call(cobj, 503, str("Service Unavailable"));
        return;
    }
    answer_with(str(noise_prompt));
    state = str("i");
    answered = start_multicast_leg();
    ctrl_post_set_dialog_state(leg, callid, str(), true, false, false, str(), 200, str("Ok"), str(),
                               false);
    ctrl_post_change_rtp_dest(callid, answered);
    set_call_state(cobj, str("connected"));
    enter_state("a");
}

void hoot_handler::page_live_unicast(int caller) {
    std::set<int> members;
    str names = column("ext");
    for (int k = 0;; k++) {
        str name = str_field(names, k, ' ');
        if (str_is_empty(name)) break;
        int account = find_account(domain, name);
        if (!account) {
            call_log(domain, LOG_APP, 5, "Paging: Extension %s cannot be found in domain %s", name,
                     get_domain_name(domain));
            continue;
        }
        if (account != caller && is_extension(account) &&
            !get_valid_registrations(account, str()).empty())
            members.insert(account);
    }
    if (members.empty()) {
        call_log(domain, LOG_APP, 5, "Paging: No registered destinations at this moment");
        set_call_state(cobj, str("idle"));
        hangup_call(cobj, 404, str("Not Found"));
        return;
    }
    if (!check_call_limits(domain, int(members.size()), false)) {
        call_log(domain, LOG_APP, 5, "Paging: Paging would cause too many active calls");
        state = str("n");
        hangup_call(cobj, 503, str("Service Unavailable"));
        return;
    }
    answer_with(str(noise_prompt));
    state = str("i");
    str group_address = get(cobjs, cobj, "to");
    bool secure = is(get(legs, leg, "sec"), "true");
    str tone = intercom_tone();
    for (int member : members) {
        if (!can_take_call(member, true, true)) continue;
        row_id_set phones = get_valid_registrations(resolve_hot_desk_account(member), str());
        if (phones.empty()) continue;
        row_id_set rung;
        ring_registrations(rung, phones, cobj, leg, group_address, group_address, member, secure,
                           tone, str());
        outstanding += int(rung.size());
    }
    if (outstanding > 0)
        ctrl_post_set_dialog_timeout(callid, str(answer_time_ms), str(), str(), false);
    else
        hangup_call(cobj, 486, str("Busy Here"));
}

void hoot_handler::on_ringing() {
    if (is_state("i")) set_call_state(cobj, str("alerting"));
}

void hoot_handler::count_member_done() {
    outstanding--;
    if (outstanding == 0) members_ready();
}

void hoot_handler::on_connected(const str& member_call_id) {
    int32_t member = find_leg_by_dialog_id(member_call_id);
    if (!member || str_to_int(get(legs, member, "ref")) != cobj) return;
    if (!str_is_empty(callid)) ctrl_post_change_rtp_dest(callid, member_call_id);
    if (!str_is_empty(answered)) str_append_char(answered, '\t');
    str_append(answered, member_call_id);
    set_leg_state(member, str("connected"));
    count_member_done();
}

void hoot_handler::on_failure(const str& member_call_id) {
    int32_t member = find_leg_by_dialog_id(member_call_id);
    if (!member || str_to_int(get(legs, member, "ref")) != cobj) return;
    count_member_done();
}

void hoot_handler::on_timeout(int32_t timed_out_leg, const str& arg1, const str& arg2) {
    if (is(arg1, max_duration_timer)) {
        call_log(domain, LOG_APP, 6, "Paging max call duration timeout");
        hangup_call(cobj, 486, str("Busy Here"));
        return;
    }
    if (is_state("i")) {
        enter_state("a");
        connect_members();
    } else if (is_state("2r") || is_state("ps1")) {
        if (is(get(legs, timed_out_leg, "state"), "connected")) return;
        call_log(domain, LOG_APP, 6, "Paging member timeout: Looks like %s is on another call",
                 arg2);
        count_member_done();
    }
}

void hoot_handler::on_audio_end() {
    if (is_state("a"))
        enter_state("s");
    else if (is_state("pr"))
        enter_state("dr");
}

void hoot_handler::on_leg_audio_end(int32_t member_leg) {
    if (is_state("d")) {
        hangup_leg(cobj, member_leg, 486, str("Busy Here"));
    } else if (is_state("2r")) {
        erase_message(message);
        message = 0;
        hangup_call(cobj, 486, str("Busy Here"));
    } else if (is_state("ps1")) {
        hangup_call(cobj, 486, str("Busy Here"));
    }
}

void hoot_handler::on_hangup(int32_t hung_up, int32_t primary) {
    if (hung_up != primary) return;
    if (is_state("s")) {
        enter_state("d");
        drop_ringing_members();
        return;
    }
    hangup_call(cobj, 486, str("Busy Here"));
}

void hoot_handler::enter_state(const char* word) {
    if (is_state(word)) return;
    state = str(word);
    if (is_state("a")) {
        if (!file_exists(expand_audio_files(cobj, str(begin_tone)))) {
            call_log(domain, LOG_APP, 5, "File %s not found for paging",
                     expand_audio_files(cobj, str(begin_tone)));
            state = str("s");
            arm_max_duration();
            return;
        }
        std::vector<str> ids = answered_ids();
        ids.insert(ids.begin(), callid);
        ctrl_post_set_playfile_list(ids, str(begin_tone), true, false, true);
    } else if (is_state("s")) {
        arm_max_duration();
    } else if (is_state("d")) {
        if (!file_exists(expand_audio_files(cobj, str(end_tone)))) {
            call_log(domain, LOG_APP, 5, "File %s not found for paging",
                     expand_audio_files(cobj, str(end_tone)));
            hangup_call(cobj, 486, str("Busy Here"));
            return;
        }
        std::vector<str> ids = answered_ids();
        if (!ids.empty()) ctrl_post_set_playfile_list(ids, str(end_tone), true, false, true);
    } else if (is_state("pr")) {
        ctrl_post_set_dialog_state(leg, callid, str("$m/mb_beep.wav"), false, true, false, str(),
                                   200, str("Ok"), str(), false);
    } else if (is_state("dr")) {
        record_page();
    } else if (is_state("ps")) {
        ctrl_post_set_dialog_state(leg, callid, str(), false, true, false, str(), 200, str("Ok"),
                                   str(), false);
        members_ready();
    }
}

void hoot_handler::members_ready() {
    if (is_state("i")) {
        set_call_segment(cobj, str("dt"));
        set_call_state(cobj, str("connected"));
        enter_state("a");
    } else if (is_state("2r") || is_state("ps1")) {
        stored_members_ready();
    } else if (is_state("ps")) {
        static_members_ready();
    }
}

void hoot_handler::connect_members() {
    for (const str& id : answered_ids())
        ctrl_post_change_rtp_dest(callid, id);
}

void hoot_handler::drop_ringing_members() {
    // A member leg that has not answered rings on, whether or not its
    // phone said so yet.
    for (int32_t other : select_rows(legs, str("ref"), str_from_int(cobj))) {
        if (other == leg) continue;
        str leg_state = get(legs, other, "state");
        if (is(leg_state, "connected") || is(leg_state, "terminated")) continue;
        call_log(domain, LOG_APP, 6,
                 "Paging ended. Member %s is still ringing. Disconnecting now...",
                 get(legs, other, "to"));
        hangup_leg(cobj, other, 486, str("Busy Here"));
    }
}

void hoot_handler::arm_max_duration() {
    int seconds = get_max_call_duration(domain);
    if (seconds <= 0 || str_is_empty(callid)) return;
    call_log(domain, LOG_APP, 4, "Paging %s: Paging will be disconnected after %d seconds",
             group_name(), seconds);
    ctrl_post_set_dialog_timeout(callid, str_from_int(seconds) + str("000"),
                                 str(max_duration_timer), str(), false);
}

namespace {

void on_ringing(int32_t call, const dialog_response&) {
    hoot_handler h(call, 0);
    h.on_ringing();
}

bool on_connected(int32_t call, const dialog_response& r) {
    hoot_handler h(call, 0);
    h.on_connected(r.call_id);
    return false;
}

void on_failure(int32_t call, const dialog_response& r) {
    hoot_handler h(call, 0);
    h.on_failure(r.call_id);
}

void on_hangup(int32_t call, int32_t leg, int32_t primary) {
    hoot_handler h(call, 0);
    h.on_hangup(leg, primary);
}

void on_new_call(int32_t call, const new_call_request&) {
    hoot_handler h(call, 0);
    h.on_new_call();
}

void on_audio_end(int32_t call) {
    hoot_handler h(call, 0);
    h.on_audio_end();
}

void on_leg_audio_end(int32_t call, int32_t leg, const str&) {
    hoot_handler h(call, 0);
    h.on_leg_audio_end(leg);
}

void on_timeout(int32_t call, int32_t leg, const str& arg1, const str& arg2) {
    hoot_handler h(call, 0);
    h.on_timeout(leg, arg1, arg2);
}

// A held caller hears no music: the members would hear it.
bool on_hold(int32_t) {
    return false;
}

}  // namespace

const call_handler_methods hoot_call_methods = {
    on_ringing, on_connected, on_failure, on_hangup, on_new_call,
};

// Keys reach no paging call.
const call_event_methods hoot_event_methods = {
    on_audio_end, on_leg_audio_end, nullptr, nullptr, on_timeout, on_hold, nullptr,
};
