// The star-code call: its entry, the result words' prompts, the replay of
// the words that wait for keys, and its end.
#include "services/starcode_handler.h"

#include "accounts/account_hooks.h"
#include "accounts/account_lookup.h"
#include "accounts/account_names.h"
#include "accounts/account_settings.h"
#include "accounts/change_log.h"
#include "base/format.h"
#include "base/text_utils.h"
#include "base/time_text.h"
#include "calls/call_log.h"
#include "calls/call_objects.h"
#include "calls/call_presence.h"
#include "calls/call_segments.h"
#include "calls/feature_events.h"
#include "link/control/writers_dialog.h"
#include "link/control/writers_media.h"
#include "services/mailbox_handler.h"
#include "services/spoken_prompts.h"
#include "services/starcode_record.h"
#include "store/row_files.h"
#include "store/row_query.h"
#include "store/table.h"
#include "store/table_catalogue.h"

namespace {

// The slots in the order they are loaded and written back.
const char* const slot_columns[9] = {"is", "if", "i1", "i2", "i3", "i4", "i5", "i6", "i7"};
// The constructor, the destructor and `loaded` in the header count on this number and on the order
// of the columns. A new slot has to be added at the same place in the column list and in both
// field lists.
const int slot_total = 9;

// The timer of the words that play nothing that ends (comfort noise), so
// that they too end after the waiting time.
const char* const key_timer = "keys";
// Compared with whole seconds by "greater than", so the wait runs out once 21 full seconds have
// passed since the word's stamp.
const int waiting_seconds = 20;

// A word and the blank-separated files played for it. The table of following words reuses the
// type, and there the second member holds a word instead of files.
struct word_prompts {
    const char* word;
    const char* prompts;
};

// The words whose prompt list is fixed.
const word_prompts fixed_prompts[] = {
    {"trace", "$a/code_trace.wav"},
    {"bcide", "$a/code_bcide.wav"},
    {"bcidd", "$a/code_bcidd.wav"},
    {"cfad", "$a/code_cfad.wav"},
    {"cfbd", "$a/code_cfbd.wav"},
    {"cfnd", "$a/code_cfnd.wav"},
    {"dnde", "$a/code_dnde.wav"},
    {"dndd", "$a/code_dndd.wav"},
    {"agent_login", "$a/code_agent_login.wav"},
    {"agent_logout", "$a/code_agent_logout.wav"},
    {"clrvm", "$a/code_clrvm.wav"},
    {"banoe", "$a/code_banoe.wav"},
    {"banod", "$a/code_banod.wav"},
    {"roomcleaned", "$a/code_roomcleaned.wav"},
    {"vme", "$a/code_vme.wav"},
    {"vmd", "$a/code_vmd.wav"},
    {"cfr1", "$a/ex_enter_extension_number.wav space50"},
    {"ie", "$a/aa_enter_extension_number.wav space50"},
    {"pe", "$a/aa_enter_extension_number.wav space50"},
    {"re", "$a/aa_enter_extension_number.wav space50"},
    {"cfr2", "$a/ex_enter_access_code.wav space50"},
    {"cfr3", "$a/bi_active.wav"},
    {"cfr4", "$a/bi_inactive.wav"},
    {"cfr5", "$a/code_unavailable.wav"},
    {"cfr6", "$a/ex_wrong_pin_try_again.wav space20"},
    {"cfae", "$a/code_cfae.wav $a/code_cf1.wav space10 $a/mb_to_delete.wav $a/bi_press_star.wav"},
    {"cfbe", "$a/code_cfbe.wav $a/code_cf1.wav space10 $a/mb_to_delete.wav $a/bi_press_star.wav"},
    {"cfne", "$a/code_cfne.wav $a/code_cf1.wav space10 $a/mb_to_delete.wav $a/bi_press_star.wav"},
    {"cfaa",
     "$a/aa_welcome_auto.wav $a/code_cfae.wav $a/code_cf1.wav space10 $a/mb_to_delete.wav "
     "$a/bi_press_star.wav"},
    {"cfae1", "$m/noise.wav"},
    {"cfbe1", "$m/noise.wav"},
    {"cfne1", "$m/noise.wav"},
    {"cfaa1", "$m/noise.wav"},
    {"park_failed", "$a/code_park_failed.wav"},
    {"retrieve_failed", "$a/code_pickup_failed.wav"},
    {"not_exist", "$a/aa_not_existing.wav"},
    {"not_allowed", "$a/ex_permission.wav"},
    {"rec_play1", "$a/aa_play_recs.wav"},
    {"cleanup", "$a/code_pound_confirm.wav space20"},
    {"prerec", "$a/code_record_start.wav $a/mb_to_delete.wav $a/bi_press_star.wav $m/mb_beep.wav"},
    {"record", ""},
    {"deleted", "$a/mb_message_deleted.wav"},
    {"tap", ""},
    {"trans", "$a/code_transfered.wav"},
    {"wkw",
     "$a/wk_welcome.wav $a/wk_enter_time.wav $a/wk_enter_cancel.wav $a/bi_press_star.wav "
     "space50"},
    {"wko", "$a/wk_off.wav"},
    {"pin", "$a/ex_enter_access_code.wav space20"},
    {"wrongpin", "$a/mb_wrong_pin.wav space10"},
    // The last wrong PIN a call may key: the call ends after it.
    {"pinfail", "$a/mb_wrong_pin.wav"},
    {"cmd", "$a/aa_redirect_dest.wav"},
    {"cmt", "$a/aa_redirect_dest.wav"},
    {"cmbs", "$a/aa_bridge_success.wav"},
    {"cmbf", "$a/aa_bridge_failure.wav"},
};

// What a finished prompt leads on to.
const word_prompts next_words[] = {
    {"cfr6", "cfr2"},  {"cfae", "cfae1"},    {"cfbe", "cfbe1"},   {"cfne", "cfne1"},
    {"cfaa", "cfaa1"}, {"prerec", "record"}, {"wrongpin", "pin"}, {"cmbs", "cmbc"},
    {"cmbf", "cmd"},   {"rb", "cm"},
};

// Membership has two effects: the key timer is armed when the word is entered, and the prompts
// start again when they end. Noise words get only the timer, because their file loops.
const char* const waiting_words[] = {"cfr1",    "cfr2", "wkw", "pin",    "ie",   "cm", "pe",
                                     "cleanup", "cmd",  "cmt", "cblist", "cmbc", "re", "ob"};
// The comfort-noise words: nothing ends by itself, the key timer ends them.
const char* const noise_words[] = {"cfae1", "cfbe1", "cfne1", "cfaa1"};

// The list carries no end mark, so `n` has to be its exact length.
bool word_in(const str& word, const char* const* list, int n) {
    for (int i = 0; i < n; i++)
        if (str_equals_cstr(word, list[i])) return true;
    return false;
}

// The 4 is the length of `noise_words` and has to grow with it.
bool is_noise_word(const str& word) {
    return word_in(word, noise_words, 4);
}

// An empty side adds no blank, so the list never gains a leading or trailing one here. play_next()
// cuts the list at its first blank.
str join(const str& a, const str& b) {
    if (str_is_empty(a)) return b;
    if (str_is_empty(b)) return a;
    return a + str(" ") + b;
}

// The credit column spoken as a number, with its fraction after the point.
str credit_prompts(const str& credit) {
    // With "12.50" the point is at 2, so the prompts are the number 12, the point spoken as a
    // digit, and the number 50. Without a point the whole text is one number.
    int dot = str_find(credit, str("."));
    if (dot < 0) return say_number(str_to_int(credit));
    return join(join(say_number(str_to_int(str_left(credit, dot))), say_digits(str("."))),
                say_number(str_to_int(str_from(credit, dot + 1))));
}

}  // namespace

