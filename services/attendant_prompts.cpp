/*
 * Builds the prompt list, a string of items separated by blanks, that suits the attendant's
 * current state. get_prompts is the way in: it compares the state text, hands the larger
 * announcements to one builder function each and takes the rest from a fixed table. The builders
 * read the attendants row through attendant_cell and join their parts with add, so a part that has
 * nothing to say can simply be empty. File names read from that row pass prompt_file_allowed
 * before they enter a list. In the state "wait" get_prompts also sets a timer, so calling it there
 * does more than compute a text.
 */
#include "services/attendant_prompts.h"

#include "accounts/account_lookup.h"
#include "accounts/account_upkeep.h"
#include "base/log.h"
#include "calls/call_log.h"
#include "calls/number_forms.h"
#include "calls/ringing.h"
#include "link/control/writers_media.h"
#include "names/media_names.h"
#include "net/interfaces.h"
#include "net/ip_address.h"
#include "services/attendant_handler.h"
#include "services/attendant_routing.h"
#include "services/mailbox_timeouts.h"
#include "services/service_notices.h"
#include "services/spoken_prompts.h"
#include "names/sip_address.h"
#include "names/uri.h"
#include "store/row_query.h"
#include "store/table.h"
#include "store/table_catalogue.h"

#ifndef KORVANE_VERSION
// Used when the build defines no version, so that say_version_prompt still compiles.
#define KORVANE_VERSION ""
#endif

namespace {

// An address outside every local network: the route towards it gives the
// address the system is reached by.
const char* const outside_address = "8.8.8.8";

// Appends the items of a part to a list, one blank between items.
void add(str& list, const str& part) {
    // menu_entry_prompt returns its items with a leading blank; trimming it here avoids a double
    // blank. A part that is empty or holds only blanks leaves the list untouched, without a stray
    // separator.
    str items = str_trim_char(part, ' ');
    if (str_is_empty(items)) return;
    if (!str_is_empty(list)) str_append_char(list, ' ');
    str_append(list, items);
}

void add(str& list, const char* part) {
    add(list, str(part));
}

// Attendant 0 stands for no row: each column then reads as empty, so callers need no check of
// their own.
str attendant_cell(int attendant, const char* column) {
    return attendant ? get(attendants, attendant, column) : str();
}

// Configured file names stay inside the media folders.
bool prompt_file_allowed(int domain, const str& name) {
    if (media_name_allowed(name)) return true;
    call_log(domain, LOG_APP, 3, "Attendant: Prompt file %s is outside the media folders, skipped",
             name);
    return false;
}

// An account's spoken name: its recorded name when the extension uses it,
// else the text said character by character.
str spoken_name(int account, const str& text) {
    // The text is the fallback, so callers pass what the caller dialled or the account's user name
    // along with the account.
    if (is_extension(account) &&
        str_equals_nocase_cstr(get_account_setting(account, str("name_use")), "true"))
        return recorded_name_path(account);
    return say_digits(text);
}

// Only the exact text "false" switches an option off; an empty column leaves it on.
bool is_false(const str& value) {
    return str_equals_cstr(value, "false");
}

}  // namespace

str pause_prompt(const str& pause) {
    // An empty setting counts as 2 and a text that is no number as 0. Numbers without a case of
    // their own end in the default, so "7" gives "space20" like "2", while "abc" gives "space5".
    int value = str_is_empty(pause) ? 2 : str_is_number(pause) ? str_to_int(pause) : 0;
    switch (value) {
    case 0:
        return str("space5");
    case 1:
        return str("space10");
    case 3:
        return str("space20 space10");
    case 4:
        return str("space20 space20");
    case 5:
        return str("space20 space20 space10");
    default:
        return str("space20");
    }
}

