// The mailbox record, its prompts, the call flow from state to state, the
// end of a call with the storing of a caller's message, and the files of an
// extension.
#include "services/mailbox_handler.h"

#include "accounts/account_lookup.h"
#include "accounts/account_names.h"
#include "accounts/account_settings.h"
#include "accounts/caller_display.h"
#include "base/files.h"
#include "base/format.h"
#include "base/text_utils.h"
#include "base/time_text.h"
#include "base/time_values.h"
#include "calls/call_log.h"
#include "calls/call_objects.h"
#include "calls/call_presence.h"
#include "calls/call_recording.h"
#include "calls/call_routing.h"
#include "calls/call_segments.h"
#include "calls/number_forms.h"
#include "calls/outbound/outbound_call.h"
#include "calls/registrar_decisions.h"
#include "calls/ringing.h"
#include "link/control/writers_dialog.h"
#include "link/control/writers_media.h"
#include "names/uri.h"
#include "services/attendant_offers.h"
#include "services/attendant_routing.h"
#include "services/extcall_handler.h"
#include "services/mailbox_mwi.h"
#include "services/spoken_prompts.h"
#include "services/voicemail_store.h"
#include "store/audio_catalogue.h"
#include "store/row_files.h"
#include "store/row_query.h"
#include "store/settings_registry.h"
#include "store/table.h"
#include "store/table_catalogue.h"

namespace {

// Runs a mailbox call as a state machine whose state lives in eight cells of the call's row. Each
// event builds a short-lived handler that loads those cells, acts, and writes the changed ones
// back when it is destroyed. The entry methods answer the call, pick a first state and queue its
// prompts; when the audio ends, the handler plays what is left or moves on through enter_state,
// which queues new prompts or starts a recording. A caller's message is stored when the "record"
// state is left and delivered at hang-up. Handing the call to another service sets cobj to 0,
// after which the handler must leave the row alone.
const char* const slot_names[8] = {"is", "if", "i1", "i2", "i3", "i4", "i5", "i6"};
// Recordings of a mailbox call start and stop under this one id; posting it with an empty file
// name stops the current one.
const char* const recording_id = "mailbox";

// Prompt lists are entries separated by one blank. Empty entries are skipped, so optional prompts
// can be added without a test, and one entry may itself hold several names.
void add(str& list, const str& entry) {
    if (str_is_empty(entry)) return;
    if (!str_is_empty(list)) str_append_char(list, ' ');
    str_append(list, entry);
}
void add(str& list, const char* entry) {
    add(list, str(entry));
}

bool is(const str& s, const char* word) {
    return str_equals_cstr(s, word);
}

bool is_any(const str& s, std::initializer_list<const char*> words) {
    for (const char* w : words)
        if (str_equals_cstr(s, w)) return true;
    return false;
}

// The leading number of the first entry of a message list ("12:3 ...").
int32_t first_entry_id(const str& list) {
    // "12:1 14:2" gives 12. Callers take 0 to mean that there is no message.
    return str_to_int(str_field(str_field(str_trim(list, str(" ")), 0, ' '), 0, ':'));
}

// "12:1 14:2" becomes "14:2", and a list with a single entry becomes empty.
str drop_first_entry(const str& list) {
    str trimmed = str_trim(list, str(" "));
    int blank = str_find(trimmed, str(" "));
    return blank < 0 ? str() : str_trim(str_from(trimmed, blank + 1), str(" "));
}

}  // namespace

// --- Shared decisions ---

str get_mailbox_escape(int domain, int account) {
    // An account value of "-" switches the escape off even when the domain has one; an empty value
    // inherits the domain's.
    str own = get_account_setting(account, str("mailbox_escape"));
    if (is(own, "-")) return str();
    if (!str_is_empty(own)) return own;
    return get_domain_setting(domain, str("mailbox_escape"));
}

// Needs a cell phone row for the account and a caller the account includes. After that the
// account's own setting decides, and without one the offer stands unless the domain says "false".
bool offer_cell_phone(int domain, int account, const str& caller_number) {
    if (find_row(cells, str("user"), str_from_int(account)) == 0) return false;
    if (!is_cell_phone_included(account, caller_number)) return false;
    str own = get_account_setting(account, str("mb_offer_cell"));
    if (is(own, "true")) return true;
    if (is(own, "false")) return false;
    return !is(get_domain_setting(domain, str("mb_offer_cell")), "false");
}

// The default is the reverse of the cell phone offer: without an account setting, the envelope is
// played only when the domain says "true".
bool plays_envelope(int domain, int account) {
    str own = get_account_setting(account, str("mb_play_env"));
    if (is(own, "true")) return true;
    if (is(own, "false")) return false;
    return is(get_domain_setting(domain, str("play_envelope")), "true");
}

// For user 40 and reason "user-busy", a style other than "sip" gives
// "<tel:40>;reason=user-busy;screen=no;privacy=off". The "sip" style changes only the part before
// the semicolon.
void set_diversion(int32_t call, int account, const str& reason) {
    str tail = str_format(";reason=%s;screen=no;privacy=off", reason);
    str value = is(read_setting("diversion_style"), "sip")
                    ? get_account_name_addr(account, str()) + tail
                    : str("<tel:") + get_account_user(account) + str(">") + tail;
    set_cell(cobjs, call, "diversion", value, true, true);
}

// --- The record ---

mailbox_handler::mailbox_handler(int32_t call, int32_t leg_id) : cobj(call), leg(leg_id) {
    // The event functions at the end pass 0, which takes the leg from the call's row.
    if (leg == 0) leg = str_to_int(get(cobjs, cobj, "leg"));
    callid = get(legs, leg, "id");
    // The order of slot_names is the contract between this constructor and the destructor: both
    // refer to the slots by index, so a new or moved slot must change in all three places. The
    // values as loaded are kept to detect changes later.
    for (int i = 0; i < 8; i++)
        loaded[i] = get(cobjs, cobj, slot_names[i]);
    account = str_to_int(get(cobjs, cobj, "iu"));
    domain = account ? get_account_domain(account) : 0;
    state = loaded[0];
    files = loaded[1];
    message_list = loaded[2];
    digits = loaded[3];
    counts = loaded[4];
    message_id = str_to_int(loaded[5]);
    speed = loaded[6];
    pin_errors = str_to_int(loaded[7]);
}