// Gives the timer and the end of audio the same answer, so both treat a word as waiting or neither
// does.
bool is_waiting_word(const str& word) {
    return word_in(word, waiting_words, int(sizeof waiting_words / sizeof(const char*)));
}

// Loads the whole state of the call from its row, because the handler lives for one event only.
// Whatever has to last until the next key or timer must be in one of the nine slots.
starcode_handler::starcode_handler(int32_t call) : cobj(call) {
    leg = str_to_int(get(cobjs, cobj, "leg"));
    callid = get(legs, leg, "id");
    account = str_to_int(get(cobjs, cobj, "iu"));
    // A call without an account takes its domain from the call object itself.
    domain = account != 0 ? get_account_domain(account) : str_to_int(get(cobjs, cobj, "domain"));
    // Position by position the same order as `slot_columns`: the sixth column, `i4`, is `stamp`,
    // and the last two are the wrong PINs and the recording.
    str* fields[slot_total] = {&word,  &prompts, &i1,         &i2,       &i3,
                               &stamp, &i5,      &wrong_pins, &recording};
    for (int i = 0; i < slot_total; i++) {
        *fields[i] = get(cobjs, cobj, slot_columns[i]);
        // The copy is what the destructor compares with, so it must be taken before an event
        // changes the field.
        loaded[i] = *fields[i];
    }
}

