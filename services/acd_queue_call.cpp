// The queued call of an agent group: its entry (anonymous callers, the
// black list, the call limit, redirection when no agent can be reached,
// night service, the caller's address-book entry), the welcome prompt,
// waiting with music and announcements, the named timers, the end of a
// prompt, the caller's keys, hold and hang-up.
#include <cstdio>

#include "accounts/account_kinds.h"
#include "accounts/account_lookup.h"
#include "base/format.h"
#include "base/time_text.h"
#include "calls/call_objects.h"
#include "calls/call_presence.h"
#include "calls/call_recording.h"
#include "calls/call_routing.h"
#include "calls/call_segments.h"
#include "calls/number_forms.h"
#include "calls/ringing.h"
#include "link/control/writers_dialog.h"
#include "link/control/writers_media.h"
#include "names/sip_address.h"
#include "names/uri.h"
#include "services/acd_agents.h"
#include "services/acd_call_record.h"
#include "services/acd_callouts.h"
#include "services/acd_outbound.h"
#include "services/acd_selection.h"
#include "services/acd_views.h"
#include "services/attendant_offers.h"
#include "services/attendant_redirect.h"
#include "services/attendant_routing.h"
#include "services/attendant_shared.h"
#include "services/spoken_prompts.h"
#include "services/srvflag_handler.h"
#include "store/audio_catalogue.h"
#include "store/row_query.h"
#include "store/table.h"
#include "store/table_catalogue.h"

namespace {

// Takes a call to an agent group from its arrival to its end. on_new_call redirects or turns away
// callers who are not to be queued and plays the welcome; on_audio_end then moves the call from
// "init" to "waiting". Announcements run in a cycle of timers: "mute" picks a prompt and lowers
// the music, "prompt" plays it, and the end of the prompt raises the music and arms "mute" again.
// The state text decides what a timer, a key or a hang-up does. Once detach has zeroed cobj, the
// handler must leave the call alone.
bool is(const str& text, const char* word) {
    return str_equals_cstr(text, word);
}

// These are the states in which a caller counts as queued: for the position, for the "wait" timer
// and for the hang-up reason "hw". "ringing" is not among them.
bool is_waiting_state(const str& state) {
    return is(state, "waiting") || is(state, "next") || is(state, "init");
}

// A column named by a word and a digit ("wavfile3", "key0").
str numbered_column(const acd_handler& h, const char* word, int digit) {
    char name[32];
    snprintf(name, sizeof name, "%s%d", word, digit);
    return h.column(name);
}

str ms_text(int64_t ms) {
    // The clamp keeps the cast to int in range. A wait_time of 3000000 seconds is 3000000000 ms
    // and becomes 2147483647; a negative time becomes "0", so the text is not empty, which is the
    // form cancel_timer sends.
    if (ms < 0) ms = 0;
    if (ms > 2147483647) ms = 2147483647;
    return str_from_int(int(ms));
}

str caller_user(int32_t call) {
    sip_address from(get(cobjs, call, "from"));
    return uri_user(sip_address_uri(from));
}

}  // namespace

int acd_muting_level(const str& muting) {
    if (str_is_empty(muting)) return 8192;
    // A muting of 25 gives 25 * 65536 / 100 = 16384. The product is formed unsigned, so a large
    // column value wraps instead of overflowing a signed int.
    return int(int32_t(uint32_t(str_to_int(muting)) * 65536u) / 100);
}

void acd_handler::arm_timer(const char* name, int64_t ms) {
    ctrl_post_set_dialog_timeout(callid, ms_text(ms), str(name), str(), false);
}

void acd_handler::cancel_timer(const char* name) {
    // Posts the same request as arm_timer with an empty duration for that name.
    ctrl_post_set_dialog_timeout(callid, str(), str(name), str(), false);
}

str acd_handler::get_moh_source() {
    str source = moh_row_source(str_to_int(column("moh")), domain);
    // The group's own music row comes first, then the domain's music. The :: is needed because
    // this method hides the free function of the same name.
    return str_is_empty(source) ? ::get_moh_source(domain) : source;
}

