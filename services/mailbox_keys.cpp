// The mailbox's keys: the caller's side (greeting, full mailbox, recording,
// the choices after it, fax tones), the owner's login, menu, name, greetings
// and PIN, and the handling of messages (playback, delete, save, call back,
// move and copy).

#include "accounts/account_lookup.h"
#include "accounts/account_names.h"
#include "accounts/account_settings.h"
#include "accounts/caller_display.h"
#include "accounts/change_log.h"
#include "base/files.h"
#include "base/format.h"
#include "base/text_utils.h"
#include "calls/call_log.h"
#include "calls/call_objects.h"
#include "calls/call_routing.h"
#include "calls/feature_events.h"
#include "calls/ringing.h"
#include "link/control/writers_dialog.h"
#include "link/control/writers_media.h"
#include "services/dialin_access.h"
#include "services/mailbox_handler.h"
#include "services/mailbox_mwi.h"
#include "services/spoken_prompts.h"
#include "services/voicemail_store.h"
#include "store/audio_catalogue.h"
#include "store/settings_registry.h"
#include "store/table.h"
#include "store/table_catalogue.h"

namespace {

bool is(const str& s, const char* word) {
    return str_equals_cstr(s, word);
}

bool is_any(const str& s, std::initializer_list<const char*> words) {
    for (const char* w : words)
        if (str_equals_cstr(s, w)) return true;
    return false;
}

bool is_digit(char key) {
    return key >= '0' && key <= '9';
}

// Takes the number before the first colon of the first blank-separated entry: "42:1 57:0" gives
// 42. The key handlers treat 0 as having no current message and test for it before touching a row.
int32_t first_entry_id(const str& list) {
    return str_to_int(str_field(str_field(str_trim(list, str(" ")), 0, ' '), 0, ':'));
}

// Gives the list without its first entry: "42:1 57:0" becomes "57:0". A list with a single entry
// has no blank left after trimming and becomes empty.
str drop_first_entry(const str& list) {
    str trimmed = str_trim(list, str(" "));
    int blank = str_find(trimmed, str(" "));
    return blank < 0 ? str() : str_trim(str_from(trimmed, blank + 1), str(" "));
}

}  // namespace

// Sends one key to the handler of the current state's group. Text that is not exactly one
// character is logged and dropped before the timer is touched. A key in a state that no group
// lists, such as "thanks" or "message_deleted", re-arms the timer and does nothing else, so a new
// state that takes keys has to be added to one of these lists as well as to its handler.
void mailbox_handler::on_dtmf(const str& text) {
    if (str_length(text) != 1) {
        call_log(domain, LOG_APP, 0, "Received unknown DTMF %s", text);
        return;
    }
    arm_inactive_timer(0);
    // Besides the phone keys, letters stand for events: F for a fax calling tone, G for a T.38
    // offer, S in "record" for ending the call. Upper-casing lets them arrive in either case.
    char key = char(str_char_at(str_upper(text), 0));
    const str& s = state;
    if (is_any(s, {"fax", "announcement", "announcement3", "annfax", "full", "record",
                   "after_recording"}))
        caller_key(key);
    else if (is_any(s, {"ask_pin", "wait_pin", "wrong_pin", "menu", "starcode", "name_greet",
                        "name_rec", "name_postrec", "name_play", "greet_rec", "greet_postrec",
                        "greet_play", "greet_list", "pin_greet", "pin_enter", "pin_verify"}))
        owner_key(key);
    else if (is_any(s, {"read_messages", "next_message", "read_short", "read_env", "call_back"}))
        message_key(key);
    else if (is_any(s, {"move_mailbox", "move_confirm", "move_rec1", "move_rec2", "move_mb2", "mm1",
                        "mm2", "mm3", "cc1", "rec2"}))
        move_key(key);
}

// --- The caller's side ---