mailbox_handler::~mailbox_handler() {
    // A cobj of 0 marks a call handed to another service, whose row must not receive mailbox
    // state. The row may also have gone while the event was handled.
    if (cobj == 0 || !row_exists(cobjs, cobj)) return;
    const str values[8] = {state,        files,
                           message_list, digits,
                           counts,       str_from_int(message_id),
                           speed,        str_from_int(pin_errors)};
    bool changed = false;
    // Untouched slots are skipped, so cells that other code changed during the event are not
    // overwritten with the old value. The row is written once, after the loop.
    for (int i = 0; i < 8; i++) {
        if (str_equals(values[i], loaded[i])) continue;
        set_cell(cobjs, cobj, slot_names[i], values[i], false, false);
        changed = true;
    }
    if (changed) write_row(cobjs, cobj, true);
}

// --- Counting ---

void mailbox_handler::load_message_counts() {
    // Counting also replaces message_list, so progress through the messages starts over. The
    // counts are kept as text, for example "2 5 1 0" for two new, five saved, one urgent new and
    // no urgent saved message. The counted flag is not among the stored slots, so a handler for a
    // later event counts afresh when first asked.
    message_counts c = count_messages(account);
    message_list = c.list;
    counts = str_format("%d %d %d %d", c.fresh, c.saved, c.urgent_fresh, c.urgent_saved);
    counted = true;
}

int mailbox_handler::new_message_count() {
    if (!counted) load_message_counts();
    return str_to_int(str_field(counts, 0, ' '));
}

int mailbox_handler::saved_message_count() {
    if (!counted) load_message_counts();
    return str_to_int(str_field(counts, 1, ' '));
}

// An owner passes the PIN first, then the request to record a name while name_use is still empty,
// and then goes to the messages. Anyone else gets the greeting if there is room for a message,
// otherwise "full".
str mailbox_handler::first_state(bool owner) {
    if (owner) {
        if (!is(get_domain_setting(domain, str("mb_enter_pin")), "false") &&
            !str_is_empty(get_account_setting(account, str("mb_pin")))) {
            // Digits left from an earlier entry would otherwise count as part of the PIN.
            digits = str();
            return str("ask_pin");
        }
        if (str_is_empty(get_account_setting(account, str("name_use")))) return str("name_greet");
        return owner_start_state();
    }
    return str(make_room_for_message(account, cobj) ? "announcement" : "full");
}

str mailbox_handler::owner_start_state() {
    load_message_counts();
    return str(str_is_empty(message_list) ? "menu" : "read_messages");
}

// --- Prompts ---

str mailbox_handler::name_part() {
    // The recorded name is returned without testing that its file exists. Without one, a numeric
    // user is spoken digit by digit; any other user gives an empty entry, which add() drops.
    if (str_equals_nocase_cstr(get_account_setting(account, str("name_use")), "true"))
        return recorded_name_file(account);
    str user = get_account_user(account);
    return is_all_digits(user) ? say_digits(user) : str();
}

// Builds greeting, offers and beep in that order. The greeting number comes from the call's
// routing and wins over the account's own choice if that greeting is recorded.
str mailbox_handler::caller_greeting(int greeting) {
    // A fax-only mailbox offers no recording and has no beep; when this ends, on_audio_end hangs
    // up instead of recording.
    if (is(get_account_setting(account, str("mb_enable")), "fax"))
        return str("space50 space50 $a/busy.wav");
    str list;
    str escape;
    if (!str_is_empty(get_mailbox_escape(domain, account)))
        escape = str("$a/mb_connect_operator.wav ") + say_press_key(0);
    str caller = to_global_number(domain, get_local_user(get(cobjs, cobj, "from"), domain));
    str cell;
    if (offer_cell_phone(domain, account, caller)) cell = str("$a/aa_offer_cellphone.wav");
    // The lambda appends to the list at the moment it is called, so the offers land behind
    // whichever greeting was chosen. The trailing pause is added only when a key was offered.
    auto offers = [&] {
        add(list, "$a/mb_leave_msg_after_tone.wav");
        add(list, escape);
        add(list, cell);
        if (!str_is_empty(escape) || !str_is_empty(cell)) add(list, "space20");
    };
    str file;
    str key = str_from_int(greeting);
    // Greeting 3 with the recorded keys "1 2" is not found, so the "personal" setting is used as
    // if no number had been given.
    if (greeting != 0 &&
        split_to_set(get_account_setting(account, str("personal_greetings")), ' ').count(key))
        file = personal_greeting_file(account, key);
    else
        file = get_account_setting(account, str("personal"));
    if (!str_is_empty(file)) {
        add(list, file);
        // Behind a personal greeting the domain can suppress the offers, leaving just the greeting
        // and the beep. The greetings built from prompts below keep them in any case.
        if (!is(get_domain_setting(domain, str("record_annoucement")), "false")) offers();
    } else {
        str name = recorded_name_file(account);
        str user = get_account_user(account);
        bool has_name = file_exists(name);
        // User 401 without a recorded name is announced by digits, while user "sales" without one
        // gets the neutral text, since there is nothing to speak.
        if (is(get_account_setting(account, str("name_use")), "false") ||
            (!has_name && !is_all_digits(user))) {
            add(list, "$a/mb_you_have_reached.wav");
        } else {
            add(list, "$a/mb_this_is_the_mailbox_of.wav");
            add(list, has_name ? name : say_digits(user));
        }
        offers();
    }
    add(list, "$m/mb_beep.wav");
    return list;
}