// Saves the state at the end of the event. Methods therefore just assign to the fields, and the
// row stays as it was until the handler goes out of scope.
starcode_handler::~starcode_handler() {
    // A `cobj` of 0 marks a call that was handed on and whose slots belong to another handler now.
    // A call that ended during the event has no row to write to either.
    if (cobj == 0 || !call_object_exists(cobj)) return;
    const str* fields[slot_total] = {&word,  &prompts, &i1,         &i2,       &i3,
                                     &stamp, &i5,      &wrong_pins, &recording};
    bool changed = false;
    for (int i = 0; i < slot_total; i++) {
        // Skipping equal slots keeps a value that other code wrote to the row during the event,
        // unless this handler changed the same slot.
        if (str_equals(*fields[i], loaded[i])) continue;
        set_cell(cobjs, cobj, slot_columns[i], *fields[i], false, true);
        changed = true;
    }
    if (changed) write_row(cobjs, cobj, false);
}

// Clears what an earlier use of the call object left in the slots, then has the code carried out.
// `wrong_pins` is left alone, so the count of the call goes on.
void starcode_handler::on_new_call(const str& code, bool pin_given) {
    set_call_segment(cobj, str());
    disconnect_other_legs(cobj, leg, 486, str("Busy Here"));
    set_call_state(cobj, str("connected"));
    i1 = str();
    i2 = str();
    i3 = str();
    // Set before the code runs, because act_on_result() does not stamp the word. If the result
    // waits for keys, its waiting time counts from here.
    stamp = time_ms_format(time_ms_now());
    i5 = str();
    recording = str();
    // The caller's claim can only be withdrawn here, not granted: a false flag stays false
    // whatever the mailbox rule says.
    if (pin_given && !may_skip_mailbox_pin(cobj, leg, account)) pin_given = false;
    // The word is assigned directly and not through enter_result(), since the result may be a
    // hand-over that has no prompts. act_on_result() sorts that out.
    word = execute_star_code(*this, code, pin_given);
    act_on_result();
}