void mailbox_handler::caller_key(char key) {
    // Once in "fax", only the T.38 offer still counts. It comes here when the tone was heard first
    // and had already moved the call into this state.
    if (is(state, "fax")) {
        if (key == 'G') {
            call_log(domain, LOG_APP, 5, "Received FAX T38 offer after CNG");
            start_fax_reception();
        }
        return;
    }
    // Fax signals are checked before the keys of each state, so they work in all four of these
    // states. The tone alone only enters "fax" and waits for the offer; an offer without a
    // preceding tone enters the state and starts reception at once.
    if (is_any(state, {"announcement", "announcement3", "full", "annfax"})) {
        if (key == 'F') {
            call_log(domain, LOG_APP, 5, "Received FAX CNG tone");
            enter_state(str("fax"));
            return;
        }
        if (key == 'G') {
            call_log(domain, LOG_APP, 5, "Received FAX T38 offer");
            enter_state(str("fax"));
            start_fax_reception();
            return;
        }
    }
    // Only "announcement" takes keys from here on; in "announcement3" and "annfax" they have no
    // effect beyond the fax signals above.
    if (is(state, "announcement")) {
        // The escape is tried first, so a key it takes is never read as the start of a PIN.
        if (escape_call(key)) return;
        if (key == '*') {
            digits = str();
            enter_state(str("ask_pin"));
        } else if (key == '#') {
            ctrl_post_set_dialog_state(leg, callid, str("$m/mb_beep.wav"), false, true, false,
                                       str(), 200, str("Ok"), str(), false);
        } else if (str_length(get_account_setting(account, str("mb_pin"))) > 1) {
            // The call is answered here because check_pin does so only while digits is still
            // empty, which no longer holds once the first digit is kept below.
            answer_silently();
            // The key that interrupts the greeting already counts as the first PIN digit. With the
            // PIN 1234, pressing 1 leaves "1" in digits and three more keys complete it. A key
            // that is no digit starts an empty entry.
            digits = is_digit(key) ? str(&key, 1) : str();
            enter_state(str("wait_pin"));
        }
    } else if (is(state, "full")) {
        if (key == '*') {
            digits = str();
            enter_state(str("ask_pin"));
        } else if (is_digit(key)) {
            // As in the greeting, the digit pressed is kept as the first of the PIN, and the call
            // is answered now since check_pin will no longer find digits empty.
            answer_silently();
            digits = str(&key, 1);
            enter_state(str("ask_pin"));
        }
    } else if (is(state, "record")) {
        if (key == '#' || key == '*') {
            ctrl_post_set_dialog_timeout(callid, str("30000"), str("inactive"), str(), false);
            enter_state(str("after_recording"));
        } else if (key == 'S') {
            // The id is copied before on_hangup runs, so that the hangup after it does not depend
            // on what on_hangup leaves in cobj.
            int32_t call = cobj;
            on_hangup();
            hangup_call(call, 486, str("Busy Here"));
        }
    } else if (is(state, "after_recording")) {
        // The message row already exists in this state, so each choice works on message_id: 1 and
        // 2 erase it, 3 and 4 mark it, and 9 delivers it.
        switch (key) {
            case '0': {
                str destination = get_mailbox_escape(domain, account);
                // Without an escape destination the key is ignored and the caller stays with the
                // choices.
                if (str_is_empty(destination)) return;
                update_mwi_state(account);
                // Fax detection is switched off before the call leaves the mailbox, as it is ahead
                // of the other route_away calls below.
                ctrl_post_fax_detection(callid, false);
                // The 0 names no calling account, since this is the outside caller being sent on.
                // The owner's own calls, from the star code and the call back, pass his account
                // instead.
                route_away(destination, 0);
                break;
            }
            case '1':
                erase_message(message_id);
                enter_state(str("thanks2"));
                break;
            case '2':
                erase_message(message_id);
                enter_state(str("announcement3"));
                break;
            case '3':
            case '4':
                if (!row_exists(messages, message_id)) return;
                // Both marks share the column "urgent", so the later choice replaces the earlier
                // one: 3 followed by 4 leaves the message private and no longer urgent.
                set_cell(messages, message_id, "urgent", str(key == '3' ? "urgent" : "private"),
                         true, true);
                // The prompt is put into files and played without enter_state, so the state stays
                // "after_recording" and the caller can still choose 9, 1 or 2 afterwards.
                files = str(key == '3' ? "$a/mb_message_urgent.wav space10"
                                       : "$a/mb_message_private.wav space10");
                play_next();
                break;
            case '9':
                deliver_message(message_id);
                enter_state(str("thanks"));
                break;
            default:
                break;
        }
    }
}