void acd_handler::answer_if_ivr() {
    if (is(column("contyp"), "ivr")) set_call_state(cobj, str("connected"));
}

// Code that still needs the call must copy cobj first, as redirect does, and must post its events
// before this.
void acd_handler::detach() {
    cobj = 0;
}

bool acd_handler::redirect(const str& destination, const char* reason) {
    str target = normalize_phone_number(domain, destination);
    // An empty or unusable destination leaves the call as it was: nothing is written, cobj stays
    // set and the caller stays in the queue.
    if (str_is_empty(target)) return false;
    // The reason is written while cobj still names the call. The handler then lets go before
    // routing, so after a true return its caller must not use cobj.
    set_cell(cobjs, cobj, "tr", str(reason), true, false);
    int32_t call = cobj;
    detach();
    route_call_to_destination(group, get_account_dial_plan(group), call, target);
    return true;
}

void acd_handler::post_event(const str& event_state, const str& reason) {
    acd_post_event(group, cobj, event_state, reason);
}

int acd_handler::get_waiting_position() {
    log(9, str_format("Calculating waiting position for %s", get(cobjs, cobj, "id")));
    int ahead = 0;
    str own_from = get(cobjs, cobj, "from");
    // Counts the group's other calls that are in a waiting state and entered earlier. The result
    // is the number of callers ahead, so the first in line gets 0.
    for (int32_t other : select_rows(cobjs, str("iu"), str_from_int(group))) {
        if (other == cobj || !is(get(cobjs, other, "type"), "acd")) continue;
        if (!is_waiting_state(get(cobjs, other, "is"))) continue;
        time_ms entered = time_ms_parse(get(cobjs, other, "i7"));
        // The comparison is strict: two calls that entered in the same millisecond are not ahead
        // of each other.
        if (!(entered < entry_time)) continue;
        ahead++;
        log(9, str_format("%s is ahead of %s (%dms)", get(cobjs, other, "from"), own_from,
                          int(int64_t(entry_time) - int64_t(entered))));
    }
    return ahead;
}

// The first rule that sends a caller elsewhere when the agents cannot be
// reached, or night service; empty when the call is queued.
str acd_handler::unreachable_destination() {
    // The three single-destination columns are tried in this order before the flag list, and the
    // first that applies wins. These values are returned as stored, so on_new_call normalizes the
    // result before routing.
    str dest = column("primary_logged_out");
    if (!str_is_empty(dest) && all_agents_on_dnd(false)) {
        log(8, str_format("Primary agents are logged out, send calls to %s", dest));
        return dest;
    }
    dest = column("all_logged_out");
    if (!str_is_empty(dest) && all_agents_on_dnd(true)) {
        log(8, str_format("All agents are logged out. Send calls to %s", dest));
        return dest;
    }
    dest = column("all_unregistered");
    if (!str_is_empty(dest) && all_agents_unregistered(true)) {
        log(8, str_format("All agents are unregistered. Send calls to %s", dest));
        return dest;
    }
    str flags = column("flag"), nights = column("night");
    // Flags and night destinations are paired by position. With flag "#e 700" and night "201 202",
    // 201 is taken when all agents are logged out, else 202 when service flag 700 is on. The first
    // pair with an empty half ends the list.
    for (int n = 0;; n++) {
        str flag = str_field(flags, n, ' ');
        str night = normalize_phone_number(domain, str_field(nights, n, ' '));
        if (str_is_empty(flag) || str_is_empty(night)) return str();
        if (str_equals_nocase_cstr(flag, "#l")) {
            if (!all_agents_on_dnd(false)) continue;
            log(8, str_format("Primary agents are logged out. Send calls to %s", night));
            return night;
        }
        if (str_equals_nocase_cstr(flag, "#e")) {
            if (!all_agents_on_dnd(true)) continue;
            log(8, str_format("All agents are logged out. Send calls to %s", night));
            return night;
        }
        if (str_equals_nocase_cstr(flag, "#r")) {
            if (!all_agents_unregistered(true)) continue;
            log(8, str_format("All agents are unregistered. Send calls to %s", night));
            return night;
        }
        if (str_equals_nocase_cstr(flag, "#t")) {
            log(8, str_format("Night service always is set. Send calls to %s", night));
            return night;
        }
        // Service flags are accounts of the group's own domain.
        int account = find_account(domain, flag);
        if (!is_srvflag(account)) {
            log(3, str_format("Account %s is not a Service Flag", flag));
            continue;
        }
        if (is(get_service_flag_state(account), "true")) {
            log(8, str_format("Night service is active. Send calls to %s", night));
            return night;
        }
    }
}

