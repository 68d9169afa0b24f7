// Conference room call entry: the handler record, the entry states with
// their prompts (language, welcome, PIN, name), the room limit and the two
// joins that skip the PIN.
#include "services/conference_handler.h"

#include "accounts/account_lookup.h"
#include "accounts/temp_files.h"
#include "base/log.h"
#include "base/text_utils.h"
#include "base/time_text.h"
#include "base/time_values.h"
#include "calls/call_log.h"
#include "calls/call_objects.h"
#include "calls/call_segments.h"
#include "link/control/writers_dialog.h"
#include "link/control/writers_media.h"
#include "services/conference_keys.h"
#include "services/dialin_access.h"
#include "services/spoken_prompts.h"
#include "store/row_files.h"
#include "store/row_query.h"
#include "store/settings_registry.h"
#include "store/table.h"
#include "store/table_catalogue.h"

namespace {

// is, if, i1, i2, i3, i4, i6; the wrong PINs of the call live in i7.
const char* const slot_columns[7] = {"is", "if", "i1", "i2", "i3", "i4", "i6"};
// Separators between the files of a prompt queue.
const str blanks(" \t\r\n");

bool is(const str& text, const char* word) {
    return str_equals_cstr(text, word);
}

// The process-wide counter of name recordings: conf1.wav, conf2.wav, ...
int name_recording_counter = 0;

// A `limit` that is a number: an optional leading blank or minus sign and
// decimal digits only.
bool limit_is_number(const str& limit, int& value) {
    // " -5" gives -5. When the text is no number the value is left untouched and the callers apply
    // no limit.
    str digits = limit;
    bool negative = false;
    if (!str_is_empty(digits) && str_char_at(digits, 0) == ' ') digits = str_from(digits, 1);
    if (!str_is_empty(digits) && str_char_at(digits, 0) == '-') {
        negative = true;
        digits = str_from(digits, 1);
    }
    // Nine digits at most, so that the value fits an int.
    if (str_is_empty(digits) || str_length(digits) > 9) return false;
    for (int i = 0; i < str_length(digits); i++)
        if (str_char_at(digits, i) < '0' || str_char_at(digits, i) > '9') return false;
    value = str_to_int(digits) * (negative ? -1 : 1);
    return true;
}

}  // namespace

// Loads the call's slots into members and keeps the texts as read, so that the destructor can tell
// what changed. The field order must match slot_columns, here and in the destructor.
conference_handler::conference_handler(int32_t call, int32_t leg_id) : cobj(call), leg(leg_id) {
    if (leg == 0) leg = str_to_int(get(cobjs, cobj, "leg"));
    callid = get(legs, leg, "id");
    room = str_to_int(get(cobjs, cobj, "iu"));
    domain = str_to_int(get(cobjs, cobj, "domain"));
    str* fields[7] = {&state, &queue, &digits, &commands, nullptr, &key, &name_file};
    for (int i = 0; i < 7; i++) {
        loaded[i] = get(cobjs, cobj, slot_columns[i]);
        if (fields[i]) *fields[i] = loaded[i];
    }
    // One slot holds both role and schedule: "chair 12" is the role "chair" in schedule 12. That
    // is why its entry in the field list is null.
    role = str_field(loaded[4], 0, ' ');
    schedule = str_to_int(str_field(loaded[4], 1, ' '));
}

// Writes back only the slots that differ from what was loaded, then stores the row once. A handler
// whose cobj was set to 0, as wrong_pin does after hanging up, writes nothing.
conference_handler::~conference_handler() {
    if (cobj == 0 || !call_object_exists(cobj)) return;
    str role_slot = role;
    if (schedule) role_slot = role_slot + str_format(" %d", schedule);
    const str* fields[7] = {&state, &queue, &digits, &commands, &role_slot, &key, &name_file};
    bool changed = false;
    for (int i = 0; i < 7; i++) {
        if (str_equals(*fields[i], loaded[i])) continue;
        set_cell(cobjs, cobj, slot_columns[i], *fields[i], false, true);
        changed = true;
    }
    if (changed) write_row(cobjs, cobj, true);
}