// --- The owner's login, menu, name, greetings and PIN ---

void mailbox_handler::change_setting(const char* column, const str& value, const char* log_text) {
    // With a null log_text the setting is changed without an entry in the change log.
    if (log_text) log_extension_change(account, make_request_from_leg(leg), str(log_text));
    set_account_setting(account, str(column), value);
}

void mailbox_handler::owner_menu_or_messages() {
    enter_state(owner_start_state());
}

void mailbox_handler::wrong_pin() {
    enter_state(str("wrong_pin"));
}

// Collects the PIN over several key events, with digits holding the part entered so far. The
// comparison runs as soon as the entry is as long as the PIN, or on #. With the PIN 1234, the
// fourth digit triggers it, while 1 2 # compares "12" at once and counts as a wrong PIN. The star
// key clears the entry so that typing can start again.
void mailbox_handler::check_pin(char key) {
    ctrl_post_set_dialog_timeout(callid, str("10000"), str("nopin"), str(), false);
    // An empty digits marks the first key of an entry; later digits find the call already
    // answered.
    if (str_is_empty(digits)) answer_silently();
    if (is_digit(key))
        str_append_char(digits, key);
    else if (key == '*')
        digits = str();
    str pin = get_account_setting(account, str("mb_pin"));
    if (key != '#' && str_length(digits) != str_length(pin)) return;
    // A source that failed too often gets no further tries.
    bool blocked = dialin_source_blocked(leg);
    // The test for an empty entry keeps a bare # from matching an account whose PIN is empty. A
    // blocked source fails here even with the right PIN.
    if (!blocked && !str_is_empty(digits) && same_pin(digits, pin)) {
        dialin_pin_accepted(leg);
        enter_state(str(new_message_count() < 1 ? "menu" : "read_messages"));
        return;
    }
    // Cleared before the next try, otherwise its digits would be appended to the wrong ones.
    digits = str();
    str address = get_account_address(account);
    // A blocked source is not reported again; its attempt only leads to the hangup below.
    if (!blocked) dialin_wrong_pin(cobj, leg, domain, address);
    // Without a limit set, the third wrong PIN ends the call.
    str limit_text = get_domain_setting(domain, str("mb_fail_count"));
    int limit = str_to_int(limit_text);
    if (limit == 0) limit = 2;
    // The count before this attempt is what is compared. With the default limit of 2, attempts one
    // and two see 0 and 1 and get another try; the third sees 2 and falls through to the hangup,
    // and tries + 1 gives the 3 named in the notice.
    int tries = pin_errors;
    pin_errors = tries + 1;
    if (!blocked && tries < limit) {
        enter_state(str("wrong_pin"));
        return;
    }
    pin_errors = 0;
    call_log(domain, LOG_APP, 3,
             "User %s failed %d times trying to access the mailbox. Hangup cobj %d", address, limit,
             cobj);
    // The hook is optional; without it the call is still ended, just with no notice to the
    // administrators.
    if (call_routing_hooks.notify_admins) {
        // Looked up once, on the first notice, and reused for later ones.
        static const int setting = find_setting(str("email_blacklist_ip"));
        call_routing_hooks.notify_admins(
            domain, setting, str("Wrong mailbox PINs"),
            str_format("%d wrong PINs for the mailbox of %s were entered from %s; the call was "
                       "ended.",
                       tries + 1, address, get(legs, leg, "source")),
            str());
    }
    hangup_call(cobj, 486, str("Busy Here"));
}