void acd_handler::on_new_call() {
    set_call_segment(cobj, str());
    // Everything below reads or writes the call's row, so the work stops if the object is gone
    // after the segment change.
    if (!call_object_exists(cobj)) return;
    disconnect_other_legs(cobj, leg, 486, str("Busy Here"));
    // Timers left on the dialog from earlier handling would otherwise reach on_timeout during this
    // new pass through the queue.
    ctrl_post_clear_dialog_timeout(callid);
    set_call_state(cobj, str("idle"));
    clear_acd_stats_cache(domain);

    str anonymous = normalize_phone_number(domain, column("acd_anonymous_dest"));
    if (!str_is_empty(anonymous)) {
        sip_address from(get(cobjs, cobj, "from"));
        if (is_anonymous_from(uri_user(sip_address_uri(from))) || is_anonymous_caller(from)) {
            log(7, str_format("Anonymous call. ACD being redirected to %s", anonymous));
            // The event must go out before redirect, which zeroes the cobj that post_event reads.
            post_event(state, str("ra"));
            redirect(anonymous, "ra");
            return;
        }
    }
    set_cell(cobjs, cobj, "dialplan", str_from_int(get_account_dial_plan(group)), false, false);
    set_cell(cobjs, cobj, "ia", str(), true, false);

    str caller = to_global_number(domain, caller_user(cobj));
    if (is(get_adrbook_type(0, caller, domain), "black")) {
        log(5, str_format("Caller %s is on black list, dropping the call", caller));
        if (attendant_routing_hooks.email_domain_blacklisted_call)
            attendant_routing_hooks.email_domain_blacklisted_call(cobj, caller, domain);
        hangup_call(cobj, 486, str("Black listed Number"));
        return;
    }

    str action = column("max_call_action"), limit = column("maxcall");
    if (!str_is_empty(action) && !str_is_empty(limit)) {
        int calls = int(select_rows(cobjs, str("iu"), str_from_int(group)).size());
        int maximum = str_to_int(limit);
        // The count takes in the group's call objects whatever their state. With maxcall 5, a
        // count of 5 goes on and a count of 6 is turned away.
        if (calls > maximum) {
            log(7, str_format("Maximum calls %d reached, rejecting call", maximum));
            if (is(action, "play_audio")) {
                // The call stays up for the length of the prompt. In state "rejecting",
                // on_audio_end then hangs the leg up with 486.
                answer_and_play(str("$a/pb_busy_callback.wav"), false);
                set_state(str("rejecting"));
            } else {
                // Any action but playing the busy prompt turns the caller
                // away at once, so no call is left over the limit unserved.
                if (!is(action, "reject"))
                    log(4, str_format("Maximum call action %s is not known, rejecting", action));
                hangup_leg(cobj, leg, 486, str("Busy Here"));
            }
            return;
        }
    }
    str contyp = column("contyp");
    // An empty contyp acts as "always": the call counts as connected from here. With "ivr" that
    // waits for answer_if_ivr, which runs before a welcome and on entering the queue.
    if (str_is_empty(contyp) || is(contyp, "always")) set_call_state(cobj, str("connected"));
    announcement = str();
    pending_prompt = str();
    int p = str_to_int(column("prio"));
    // Priorities below 1 are raised to 1, so 0 and -3 both give "1" while 4 stays "4".
    str priority = p < 1 ? str("1") : str_from_int(p);
    set_cell(cobjs, cobj, "priority", priority, true, false);
    log(6, str_format("Set priority to %s", priority));

    str away = unreachable_destination();
    if (!str_is_empty(away)) {
        log(8, str("Night service"));
        post_event(state, str("redirected"));
        // The id is kept in a local because detach clears cobj before the call is routed.
        int32_t call = cobj;
        detach();
        route_call_to_destination(group, get_account_dial_plan(group), call,
                                  normalize_phone_number(domain, away));
        return;
    }

    str keep_days = column("add_adr");
    str cmc;
    if (str_is_number(keep_days)) {
        adrbook_entry = find_caller_adrbook_entry(cobj, 0, domain, str_to_int(keep_days));
        if (adrbook_entry) cmc = get(adrbook, adrbook_entry, "cmc");
    }
    str pattern = column("add_cmc");
    // A code already in the address-book entry wins and is set on the call. The pattern is used
    // when there is none, and the generated code is stored if an entry was found.
    if (str_is_empty(cmc) && !str_is_empty(pattern)) {
        str made = generate_cmc(cobj, domain, pattern);
        if (!str_is_empty(made) && adrbook_entry)
            set_cell(adrbook, adrbook_entry, "cmc", made, true, true);
    } else if (!str_is_empty(cmc)) {
        set_call_cmc(cobj, cmc);
    }

    // Queue order counts from this moment, after the checks that can send the caller elsewhere.
    // get_waiting_position compares it with the other calls' i7.
    entry_time = time_ms_now();
    str wait = column("wait_time");
    if (!str_is_empty(wait)) {
        // A wait_time of "0" still gives 1000 ms. The timer runs from here, so the welcome prompt
        // counts towards the wait.
        int seconds = str_to_int(wait);
        arm_timer("wait", int64_t(seconds < 1 ? 1 : seconds) * 1000);
    }

    str welcome = column("wavfile0");
    str readrec = column("readrec");
    // "always" and "never" settle the recording notice by themselves; other values leave it to the
    // recording setting. The notice follows the welcome, or stands alone when the group has none.
    if (is(readrec, "always") ||
        (!is(readrec, "never") && is_recording_enabled(group, "rec", domain, "rec_acd"))) {
        if (!str_is_empty(welcome)) welcome = welcome + str(" space10 ");
        welcome = welcome + str("$a/bi_recording2.wav space10 $a/bi_recording3.wav");
    }
    if (str_is_empty(welcome)) {
        answer_and_play(str(), false);
        set_state(str("init"));
        // With no prompt to wait for, the end-of-prompt step is run directly. The state must
        // already be "init", since on_audio_end chooses its branch by it.
        on_audio_end();
        return;
    }
    answer_if_ivr();
    ctrl_post_set_moh_file(callid, get_moh_source(), acd_muting_level(column("muting")), -128);
    answer_and_play(welcome, false);
    set_state(str("init"));
}