// Besides building the choices, this tidies the setting: a key outside 1 to 5, or one whose file
// has gone, is removed from the list, and its file is deleted if it has a valid path.
str mailbox_handler::greeting_list() {
    str list;
    str_set keys = split_to_set(get_account_setting(account, str("personal_greetings")), ' ');
    str_set kept;
    bool dropped = false;
    for (const str& key : keys) {
        int n = str_to_int(key);
        str file = personal_greeting_file(account, key);
        if (n >= 1 && n <= 5 && file_exists(file)) {
            add(list, "$a/aa_for.wav");
            add(list, file);
            add(list, say_press_key(n));
            add(list, "space10");
            kept.insert(key);
        } else {
            if (!str_is_empty(file)) remove_file(file, true);
            dropped = true;
        }
    }
    // The setting is written only when a key was dropped, so listing a clean set changes nothing.
    if (dropped) set_account_setting(account, str("personal_greetings"), join_set(kept));
    // Choice 0 is offered only if there is a name or a number to speak; choice 9, the neutral
    // text, is always offered.
    if (str_equals_nocase_cstr(get_account_setting(account, str("name_use")), "true") ||
        is_all_digits(get_account_user(account))) {
        add(list, "$a/aa_for.wav");
        add(list, "$a/mb_this_is_the_mailbox_of.wav");
        add(list, name_part());
        add(list, say_press_key(0));
        add(list, "space10");
    }
    add(list, "$a/aa_for.wav $a/mb_you_have_reached.wav");
    add(list, say_press_key(9));
    add(list, "space50");
    return list;
}

// One new and two saved messages give: you have, one, new, and, two, saved, messages. A count of
// one uses its own prompt instead of say_number, and the closing word is singular only when the
// total is one.
str mailbox_handler::count_prompts() {
    int fresh = new_message_count(), saved = saved_message_count();
    str list("$a/mb_you_have.wav");
    if (fresh > 0) {
        add(list, fresh == 1 ? str("$a/bi_1f.wav") : say_number(fresh));
        add(list, "$a/mb_new.wav");
    }
    if (fresh > 0 && saved > 0) add(list, "$a/mb_and.wav");
    if (saved > 0) {
        add(list, saved == 1 ? str("$a/bi_1f.wav") : say_number(saved));
        add(list, "$a/mb_saved.wav");
    }
    if (fresh + saved == 0) {
        add(list, say_number(0));
        add(list, "$a/mb_messages.wav space20");
    } else {
        add(list, fresh + saved == 1 ? "$a/mb_message.wav" : "$a/mb_messages.wav");
    }
    return list;
}

// An entry of message_list is "id:position", so "12:3" announces message 12 as number 3. A
// position of 0 or below is not spoken.
str mailbox_handler::message_prompts() {
    int32_t id = first_entry_id(message_list);
    if (id == 0) return str();
    int position = str_to_int(str_field(str_field(message_list, 0, ' '), 1, ':'));
    str urgent = get(messages, id, "urgent");
    str envelope("$a/bi_received.wav");
    add(envelope, say_date_time(time_ms_parse(get(messages, id, "start")), time_ms_now(),
                                read_setting("language_audio"), get_account_timezone(account)));
    str sender = get_local_user(get(messages, id, "from"), domain);
    // A sender that is not all digits cannot be spoken, so only the time of receipt is given.
    if (is_all_digits(sender)) {
        add(envelope, "$a/bi_from.wav");
        add(envelope, say_phone_number(sender));
    }
    str list;
    // In "read_env" the envelope was asked for, so it is played whatever the settings say, and the
    // message number is left out.
    if (is(state, "read_env")) {
        list = envelope;
    } else {
        if (position > 0) {
            add(list, "$a/mb_number.wav");
            add(list, say_number(position));
        }
        if (plays_envelope(domain, account)) add(list, envelope);
    }
    if (is(urgent, "urgent")) add(list, "$a/mb_marked_urgent.wav");
    if (is(urgent, "private")) add(list, "$a/mb_marked_private.wav");
    // The recording comes last, behind the announcements that describe it.
    add(list, get(messages, id, "filename"));
    return list;
}

str mailbox_handler::next_message_prompts() {
    str list("$a/mb_end_of_message.wav $a/mb_to_repeat.wav");
    add(list, say_press_key(4));
    add(list, "space5 $a/mb_to_delete.wav");
    add(list, say_press_key(7));
    add(list, "space5");
    int32_t id = first_entry_id(message_list);
    // Calling back is offered only when the message still exists, its sender is a number and this
    // leg may dial it.
    if (id && row_exists(messages, id)) {
        str sender = get_local_user(get(messages, id, "from"), domain);
        if (is_all_digits(sender) && may_call_back(sender)) {
            add(list, "$a/mb_to_callback.wav");
            add(list, say_press_key(8));
            add(list, "space5");
        }
    }
    if (plays_envelope(domain, account)) {
        add(list, "$a/mb_to_envelope.wav");
        add(list, say_press_key(5));
        add(list, "space5");
    }
    add(list, "$a/mb_to_help.wav");
    add(list, say_press_key(0));
    add(list, "space20");
    return list;
}

str mailbox_handler::send_menu_prompts() {
    str language = get_call_language(cobj);
    str list("$a/mb_move.wav");
    add(list, say_press_key(1));
    add(list, "$a/mb_copy.wav");
    add(list, say_press_key(2));
    // A message of type "msg" is one the user recorded directly in state "rec2", so no comment to
    // it is offered.
    if (!is(get(messages, message_id, "type"), "msg")) {
        add(list, "$a/mb_to_comment.wav");
        add(list, say_press_key(3));
    }
    // Marking is offered only when the call's language has the prompt for it, so the menu can
    // differ between languages.
    if (has_audio_prompt(str("$a/mb_to_mark_urgent.wav"), language)) {
        add(list, "$a/mb_to_mark_urgent.wav");
        add(list, say_press_key(4));
    }
    if (has_audio_prompt(str("$a/mb_to_mark_private.wav"), language)) {
        add(list, "$a/mb_to_mark_private.wav");
        add(list, say_press_key(5));
    }
    add(list, "space20");
    return list;
}