void mailbox_handler::owner_key(char key) {
    // This is a reference to the member, so it changes as soon as enter_state does. Each branch
    // therefore has to take its decisions from s before entering a new state.
    const str& s = state;
    if (is(s, "ask_pin") || is(s, "wait_pin")) {
        check_pin(key);
    } else if (is(s, "wrong_pin")) {
        // The next try starts with this very key: a digit becomes the first of the new entry, any
        // other key starts it empty.
        digits = is_digit(key) ? str(&key, 1) : str();
        enter_state(str("wait_pin"));
    } else if (is(s, "menu")) {
        // Indexed by the digit pressed: 1 leads to "read_messages", 5 to "rec1", 9 to
        // "greet_list". A nullptr is a digit without a function, which is ignored. The order of
        // the entries is the menu itself, so they must stay at their positions.
        static const char* const targets[] = {
            nullptr, "read_messages", "pin_greet", "name_prerec", "greet_prerec",
            "rec1",  nullptr,         nullptr,     nullptr,       "greet_list"};
        if (is_digit(key) && targets[key - '0']) {
            enter_state(str(targets[key - '0']));
        } else if (key == '*') {
            // The star that opened this state is part of what is dialled. Pressing * 7 2 #
            // collects "*72" and routes the call there on the #.
            digits = str("*");
            enter_state(str("starcode"));
        }
    } else if (is(s, "starcode")) {
        if (key == '*') {
            enter_state(str("menu"));
        } else if (is_digit(key)) {
            str_append_char(digits, key);
        } else if (key == '#') {
            ctrl_post_fax_detection(callid, false);
            route_away(digits, account);
        }
    } else if (is(s, "greet_list")) {
        if (key == '0' || key == '9') {
            log_extension_change(account, make_request_from_leg(leg),
                                 str("Mailbox use name greeting"));
            // Emptying "personal" drops the recorded greeting from use; name_use then decides
            // whether the name is spoken, with 0 turning it on and 9 turning it off.
            set_account_setting(account, str("personal"), str());
            set_account_setting(account, str("name_use"), str(key == '0' ? "true" : "false"));
            enter_state(str("menu"));
        } else if (key >= '1' && key <= '5') {
            str k(&key, 1);
            // Only a greeting listed in personal_greetings can be chosen. If the setting holds "1
            // 3", key 2 is ignored and the owner stays in the list.
            if (!split_to_set(get_account_setting(account, str("personal_greetings")), ' ')
                     .count(k))
                return;
            // The setting stores the file of the chosen greeting, not its key.
            change_setting("personal", personal_greeting_file(account, k),
                           "Mailbox set personal greeting");
            enter_state(str("menu"));
        } else if (key == '*') {
            enter_state(str("menu"));
        }
    } else if (is(s, "name_greet")) {
        if (key == '1') {
            enter_state(str("name_prerec"));
        } else if (key == '2') {
            change_setting("name_use", str_false, "Mailbox don't use name");
            owner_menu_or_messages();
        }
    } else if (is(s, "name_rec") || is(s, "greet_rec")) {
        // Either key ends the recording; both lead to the same choices for what was recorded.
        if (key == '#' || key == '*')
            enter_state(str(is(s, "name_rec") ? "name_postrec" : "greet_postrec"));
    } else if (is_any(s, {"name_postrec", "name_play", "greet_postrec", "greet_play"})) {
        personal_key(key);
    } else if (is(s, "pin_greet")) {
        if (is_digit(key)) {
            // The first digit replaces whatever digits held, so returning here with the star key
            // from "pin_enter" starts a fresh PIN.
            digits = str(&key, 1);
            enter_state(str("pin_enter"));
        } else if (key == '*') {
            enter_state(str("menu"));
        }
    } else if (is(s, "pin_enter")) {
        if (is_digit(key)) {
            str_append_char(digits, key);
            // The new PIN is complete when it reaches the domain's size, without a closing #. With
            // no size set, the default is 4: one digit from "pin_greet" and three more here lead
            // to "pin_verify".
            int size = str_to_int(get_domain_setting(domain, str("mb_pinsize")));
            if (size <= 0) size = 4;
            if (str_length(digits) == size) enter_state(str("pin_verify"));
        } else if (key == '*') {
            enter_state(str("pin_greet"));
        }
    } else if (is(s, "pin_verify")) {
        // The PIN is stored only after this confirmation. The star key discards it, and in both
        // cases digits is emptied so the PIN does not stay in the call object's slot.
        if (key == '1') {
            change_setting("mb_pin", digits, "Mailbox set new PIN");
            digits = str();
            enter_state(str("menu"));
        } else if (key == '*') {
            digits = str();
            enter_state(str("menu"));
        }
    }
}

