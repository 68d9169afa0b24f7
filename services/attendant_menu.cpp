// The attendant's key menu: one key of the caller on the primary leg, by
// state. Caller holds ctrl_run_mutex.
#include <algorithm>
#include <vector>

#include "accounts/account_lookup.h"
#include "accounts/account_settings.h"
#include "accounts/languages.h"
#include "base/log.h"
#include "base/time_text.h"
#include "base/time_values.h"
#include "calls/call_handler.h"
#include "calls/call_log.h"
#include "calls/call_objects.h"
#include "calls/call_presence.h"
#include "calls/call_routing.h"
#include "calls/feature_events.h"
#include "calls/number_forms.h"
#include "calls/registration_list.h"
#include "calls/ringing.h"
#include "link/control/writers_dialog.h"
#include "link/control/writers_media.h"
#include "names/sip_address.h"
#include "names/uri.h"
#include "net/web_client.h"
#include "services/attendant_handler.h"
#include "services/attendant_keys.h"
#include "services/attendant_offers.h"
#include "services/attendant_redirect.h"
#include "services/attendant_routing.h"
#include "services/attendant_shared.h"
#include "services/mailbox_timeouts.h"
#include "store/row_files.h"
#include "store/row_query.h"
#include "store/settings_registry.h"
#include "store/table.h"
#include "store/table_catalogue.h"

namespace {

// Compares whole words and respects case, so a state such as "ask_cb2" has to be listed beside
// "ask_cb"; the one is not found through the other.
bool is_one_of(const str& word, std::initializer_list<const char*> words) {
    for (const char* w : words)
        if (str_equals_cstr(word, w)) return true;
    return false;
}

// A caller typing without end must not grow the call object's slots.
const int max_collected_keys = 64;

// Drops the key silently once the limit is reached. The callers still compare the unchanged text
// afterwards, so a full buffer simply stops changing.
void append_key(str& keys, char key) {
    if (str_length(keys) < max_collected_keys) str_append_char(keys, key);
}

// The tag is handed on as the user name for the log; open_door gives get_url the name of the
// account on the leg for this.
void door_response(const str& tag, const str&, const str&, int code, const str&,
                   const http_header_list&) {
    door_open_result(tag, code);
}

str registry_setting(const char* name) {
    return ctrl_read_registry(find_setting(str(name)));
}

}  // namespace

// Turns the word from the digit matching into the next step. decided comes back false when the
// word is none of those below, which tells the caller that no state was entered and that the key
// still needs handling.
void attendant_handler::act_on_word(const str& word, bool& decided) {
    decided = true;
    if (word == key_not_found) {
        collected = str();
        enter_state(str("search_name"));
    } else if (word == key_connect) {
        dial_target();
    } else if (word == key_search) {
        enter_state(str("select_name"));
    } else if (word == key_mailbox) {
        send_to_mailbox(str("unconditional"), 0);
    } else if (word == key_outside) {
        dial_outside_number();
    } else if (word == key_language) {
        enter_state(str("ask_extension"));
    } else {
        decided = false;
    }
}

// Compares everything collected so far with the whole prefix, not just the last key. A miss
// returns to the extension prompt but leaves collected as it is here, so a prefix of several keys
// can build up over successive calls.
void attendant_handler::service_code_check() {
    if (collected == service_prefix) {
        enter_state(str("special"));
    } else {
        destination = str();
        enter_state(str("ask_extension"));
    }
}

// Handles the first key at a prompt. A digit, or a star that the attendant treats as ordinary,
// starts a new destination; other keys only count towards the service prefix, and only when there
// is an attendant.
void attendant_handler::menu_key(char key) {
    bool star_ordinary = get(attendants, attendant, "special_key") == "false";
    bool digit = (key >= '0' && key <= '9') || key == 'F' || key == 'f';
    if (digit || (star_ordinary && key == '*')) {
        stop_prompts();
        // The destination restarts with this key alone; on_dtmf appends the later ones in
        // wait_digits. It must be set before the matching, which gets only the latest key as its
        // argument.
        destination = str();
        str_append_char(destination, key);
        bool decided = false;
        act_on_word(match_dialled_digits(key), decided);
        if (decided) return;
        // An ordinary star that matched nothing may still begin a service code, so it is collected
        // for that instead of waiting for more digits.
        if (key == '*' && attendant) {
            append_key(collected, key);
            service_code_check();
        } else {
            enter_state(str("wait_digits"));
        }
        return;
    }
    if (attendant) {
        append_key(collected, key);
        service_code_check();
    }
}