// An empty result tells enter_state that the state plays nothing and that it should start the
// state's recording or simply wait. The greeting number matters only in "announcement".
str mailbox_handler::get_prompts(int greeting) {
    const str& s = state;
    if (is(s, "announcement")) return caller_greeting(greeting);
    if (is(s, "announcement3")) return str("$a/mb_leave_msg_after_tone.wav $m/mb_beep.wav");
    if (is(s, "annfax"))
        return str("space10 $m/bi_ced.wav space50 $m/bi_ced.wav space50 $a/busy.wav");
    if (is(s, "full")) return str("$a/mb_full.wav");
    if (is(s, "ask_pin")) return str("$a/ex_enter_access_code.wav");
    // These states are silent on purpose. Leaving one out here would end in the illegal state log
    // below, although the result is the same empty list.
    if (is_any(s,
               {"record", "wait_pin", "name_rec", "greet_rec", "rec2", "move_rec2", "pin_enter"}))
        return str();
    if (is(s, "thanks")) return str("$a/mb_thank_you_for_message.wav");
    if (is(s, "thanks2") || is(s, "message_deleted")) return str("$a/mb_message_deleted.wav");
    if (is(s, "menu")) {
        str list(
            "$a/mb_main_menu.wav $a/mb_main_menu1.wav $a/mb_main_menu2.wav $a/mb_main_menu3.wav "
            "$a/mb_main_menu4.wav");
        if (has_audio_prompt(str("$a/mb_enter_choice2.wav"), get_call_language(cobj))) {
            add(list, "$a/mb_enter_choice2.wav");
            add(list, say_press_key(5));
        }
        add(list, "$a/mb_main_menu9.wav space50");
        return list;
    }
    if (is(s, "greet_list")) return greeting_list();
    if (is(s, "read_messages")) return count_prompts();
    if (is(s, "read_short") || is(s, "read_env")) return message_prompts();
    if (is(s, "next_message")) return next_message_prompts();
    if (is(s, "name_greet"))
        return str("$a/mb_no_name_ask1.wav $a/mb_no_name_ask2.wav $a/mb_no_name_ask3.wav space20");
    if (is(s, "name_prerec")) return str("$a/mb_record_name_start.wav $m/mb_beep.wav");
    if (is(s, "greet_prerec")) return str("$a/mb_record_greet_start.wav $m/mb_beep.wav");
    if (is(s, "rec1")) return str("$a/mb_recordmessage.wav $m/mb_beep.wav");
    if (is(s, "name_postrec") || is(s, "greet_postrec"))
        return str("$a/mb_record_name_verify.wav space20");
    if (is(s, "name_play")) return recorded_name_file(account);
    // The telephone menu records its greeting under key 1, see "greet_rec", so that is the one
    // played back.
    if (is(s, "greet_play")) return personal_greeting_file(account, str("1"));
    if (is(s, "pin_greet")) return str("$a/mb_pin_greet.wav space20");
    if (is(s, "pin_verify")) {
        str list("$a/mb_pin_verify1.wav");
        // Reads back the digits just entered, so they must stay in the slot until the user has
        // confirmed them.
        add(list, say_digits(digits));
        add(list, "$a/mb_pin_verify2.wav space20");
        return list;
    }
    if (is(s, "after_recording")) {
        str list("$a/mb_after_recording.wav");
        if (!str_is_empty(get_mailbox_escape(domain, account))) {
            add(list, "$a/mb_connect_operator.wav");
            add(list, say_press_key(0));
        }
        add(list, "space10 $a/mb_to_send.wav");
        add(list, name_part());
        add(list, say_press_key(9));
        add(list, "space20");
        return list;
    }
    if (is(s, "move_mailbox")) return str("$a/mb_move_mailbox.wav space20");
    if (is(s, "move_mb2")) return send_menu_prompts();
    if (is(s, "mm1")) return str("$a/code_speeda.wav space20");
    if (is(s, "mm2")) return str("$a/aa_not_existing.wav space20");
    if (is(s, "mm3")) return str("space10");
    if (is(s, "cc1")) return str("$a/mb_sendmessagerecipalm.wav space20");
    if (is(s, "move_confirm")) {
        str list("$a/mb_to_send.wav");
        add(list, say_digits(digits));
        add(list, say_press_key(1));
        add(list, "space10 $a/mb_to_comment.wav space10 $a/mb_to_copy.wav space20");
        return list;
    }
    if (is(s, "move_rec1")) return str("$a/code_record_start.wav $m/mb_beep.wav");
    if (is(s, "wrong_pin")) return str("$a/mb_wrong_pin.wav space20");
    if (is(s, "starcode")) return str("space20");
    if (is(s, "fax")) return str("$m/bi_ced.wav space10");
    if (is(s, "call_back")) {
        str list("$a/mb_callback_number.wav");
        add(list, say_digits(digits));
        add(list,
            "$a/mb_confirm.wav $a/bi_press_1.wav $a/mb_cancel.wav $a/bi_press_star.wav "
            "space20");
        return list;
    }
    call_log(domain, LOG_APP, 0, "Mailbox: Illegal state %s", s);
    return str();
}

// Numbers of up to five digits may be called from anywhere; longer ones only when this leg did not
// come in over a trunk. Somebody who reaches the mailbox from outside therefore cannot use it to
// dial long numbers.
bool mailbox_handler::may_call_back(const str& number) {
    return str_length(number) <= 5 || str_is_empty(get(legs, leg, "trunk"));
}

// --- Playing and timers ---

bool mailbox_handler::play_next() {
    // False means that nothing was left to play, which on_audio_end takes as the end of the state.
    if (str_is_empty(str_trim(files, str(" \t\r\n")))) {
        files = str();
        return false;
    }
    // While a message is read with a speed set, entries are posted one at a time: "a.wav b.wav"
    // posts a.wav and keeps "b.wav" for the next audio end. That lets the speed be applied to each
    // of them.
    if ((is(state, "read_short") || is(state, "read_env")) && !str_is_empty(speed)) {
        str rest = str_trim(files, str(" \t\r\n"));
        int blank = str_find(rest, str(" "));
        str first = blank < 0 ? rest : str_left(rest, blank);
        files = blank < 0 ? str() : str_trim(str_from(rest, blank + 1), str(" \t\r\n"));
        ctrl_post_set_playfile(callid, first, false, false, speed);
        return true;
    }
    // In the other states the whole list is posted at once and files is emptied, so the next audio
    // end means the state is over.
    ctrl_post_set_dialog_state(leg, callid, files, false, true, false, str(), 200, str("Ok"), str(),
                               false);
    files = str();
    return true;
}