// One set of choices serves both the recorded name and the greeting. The two flags are taken from
// the state at the start, because the enter_state calls below change it.
void mailbox_handler::personal_key(char key) {
    bool name = is(state, "name_postrec") || is(state, "name_play");
    bool playing = is(state, "name_play") || is(state, "greet_play");
    // During playback these keys only stop it and return to the choices. Outside playback the star
    // key leaves them, through the last case below.
    if (playing && (key == '#' || key == '*')) {
        enter_state(str(name ? "name_postrec" : "greet_postrec"));
        return;
    }
    if (playing && !(key >= '1' && key <= '8')) return;
    switch (key) {
        case '1':
            enter_state(str(name ? "name_play" : "greet_play"));
            break;
        case '2':
            // Recording alone changes nothing for callers; this key puts the result to use. The
            // greeting recorded here is the one with key 1.
            if (name)
                change_setting("name_use", str_true, "Mailbox use name");
            else
                change_setting("personal", personal_greeting_file(account, str("1")),
                               "Mailbox use personal recording");
            owner_menu_or_messages();
            break;
        case '3':
            enter_state(str(name ? "name_prerec" : "greet_prerec"));
            break;
        case '4':
            // For the name only its use is switched off and the recording stays. For the greeting,
            // the file of key 1 is removed and its key taken out of personal_greetings, so with 1
            // and 3 recorded only 3 can still be picked from "greet_list".
            if (name) {
                change_setting("name_use", str_false, "Mailbox don't use name");
            } else {
                str file = personal_greeting_file(account, str("1"));
                if (file_exists(file)) remove_file(file, true);
                str_set keys =
                    split_to_set(get_account_setting(account, str("personal_greetings")), ' ');
                keys.erase(str("1"));
                set_account_setting(account, str("personal_greetings"), join_set(keys));
            }
            owner_menu_or_messages();
            break;
        case '*':
            owner_menu_or_messages();
            break;
        default:
            break;
    }
}

// --- Messages ---