// Used after a new call and again from mailbox_pin(), once the right PIN has let the held code
// run.
void starcode_handler::act_on_result() {
    // The catalogue has already handed the call on, so nothing may be played or written for it
    // here.
    if (cobj == 0) return;
    // Only the first part of a result of several words decides on the hand-over. The prompts are
    // looked up with the whole word.
    str first = str_field(word, 0, ' ');
    bool to_mailbox = str_equals_cstr(first, "mailbox") || str_equals_cstr(first, "mailbox_rec") ||
                      str_equals_cstr(first, "readvm");
    if (!to_mailbox) {
        // A two-word result other than a hand-over has no prompts of its own.
        prompts = get_prompts();
        play_next();
        // The timer is armed even while prompts play, so a prompt that replays cannot keep the
        // call open past the waiting time.
        if (is_noise_word(word) || is_waiting_word(word)) arm_key_timer();
        return;
    }
    // The call number is kept in a local because `cobj` is set to 0 before the mailbox handler is
    // built. Otherwise this destructor would run after the mailbox had worked and could write old
    // slots over its own.
    int32_t call = cobj;
    str argument = i1;
    set_call_handler(call, account, str("mailbox"), 0);
    // Only the plain mailbox result is marked as a diversion; recording a greeting and retrieving
    // messages are not.
    if (str_equals_cstr(first, "mailbox")) set_diversion(call, account, str("unconditional"));
    // The mailbox owns the slots from here on.
    cobj = 0;
    mailbox_handler m(call, 0);
    if (str_equals_cstr(first, "mailbox"))
        m.on_new_call(false, 0);
    else if (str_equals_cstr(first, "mailbox_rec"))
        m.start_greeting_recording();
    else
        m.start_message_retrieval(argument);
}

// Takes one file off the list and plays it. The end of the audio calls it again, so a list such as
// "a.wav space50" is played over two events, with the rest kept in the `if` slot between them.
bool starcode_handler::play_next() {
    if (str_is_empty(prompts)) return false;
    str file = str_field(prompts, 0, ' ');
    // The cut leaves the blank that stood behind the file at the front, and the trim removes it so
    // that the next call finds a file name in the first field.
    prompts = str_trim(str_from(prompts, str_length(file)), str(" \t\r\n"));
    // Looped noise does not lead on by ending, so a word that plays it is left by a key or by the
    // key timer.
    bool loop = str_equals_cstr(file, "$m/noise.wav");
    ctrl_post_set_dialog_state(leg, callid, file, loop, !loop, false, str(), 200, str("Ok"), str(),
                               false);
    return true;
}

void starcode_handler::stop_playback() {
    ctrl_post_set_dialog_state(leg, callid, str(), false, false, false, str(), 200, str("Ok"),
                               str(), false);
}

// Does nothing for a call handed on, so an event that ends late cannot hang up a call another
// handler owns.
void starcode_handler::hang_up() {
    if (cobj == 0) return;
    hangup_call(cobj, 486, str("Busy Here"));
}

// The division drops the fraction: 20.9 seconds count as 20, which is still within the waiting
// time.
int64_t starcode_handler::seconds_in_word() {
    return (int64_t(time_ms_now()) - int64_t(time_ms_parse(stamp))) / 1000;
}

// Aims at the first moment when the wait counts as over. A new word gives 20 - 0 + 1 = 21 seconds,
// one entered 5 seconds ago gives 16.
void starcode_handler::arm_key_timer() {
    int64_t left = waiting_seconds - seconds_in_word() + 1;
    // A word older than the waiting time would give zero or less; one second is the shortest timer
    // set.
    if (left < 1) left = 1;
    ctrl_post_set_dialog_timeout(callid, str_from_int(int(left * 1000)), str(key_timer), str(),
                                 false);
}

// The timer does not say which word it was armed for, so the stamp decides. If a newer waiting
// word was entered 5 seconds ago, the call goes on and the timer is set again for 16 seconds.
void starcode_handler::on_timeout(const str& name) {
    if (!str_equals_cstr(name, key_timer)) return;
    // The call may have moved on to a word that does not wait, such as a confirmation still being
    // spoken. The old timer is then ignored.
    if (!is_waiting_word(word) && !is_noise_word(word)) return;
    if (seconds_in_word() > waiting_seconds) {
        call_log(domain, LOG_APP, 5, "starcode cobj %d: no keys for %s, call ended", cobj, word);
        hang_up();
        return;
    }
    arm_key_timer();
}