// Five minutes are added to the given seconds: 0 gives 300000 ms, and 3300 gives 3600000 ms, one
// hour.
void mailbox_handler::arm_inactive_timer(int seconds) {
    ctrl_post_set_dialog_timeout(callid, str_from_int(seconds * 1000 + 300000), str("inactive"),
                                 str(), false);
}

// Sends the 200 without any prompt; used before a recording starts, so that nothing is played into
// it.
void mailbox_handler::answer_silently() {
    ctrl_post_set_dialog_state(leg, callid, str(), false, false, false, str(), 200, str("Ok"),
                               str(), false);
}

// On an ordinary call the mailbox takes over from phones that may still ring, so the other legs
// end with 486. A call that only makes a recording leaves them alone.
void mailbox_handler::answer(bool recording_start) {
    if (!recording_start) {
        set_call_segment(cobj, str());
        disconnect_other_legs(cobj, leg, 486, str("Busy Here"));
        set_call_state(cobj, str("connected"));
        set_leg_state(leg, str("connected"));
    } else {
        set_call_state(cobj, str("connected"));
        set_call_segment(cobj, str("dt"));
    }
    // The clearing must come first, or it would remove the inactivity timer armed right after it.
    ctrl_post_clear_dialog_timeout(callid);
    arm_inactive_timer(0);
}

// The folder must exist before the recording is posted, since the file is created elsewhere later.
void mailbox_handler::record_into(const str& file, bool compress) {
    make_directories(file);
    ctrl_post_set_recording(callid, str(recording_id), file, compress, false, str());
}

namespace {

// A value below 1 means no limit: no timer is set that would stop the recording.
int max_recording_seconds(int domain) {
    return str_to_int(get_domain_setting(domain, str("max_mb_duration")));
}

}  // namespace

// Without the prompt for the full menu in the call's language, the user gets the simpler
// confirmation state.
str mailbox_handler::move_menu() {
    return str(has_audio_prompt(str("$a/mb_to_move2.wav"), get_call_language(cobj))
                   ? "move_mb2"
                   : "move_confirm");
}

// The single way from one state to the next. It does the work owed on leaving the old state, then
// builds the new state's prompts, and starts a recording only if there are none. A state that
// records must therefore return no prompts.
void mailbox_handler::enter_state(const str& next) {
    int limit = max_recording_seconds(domain);
    // Entering a recording and leaving a message both renew the inactivity timer with room for the
    // longest recording. A limit of 120 seconds gives 420000 ms; without a limit it is one hour.
    if (is(state, "read_short") || is(state, "read_env") || is(next, "record"))
        arm_inactive_timer(limit < 1 ? 3300 : limit);
    // Back at the menu, a message that was recorded but not sent is given up.
    if (is(next, "menu")) erase_unsent_messages(account);
    bool waiting = is_any(next, {"announcement", "announcement3", "annfax", "full", "thanks",
                                 "thanks2", "after_recording"});
    set_call_segment(cobj, str(waiting ? "dw" : "dt"));
    // Must run before state is overwritten, as this is where leaving "record" is noticed. The
    // minimum of 0 keeps even a very short message, because the caller is still on the line.
    if (!str_equals(next, state) && is(state, "record")) store_message(0);
    str old = state;
    state = next;
    // Each message starts at normal speed, and a filled speed also makes play_next post entries
    // one by one. "wait_pin" gets five seconds before the "nopin" timeout counts as a wrong PIN.
    if (is(next, "read_short") || is(next, "read_env"))
        speed = str("1");
    else if (is(next, "wait_pin"))
        ctrl_post_set_dialog_timeout(callid, str("5000"), str("nopin"), str(), false);
    // The speed belongs to the call's playback, so it is put back before menu prompts would play
    // at the changed rate.
    if (is(old, "read_short") || is(old, "read_env")) ctrl_post_set_playback_speed(callid, 1);
    // get_prompts reads the state, so it can be called only after the new one is set.
    files = get_prompts(0);
    if (!str_is_empty(files)) {
        // The recording is stopped before the prompts start; otherwise they would end up in the
        // file.
        if (is_any(old, {"record", "name_rec", "greet_rec", "rec2", "move_rec2"}))
            ctrl_post_set_recording(callid, str(recording_id), str(), false, false, str());
        play_next();
        return;
    }
    if (is(next, "record")) {
        // The row is created with type "com", which store_message later changes to "vmail". Its id
        // is kept in a slot, so the event that ends the recording, handled by another object, can
        // find it.
        message_id = create_message(cobj, account, str("com"), str("wav"));
        answer_silently();
        record_into(get(messages, message_id, "filename"), true);
        // A limit of 120 sets a "stop" timeout of 120000 ms, which leads to "after_recording". It
        // has a name of its own, so it runs beside the inactivity timer.
        if (limit > 0)
            ctrl_post_set_dialog_timeout(callid, str_from_int(limit * 1000), str("stop"), str(),
                                         false);
    } else if (is(next, "rec2")) {
        answer_silently();
        // This message is the user's own recording to send on. Its type "msg" later hides the
        // comment option and leads back to the menu after sending.
        message_id = create_message(cobj, account, str("msg"), str("wav"));
        record_into(get(messages, message_id, "filename"), false);
    } else if (is(next, "name_rec")) {
        answer_silently();
        record_into(recorded_name_file(account), false);
    } else if (is(next, "greet_rec")) {
        answer_silently();
        // The keys form a set, so recording greeting 1 again does not list it twice.
        str_set keys = split_to_set(get_account_setting(account, str("personal_greetings")), ' ');
        keys.insert(str("1"));
        set_account_setting(account, str("personal_greetings"), join_set(keys));
        record_into(personal_greeting_file(account, str("1")), false);
    } else if (is(next, "move_rec2")) {
        // The comment goes to the message at the head of the list; with an empty list there is
        // nothing to comment on and no recording starts.
        int32_t id = first_entry_id(message_list);
        if (id == 0) return;
        // The comment is a file of this row alone: other owners' copies keep
        // theirs.
        str file = comment_file(id);
        set_cell(messages, id, "comment", file, true, true);
        answer_silently();
        record_into(file, true);
        if (limit > 0)
            ctrl_post_set_dialog_timeout(callid, str_from_int(limit * 1000), str("comment"), str(),
                                         false);
    }
}