void mailbox_handler::message_key(char key) {
    const str& s = state;
    // No message is playing yet, so # goes on without dropping an entry, while the same key during
    // playback drops the one just heard.
    if (is(s, "read_messages")) {
        if (key == '#')
            advance_message(false);
        else if (key == '*')
            enter_state(str("menu"));
        return;
    }
    if (is(s, "call_back")) {
        // The number to dial was put into digits by key 8 below, which has also checked that it
        // may be called.
        if (key == '1') {
            ctrl_post_fax_detection(callid, false);
            route_away(digits, account);
        } else if (key == '*') {
            enter_state(str("next_message"));
        }
        return;
    }
    // True only while a message plays. The speed keys 1 to 3 need it; the other keys also work in
    // "next_message", after playback.
    bool playing = is(s, "read_short") || is(s, "read_env");
    int32_t id = first_entry_id(message_list);
    switch (key) {
        case '0': {
            // Key 6 picks its state with this same test, so the help announces the move function
            // the owner will really get. Both places have to change together.
            bool new_menu = has_audio_prompt(str("$a/mb_to_move2.wav"), get_call_language(cobj));
            // Entry i describes key i + 1, because the loop below speaks that number after the
            // prompt. The order must therefore follow the cases of this switch.
            const char* words[] = {
                "$a/mb_reverse.wav",     "$a/mb_stop_playback.wav",
                "$a/mb_fastforward.wav", "$a/mb_to_repeat.wav",
                "$a/mb_to_envelope.wav", new_menu ? "$a/mb_to_move2.wav" : "$a/mb_to_move.wav",
                "$a/mb_to_delete.wav",   "$a/mb_to_callback.wav",
                "$a/mb_to_save.wav"};
            files = str();
            for (int i = 0; i < 9; i++) {
                str_append(files, str_format("%S %s ", words[i], say_press_key(i + 1)));
            }
            str_append_cstr(files, "space20");
            play_next();
            break;
        }
        case '4':
            enter_state(str("read_short"));
            break;
        case '5':
            enter_state(str("read_env"));
            break;
        case '6':
            digits = str();
            enter_state(str(has_audio_prompt(str("$a/mb_to_move2.wav"), get_call_language(cobj))
                                ? "move_mb2"
                                : "move_mailbox"));
            break;
        case '7': {
            // The entry leaves the list even if its row is already gone, so the dialogue moves on
            // to the next message either way.
            message_list = drop_first_entry(message_list);
            if (id && row_exists(messages, id)) {
                // The message played, and the copies of it that share its
                // Call-ID.
                str call_id = get(messages, id, "callid");
                // The owner is read, like the Call-ID, before the row is erased. The indicator
                // refreshed afterwards is that of the user in the row.
                int owner = str_to_int(get(messages, id, "user"));
                erase_message(id);
                update_mwi_state(owner);
                erase_messages_of_call(call_id, domain);
            }
            enter_state(str("message_deleted"));
            break;
        }
        case '8': {
            if (!id) return;
            str number = get_local_user(get(messages, id, "from"), domain);
            // A sender that is not a plain number, or one this mailbox may not call, makes the key
            // do nothing.
            if (!is_all_digits(number) || !may_call_back(number)) return;
            // The message counts as heard from this point, even if the owner then declines the
            // call with the star key.
            set_cell(messages, id, "new", str_false, true, true);
            update_mwi_state(account);
            digits = number;
            enter_state(str("call_back"));
            break;
        }
        case '9':
            if (id && row_exists(messages, id)) {
                set_cell(messages, id, "new", str_false, true, true);
                update_mwi_state(account);
                // Saving also marks the messages sharing this Call-ID in the domain as heard, just
                // as deleting erases them.
                mark_messages_heard(get(messages, id, "callid"), domain);
            }
            advance_message(true);
            break;
        case '#':
            // Moves on like key 9 but leaves the "new" mark of the row untouched here.
            advance_message(true);
            break;
        case '*':
            enter_state(str("menu"));
            break;
        case '1':
        case '2':
        case '3': {
            if (!playing) return;
            int c = str_to_int(speed);
            int next = 0;
            // Repeated presses go further in the same direction, and a change of direction starts
            // afresh. Key 1 takes -1 to -2, but 3 to -1; key 3 takes 2 to 3, but -2 to 2. Key 2
            // switches between 0 and 1: an empty speed or 1 gives 0, anything else gives 1. An
            // empty speed and "0" thus differ and must not be merged.
            if (key == '1')
                next = c < 0 ? c - 1 : -1;
            else if (key == '2')
                next = (str_is_empty(speed) || c == 1) ? 0 : 1;
            else
                next = c < 2 ? 2 : c + 1;
            ctrl_post_set_playback_speed(callid, next);
            speed = str_from_int(next);
            break;
        }
        default:
            break;
    }
}