// The room account's `users` row points to its `conferences` row through "id". If the room is not
// a conference the result is empty, which callers read as an unset option.
str conference_handler::column(const char* name) {
    int32_t row = is_conference(room) ? str_to_int(get(users, room, "id")) : 0;
    return row ? get(conferences, row, name) : str();
}

// The order of this list numbers the language menu, and on_dtmf uses the same list to resolve the
// key. With "en de fr" configured and only en and fr installed, key 2 means fr.
std::vector<str> conference_languages(int32_t call) {
    int room = str_to_int(get(cobjs, call, "iu"));
    int32_t row = is_conference(room) ? str_to_int(get(users, room, "id")) : 0;
    str installed = read_setting("languages_audio");
    std::vector<str> out;
    for (const str& code : split_to_list(get(conferences, row, "conflangs"), ' '))
        if (list_contains(installed, code, ' ')) out.push_back(code);
    return out;
}

void conference_handler::set_key(uint32_t mix) {
    key = mix_key(mix);
    // Written at once and not left to the destructor, because count_calls finds the members of a
    // conference by this column.
    set_cell(cobjs, cobj, "i4", key, false, true);
}

// Counts the calls of this room that share the key, this one included. Its own state is taken from
// the member, which can be ahead of the row.
int conference_handler::count_calls(bool only_in_conference) {
    if (str_is_empty(key)) return 0;
    int n = 0;
    for (int32_t call : select_rows(cobjs, str("i4"), key, str("iu"), str_from_int(room))) {
        str s = call == cobj ? state : get(cobjs, call, "is");
        if (!only_in_conference || is(s, "conference")) n++;
    }
    return n;
}

bool conference_handler::schedule_records() {
    return schedule != 0 && is(get(schedules, schedule, "record"), "true");
}

str conference_handler::intro_mode() {
    return column("intro");
}

// A scheduled room always asks, as the PIN is what selects the schedule; other rooms ask when
// either of their PINs is set.
bool conference_handler::needs_pin() {
    return is(column("type"), "scheduled") || !str_is_empty(column("upin")) ||
           !str_is_empty(column("pin"));
}

const char* conference_handler::first_state() {
    int limit = 0;
    // The room's own calls count at entry; a scheduled room's conference is
    // known only after the PIN, where its limit is checked again.
    if (limit_is_number(column("limit"), limit) && !is(column("type"), "scheduled")) {
        // The key is worked out from the room, since this call has not been given its own yet.
        str own = mix_key(room_mix_number(room));
        int n = count(cobjs, str("i4"), own, str("iu"), str_from_int(room));
        if (n >= limit) return "later";
    }
    return str_is_empty(column("conflangs")) ? "welcome" : "sellang";
}

// Gives the prompts of the present state, so the state must be set before the call. It can also
// move the call on: a "welcome" with intro "none" and no PIN goes straight into the conference and
// returns nothing to play.
str conference_handler::state_prompts() {
    if (is(state, "sellang")) {
        str out;
        std::vector<str> languages = conference_languages(cobj);
        for (int i = 0; i < int(languages.size()); i++) {
            str folder = str("audio_") + languages[size_t(i)];
            // For "en" in first place this adds "audio_en/bi_for_language.wav
            // audio_en/bi_press_1.wav audio_en/mb_record_menu4b.wav ", so each choice is spoken in
            // its own language.
            out = out + folder + str("/bi_for_language.wav ") + folder +
                  str_format("/bi_press_%d.wav ", i + 1) + folder + str("/mb_record_menu4b.wav ");
        }
        return out;
    }
    if (is(state, "welcome")) {
        if (is(intro_mode(), "none") && !needs_pin()) {
            // The key has to be set before entering, as it names the mix the call joins.
            set_key(room_mix_number(room));
            enter("conference");
            return str();
        }
        return str("space10 $a/co_welcome_conference.wav");
    }
    if (is(state, "enterpin")) return str("$a/co_enter_pin.wav");
    if (is(state, "wrongpin")) return str("$a/co_wrong_pin.wav");
    if (is(state, "later")) return str("$a/aa_try_later.wav");
    if (is(state, "entconf")) {
        // This call is still in "entconf" and so is not counted: 0 means the caller will be alone,
        // and 3 is spoken as "there are", the number, "more participants".
        int n = count_calls(true);
        str out("$a/co_right_pin.wav");
        if (n == 0)
            out = out + str(" $a/co_only_one.wav");
        else if (n == 1)
            out = out + str(" $a/co_there_is.wav");
        else
            out = out + str(" $a/co_there_are.wav ") + say_number(n) +
                  str(" $a/co_more_participants.wav");
        if (schedule_records()) out = out + str(" $a/co_record.wav");
        return out;
    }
    if (is(state, "ask")) return str("$a/co_say_name.wav $m/mb_beep.wav");
    return str();
}