// Collects keypad digits for dial by name. Each digit is matched at once, and a word not handled
// here leaves the state alone so that more digits can follow.
void attendant_handler::name_key(char key) {
    str trigger = str_lower(get(attendants, attendant, "name_trigger"));
    if (key >= '0' && key <= '9') {
        // After a failed search the next digit begins a new name. Clearing first also makes the
        // following test stop the prompt.
        if (state == "name_not_existing") collected = str();
        if (str_is_empty(collected)) stop_prompts();
        append_key(collected, key);
        str word = match_name_keys(key);
        if (word == key_connect) {
            if (target) {
                destination = get_account_user(target);
                dial_target();
            } else {
                collected = str();
                enter_state(str("name_not_existing"));
            }
        } else if (word == key_search) {
            enter_state(str("select_name"));
        } else if (word == key_outside) {
            dial_outside_number();
        } else if (word == key_language) {
            collected = str();
            enter_state(str("search_name"));
        }
    } else if (key == '*') {
        // Star first wipes the digits typed, and only with nothing typed does it go back to the
        // extension prompt. An attendant that starts with the name search has no such prompt to go
        // back to, so there star restarts the search.
        if (str_is_empty(collected) && trigger != name_trigger_start) {
            destination = str();
            enter_state(str("ask_extension"));
        } else {
            collected = str();
            enter_state(str("search_name"));
        }
    } else if (key == '#' && !str_is_empty(collected)) {
        // Hash ends the typing early and offers whatever matches so far. The ids go into offered
        // in ascending order, the order select_key counts in.
        std::map<int, str> map;
        find_extensions_by_name(attendant, domain, map, collected);
        join_account_ids(offered, map);
        enter_state(str("select_name"));
    }
}

void attendant_handler::select_key(char key) {
    if (key >= '1' && key <= '9') {
        // Key 1 picks field 0: with "41 57 60" offered, key 2 gives account 57. A position without
        // an id yields 0 and the key is ignored, so the caller can choose again.
        int chosen = str_to_int(str_field(offered, key - '1', ' '));
        if (chosen == 0) return;
        target = chosen;
        destination = get_account_user(target);
        dial_target();
        return;
    }
    // Zero starts a new search. Where the attendant begins with the name search, star and hash do
    // so too; elsewhere they lead to the extension prompt.
    if (key == '0' || str_lower(get(attendants, attendant, "name_trigger")) == name_trigger_start) {
        offered = str();
        collected = str();
        enter_state(str("search_name"));
        return;
    }
    enter_state(str("ask_extension"));
}

// Here offered holds the typed PIN, not account ids, which is why star and a correct PIN both
// empty it. The PIN is tested after each digit, so no closing key is needed, and hash counts as a
// wrong attempt.
void attendant_handler::pin_key(char key) {
    if (key == '*') {
        offered = str();
        enter_state(str("action_pin"));
    } else if (key == '#') {
        on_wrong_pin();
    } else if (key >= '0' && key <= '9') {
        stop_prompts();
        append_key(offered, key);
        str pin = get_account_setting(target, str("mb_pin"));
        if (pin_equals(offered, pin)) {
            offered = str();
            wrong_pins = 0;
            // Failure is declared only once the input is longer than the PIN and has at least four
            // digits. With PIN 1234, typing 1235 still waits and the fifth digit fails; with PIN
            // 12, typing 139 waits and 1390 fails. Without a PIN, the fourth digit fails.
            run_action();
        } else if (str_length(offered) >= 4 && str_length(offered) > str_length(pin)) {
            on_wrong_pin();
        }
    }
}