bool get_flagged_prompt(int domain, int attendant, const char* file_column,
                        const char* flag_column, str& out) {
    // out is written only on success, so a caller can try several columns in turn with the same
    // variable.
    str file = attendant_cell(attendant, file_column);
    if (str_is_empty(file)) return false;
    // A null flag column makes the prompt unconditional; welcome_prompt uses that for "wavfile".
    // With a flag column, an empty cell or a name that finds no account means the prompt does not
    // apply.
    if (flag_column) {
        str flag = attendant_cell(attendant, flag_column);
        if (str_is_empty(flag)) return false;
        int account = find_account(domain, flag);
        if (account == 0) return false;
        if (!str_equals_cstr(get_service_flag_state(account), "true")) return false;
    }
    // The name is checked last, so a refused file is logged only when it would really have been
    // played.
    if (!prompt_file_allowed(domain, file)) return false;
    out = file;
    return true;
}

str menu_entry_prompt(int32_t call, int attendant, const char* prompt_column,
                      const char* input_column, const char* pause_column) {
    str word = attendant_cell(attendant, prompt_column);
    str keys = attendant_cell(attendant, input_column);
    // The closing "#" is not announced: "12#" is spoken as "12", and "#" alone leaves no keys, so
    // the entry stays silent.
    if (!str_is_empty(keys) && str_char_at(keys, str_length(keys) - 1) == '#')
        keys = str_left(keys, str_length(keys) - 1);
    if (str_is_empty(keys) || str_is_empty(word)) return str();
    int domain = str_to_int(get(cobjs, call, "domain"));
    // The language entry holds a marker instead of a file name. It is announced only with a second
    // language and exactly one key from 0 to 9.
    if (str_equals_cstr(word, attendant_handler::prompt_language)) {
        str second = attendant_cell(attendant, "second_lang");
        unsigned char key = str_char_at(keys, 0);
        if (str_length(keys) != 1 || key < '0' || key > '9' || str_is_empty(second)) return str();
        str first = attendant_cell(attendant, "first_lang");
        str other = second;
        // Offers the language the call is not using. With first "en" and second "de", a call in
        // "de" hears the offer in "en" and any other call hears it in "de". Without a first
        // language the second is offered in both cases.
        if (str_equals(get(cobjs, call, "lang"), second))
            other = str_is_empty(first) ? second : first;
        str folder = str(attendant_handler::audio_folder) + other;
        // The language comes from the row and becomes part of a path, so the folder is checked
        // like a file name.
        if (!prompt_file_allowed(domain, folder + str("/"))) return str();
        return str_format(" %s/bi_for_language.wav %s", folder, say_press_key_text(keys, other));
    }
    if (!prompt_file_allowed(domain, word)) return str();
    // With the word "sales" and an empty pause column this gives " space20 $a/sales.wav " followed
    // by the spoken keys.
    return str_format(" %s $a/%s.wav %s", pause_prompt(attendant_cell(attendant, pause_column)),
                      word, say_digits(keys));
}

str welcome_prompt(const attendant_handler& h) {
    static const char* const files[] = {"wf1", "wf2", "wf3", "wf4", "wf5"};
    static const char* const flags[] = {"wc1", "wc2", "wc3", "wc4", "wc5"};
    str list;
    bool found = false;
    // The search stops at the first file that applies, so a lower number wins when several flags
    // are on.
    for (int n = 0; n < 5 && !found; n++)
        found = get_flagged_prompt(h.domain, h.attendant, files[n], flags[n], list);
    if (!found) found = get_flagged_prompt(h.domain, h.attendant, "wavfile", nullptr, list);
    // The default greeting comes last and can be switched off in the row. A refused file name
    // leaves the list empty, as if nothing were configured.
    if (!found && !is_false(attendant_cell(h.attendant, "play_def"))) {
        str file = attendant_cell(h.attendant, "def_file");
        if (str_is_empty(file))
            list = str("$a/aa_welcome_auto.wav");
        else if (prompt_file_allowed(h.domain, file))
            list = str("$a/") + file;
    }
    // With no greeting at all a short silence is returned instead of an empty list, and the
    // configured gap is not added.
    if (str_is_empty(list)) return str(" space5");
    add(list, pause_prompt(attendant_cell(h.attendant, "def_gap")));
    return list;
}