// Plays one file and keeps the rest: "a.wav b.wav" plays a.wav and leaves b.wav for the next audio
// end. False means that the list is used up, which is what lets on_audio_end change the state.
bool conference_handler::play_next() {
    if (str_is_empty(queue)) return false;
    str file = str_field_set(queue, 0, blanks);
    queue = str_trim(str_rest_set(queue, 1, blanks), blanks);
    if (str_is_empty(file)) return play_next();
    ctrl_post_set_dialog_state(leg, callid, file, false, true, false, str(), 200, str("Ok"), str(),
                               false);
    return true;
}

// Leaves the old state, enters the next one and starts its prompts. Entering the present state
// again does nothing, so its prompts are not restarted.
void conference_handler::enter(const char* next) {
    if (is(state, next)) return;
    bool to_conference = str_equals_cstr(str(next), "conference");
    set_call_segment(cobj, str(to_conference ? "dt" : "dw"));
    // The empty file name under the same "recname" ends the name recording, whichever way the
    // state is left.
    if (is(state, "rec"))
        ctrl_post_set_recording(callid, str("recname"), str(), false, false, str());
    if (str_equals_cstr(str(next), "rec")) {
        name_file = str_format("recordings/conf%d.wav", ++name_recording_counter);
        // The file is registered under the conference key, so the key must be set before "rec" is
        // entered.
        add_wiper_file(domain, str("c:") + key, name_file);
        ctrl_post_set_dialog_state(leg, callid, str(), false, false, false, str(), 200, str("Ok"),
                                   str(), false);
        ctrl_post_set_recording(callid, str("recname"), name_file, false, false, str());
    }
    state = str(next);
    // The row is updated before the call joins, because other calls read this column when they
    // count participants.
    set_cell(cobjs, cobj, "is", state, true, true);
    if (to_conference) {
        enter_conference();
        return;
    }
    queue = state_prompts();
    if (!str_is_empty(queue)) play_next();
}

// Chooses the next step once the caller is admitted. The key must be set by then, since the name
// recording, the participant count and the conference depend on it.
void conference_handler::ask_name() {
    str intro = intro_mode();
    if (is(intro, "ask_name"))
        enter("ask");
    else if (is(intro, "none"))
        enter("conference");
    else
        enter("entconf");
}

void conference_handler::on_new_call() {
    set_call_segment(cobj, str());
    // The room serves this leg alone, so other legs still ringing for the call are dropped.
    disconnect_other_legs(cobj, leg, 486, str("Busy Here"));
    set_call_state(cobj, str("connected"));
    digits = str();
    commands = str();
    role = str();
    schedule = 0;
    str language = column("language");
    if (!str_is_empty(language)) set_cell(cobjs, cobj, "lang", language, true, true);
    state = str(first_state());
    // The count of wrong PINs starts afresh with every entry.
    set_cell(cobjs, cobj, "i7", str(), false, true);
    queue = state_prompts();
    play_next();
}