// True drops the message at the head first; false plays the head as it stands, which is how
// reading begins. message_id follows the head, so later choices act on the message being heard.
void mailbox_handler::advance_message(bool drop_current) {
    if (drop_current) message_list = drop_first_entry(message_list);
    if (!str_is_empty(message_list)) {
        message_id = first_entry_id(message_list);
        enter_state(str("read_short"));
    } else {
        enter_state(str("menu"));
    }
}

// The caller hears the end: no prompt, 480 "Temporarily Unavailable".
void mailbox_handler::hang_up_caller() {
    set_call_segment(cobj, str());
    ctrl_post_set_dialog_state(leg, callid, str(), false, false, false, str(), 480,
                               str("Temporarily Unavailable"), str(), false);
}

void mailbox_handler::route_away(const str& destination, int calling_account) {
    // cobj is cleared before routing, so the destructor does not write mailbox slots into a row
    // that the new destination now uses. Callers must not touch the call afterwards.
    int32_t call = cobj;
    cobj = 0;
    route_call_to_destination(calling_account, get_account_dial_plan(account), call,
                              normalize_phone_number(domain, destination));
}

// True means that the call has been handed over and the handler has to stop; false means that the
// key has no such function here.
bool mailbox_handler::escape_call(char key) {
    str code = get_domain_setting(domain, str("code_callcell"));
    if (key == '0') {
        str destination = get_mailbox_escape(domain, account);
        if (str_is_empty(destination)) return false;
        ctrl_post_fax_detection(callid, false);
        route_away(destination, account);
        return true;
    }
    if (key == '3') {
        str caller = to_global_number(domain, get_local_user(get(cobjs, cobj, "from"), domain));
        // The same test as for the prompt, so key 3 works only where it would be offered. The cell
        // phone is reached by dialling the domain's code followed by the user: code "*00" and user
        // 41 give "*0041".
        if (!offer_cell_phone(domain, account, caller) || str_is_empty(code)) return false;
        ctrl_post_fax_detection(callid, false);
        route_away(code + get_account_user(account), account);
        return true;
    }
    // Key 9 needs the account's explicit "true". Unlike the two keys above, it routes with 0 as
    // the calling account.
    if (key == '9' && is(get_account_setting(account, str("mailbox_escape9")), "true")) {
        ctrl_post_fax_detection(callid, false);
        if (str_is_empty(code)) return false;
        route_away(code + get_account_user(account), 0);
        return true;
    }
    return false;
}

void mailbox_handler::redirect_to_external_voicemail(const str& destination) {
    uri target;
    uri_from_destination(target, destination, domain);
    str printed = uri_print(target);
    ctrl_post_fax_detection(callid, false);
    call_log(domain, LOG_APP, 6, "Redirecting to external voicemail account %s destination %s",
             get_account_user(account), printed);
    // The call gets its new handler before the dialling starts, so events of the new leg reach the
    // external call service and not the mailbox.
    set_call_handler(cobj, account, str("extcall"), 0);
    {
        // The block ends the other handler before cobj is cleared. With cobj at 0 the mailbox's
        // own destructor then writes nothing to the row.
        extcall_handler trunk(cobj, leg);
        trunk.dial(printed);
    }
    cobj = 0;
}

// --- Entry ---

void mailbox_handler::on_new_call(bool owner, int greeting, bool pin_first) {
    if (registrar_hooks.update_lastcall) registrar_hooks.update_lastcall(account);
    str external = get_domain_setting(domain, str("voicemail"));
    // Tested before the call is answered, so a call meant for an external voicemail is passed on
    // without the mailbox picking up.
    if (!str_is_empty(external)) {
        redirect_to_external_voicemail(external);
        return;
    }
    answer(false);
    // The phone counts as the owner's when the extension of its leg is the mailbox's account. A
    // leg without an extension never does.
    bool own_phone = str_equals(get(legs, leg, "ext"), get(cobjs, cobj, "iu")) &&
                     !str_is_empty(get(legs, leg, "ext"));
    ctrl_post_fax_detection(callid, true);
    set_call_segment(cobj, str("dt"));
    // An owner known only from a cell-phone leg or a hand-over is asked the
    // PIN whatever the domain says.
    if (owner && (pin_first || !own_phone) &&
        !str_is_empty(get_account_setting(account, str("mb_pin")))) {
        digits = str();
        state = str("ask_pin");
    } else {
        state = first_state(owner || own_phone);
    }
    // Call recording starts only for a caller who hears the greeting, not for an owner listening
    // to messages.
    if (is(state, "announcement") &&
        is_recording_enabled(account, "rec_extension", domain, "rec_extension"))
        start_call_recording(cobj, leg, account, str("i"), str());
    // The prompts are fetched here and not through enter_state, because that always passes
    // greeting 0 and would lose the requested number.
    files = get_prompts(greeting);
    play_next();
}

// Takes the same steps as a new call, but asks nobody for a PIN and does not look for the owner:
// the state is always "annfax", which hangs up once its prompts are over.
void mailbox_handler::on_diverted_call() {
    if (registrar_hooks.update_lastcall) registrar_hooks.update_lastcall(account);
    str external = get_domain_setting(domain, str("voicemail"));
    if (!str_is_empty(external)) {
        redirect_to_external_voicemail(external);
        return;
    }
    answer(false);
    ctrl_post_fax_detection(callid, true);
    set_call_segment(cobj, str("dt"));
    state = str("annfax");
    if (is_recording_enabled(account, "rec_extension", domain, "rec_extension"))
        start_call_recording(cobj, leg, account, str("i"), str());
    files = get_prompts(0);
    play_next();
}