void acd_handler::enter_queue() {
    log(7, str("Entering queue"));
    answer_if_ivr();
    ctrl_post_set_moh_file(callid, get_moh_source(), 65536, 4);
    arm_timer("mute", int64_t(acd_first_announcement_seconds(acd_settings_row(group))) * 1000);
    // The state is set before the event, so that the event carries "waiting".
    set_state(str("waiting"));
    post_event(state, str());
}

void acd_handler::prepare_announcement() {
    // The announcement text holds two numbers, the last recording's index and the last position
    // spoken. "2 3" means that wavfile2 was the last recording and that the caller was told of 3
    // callers ahead.
    int index = str_to_int(str_field(announcement, 0, ' '));
    int position = 0;
    pending_prompt = str();
    bool read_position = is(column("readpos"), "true");
    if (read_position) {
        position = get_waiting_position();
        // The position is read out when it has changed. From "2 3" with 2 callers ahead now, the
        // text becomes "2 2" and the position is spoken. A position of 0 is stored but has no
        // prompt, so a recording follows.
        if (position != str_to_int(str_field(announcement, 1, ' '))) {
            announcement = str_from_int(index) + str(" ") + str_from_int(position);
            if (position == 1)
                pending_prompt = str("$a/pb_one_caller_ahead.wav");
            else if (position > 1)
                pending_prompt = str("$a/pb_there_are.wav ") + say_number(position) +
                                 str(" $a/pb_callers_ahead.wav");
        }
    }
    for (int tries = 0; str_is_empty(pending_prompt) && tries < 10; tries++) {
        // The index runs 1 to 9 and back to 1, leaving out wavfile0, the welcome. Ten tries pass
        // every column once, so a group with a single recording gets it again each time.
        index = index > 8 ? 1 : index + 1;
        str prompts = numbered_column(*this, "wavfile", index);
        if (str_is_empty(prompts)) continue;
        announcement = str_from_int(index) + str(" ") + str_from_int(position);
        pending_prompt = prompts;
    }
    if (read_position && str_is_empty(pending_prompt)) pending_prompt = str("$a/pb_hold_wait.wav");
    // With nothing to say, neither the music nor a timer is touched, so the announcement cycle
    // does not go on from here.
    if (str_is_empty(pending_prompt)) return;
    ctrl_post_set_moh_file(callid, get_moh_source(), acd_muting_level(column("muting")), -4);
    // The music is lowered first and the prompt follows two seconds later, when the "prompt" timer
    // plays what was stored in pending_prompt.
    arm_timer("prompt", 2000);
}