// Acts only after the last file of the queue. The states "sellang", "enterpin" and "rec" have no
// branch here, because they wait for a key.
void conference_handler::on_audio_end() {
    if (play_next()) return;
    if (is(state, "welcome")) {
        if (!needs_pin()) {
            set_key(room_mix_number(room));
            ask_name();
        } else {
            enter("enterpin");
        }
    } else if (is(state, "wrongpin")) {
        enter("enterpin");
    } else if (is(state, "entconf")) {
        commands = str();
        enter("conference");
    } else if (is(state, "ask")) {
        enter("rec");
    } else if (is(state, "later")) {
        // A full room: the caller heard why and the call ends.
        set_call_segment(cobj, str());
        hangup_call(cobj, 486, str("Busy Here"));
    }
}

void conference_handler::on_dtmf(const str& pressed) {
    if (str_is_empty(pressed)) return;
    char k = char(str_char_at(pressed, 0));
    if (is(state, "conference")) {
        conference_dtmf(pressed);
    } else if (is(state, "ask") || is(state, "later") || is(state, "entconf")) {
        // Nothing to collect: the prompt runs on, a full room takes no PIN
        // and an admitted caller's further keys are no new PIN.
    } else if (is(state, "rec")) {
        // "#" ends the name; entering the next state stops the recording.
        if (k == '#') enter("entconf");
    } else if (is(state, "wrongpin")) {
        digits = digits + pressed;
        enter("enterpin");
        // The key was the first digit of the next PIN.
        collect_pin(str());
    } else if (is(state, "sellang")) {
        digits = digits + pressed;
        // The 17th key without a closing "#" clears the input, which keeps the slot short.
        if (str_length(digits) > 16) digits = str();
        if (str_is_empty(digits) || str_char_at(digits, str_length(digits) - 1) != '#') return;
        str number = str_left(digits, str_length(digits) - 1);
        // "2#" selects the second language of the menu. A number out of range, or text that is
        // none, leaves the language as it was, and the call still goes on to the welcome.
        int n = str_is_number(number) && str_length(number) <= 2 ? str_to_int(number) : 0;
        std::vector<str> languages = conference_languages(cobj);
        if (n >= 1 && n <= 21 && n <= int(languages.size()))
            set_cell(cobjs, cobj, "lang", languages[size_t(n - 1)], true, true);
        // Cleared so that the menu digits do not become the start of a PIN.
        digits = str();
        enter("welcome");
    } else {
        collect_pin(pressed);
    }
}

void conference_handler::wrong_pin() {
    digits = str();
    // The count is kept in the call's row because a handler lasts for one event only.
    int tries = str_to_int(get(cobjs, cobj, "i7")) + 1;
    set_cell(cobjs, cobj, "i7", str_from_int(tries), false, true);
    dialin_wrong_pin(cobj, leg, domain, get_account_user(room));
    if (tries >= conference_pin_tries) {
        call_log(domain, LOG_APP, 4, "Conference: %d wrong PINs for room %s from %s, call %d ended",
                 tries, get_account_user(room), get(legs, leg, "source"), cobj);
        set_call_segment(cobj, str());
        hangup_call(cobj, 486, str("Busy Here"));
        // Keeps the destructor from writing slots to a call that has just been ended.
        cobj = 0;
        return;
    }
    enter("wrongpin");
}