void mailbox_handler::start_message_retrieval(const str& message) {
    answer(false);
    set_call_segment(cobj, str("dt"));
    str ext = get(legs, leg, "ext");
    int32_t id = first_entry_id(message);
    bool pin = !is(get_domain_setting(domain, str("mb_enter_pin")), "false") &&
               !str_is_empty(get_account_setting(account, str("mb_pin")));
    // Playing the message at once requires that the phone is the mailbox's own, that the message
    // belongs to it and that no PIN is due. Otherwise the call enters like any other, and
    // on_new_call decides on the PIN.
    if (str_is_empty(ext) || !str_equals(ext, get(cobjs, cobj, "iu")) ||
        !str_equals(get(messages, id, "user"), ext) || pin) {
        on_new_call(false, 0);
        return;
    }
    state = str("read_short");
    message_list = message;
    files = get_prompts(0);
    play_next();
}

// From here the audio ends carry the call on: "greet_prerec" plays the beep, "greet_rec" records
// and "greet_postrec" asks what to do with the result.
void mailbox_handler::start_greeting_recording() {
    answer(true);
    state = str("greet_prerec");
    files = get_prompts(0);
    play_next();
}

void mailbox_handler::start_name_recording() {
    answer(true);
    state = str("name_prerec");
    files = get_prompts(0);
    play_next();
}

// The prompt of "rec1" leads to "rec2", which creates the message.
void mailbox_handler::start_direct_recording() {
    answer(true);
    state = str("rec1");
    files = get_prompts(0);
    play_next();
}

// --- Events ---

void mailbox_handler::start_fax_reception() {
    // The voice timers are cleared first, as one of them could otherwise end the call during the
    // fax. The message row must exist before the reception starts because it supplies the file
    // name.
    ctrl_post_clear_dialog_timeout(callid);
    int32_t fax = create_message(cobj, account, str("fax"), str("pdf"));
    ctrl_post_start_t38(callid, get(messages, fax, "filename"));
}

void mailbox_handler::on_audio_end() {
    // An audio end may concern one entry of several, so the state changes only when nothing is
    // left to play.
    if (play_next()) return;
    const str& s = state;
    if (is_any(s, {"menu", "name_greet", "name_postrec", "greet_postrec", "after_recording",
                   "move_mb2"})) {
        // Entering the same state again repeats its prompts until a key or the inactivity timeout
        // ends the loop. The copy is made because s refers to state, which enter_state assigns
        // while still using its argument.
        enter_state(str(s));
    } else if (is_any(s, {"full", "thanks", "thanks2", "annfax"})) {
        hang_up_caller();
    } else if (is(s, "announcement") || is(s, "announcement3")) {
        if (is(get_account_setting(account, str("mb_enable")), "fax"))
            hang_up_caller();
        else
            enter_state(str("record"));
    } else if (is(s, "record")) {
        enter_state(str("thanks"));
    } else if (is(s, "read_messages") || is(s, "message_deleted") || is(s, "move_confirm")) {
        // After the message count this starts with the first message, or goes to the menu when the
        // list is empty.
        advance_message(false);
    } else if (is(s, "read_short") || is(s, "read_env")) {
        enter_state(str("next_message"));
    } else if (is(s, "next_message")) {
        // No key was pressed after the message, so it counts as heard. Its id is taken first
        // because advance_message drops it from the list.
        int32_t heard = first_entry_id(message_list);
        advance_message(true);
        if (heard && row_exists(messages, heard)) {
            // The flag is changed before the waiting indication is updated, so the phone is shown
            // the new count.
            set_cell(messages, heard, "new", str_false, true, true);
            update_mwi_state(account);
        }
    } else if (is(s, "rec1")) {
        enter_state(str("rec2"));
    } else if (is(s, "name_prerec")) {
        enter_state(str("name_rec"));
    } else if (is(s, "greet_prerec")) {
        enter_state(str("greet_rec"));
    } else if (is(s, "name_rec") || is(s, "name_play")) {
        enter_state(str("name_postrec"));
    } else if (is(s, "greet_rec") || is(s, "greet_play")) {
        enter_state(str("greet_postrec"));
    } else if (is(s, "wrong_pin")) {
        enter_state(str("ask_pin"));
    } else if (is(s, "move_rec1")) {
        enter_state(str("move_rec2"));
    } else if (is(s, "move_rec2")) {
        enter_state(move_menu());
    } else if (is(s, "mm1")) {
        enter_state(str("mm3"));
    } else if (is(s, "mm2")) {
        enter_state(str(str_is_empty(message_list) ? "menu" : "move_mb2"));
    } else if (is(s, "mm3")) {
        // A direct recording does not come from the message list, so sending it ends at the menu;
        // a forwarded message leads back to the list.
        if (is(get(messages, message_id, "type"), "msg"))
            enter_state(str("menu"));
        else
            advance_message(false);
    } else if (is(s, "fax")) {
        start_fax_reception();
    }
}

void mailbox_handler::on_timeout(const str& name) {
    if (is(name, "stop")) {
        // A "stop" that arrives after the recording has already ended is ignored.
        if (!is(state, "record")) return;
        // Once the limit is reached, the caller has 30 seconds to choose. Entering
        // "after_recording" does not renew the timer.
        ctrl_post_set_dialog_timeout(callid, str("30000"), str("inactive"), str(), false);
        enter_state(str("after_recording"));
    } else if (is(name, "comment")) {
        if (is(state, "move_rec2")) enter_state(move_menu());
    } else if (is(name, "nopin")) {
        if (is(state, "wait_pin") || is(state, "ask_pin")) wrong_pin();
    } else if (is(name, "inactive")) {
        // Listening to messages is not inactivity: the timer starts again with five minutes and
        // the call goes on.
        if (is_any(state, {"read_short", "read_env", "next_message"})) {
            arm_inactive_timer(0);
            return;
        }
        // on_hangup runs first, so a message being recorded is stored and delivered before the
        // call ends. The id is kept aside and checked, as the call may be gone by then.
        int32_t call = cobj;
        on_hangup();
        if (call_object_exists(call)) hangup_call(call, 486, str("Busy Here"));
    }
}