void acd_handler::on_timeout(const str& name) {
    // Ringback counts as on unless the column is exactly "false", so an empty column silences
    // announcements while agents ring.
    bool ringback_on = !is(column("ringback"), "false");
    if (is(name, "mute")) {
        if (is(state, "ringing") && ringback_on) return;
        prepare_announcement();
    } else if (is(name, "prompt")) {
        if (is(state, "ringing") && ringback_on) return;
        if (!str_is_empty(pending_prompt)) answer_and_play(pending_prompt, false);
    } else if (is(name, "user")) {
        // The agents are logged out even when no redirect destination is set; in that case the
        // caller stays where they are.
        logout_unanswering_agents();
        str destination = normalize_phone_number(domain, column("redirect"));
        if (str_is_empty(destination)) return;
        post_event(state, str("rr"));
        redirect(destination, "rr");
    } else if (is(name, "next_stage")) {
        // A timer that fires late, for instance after an agent has answered, must not start
        // another stage.
        if (is(state, "ringing") || is(state, "next")) next_stage();
    } else if (is(name, "reoffer")) {
        // A stage the connected-calls limit stopped: the queued calls are
        // offered again, and this one too when the limit stopped it before
        // it was first offered.
        reoffer_acd_calls();
        // Offering the calls can change or end this one, so its state is read from the row and not
        // from this handler's copy. A new handler is built for the stage for the same reason.
        if (call_object_exists(cobj) && is(get(cobjs, cobj, "is"), "waiting") &&
            find_next_waiting_call(group, 0) == cobj) {
            acd_handler again(cobj, leg);
            again.next_stage();
        }
    } else if (is(name, "wait")) {
        // A caller who is ringing or connected when the time runs out is left alone, and the timer
        // is not armed again here.
        if (!is_waiting_state(state)) return;
        str destination = normalize_phone_number(domain, column("wait_dest"));
        if (str_is_empty(destination)) return;
        log(7, str_format("Caller waited too long, redirecting to %s", destination));
        post_event(state, str("rw"));
        redirect(destination, "rw");
    }
}