// Choices when the target could not be reached: 1 books a callback, 2 goes to the mailbox if there
// is one, 3 tries the target's cell phone, and star returns to the prompt if there is an
// attendant.
void attendant_handler::callback_key(char key) {
    int caller = str_to_int(get(legs, leg, "ext"));
    sip_address from(get(cobjs, call, "from"));
    str caller_number = to_global_number(domain, uri_user(sip_address_uri(from)));
    if (key == '1') {
        // Any leg of the target counts as busy, and the row then starts with active set to
        // "false".
        bool busy = !select_rows(legs, str("ext"), str_from_int(target)).empty();
        int32_t row = new_row(autocallback, true);
        set_cell(autocallback, row, "active", str(busy ? "false" : "true"), false, false);
        // A caller without an extension has account id 0. The row then has an empty fuser, and
        // number holds the caller's global number instead of an account name.
        set_cell(autocallback, row, "fuser", caller ? str_from_int(caller) : str(), false, false);
        set_cell(autocallback, row, "number", caller ? get_account_user(caller) : caller_number,
                 false, false);
        set_cell(autocallback, row, "tuser", str_from_int(target), false, false);
        set_cell(autocallback, row, "ts", time_ms_format(time_ms_now()), false, false);
        write_row(autocallback, row, true);
        enter_state(str("callback_active"));
    } else if (key == '2') {
        if (has_voice_mailbox(target)) send_to_mailbox(str("deflection"), 0);
    } else if (key == '3') {
        if (!is_cell_phone_included(target, caller_number)) return;
        row_id_set rows = select_rows(::cells, str("user"), str_from_int(target));
        if (rows.empty()) return;
        set_call_handler(call, target, str("extcall"), 0);
        new_call_request request;
        request.entry = new_call_entry::dial;
        request.text = get(::cells, *rows.begin(), "number");
        int32_t handed = call;
        // The member is cleared before the call is handed over, so this handler no longer refers
        // to it. on_dtmf tests for 0 afterwards and leaves the timers alone.
        call = 0;
        hand_call_to_handler(handed, request);
    } else if (key == '*' && attendant) {
        destination = str();
        enter_state(str("ask_extension"));
    }
}

// Rings the target once the caller has finished the announcement with hash in state ask2.
// Registrations and call capacity are checked at this point because they may have changed while
// the caller was speaking.
void attendant_handler::ring_after_name() {
    std::vector<int32_t> cell_rows;
    str cell_time;
    bool with_cells = find_included_cell_phones(call, domain, target, cell_rows, cell_time);
    // The registrations are looked up under the resolved hot desk account, while settings, limits
    // and cell phones still belong to the target itself.
    int ring_account = resolve_hot_desk_account(target);
    row_id_set ring_set = get_valid_registrations(ring_account, str());
    if (ring_set.empty() && !with_cells) {
        call_log(domain, LOG_APP, 5, "Attendant: Registration lost while anonymous call intercept");
        on_extension_unavailable();
        return;
    }
    if (!can_take_call(target, true, false)) {
        call_log(domain, LOG_APP, 5,
                 "Attendant: Extension has too many calls to complete anonymous intercept");
        on_extension_unavailable();
        return;
    }
    // The forward number stays empty outside the hours in cfn_times, and the timers below then
    // behave as if no forwarding were set.
    str forward;
    if (check_office_hours(domain, target, get_account_setting(target, str("cfn_times"))))
        forward = normalize_phone_number(domain, get_account_setting(target, str("cfn")));
    // The mailbox timer and the forward timer can both run. The plain no-answer timer is used only
    // when there is neither a mailbox timeout nor a forward number, so one of the three is set in
    // every case.
    int mailbox_timeout = get_mailbox_timeout(target);
    if (mailbox_timeout != no_ring_timer)
        set_timer(mailbox_timeout, str(timer_mailbox));
    else if (str_is_empty(forward))
        set_timer(get_no_answer_timeout(target), str(timer_noanswer));
    if (!str_is_empty(forward)) set_timer(get_no_answer_timeout(target), str(timer_extension));
    int cell_delay = str_to_int(cell_time);
    bool ring_cells = with_cells && !cell_rows.empty() && !str_is_empty(cell_time);
    // A cell phone waits only if a registered phone can ring meanwhile. With a cell_time of 10 and
    // a registration, the timer starts it later; with "0", or with no registration, ring_target
    // below gets it at once. An empty cell_time leaves it out.
    if (ring_cells && !ring_set.empty() && cell_delay > 0) set_timer(cell_delay, str(timer_cell));
    set_call_state(call, str("alerting"));
    str from = apply_adrbook_caller_name(domain, target, get(cobjs, call, "from"));
    ring_target(ring_set, ring_account, from, ringing_to(domain, target, 0), cell_rows,
                ring_cells && (ring_set.empty() || cell_delay == 0));
    enter_state(str("ask3"));
}