// The order of the checks matters: files left in the list come first, then the replay of a waiting
// word, then the recording prompts and the following words. What remains ends the call.
void starcode_handler::on_audio_end() {
    if (play_next()) return;
    if (is_waiting_word(word)) {
        // Replaying enters the same word again, which keeps its stamp. The replays therefore use
        // up the waiting time and do not renew it.
        if (seconds_in_word() > waiting_seconds)
            hang_up();
        else
            enter_result(word);
        return;
    }
    if (str_equals_cstr(word, "rec_play1") || str_equals_cstr(word, "rec_play2") ||
        str_equals_cstr(word, "rec_play3")) {
        recording_prompt_ended(*this);
        return;
    }
    // A word found here moves on by itself, for example "cfae" to "cfae1" with its noise, or
    // "wrongpin" back to "pin". The new word gets a fresh stamp because it differs.
    for (const word_prompts& n : next_words)
        if (str_equals_cstr(word, n.word)) {
            enter_result(str(n.prompts));
            return;
        }
    // "record" and "tap" play nothing and wait for keys or the hang-up;
    // every other word was a final confirmation.
    if (str_equals_cstr(word, "record") || str_equals_cstr(word, "tap") || is_noise_word(word))
        return;
    hang_up();
}

// The hang-up of a leg other than the primary one is ignored, except while the word is
// "connected".
void starcode_handler::on_hangup(int32_t hung_up, int32_t primary) {
    if (hung_up != primary && !str_equals_cstr(word, "connected")) return;
    // Must come before the call is hung up. A caller who ends the recording by hanging up keeps
    // the take, whereas leaving "record" through enter_result() drops it.
    if (str_equals_cstr(word, "record")) keep_prompt_recording(*this);
    str ext = get(legs, primary, "ext");
    // Orbit calls are looked for only when the primary leg has both an extension and a trunk.
    // Those whose `ia` is that extension end together with this call.
    if (!str_is_empty(ext) && !str_is_empty(get(legs, primary, "trunk"))) {
        for (int32_t other : select_rows(cobjs, str("ia"), ext)) {
            if (other == cobj || !str_equals_cstr(get(cobjs, other, "type"), "orbit")) continue;
            call_log(domain, LOG_APP, 5, "starcode cobj %d: hangup cobj %d too", cobj, other);
            hangup_call(other, 486, str("Busy Here"));
        }
    }
    hang_up();
}

// The common way from one word to the next. It also starts and drops the recording, so a change of
// word that bypasses it must not begin or end at "record".
void starcode_handler::enter_result(const str& next) {
    set_call_segment(
        cobj,
        str(str_equals_cstr(next, "prerec") || str_equals_cstr(next, "deleted") ? "dw" : "dt"));
    // Entering the same word again restarts its prompts but not its waiting time.
    if (!str_equals(next, word)) stamp = time_ms_format(time_ms_now());
    // Kept because the steps below depend on the word being left as well as on the one entered.
    str old = word;
    word = next;
    if (str_equals_cstr(word, "record")) {
        prompts = str();
        // Entering "record" while already in it leaves the running take alone.
        if (!str_equals_cstr(old, "record")) start_prompt_recording(*this);
        return;
    }
    // Every way out of "record" through this method drops the take, whether the caller withdrew it
    // or asked to record again.
    if (str_equals_cstr(old, "record")) drop_prompt_recording(*this);
    prompts = get_prompts();
    if (!str_is_empty(prompts)) play_next();
    if (is_noise_word(word) || is_waiting_word(word)) arm_key_timer();
}