void acd_handler::on_audio_end() {
    if (is(state, "init")) {
        enter_queue();
        // Only the call that is next in line starts a stage; the others stay in "waiting".
        if (find_next_waiting_call(group, 0) == cobj) next_stage();
        return;
    }
    // While ringing, the music is raised again only if the caller hears it in place of ringback.
    // The "mute" timer armed here starts the next round of the announcement cycle.
    bool fade_up = is(state, "waiting") || is(state, "next") ||
                   (is(state, "ringing") && is(column("ringback"), "false"));
    if (fade_up) {
        ctrl_post_set_moh_file(callid, get_moh_source(), 65536, 4);
        arm_timer("mute", int64_t(acd_announcement_gap_seconds(acd_settings_row(group))) * 1000);
    } else if (is(state, "rejecting")) {
        hangup_leg(cobj, leg, 486, str("Busy Here"));
    } else if (is(state, "obp")) {
        // The prompt after an outbound call has ended, and "obc" is the state in which on_dtmf
        // lets "#" dial the next number.
        set_state(str("obc"));
    }
}

void acd_handler::on_dtmf(const str& key, int32_t key_leg) {
    bool outside = str_is_empty(get(legs, key_leg, "ext"));
    // A leg without an extension is the outside party, whose keys do nothing once connected.
    // Before that, their digits can choose a destination.
    if (outside && is(state, "connected")) {
        log(8, str_format("Ignoring DTMF %s in state %s", key, state));
        return;
    }
    set_cell(cobjs, cobj, "loop", str("0"), true, false);
    if (str_length(key) == 1 && str_char_at(key, 0) >= '0' && str_char_at(key, 0) <= '9') {
        // Key "3" looks up column key3. If the column gives no destination, redirect returns false
        // and the call goes on unchanged.
        redirect(numbered_column(*this, "key", str_char_at(key, 0) - '0'), "user");
        return;
    }
    // Past this point the key is "#" from a leg with a numeric extension other than zero, an
    // agent's. The other party is hung up first, whatever the state.
    if (!key_leg || !str_to_int(get(legs, key_leg, "ext")) || !is(key, "#")) return;
    int32_t other = find_other_leg(cobj, key_leg);
    if (other) hangup_leg(cobj, other, 486, str("Busy Here"));
    // During "obp" the prompt is still playing, so "#" does not dial until on_audio_end has set
    // "obc".
    if (!is(state, "obc")) return;
    acd_outbound_step step = acd_start_outbound_call(
        cobj, group, group, str_to_int(get(legs, key_leg, "ext")), false, outbound_entry);
    if (str_is_empty(step.state)) return;
    // A step of "rejecting" comes with a prompt, and on_audio_end hangs up after it. An empty step
    // state leaves the call as it is.
    set_state(step.state);
    if (!str_is_empty(step.prompt)) answer_and_play(step.prompt, false);
}

bool acd_handler::on_hold() {
    // The cached figures are dropped for a refused hold as well.
    clear_acd_stats_cache(domain);
    return is(state, "connected");
}

void acd_handler::on_hangup(int32_t hung_up, int32_t primary) {
    clear_acd_stats_cache(domain);
    // The whole call ends when its primary leg leaves, or when either side leaves a connected
    // call. Another leg dropping out earlier, such as a ringing agent, does not end it.
    if (hung_up == primary || is(state, "connected")) {
        const char* reason = "hc";
        const char* event = "normal";
        // A caller leaving in state "next" gives "hw" as both reason and event. A connected call
        // keeps "hc" as the reason and "normal" as the event.
        if (is_waiting_state(state))
            reason = event = "hw";
        else if (is(state, "ringing"))
            reason = event = "hr";
        else if (is(state, "rejecting"))
            reason = event = "hb";
        // Reason and event are written while the call object is still there, so hangup_call comes
        // last.
        set_cell(cobjs, cobj, "tr", str(reason), true, false);
        post_event(str("terminated"), str(event));
        hangup_call(cobj, 486, str("Busy Here"));
        return;
    }
    if (is(state, "obc")) {
        // The outbound party has gone but the agent's own call stays up. "obp" lasts for the
        // prompt, then on_audio_end returns to "obc".
        answer_and_play(str("$a/pb_call_next.wav"), false);
        set_state(str("obp"));
    }
}