// One key of a PIN (empty: the digits already typed are checked again).
void conference_handler::collect_pin(const str& pressed) {
    if (!str_is_empty(pressed)) {
        // Only the first digit posts the empty file, which cuts off the running prompt; later
        // digits have nothing to stop.
        if (str_is_empty(digits))
            ctrl_post_set_dialog_state(leg, callid, str(), false, false, false, str(), 200,
                                       str("Ok"), str(), false);
        digits = digits + pressed;
    }
    if (str_is_empty(digits)) return;
    // A source that failed too often gets no further tries.
    bool blocked = dialin_source_blocked(leg);
    if (is(column("type"), "scheduled")) {
        // PINs of schedules have a fixed length, so nothing is checked, and no try is counted,
        // until that many digits are in.
        if (str_length(digits) < schedule_pin_length(column("length"))) return;
        str found_role;
        // A blocked source gets the same answer as a wrong PIN, without a lookup, so it cannot
        // tell whether the digits were right.
        int32_t row = blocked || str_length(digits) != schedule_pin_length(column("length"))
                          ? 0
                          : find_schedule_by_pin(room, digits, time_ms_now() / 1000, found_role);
        if (!row) {
            wrong_pin();
            return;
        }
        int limit = 0;
        role = found_role;
        schedule = row;
        set_key(schedule_mix_number(row));
        dialin_pin_accepted(leg);
        // set_key has already added this call to the count, hence ">" here against ">=" in
        // first_state. With limit 5 the sixth call counts 6 and is turned away.
        if (limit_is_number(column("limit"), limit) && count_calls(false) > limit) {
            // Without its key the refused call no longer takes up a place while it hears the
            // announcement.
            key = str();
            set_cell(cobjs, cobj, "i4", key, false, true);
            enter("later");
            return;
        }
        ask_name();
        return;
    }
    str pin = column("pin"), upin = column("upin");
    pin_match m = match_room_pin(digits, pin, upin);
    if (m == pin_match::wait) return;
    // The match is tested for "wait" first, so a blocked source too is refused only when its
    // digits would have been judged.
    if (m == pin_match::wrong || blocked) {
        wrong_pin();
        return;
    }
    role = str(m == pin_match::chair ? "chair" : "participant");
    dialin_pin_accepted(leg);
    set_key(room_mix_number(room));
    ask_name();
}

// Admits a call as if its PIN had been accepted, but with no role and no schedule. The mix comes
// from the account passed in, not from the handler's own room.
void conference_handler::join_without_pin(int room_account) {
    set_call_state(cobj, str("connected"));
    digits = str();
    commands = str();
    role = str();
    schedule = 0;
    set_key(room_mix_number(room_account));
    ask_name();
}

void conference_handler::join_scheduled(int account, const str& number, int32_t row) {
    set_call_state(cobj, str("connected"));
    digits = str();
    commands = str();
    int moderator = row ? str_to_int(get(schedules, row, "moderator")) : 0;
    // The role is decided by number: the moderator's own number joins as "chair", others as
    // "participant". A schedule without a moderator leaves the role empty.
    if (moderator)
        role = str(str_equals(number, get_account_user(moderator)) ? "chair" : "participant");
    schedule = row;
    int schedule_room = row ? str_to_int(get(schedules, row, "id")) : 0;
    if (row && is_conference(schedule_room)) {
        // The dial-outs of a schedule sit with its PIN callers: in the
        // schedule's mix, served by its room.
        room = schedule_room;
        set_cell(cobjs, cobj, "iu", str_from_int(room), false, true);
        set_key(schedule_mix_number(row));
    } else {
        // Without a usable schedule the call joins the ordinary mix of the account's room.
        set_key(room_mix_number(account));
    }
    ask_name();
}

void conference_join_without_pin(int32_t call, int room, int) {
    // Leg 0 picks the call's own leg; the changed slots are written when the handler goes out of
    // scope.
    conference_handler h(call, 0);
    h.join_without_pin(room);
}

void conference_join_scheduled(int32_t call, int account, const str& number, int32_t schedule) {
    conference_handler h(call, 0);
    h.join_scheduled(account, number, schedule);
}

// Only reports and changes no room. It walks all conference rows and logs those for which
// room_cannot_unmute holds.
void check_conference_rooms() {
    for (int32_t row = first(conferences); row; row = next_row(conferences, row)) {
        if (!room_cannot_unmute(get(conferences, row, "type"), get(conferences, row, "pin"),
                                get(conferences, row, "upin"), get(conferences, row, "mod_enter")))
            continue;
        // Looks up the account that owns the row. The type is part of the search because the id
        // alone is a row number in another table. If no account is found the log names the row
        // number.
        int32_t account =
            find_row(users, str("id"), str_from_int(row), str("type"), str("conferences"));
        log_format(LOG_APP, 3,
                   "Conference room %s has no PIN and unmutes only when a moderator enters: "
                   "nobody can unmute it",
                   account ? get_account_user(account) : str_from_int(row));
    }
}
