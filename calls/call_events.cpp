// Ends of prompts, keys, dialog timers, hold and retrieve, and sending
// codecs on legs, and their dispatch to the methods of the call's class.
#include "calls/call_events.h"

#include <map>
#include <string>

#include "accounts/account_lookup.h"
#include "base/time_text.h"
#include "calls/call_handler.h"
#include "calls/call_log.h"
#include "calls/call_objects.h"
#include "calls/call_recording.h"
#include "calls/call_segments.h"
#include "calls/charging.h"
#include "link/control/ctrl_dispatch.h"
#include "link/control/writers_dialog.h"
#include "link/control/writers_media.h"
#include "store/audio_catalogue.h"
#include "store/table.h"
#include "store/table_catalogue.h"

// Each handler turns a dialog id into a leg, its call object and the methods registered for that
// object's type, and drops the event when the leg or object is missing. Where call control has
// work of its own (joining keys into codes, charge ticks, adding up hold time), that comes first,
// and then the class method runs if one is set. What must last from one event to the next is kept
// in cells of the leg and call rows. Registration has to come before a class's events, since
// otherwise only call control's part runs.
call_event_hook_table call_event_hooks = {};

namespace {

// Map entries stay in place when others are added, so pointers handed out from here hold until the
// map is cleared.
std::map<str, call_event_methods, str_less_fn> registered;

// Keys that follow each other within this time form one sequence.
const int dtmf_sequence_gap_ms = 2000;

// What one event knows of its leg and call object.
struct leg_event {
    int32_t leg = 0;
    int32_t call = 0;
    int32_t primary = 0;
    str type;
    int domain = 0;
    // Points into the map above; null when the class registered nothing, so test it before each
    // use.
    const call_event_methods* methods = nullptr;
};

// The leg of the dialog and its call object; false (and a log line that
// begins with the event's word) when either is missing: such an event
// changes nothing.
bool find_event_leg(const str& call_id, const char* word, int category, int level, leg_event& e) {
    e.leg = find_leg_by_dialog_id(call_id);
    if (!e.leg) {
        log_format(category, level, "%S: Call %s not found", word, call_id);
        return false;
    }
    // The leg's row may still name a call object that is gone, so the number is checked before
    // anything reads that object's cells.
    e.call = str_to_int(get(legs, e.leg, "ref"));
    if (!call_object_exists(e.call)) {
        log_format(category, level, "%S: Call %s has no call object", word, call_id);
        return false;
    }
    e.primary = get_primary_leg(e.call);
    e.type = get(cobjs, e.call, "type");
    e.domain = get_call_domain(e.call);
    e.methods = find_call_event_methods(e.type);
    return true;
}

// The longest key sequence any code can need: "##" and the domain's
// recording codes.
int longest_key_code(int domain) {
    // Starts at the length of "##". With a start code of "*1" and an end code of "*123" the result
    // is 4.
    int longest = 2;
    for (const char* column : {"record_start", "record_end"}) {
        int n = str_length(get(domains, domain, column));
        if (n > longest) longest = n;
    }
    return longest;
}

// "##" on the cell-phone leg of an extension's call: the other party is
// parked and the cell phone gets its menu. True when that happened.
bool take_cell_phone_menu(const leg_event& e) {
    if (str_is_empty(get(legs, e.leg, "cell_leg"))) return false;
    int account = str_to_int(get(legs, e.leg, "ext"));
    if (!account || !is_extension(account)) return false;
    int32_t other = find_other_leg(e.call, e.leg);
    // Both hooks are needed before either is called, so the other party is never parked without a
    // menu following.
    if (!other || !call_event_hooks.park_call || !call_event_hooks.start_cell_phone_menu)
        return false;
    // Parking comes first, while both legs still belong to this call; the menu then moves the
    // cell-phone leg into another call object. After true, the event's leg and call no longer
    // belong together.
    call_event_hooks.park_call(account, e.call, other, e.leg);
    call_event_hooks.start_cell_phone_menu(e.domain, e.call, e.leg);
    return true;
}

// Any other word, "sendrecv" or an empty text included, counts as a retrieve.
bool is_hold_direction(const str& state) {
    return str_equals_cstr(state, "recvonly") || str_equals_cstr(state, "sendonly") ||
           str_equals_cstr(state, "inactive");
}

void post_answer(int32_t leg, const str& call_id) {
    ctrl_post_set_dialog_state(leg, call_id, str(), false, false, false, str(), 200, str("Ok"),
                               str(), false);
}

}  // namespace