str main_menu_prompt(const attendant_handler& h) {
    static const char* const prompts[] = {"prompt_0", "prompt_1", "prompt_2", "prompt_3",
                                          "prompt_4", "prompt_5", "prompt_6", "prompt_7",
                                          "prompt_8", "prompt_9"};
    static const char* const inputs[] = {"input_0", "input_1", "input_2", "input_3", "input_4",
                                         "input_5", "input_6", "input_7", "input_8", "input_9"};
    static const char* const gaps[] = {"gap_0", "gap_1", "gap_2", "gap_3", "gap_4",
                                       "gap_5", "gap_6", "gap_7", "gap_8", "gap_9"};
    int row = h.attendant;
    str list;
    if (!is_false(attendant_cell(row, "se")))
        add(list, str_equals_cstr(attendant_cell(row, "completion"),
                                  attendant_handler::completion_pound)
                      ? "$a/aa_enter_extension_number_pound.wav"
                      : "$a/aa_enter_extension_number.wav");
    // Entries are announced in the order 0 to 9. An entry without keys or prompt returns an empty
    // text, which add ignores.
    for (int n = 0; n < 10; n++)
        add(list, menu_entry_prompt(h.call, row, prompts[n], inputs[n], gaps[n]));
    // The prompt is followed by the trigger's digits, so without a trigger there is nothing to
    // tell the caller to press.
    str trigger = attendant_cell(row, "name_trigger");
    if (!is_false(attendant_cell(row, "sd")) && !str_is_empty(trigger)) {
        add(list, "space10 $a/aa_dial_name_prompt.wav");
        add(list, say_digits(trigger));
    }
    // Assistance is mentioned only if the timeout is a number and the operator column has a first
    // entry.
    if (!is_false(attendant_cell(row, "sl")) && str_is_number(attendant_cell(row, "timeout")) &&
        !str_is_empty(str_field_set(attendant_cell(row, "operator"), 0, str_space)))
        add(list, "space10 $a/aa_general_assistance.wav");
    add(list, "space20");
    return list;
}

str callback_offer_prompt(const attendant_handler& h) {
    // The same offer serves two states: "ask_cb2" opens with the no-answer prompt, while "ask_cb"
    // opens with the busy prompt.
    bool no_answer = str_equals_cstr(h.state, "ask_cb2");
    str list;
    add(list, no_answer ? "$a/aa_no_answer.wav" : "$a/aa_busy_callback.wav");
    add(list, "space10 $a/aa_receive_callback.wav");
    if (has_voice_mailbox(h.target)) add(list, "$a/aa_leave_message.wav");
    // The cell phone is offered only after no answer, and only if this caller may reach it and the
    // extension has a row in cells. The caller's number is first brought into the global form,
    // because is_cell_phone_included compares it with the extension's patterns.
    if (no_answer && is_extension(h.target)) {
        sip_address from(get(cobjs, h.call, "from"));
        str number = to_global_number(h.domain, uri_user(sip_address_uri(from)));
        if (is_cell_phone_included(h.target, number) &&
            find_row(cells, str("user"), str_from_int(h.target)) != 0)
            add(list, "$a/aa_offer_cellphone.wav");
    }
    add(list, "space50");
    return list;
}

str name_choice_prompt(const attendant_handler& h) {
    str list;
    // The loop ends at the first item that reads as 0. The key is the position plus one: with "17
    // 23" offered, account 17 is on key 1 and 23 on key 2, so the order of offered must not change
    // while the choice is open.
    for (int n = 0;; n++) {
        int account = str_to_int(str_field_set(h.offered, n, str_space));
        if (account == 0) break;
        if (!str_is_empty(list)) add(list, "space10");
        add(list, "$a/aa_for.wav");
        add(list, spoken_name(account, get_account_user(account)));
        add(list, say_press_key(n + 1));
    }
    add(list, "space50");
    return list;
}