// --- The end of a call and the caller's message ---

void mailbox_handler::on_hangup() {
    if (is(state, "record")) {
        // Without a numeric mb_min_dur the minimum is one second. A setting of 3 discards a
        // recording of 2400 ms, since that is below 3000.
        str minimum = str_trim(get_domain_setting(domain, str("mb_min_dur")), str(" \t"));
        store_message(str_is_number(minimum) ? str_to_int(minimum) : 1);
        deliver_message(message_id);
    } else if (is_any(state, {"announcement", "announcement3", "full"})) {
        // The caller left before a recording began, so the owner can be told of a missed call
        // instead.
        if (attendant_offer_hooks.email_missed_call)
            attendant_offer_hooks.email_missed_call(account, cobj);
    } else if (is(state, "after_recording")) {
        // The message was already stored when "record" was left, so only the delivery remains:
        // hanging up at this menu sends it.
        deliver_message(message_id);
    }
    if (!is(get_account_setting(account, str("mwi")), "false")) {
        notify_mwi(account, 0);
        notify_xml_mwi(account, 0);
    }
    erase_unsent_messages(account);
    set_call_segment(cobj, str());
}

void mailbox_handler::store_message(int minimum_seconds) {
    // The recording is stopped before anything else, even if the message row has gone in the
    // meantime.
    ctrl_post_set_recording(callid, str(recording_id), str(), false, false, str());
    if (!row_exists(messages, message_id)) return;
    time_ms start = time_ms_parse(get(messages, message_id, "start"));
    time_ms now = time_ms_now();
    // A start later than the present, as after a clock change, counts as zero length instead of a
    // negative one.
    int64_t elapsed = now > start ? int64_t(now - start) : 0;
    // A minimum of 0 skips this test. A message that is too short loses its row, which
    // deliver_message later notices.
    if (minimum_seconds > 0 && elapsed < int64_t(minimum_seconds) * 1000) {
        int owner = str_to_int(get(messages, message_id, "user"));
        call_log(get_account_domain(owner), LOG_APP, 5,
                 "Voicemail from %s to %s too short, discarding it",
                 get(messages, message_id, "from"), get_account_user(owner));
        erase_message(message_id);
        return;
    }
    set_cell(messages, message_id, "type", str("vmail"), false, false);
    set_cell(messages, message_id, "callid", get(legs, leg, "cid"), false, false);
    set_cell(messages, message_id, "duration", str_from_int(int(elapsed / 1000)), true, true);
    // The accounts sharing this mailbox get mail for their copies only when this account has no
    // address of its own.
    bool has_email = !str_is_empty(get_account_setting(account, str("email_address")));
    for (const char* column : {"mailbox_access", "mailbox_group"}) {
        bool keep = str_equals_cstr(str(column), "mailbox_access");
        for (const str& name : split_to_list(get_account_setting(account, str(column)), ' ')) {
            int other = find_account(domain, name);
            // Names that match no account, accounts that are no extensions and disabled users are
            // skipped; the others still get their copies.
            if (other <= 0 || !is_extension(other) || is(get(users, other, "disabled"), "true"))
                continue;
            int32_t copy = copy_message(other, message_id, keep);
            if (!has_email && voicemail_hooks.email_voicemail)
                voicemail_hooks.email_voicemail(copy);
            update_mwi_state(other);
        }
    }
}

void mailbox_handler::deliver_message(int32_t message) {
    // This is the normal path for a message that store_message discarded, so it only logs: no
    // mail, no waiting indication and no call to a cell phone.
    if (!row_exists(messages, message)) {
        call_log(domain, LOG_APP, 5, "Voice mail message %d may be too short, not sending MWI",
                 message);
        return;
    }
    // The owner is read from the message itself, and the indication and the cell phone call follow
    // that account.
    int owner = str_to_int(get(messages, message, "user"));
    // A delivery that waits for the file is kept in the row at once, so a
    // restart before the file is reported loses nothing.
    if (str_is_empty(get(messages, message, "avail")))
        set_cell(messages, message, "when", str("send"), true, false);
    else if (voicemail_hooks.email_voicemail)
        voicemail_hooks.email_voicemail(message);
    update_mwi_state(owner);
    // The row is looked up again because the mail hook and the indication update have run since
    // the first test.
    if (row_exists(messages, message) && voicemail_hooks.start_cell_phone_delivery)
        voicemail_hooks.start_cell_phone_delivery(owner);
}

int32_t mailbox_handler::current_message() {
    return first_entry_id(message_list);
}

// --- Call control's entries ---

namespace {

// As in the functions below, the handler lives for one event, and its destructor saves the state
// when the function returns. A second handler for the same call in between would not see changes
// still held here.
void on_hangup_event(int32_t call, int32_t, int32_t) {
    mailbox_handler h(call, 0);
    h.on_hangup();
}

void on_new_call_event(int32_t call, const new_call_request& request) {
    mailbox_handler h(call, 0);
    // A diverted call ignores the owner flag and the greeting number of the request.
    if (request.entry == new_call_entry::diverted)
        h.on_diverted_call();
    else
        h.on_new_call(request.flag, request.number);
}

void on_audio_end_event(int32_t call) {
    mailbox_handler h(call, 0);
    h.on_audio_end();
}

void on_dtmf_event(int32_t call, int32_t, const str& key) {
    mailbox_handler h(call, 0);
    h.on_dtmf(key);
}

void on_timeout_event(int32_t call, int32_t, const str& name, const str&) {
    mailbox_handler h(call, 0);
    h.on_timeout(name);
}

}  // namespace

// The entries are matched by position, so an added method must go to its exact place. A nullptr
// marks an event the mailbox does not handle.
const call_handler_methods mailbox_call_methods = {
    nullptr, nullptr, nullptr, on_hangup_event, on_new_call_event,
};

// Also filled by position: audio end, key press and timeout are the events that drive the states.
const call_event_methods mailbox_event_methods = {
    on_audio_end_event, nullptr, on_dtmf_event, nullptr, on_timeout_event, nullptr, nullptr,
};