// Gives the prompts naming the target, to be appended to another prompt, hence the leading blank.
// The recorded name comes first, if its use is on; otherwise a user made of digits, such as 205,
// is spoken as an extension. A user such as "sales" gives an empty string, and the confirmation
// then plays without a name.
str mailbox_handler::spoken_target(int target) {
    if (str_equals_nocase_cstr(get_account_setting(target, str("name_use")), "true"))
        return str(" $a/bi_to.wav ") + recorded_name_file(target);
    str user = get_account_user(target);
    bool digits_only = !str_is_empty(user);
    for (int i = 0; i < str_length(user); i++)
        if (!is_digit(char(str_char_at(user, i)))) digits_only = false;
    if (digits_only) return str(" $a/bi_to.wav $a/aa_extension.wav ") + say_digits(user);
    return str();
}

void mailbox_handler::move_key(char key) {
    const str& s = state;
    // Tells a message the owner has just recorded himself from a received one. Leaving the
    // dialogue leads to the menu for the former and on through the message list for the latter.
    bool is_msg = row_exists(messages, message_id) && is(get(messages, message_id, "type"), "msg");
    if (is(s, "rec2")) {
        if (key == '#' || key == '*') {
            // The new recording becomes the whole list, such as "42:1", because the move and copy
            // steps below work on the list's first entry.
            message_list = str_from_int(message_id) + str(":1");
            enter_state(str("move_mb2"));
        }
    } else if (is(s, "move_mailbox")) {
        answer_silently();
        if (is_digit(key)) {
            str_append_char(digits, key);
            // No closing # is needed: as soon as the digits name an account, the # branch below
            // runs through this nested call. If 205 exists but 2 and 20 do not, the third digit
            // leads to "move_confirm".
            if (find_account(domain, digits)) move_key('#');
        } else if (key == '*') {
            // The first star clears a number partly entered; a star with nothing entered leaves
            // the move.
            if (!str_is_empty(digits)) {
                digits = str();
                enter_state(str("move_mailbox"));
            } else {
                enter_state(str("next_message"));
            }
        } else if (key == '#') {
            if (find_account(domain, digits)) {
                enter_state(str("move_confirm"));
            } else {
                digits = str();
                files = str("$a/mb_move_noexist.wav");
                play_next();
            }
        }
    } else if (is(s, "move_confirm")) {
        int target = find_account(domain, digits);
        int32_t id = first_entry_id(message_list);
        if (key == '1') {
            if (!target || !id) return;
            message_list = drop_first_entry(message_list);
            if (is_extension(target)) {
                // The row is moved by giving it the target's user, and it becomes new again for
                // him. This has to precede deliver_message, which gets only the row's id and so
                // can learn the target from the row alone.
                set_cell(messages, id, "user", str_from_int(target), false, false);
                set_cell(messages, id, "new", str_true, true, true);
                deliver_message(id);
                // The owner's own indicator is refreshed too, since his mailbox has just lost a
                // message.
                update_mwi_state(account);
                files = str("$a/mb_moving.wav");
            } else {
                files = str("$a/mb_move_noexist.wav");
            }
            play_next();
        } else if (key == '2') {
            enter_state(str("move_rec1"));
        } else if (key == '3') {
            if (!target || !id) return;
            // Copying keeps the entry in the list and returns to the number entry, so the same
            // message can go to further mailboxes.
            if (copy_message_to_mailboxes(target, account, id, digits)) {
                digits = str();
                enter_state(str("move_mailbox"));
            } else {
                files = str("$a/mb_move_noexist.wav");
                play_next();
            }
        } else if (key == '*') {
            digits = str();
            enter_state(str("next_message"));
        }
    } else if (is(s, "move_rec1")) {
        if (key == '#')
            enter_state(str("move_rec2"));
        else if (key == '*')
            enter_state(move_menu());
    } else if (is(s, "move_rec2")) {
        // The star key discards the spoken comment by emptying the column; # keeps it. Both return
        // to the move menu in use.
        if (key == '*') {
            int32_t id = first_entry_id(message_list);
            if (id && row_exists(messages, id))
                set_cell(messages, id, "comment", str(), true, true);
        }
        if (key == '#' || key == '*') enter_state(move_menu());
    } else if (is(s, "move_mb2")) {
        if (key == '1' || key == '2') {
            // Number entry in "mm1" and "cc1" appends to digits, so leftovers of an earlier entry
            // have to go first.
            digits = str();
            enter_state(str(key == '1' ? "mm1" : "cc1"));
        } else if (key == '3') {
            enter_state(str("move_rec1"));
        } else if ((key == '4' || key == '5') && row_exists(messages, message_id)) {
            set_cell(messages, message_id, "urgent", str(key == '4' ? "urgent" : "private"), true,
                     true);
            files = str(key == '4' ? "$a/mb_message_urgent.wav space20"
                                   : "$a/mb_message_private.wav space20");
            play_next();
        } else if (key == '*') {
            enter_state(str(is_msg ? "menu" : "next_message"));
        }
    } else if (is(s, "mm1")) {
        answer_silently();
        if (is_digit(key)) {
            str_append_char(digits, key);
        } else if (key == '#') {
            // Here the number ends with #, unlike in "move_mailbox". The target must be an
            // extension; another kind of account or an unknown number leads to "mm2" with the
            // message still in the list.
            int target = find_account(domain, digits);
            if (!target || !is_extension(target)) {
                enter_state(str("mm2"));
                return;
            }
            int32_t id = first_entry_id(message_list);
            message_list = drop_first_entry(message_list);
            if (!id || !row_exists(messages, id)) return;
            // A recording of type "msg" becomes an ordinary "vmail" message of the target. As
            // above, the row is complete before deliver_message is called.
            set_cell(messages, id, "type", str("vmail"), false, false);
            set_cell(messages, id, "user", str_from_int(target), false, false);
            set_cell(messages, id, "new", str_true, true, true);
            deliver_message(id);
            files = str("$a/mb_moving.wav") + spoken_target(target);
            play_next();
            digits = str();
            update_mwi_state(account);
        } else {
            enter_state(str("move_mb2"));
        }
    } else if (is(s, "mm2") || is(s, "mm3")) {
        if (key == '#' || key == '*') {
            if (is_msg)
                enter_state(str("menu"));
            else
                advance_message(false);
        }
    } else if (is(s, "cc1")) {
        answer_silently();
        if (is_digit(key)) {
            str_append_char(digits, key);
        } else if (key == '*') {
            digits = str();
            enter_state(str("cc1"));
        } else if (key == '#') {
            // A # without a number ends the copying. Since digits is emptied after each target,
            // 205 # 206 # # tries a copy to both numbers and then leaves.
            if (str_is_empty(digits)) {
                str type = get(messages, message_id, "type");
                if (row_exists(messages, message_id) && (is(type, "msg") || is(type, "vmail")))
                    enter_state(str("menu"));
                else
                    advance_message(false);
                return;
            }
            int target = find_account(domain, digits);
            int32_t id = first_entry_id(message_list);
            // Unlike moving, copying does not insist on an extension: copy_message_to_mailboxes
            // decides whether the target will do. Only an extension is then named in the
            // confirmation.
            if (target && id && copy_message_to_mailboxes(target, account, id, digits))
                files = str("$a/mb_copied.wav") +
                        (is_extension(target) ? spoken_target(target) : str());
            else
                files = str("$a/aa_not_existing.wav");
            play_next();
            // Cleared after a failure as well, so the next number starts empty while the state
            // stays "cc1".
            digits = str();
        } else {
            enter_state(str("move_mb2"));
        }
    }
}