str say_ip_prompt() {
    ip_adr local = get_ip_adr(parse_ip_adr(str(outside_address)));
    str list("$a/aa_your_ip_is.wav");
    // Four numbers are spoken with three dots between them; bytes the address does not have are
    // spoken as 0.
    for (int i = 0; i < 4; i++) {
        if (i > 0) add(list, "$a/bi_dot.wav");
        add(list, say_number(i < str_length(local) ? str_char_at(local, i) : 0));
    }
    add(list, "space50");
    return list;
}

str say_version_prompt() {
    return say_digits(str(KORVANE_VERSION));
}

str attendant_handler::get_prompts() {
    struct fixed_list {
        const char* state;
        const char* list;
    };
    // States that play nothing are listed with an empty text, so that they do not reach the error
    // log at the end.
    static const fixed_list fixed[] = {
        {"wait_digits", ""},
        {"action_pin", "$a/ex_enter_access_code.wav space20"},
        {"action_wrong_pin", "$a/ex_wrong_pin_try_again.wav space20"},
        {"action_thanks", "$a/aa_thanks.wav"},
        {"pdenied", "$a/code_unavailable.wav"},
        {"action_failed", "$a/code_unavailable.wav"},
        {"redirecting", "$a/pb_hold_redirect.wav"},
        {"noise", "$m/noise.wav"},
        {"busy", "$a/aa_busy_callback.wav space50"},
        {"blocked", "$a/aa_no_anonymous.wav $a/aa_try_valid.wav space50"},
        {"no_answer", "$a/aa_no_answer.wav space50"},
        {"callback_active", "$a/bi_active.wav"},
        {"not_existing", "$a/aa_not_existing.wav space20"},
        {"name_not_existing", "$a/aa_not_existing.wav space20"},
        {"search_name", "$a/aa_enter_first_name.wav space50"},
        {"ask1", "$a/aa_say_name.wav $m/mb_beep.wav"},
        {"ask2", ""},
        {"ask3", "$a/pb_hold.wav space50"},
        {"ask4", "$a/pb_hold.wav space50"},
        {"connected", ""},
        {"special", ""},
        {"callback_added", "$a/aa_callback_added.wav"},
    };
    if (str_equals_cstr(state, "wait")) {
        // A positive answer_wait of, say, 5 sets the timer to 5 seconds and plays the target's
        // ringback. An empty, zero or negative value waits one second with the noise file instead,
        // so the state always has a timer to leave by.
        int seconds = str_to_int(attendant_cell(attendant, "answer_wait"));
        if (seconds > 0) {
            set_timer(seconds, str(timer_wait));
            return get_account_ringback_file(target);
        }
        set_timer(1, str(timer_wait));
        return str("$m/noise.wav");
    }
    if (str_equals_cstr(state, "welcome")) return welcome_prompt(*this);
    if (str_equals_cstr(state, "ask_extension")) return main_menu_prompt(*this);
    // destination is spoken character by character if the target does not use a recorded name;
    // without a target only the opening prompt plays.
    if (str_equals_cstr(state, "say_name")) {
        str list("$a/aa_say_extension.wav");
        if (target != 0) add(list, spoken_name(target, destination));
        return list;
    }
    if (str_equals_cstr(state, "ringing")) return get_account_ringback_file(target);
    if (str_equals_cstr(state, "ask_cb") || str_equals_cstr(state, "ask_cb2"))
        return callback_offer_prompt(*this);
    if (str_equals_cstr(state, "select_name")) return name_choice_prompt(*this);
    if (str_equals_cstr(state, "say_ip")) return say_ip_prompt();
    if (str_equals_cstr(state, "say_ver")) return say_version_prompt();
    for (const fixed_list& f : fixed)
        if (str_equals_cstr(state, f.state)) return str(f.list);
    // A state that matches nothing above is logged and plays nothing.
    call_log(domain, LOG_APP, 0, "Attendant: Illegal state %s", state);
    return str();
}