// Looks in the fixed table first and builds the prompts that contain a value after that. "record"
// and "tap" are in the table with an empty list, so they stay silent and do not reach the fallback
// at the end.
str starcode_handler::get_prompts() {
    for (const word_prompts& p : fixed_prompts)
        if (str_equals_cstr(word, p.word)) return str(p.prompts);
    if (str_equals_cstr(word, "rec_play2") || str_equals_cstr(word, "rec_play3"))
        return recording_prompts(*this);
    // Reads the destination from `i1`, so whoever enters this word must leave it there. The
    // redirection of services ends on this word too.
    if (str_equals_cstr(word, "cfae2")) return join(str("$a/code_cf2.wav"), say_digits(i1));
    if (str_equals_cstr(word, "cfbe2")) return join(str("$a/code_cf3.wav"), say_digits(i1));
    if (str_equals_cstr(word, "cfne2")) return join(str("$a/code_cf4.wav"), say_digits(i1));
    if (str_equals_cstr(word, "black"))
        return join(say_phone_number(i1), str("$a/code_blacklist.wav"));
    if (str_equals_cstr(word, "white"))
        return join(say_phone_number(i1), str("$a/code_whitelist.wav"));
    if (str_equals_cstr(word, "wkc"))
        return join(str("$a/wk_on.wav"), say_time(i1, get(cobjs, cobj, "lang")));
    if (str_equals_cstr(word, "credit"))
        return join(str("$a/ex_your_credit.wav"), credit_prompts(get(users, account, "credit")));
    if (str_equals_cstr(word, "park")) {
        // `i1` must name the orbit by now, which show_orbit() sees to. An orbit whose `msg` is
        // "short" answers with a gong, any other result speaks the number.
        int orbit = find_account(domain, i1);
        int row = str_to_int(get(users, orbit, "id"));
        if (orbit && str_equals_cstr(get(orbits, row, "msg"), "short"))
            return str("$m/bi_gong1.wav");
        return join(str("$a/code_park.wav"), say_digits(i1));
    }
    return str("$a/code_unavailable.wav");
}

// Has to run before "park" is entered, since the prompts of that word read the `i1` set here.
// Without a display name the caller sees just "<uri>", otherwise the quoted name in front of it.
void starcode_handler::show_orbit(int orbit) {
    i1 = get_account_user(orbit);
    str shown = get_account_display_name(orbit);
    str uri = get_account_uri(orbit, 0);
    ctrl_post_set_dialog_cid(callid, str_is_empty(shown)
                                         ? str("<") + uri + str(">")
                                         : str("\"") + shown + str("\" <") + uri + str(">"));
}

// Works on the member `account`, so the hot-desk code swaps that member to change another
// extension. An empty log text skips the log entry, and the status report needs both the flag and
// an installed hook.
void starcode_handler::change_setting(const char* column, const str& value, const str& log_text,
                                      bool report) {
    if (!str_is_empty(log_text))
        log_extension_change(account, make_request_from_leg(leg), log_text);
    set_account_setting(account, str(column), value);
    if (report && hooks.email_extension_status) hooks.email_extension_status(account, true);
}

namespace {

// The handler lives just for this function, as in the event functions below; its destructor stores
// the slots when the function returns.
void on_new_call(int32_t call, const new_call_request& request) {
    starcode_handler h(call);
    h.on_new_call(request.text, request.flag);
}

void on_hangup(int32_t call, int32_t leg, int32_t primary) {
    starcode_handler h(call);
    h.on_hangup(leg, primary);
}

void on_audio_end(int32_t call) {
    starcode_handler h(call);
    h.on_audio_end();
}

void on_dtmf(int32_t call, int32_t, const str& key) {
    starcode_handler h(call);
    h.on_dtmf(key);
}

void on_timeout(int32_t call, int32_t, const str& arg1, const str&) {
    starcode_handler h(call);
    h.on_timeout(arg1);
}

bool on_hold(int32_t) {
    return true;
}

}  // namespace

// Filled by position, so the entries must keep the order of the type's members. A null entry is an
// event the star-code call does not take.
const call_handler_methods starcode_call_methods = {
    nullptr, nullptr, nullptr, on_hangup, on_new_call,
};

const call_event_methods starcode_event_methods = {
    on_audio_end, nullptr, on_dtmf, nullptr, on_timeout, on_hold, nullptr,
};