// Entry point for each key: stops the music, restarts the hangup timer, passes the key to the
// handler of the current state, and then sets the press timer by the state that handler left
// behind.
void attendant_handler::on_dtmf(const str& key_text) {
    if (str_length(key_text) != 1) {
        call_log(domain, LOG_APP, 0, "Attendant: Received unknown DTMF %s", key_text);
        return;
    }
    char key = char(str_char_at(key_text, 0));
    ctrl_post_set_moh_file(leg_call_id, str(), 0, -512);
    set_cell(cobjs, call, "loop", str("0"), true, false);
    // The key F leaves the dialog timeout and the hangup timer as they are.
    if (key != 'F') {
        ctrl_post_clear_dialog_timeout(leg_call_id);
        arm_hangup_timer();
    }
    if (is_one_of(state, {"ask_extension", "welcome", "blocked", "busy", "no_answer",
                          "not_existing"})) {
        menu_key(key);
    } else if (state == "wait_digits") {
        if (key >= '0' && key <= '9') {
            if (str_length(destination) < max_collected_keys) str_append_char(destination, key);
            bool decided = false;
            act_on_word(match_dialled_digits(key), decided);
            if (!decided) enter_state(str("wait_digits"));
        } else if (key == '#') {
            // Hash ends the number. A connect word, or one act_on_word does not handle, leads to
            // dial_target; the other words take the caller elsewhere and nothing is dialled here.
            str word = match_dialled_digits('#');
            bool decided = false;
            if (word != key_connect) act_on_word(word, decided);
            if (!decided) dial_target();
        } else if (key == '*') {
            destination = str();
            enter_state(str("ask_extension"));
        }
    } else if (state == "special") {
        // The hash is collected before the comparison, and the prefix is still in front, so a
        // configured code has to contain both to match. A wrong code changes no state.
        append_key(collected, key);
        if (key == '#') {
            str ip_code = registry_setting("code_ipadr");
            if (!str_is_empty(ip_code) && collected == ip_code)
                enter_state(str("say_ip"));
            else if (collected == registry_setting("code_version"))
                enter_state(str("say_ver"));
        }
    } else if (is_one_of(state, {"search_name", "name_not_existing"})) {
        name_key(key);
    } else if (state == "select_name") {
        select_key(key);
    } else if (is_one_of(state, {"noise", "ringing", "redirecting"})) {
        if (key == '*' && attendant) {
            destination = str();
            // The ringing is stopped before the prompt state is entered, while the state still
            // describes the ringing call.
            stop_ringing();
            enter_state(str("ask_extension"));
        }
    } else if (is_one_of(state, {"ask_cb", "ask_cb2"})) {
        callback_key(key);
    } else if (state == "action_pin") {
        pin_key(key);
    } else if (state == "ask2") {
        if (key == '#') ring_after_name();
    } else if (state == "connected") {
        str door = get_account_setting(target, str("door_url"));
        // Hash opens the door only on a leg without a cell_leg entry and when the target has a
        // door address.
        if (key == '#' && str_is_empty(get(legs, leg, "cell_leg")) && !str_is_empty(door))
            open_door(door);
        set_timer(5, str("on_dtmf_timeout"));
    }
    if (call == 0) return;
    // Only half-typed input needs the timer, which carries hash, the key that closes a number or a
    // name search. In all other states it is reset, so that an earlier timer does not act on the
    // new state.
    if (state == "wait_digits" || (state == "search_name" && !str_is_empty(collected))) {
        set_press_timer(3, str("#"));
    } else {
        set_press_timer(0, str());
        call_log(domain, LOG_APP, 8, "Attendant: Ignoring the DTMF %s in the state %s", key_text,
                 state);
    }
}

// Requests the door address by web on behalf of the account on this leg; the answer arrives later
// in door_response. Schemes other than http and https are refused, and the log gets the form from
// url_for_log instead of the raw address.
void attendant_handler::open_door(const str& url) {
    str scheme, address, path;
    split_url(url, scheme, address, path);
    if (scheme != "http" && scheme != "https") {
        call_log(domain, LOG_APP, 4, "Attendant: Door opener address refused, not http: %s",
                 url_for_log(url));
        return;
    }
    get_url(domain, get_account_user(str_to_int(get(legs, leg, "ext"))), url, door_response, 15000);
}