// The word is checked against the table of handler words, so a misspelt one fails here.
// Registering a word again replaces its methods.
bool register_call_event_methods(const char* type, const call_event_methods& methods) {
    str word(type);
    if (!find_call_handler_word(word)) return false;
    registered[word] = methods;
    return true;
}

const call_event_methods* find_call_event_methods(const str& type) {
    auto found = registered.find(type);
    return found == registered.end() ? nullptr : &found->second;
}

void clear_call_event_methods() {
    registered.clear();
}

// The bound is inclusive: with ms at 2000, a key 2000 ms after the last one starts a new sequence
// and one after 1999 ms continues it.
bool dtmf_gap_elapsed(int32_t leg, int ms, time_ns now) {
    str stamp = get(legs, leg, "stamp");
    if (str_is_empty(stamp)) return true;
    return now - time_ns_from_hex(stamp) >= time_ns_from_ms(ms);
}

void handle_dialog_eof(const str& call_id) {
    leg_event e;
    if (!find_event_leg(call_id, "EOF", LOG_SIP, 8, e) || !e.methods) return;
    // The primary leg's audio end concerns the call as a whole, so its method gets no leg; any
    // other leg is passed with its dialog id.
    if (e.leg != e.primary) {
        if (e.methods->on_leg_audio_end) e.methods->on_leg_audio_end(e.call, e.leg, call_id);
    } else if (e.methods->on_audio_end) {
        e.methods->on_audio_end(e.call);
    }
}

void handle_dialog_dtmf(const dtmf_event& event) {
    leg_event e;
    if (!find_event_leg(event.call_id, "DTMF", LOG_APP, 1, e)) return;
    // The key itself is not logged: keys carry PINs and passwords.
    call_log(e.domain, LOG_APP, 6, "Received DTMF, call type %s", e.type);
    time_ns now = time_ns_now();
    // Must be worked out before the stamp is overwritten below, or every key would seem to follow
    // at once.
    bool sequence = !dtmf_gap_elapsed(e.leg, dtmf_sequence_gap_ms, now);
    str keys = event.dtmf;
    if (sequence) {
        // "#" kept from the last event and a new "#" within the gap give "##". After a longer gap
        // the new key stands alone.
        keys = get(legs, e.leg, "last") + event.dtmf;
        // Only the latest keys can still form a code.
        int longest = longest_key_code(e.domain);
        // With a longest code of 2, "12" followed by "3" is kept as "23", so the cell cannot grow
        // with a long run of keys.
        if (str_length(keys) > longest) keys = str_right(keys, longest);
    }
    set_cell(legs, e.leg, "stamp", time_ns_to_hex(now), false, false);
    set_cell(legs, e.leg, "last", keys, true, false);
    if (sequence) {
        if (str_equals_cstr(keys, "##") && !str_is_empty(get(legs, e.leg, "cell_leg"))) {
            // A "##" that opened the menu ends here, because the leg has left this call. If it was
            // not taken, the key goes on to the class.
            if (take_cell_phone_menu(e)) return;
        } else {
            // An empty code is skipped, so a domain without recording codes starts or stops
            // nothing.
            str start = get(domains, e.domain, "record_start");
            str end = get(domains, e.domain, "record_end");
            if (!str_is_empty(start) && str_equals(keys, start))
                handle_dialog_record(event.call_id, str("on"));
            else if (!str_is_empty(end) && str_equals(keys, end))
                handle_dialog_record(event.call_id, str("off"));
        }
    }
    // A key that completed a recording code still reaches the class. The methods get the single
    // key, not the joined sequence.
    if (!e.methods) return;
    if (e.leg == e.primary) {
        if (e.methods->on_dtmf) e.methods->on_dtmf(e.call, e.leg, event.dtmf);
    } else if (e.methods->on_leg_dtmf) {
        e.methods->on_leg_dtmf(e.call, event, event.dtmf);
    }
}

void handle_dialog_timeout(const str& call_id, const str& arg1, const str& arg2) {
    leg_event e;
    if (!find_event_leg(call_id, "Timeout", LOG_SIP, 1, e)) return;
    // The charge timer is used up here and never reaches the class; every other timer name is
    // passed on with its arguments unchanged.
    if (str_equals_cstr(arg1, "tocrg")) {
        charge_tick(e.call, e.leg, call_id, str(), false, str_equals_cstr(arg2, "true"));
        return;
    }
    if (e.methods && e.methods->on_timeout) e.methods->on_timeout(e.call, e.leg, arg1, arg2);
}

void handle_dialog_hold(const str& call_id, const str& state) {
    leg_event e;
    if (!find_event_leg(call_id, "Hold", LOG_SIP, 1, e)) return;
    str trunk = get(legs, e.leg, "trunk");
    // A hold on a trunk leg is only logged: leg states, hold times and the other party stay as
    // they are.
    if (!str_is_empty(trunk)) {
        call_log(str_to_int(get(trunks, str_to_int(trunk), "domain")), LOG_APP, 6,
                 "Call hold from trunk");
        return;
    }
    bool hold = is_hold_direction(state);
    time_ms now = time_ms_now();
    str hold_start = get(cobjs, e.call, "hs");
    if (hold) {
        set_leg_state(e.leg, str("holding"));
        // A repeated hold offer keeps the time the hold began.
        if (str_is_empty(hold_start)) set_cell(cobjs, e.call, "hs", time_ms_format(now), true, false);
    } else {
        set_leg_state(e.leg, str("connected"));
        if (!str_is_empty(hold_start)) {
            // Adds this hold to the earlier ones, in milliseconds: 5000 held before, begun at
            // 10000 and ended at 13000, gives 8000.
            int64_t held = segment_number(get(cobjs, e.call, "dh")) +
                           (int64_t(now) - int64_t(time_ms_parse(hold_start)));
            set_cell(cobjs, e.call, "dh", str(std::to_string(held).c_str()), false, false);
            // Emptying the start keeps a repeated retrieve from counting the same hold twice.
            set_cell(cobjs, e.call, "hs", str(), true, false);
        }
    }
    // Asked on retrieve as well as on hold. The method may end the call, so the object is looked
    // up again before its legs are used.
    bool takes_part = e.methods && e.methods->on_hold && e.methods->on_hold(e.call);
    if (!takes_part || !call_object_exists(e.call)) return;
    int32_t other = find_other_leg(e.call, e.leg);
    if (!other) return;
    str other_id = get(legs, other, "id");
    set_leg_state(other, str(hold ? "onhold" : "connected"));
    if (!hold) {
        connect_legs(other_id, call_id, true);
        return;
    }
    // The class's own source comes before the domain's.
    str source = e.methods->get_moh_source ? e.methods->get_moh_source(e.call, e.leg, e.domain)
                                           : get_moh_source(e.domain);
    ctrl_post_set_moh_file(other_id, source, 65536, 4);
    post_answer(e.leg, call_id);
    post_answer(other, other_id);
}

void handle_rtp_send_codec(const str& call_id, const str& codec) {
    leg_event e;
    if (!find_event_leg(call_id, "set codec", LOG_SIP, 1, e)) return;
    // Only the leg's row records the codec; the class is not told.
    set_cell(legs, e.leg, "codec", codec, true, false);
    call_log(e.domain, LOG_SIP, 5, "set codec: codec %s is set to call-leg %s", codec, call_id);
}
