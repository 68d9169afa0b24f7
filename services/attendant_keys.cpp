// The attendant's dialling: what happens when a prompt list ends, the
// matching of typed digits against key actions, completion, mailbox prefix
// and names, dial by name, the PIN-protected actions and typed outside
// numbers. Caller holds ctrl_run_mutex.
#include "services/attendant_keys.h"

#include <algorithm>
#include <cstdint>
#include <initializer_list>
#include <vector>

#include "accounts/account_hooks.h"
#include "accounts/account_lookup.h"
#include "accounts/account_settings.h"
#include "accounts/change_log.h"
#include "base/log.h"
#include "base/regex_rule.h"
#include "calls/call_log.h"
#include "calls/call_objects.h"
#include "calls/call_routing.h"
#include "calls/dialplan/dialplan.h"
#include "link/control/writers_dialog.h"
#include "link/control/writers_media.h"
#include "net/black_white.h"
#include "net/ip_address.h"
#include "net/web_client.h"
#include "services/attendant_handler.h"
#include "services/attendant_redirect.h"
#include "services/mailbox_timeouts.h"
#include "services/dialin_access.h"
#include "store/row_files.h"
#include "store/row_query.h"
#include "store/table.h"
#include "store/table_catalogue.h"

namespace {

bool is_one_of(const str& word, std::initializer_list<const char*> words) {
    for (const char* w : words)
        if (str_equals_cstr(word, w)) return true;
    return false;
}

// Whether the word is one of the blank-separated words of the list.
bool list_holds(const str& list, const str& word) {
    // An empty field is either a doubled blank or the end of the list; the rest of the list tells
    // which. In "40  41" field 1 is empty but text follows, so the search goes on to "41". An
    // empty word is never found.
    for (int i = 0;; i++) {
        str field = str_field(list, i, ' ');
        if (str_is_empty(field)) {
            if (str_is_empty(str_rest(list, i, ' '))) return false;
            continue;
        }
        if (field == word) return true;
    }
}

// An empty prefix fits every text, so callers that mean a configured prefix test it for being
// empty first.
bool begins_with(const str& text, const str& prefix) {
    return str_length(prefix) <= str_length(text) &&
           str_left(text, str_length(prefix)) == prefix;
}

// The leading blank or minus and the digits of a completion length; false
// for any other text.
bool completion_length(const str& text, int& length) {
    str digits = text;
    if (str_char_at(digits, 0) == ' ' || str_char_at(digits, 0) == '-') digits = str_from(digits, 1);
    if (str_is_empty(digits) || !str_is_number(digits)) return false;
    length = str_to_int(text);
    return true;
}

// Columns of the ten menu entries. They are tried from 0 to 9 and the first match wins, so a lower
// entry goes before a higher one that fits the same keys.
const char* const key_columns[10][3] = {
    {"input_0", "prompt_0", "code_0"}, {"input_1", "prompt_1", "code_1"},
    {"input_2", "prompt_2", "code_2"}, {"input_3", "prompt_3", "code_3"},
    {"input_4", "prompt_4", "code_4"}, {"input_5", "prompt_5", "code_5"},
    {"input_6", "prompt_6", "code_6"}, {"input_7", "prompt_7", "code_7"},
    {"input_8", "prompt_8", "code_8"}, {"input_9", "prompt_9", "code_9"},
};

}  // namespace

// An unset PIN matches nothing, not even an empty entry, so an account without a PIN cannot pass
// the PIN question.
bool pin_equals(const str& typed, const str& pin) {
    return !str_is_empty(pin) && same_pin(typed, pin);
}

// Each character gives exactly one digit, so the keys a caller types for the start of a word are
// the start of its digits. "Smith" becomes "76484". Whatever is no letter and none of 0 and 2 to 9
// becomes 1, so "O'Neil" is "616345".
str letters_to_keypad_digits(const str& text) {
    static const char keypad[] = "22233344455566677778889999";
    str out = str_repeat(' ', str_length(text));
    for (int i = 0; i < str_length(text); i++) {
        unsigned char c = str_char_at(text, i);
        if (c >= 'A' && c <= 'Z') c = (unsigned char)(c - 'A' + 'a');
        char d = '1';
        if (c == '0' || (c >= '2' && c <= '9'))
            d = char(c);
        else if (c >= 'a' && c <= 'z')
            d = keypad[c - 'a'];
        str_set_char_at(out, i, d);
    }
    return out;
}

namespace {

// The name words of a domain's visible extensions as keypad digits, sorted
// by the digits, so that the words a caller's keys begin are one range. An
// index serves while the tables it was read from are unchanged; any change
// of them makes the next search read the domain afresh.
struct name_word {
    // Sort key of the index, in the form letters_to_keypad_digits gives.
    str digits;
    int account;
    int position;  // of the word in the account's name
    str user;
};
struct name_index {
    // Change counters of the three tables as they stood when the words were read.
    uint64_t users_changes = 0, extensions_changes = 0, alias_changes = 0;
    bool built = false;
    std::vector<name_word> words;
};
// One index per domain. A std::map does not move its entries when others are added, so the
// reference domain_name_words returns survives the building of another domain's index; a rebuild
// of the same domain replaces the words behind it.
std::map<int, name_index> name_indexes;

const std::vector<name_word>& domain_name_words(int domain) {
    name_index& index = name_indexes[domain];
    // The counters start at 0, as a table's own may, so built is what tells an index never filled
    // from one that is up to date.
    if (index.built && index.users_changes == users.changes &&
        index.extensions_changes == extensions.changes && index.alias_changes == user_alias.changes)
        return index.words;
    index.words.clear();
    std::vector<name_word> found;
    for (int account : select_active_accounts2(str("domain"), str_from_int(domain), str("type"),
                                               str("extensions"))) {
        if (get(users, account, "visible") == "false") continue;
        int ext = get_extension_id(account);
        // First and display name are searched as one text, with positions counted through both:
        // "Anna Smith" gives "2662" at position 0 and "76484" at position 1.
        str name = str_format("%s %s", get(extensions, ext, "first_name"),
                              get(extensions, ext, "display_name"));
        name = str_trim(name, str(" \t\r\n"));
        str user = get_account_user(account);
        int start = 0, position = 0;
        while (start < str_length(name)) {
            int end = start;
            while (end < str_length(name) && str_char_at(name, end) != ' ') end++;
            // Doubled blanks give no word and do not advance the position.
            if (end > start)
                found.push_back({letters_to_keypad_digits(str_substr(name, start, end - start)),
                                 account, position++, user});
            start = end + 1;
        }
    }
    // Sorted by place, so that the words are copied once rather than at
    // every exchange of the sort.
    std::vector<int> order(found.size());
    for (size_t i = 0; i < order.size(); i++) order[i] = int(i);
    // Words with equal digits may come out in either order, as std::sort keeps none;
    // find_extensions_by_name therefore compares positions and not places in the list.
    std::sort(order.begin(), order.end(), [&](int a, int b) {
        return str_less(found[size_t(a)].digits, found[size_t(b)].digits);
    });
    index.words.reserve(found.size());
    for (int i : order) index.words.push_back(found[size_t(i)]);
    index.users_changes = users.changes;
    index.extensions_changes = extensions.changes;
    index.alias_changes = user_alias.changes;
    index.built = true;
    return index.words;
}

}  // namespace

// Adds to the map, for each account, the digits of the whole matching word, not just the typed
// keys. The map is not emptied first. Empty keys match every word.
void find_extensions_by_name(int attendant_row, int domain, std::map<int, str>& map,
                             const str& keys) {
    const std::vector<name_word>& words = domain_name_words(domain);
    str excluded = get(attendants, attendant_row, "excluded");
    str limited = get(attendants, attendant_row, "limited");
    int n = str_length(keys);
    // Jumps to the first word not below the keys. With words 2662, 76484, 7666 and 82 and keys
    // "76", the walk starts at 76484 and stops at 82.
    auto first = std::lower_bound(
        words.begin(), words.end(), keys,
        [](const name_word& w, const str& k) { return str_less(w.digits, k); });
    // Of an account with several matching words, its last word counts.
    std::map<int, int> positions;
    for (auto it = first; it != words.end(); ++it) {
        if (str_length(it->digits) < n || str_left(it->digits, n) != keys) break;
        if (list_holds(excluded, it->user)) continue;
        // An empty limited list sets no limit; otherwise an extension must be on it. The excluded
        // list has already been applied, so it wins when both name the same extension.
        if (!str_is_empty(limited) && !list_holds(limited, it->user)) continue;
        auto seen = positions.find(it->account);
        // For keys "2" and the name "Anna Bell", "2355" (Bell, position 1) sorts first and is
        // kept; "2662" (Anna, position 0) comes later and is skipped.
        if (seen != positions.end() && seen->second > it->position) continue;
        positions[it->account] = it->position;
        map[it->account] = it->digits;
    }
}

// Accounts 15 and 12 give "12 15": the map's order makes the list ascending, and blanks stand only
// between the ids.
void join_account_ids(str& out, const std::map<int, str>& map) {
    out = str();
    for (auto& entry : map) {
        if (!str_is_empty(out)) str_append_char(out, ' ');
        str_append(out, str_from_int(entry.first));
    }
}

// Every code outside 200 to 299 counts as a failure, a redirect included.
void door_open_result(const str& user, int code) {
    if (code >= 200 && code <= 299)
        call_log(0, LOG_APP, 5, "Door was opened by %s", user);
    else
        call_log(0, LOG_APP, 5, "Door opening by %s failed with code %d", user, code);
}

bool attendant_handler::is_dialable_extension(const str& text) {
    if (list_holds(get(attendants, attendant, "excluded"), text)) return false;
    str limited = get(attendants, attendant, "limited");
    return str_is_empty(limited) || list_holds(limited, text);
}

// Tests one menu entry in turn for the exact keys, a pattern, and keys ended by '#'. On a match
// the word says what to do and destination may already be replaced by the number to dial. On
// false, partial is set when more keys could still complete the entry; it is never cleared here,
// so it adds up over the ten entries.
bool attendant_handler::match_key_action(const char* input_column, const char* prompt_column,
                                         const char* code_column, char key, bool& partial,
                                         str& word) {
    str pattern = get(attendants, attendant, input_column);
    if (str_is_empty(pattern)) return false;
    str code = get(attendants, attendant, code_column);
    if (pattern == destination) {
        if (!str_is_empty(code)) {
            destination = normalize_phone_number(domain, code);
            word = str(key_outside);
            return true;
        }
        if (get(attendants, attendant, prompt_column) == prompt_language) {
            str second = get(attendants, attendant, "second_lang");
            // Switches between two languages: from the second back to the first, and from anything
            // else to the second. The typed key is then dropped so that the next digits start a
            // new entry.
            str lang = get(cobjs, call, "lang") == second ? get(attendants, attendant, "first_lang")
                                                         : second;
            set_cell(cobjs, call, "lang", lang, true, false);
            destination = str();
            word = str(key_language);
            return true;
        }
    }
    // With special_key set to "false" a '*' does not by itself make the entry a pattern, so an
    // entry such as "*1" has to be typed exactly.
    bool star_is_pattern = get(attendants, attendant, "special_key") != "false";
    bool is_pattern = false;
    for (int i = 0; i < str_length(pattern); i++) {
        unsigned char c = str_char_at(pattern, i);
        if (c == 'x' || c == 'X' || c == '|' || c == '[' || c == ']' ||
            (c == '*' && star_is_pattern))
            is_pattern = true;
    }
    // A pattern without a code has nothing to dial and is not tried as one.
    if (is_pattern && !str_is_empty(code)) {
        str replacement = make_dialplan_replacement(code);
        if (str_is_empty(replacement)) replacement = str("*");
        str rule = str_format("!%s!%s!i", make_dialplan_regex(pattern), replacement);
        // The rule is applied to an address, so the keys get a host first. Scheme and host are cut
        // off the result again: "sip:4420@localhost" leaves "4420".
        str result = regex_substitute(str_format("%s@localhost", destination), rule);
        if (!str_is_empty(result)) {
            str user = result;
            if (begins_with(user, str("sip:"))) user = str_from(user, 4);
            int at = str_find(user, str("@"));
            if (at >= 0) user = str_left(user, at);
            destination = normalize_phone_number(domain, user);
            word = str(key_outside);
            return true;
        }
    }
    // The final '#' arrives as the key and is not part of destination here: with the entry "12#",
    // destination is "12" and the key '#'.
    if (key == '#' && pattern == str_format("%s#", destination) && !str_is_empty(code)) {
        destination = code;
        word = str(key_outside);
        return true;
    }
    if (begins_with(pattern, destination)) partial = true;
    return false;
}

// Gives the empty word while more digits are awaited. key_connect does not promise a hit: it also
// comes with target 0, when the digits can lead to no account or name one the caller may not dial.
// Menu entries go before extensions, and target is reset first so that no earlier result remains.
str attendant_handler::match_dialled_digits(char key) {
    target = 0;
    if (str_is_empty(destination)) return str();
    str trigger = get(attendants, attendant, "name_trigger");
    if (!str_is_empty(trigger) && destination == trigger) return str(key_not_found);
    // From here on partial means that a longer menu entry or the name trigger may still be
    // completed, so deciding now could cut the caller short.
    bool partial = !str_is_empty(trigger) && begins_with(trigger, destination);
    str word;
    for (auto& columns : key_columns)
        if (match_key_action(columns[0], columns[1], columns[2], key, partial, word)) return word;
    bool allowed = is_dialable_extension(destination);
    str prefix = get(domains, domain, "mb_prefix");
    // The mailbox prefix counts only for an attendant without a key action, as an action needs the
    // typed digits for itself.
    bool prefixed = str_is_empty(get(attendants, attendant, "action")) && !str_is_empty(prefix) &&
                    begins_with(destination, prefix);
    if (allowed && prefixed) {
        if (!str_is_empty(get(domains, domain, "voicemail"))) {
            call_log(domain, LOG_APP, 7, "Mailbox prefix ignored because external voicemail in use");
        } else {
            // With prefix "8", the digits "840" look up account "40" and, when it is an extension,
            // lead to its mailbox.
            target = find_account(domain, str_from(destination, str_length(prefix)));
            if (is_extension(target)) return str(key_mailbox);
            // The account found was no extension. It must not stay as target, since the waiting
            // returns below leave target unchanged.
            target = 0;
        }
    }
    str completion = get(attendants, attendant, "completion");
    int length = 0;
    if (completion_length(completion, length)) {
        int typed = str_length(destination);
        // With length 3 and prefix "8", the entry is complete at three digits or, when it starts
        // with 8, also at four. If a menu entry could still continue, the word stays empty
        // although target may already be set.
        if (typed == length || (prefixed && typed == length + str_length(prefix))) {
            if (allowed) target = find_account(domain, destination);
            return partial ? str() : str(key_connect);
        }
        return str();
    }
    if (completion == completion_pound) {
        // With "pound" completion nothing is looked up before the '#', so extensions of differing
        // lengths can begin alike.
        if (key != '#') return str();
        if (allowed) target = find_account(domain, destination);
        return str(key_connect);
    }
    if (allowed) target = find_account(domain, destination);
    // Without a completion rule the first account that fits is taken at once, even if a longer
    // number or menu entry begins with the same digits.
    if (target) return str(key_connect);
    // After the prefix the rest may still grow into an alias. When just the prefix has been typed
    // the rest is empty and every alias of the domain fits, so the search waits.
    if (prefixed && alias_name_begins_with(str_from(destination, str_length(prefix))))
        return str();
    // Neither a menu entry nor an alias begins with these digits, so waiting is pointless; the
    // word is given with target 0.
    if (!partial && !alias_name_begins_with(destination)) return str(key_connect);
    return str();
}

bool attendant_handler::alias_name_begins_with(const str& text) {
    for (int row : select_rows(user_alias, "domain", str_from_int(domain)))
        if (begins_with(get(user_alias, row, "name"), text)) return true;
    return false;
}

str attendant_handler::match_name_keys(char key) {
    str trigger = str_lower(get(attendants, attendant, "name_trigger"));
    // When the dialogue opens with the name search the caller has had no menu, so the menu keys
    // must work here. match_key_action reads destination, which therefore holds the collected keys
    // for the time of the test. On a match it keeps what the match made of it; otherwise the saved
    // text returns.
    if (trigger == name_trigger_start) {
        str saved = destination;
        destination = collected;
        bool partial = false;
        str word;
        for (auto& columns : key_columns)
            if (match_key_action(columns[0], columns[1], columns[2], key, partial, word))
                return word;
        destination = saved;
    }
    // An empty min_digits reads as 0 and lets the search begin with the first key.
    if (str_length(collected) < str_to_int(get(attendants, attendant, "min_digits"))) return str();
    std::map<int, str> map;
    find_extensions_by_name(attendant, domain, map, collected);
    if (map.empty()) {
        target = 0;
        return str(key_connect);
    }
    // A single hit is connected directly unless name_confirm asks for the caller's choice; then it
    // goes on and is offered as a list of one.
    if (map.size() == 1 && get(attendants, attendant, "name_confirm") != "true") {
        target = map.begin()->first;
        return str(key_connect);
    }
    // Different words can still be told apart by further keys, so the search waits. Two people
    // called Smith both have "76484", which no further key separates, so they are offered for
    // selection.
    for (auto& entry : map)
        if (entry.second != map.begin()->second) return str();
    join_account_ids(offered, map);
    return str(key_search);
}

void attendant_handler::dial_target() {
    str action = get(attendants, attendant, "action");
    if (str_is_empty(action)) {
        // A known target's name is first played in "say_name", and on_audio_end then connects.
        // Target 0 has no name to play.
        if (target != 0 && get(attendants, attendant, "verify") != "false")
            enter_state(str("say_name"));
        else
            connect_to_account();
    } else if (action == "mailbox") {
        // The mailbox action asks for no PIN here.
        run_action();
    } else {
        // offered will take the PIN digits, and wrong_pins shares its integer with the welcome
        // count, so both must start empty or old values would count as input and failed tries.
        offered = str();
        wrong_pins = 0;
        enter_state(str("action_pin"));
    }
}

// Music, fax detection and timers of the attendant are ended before routing, because the call then
// belongs to whatever serves the number.
void attendant_handler::dial_outside_number() {
    stop_fax_detection();
    ctrl_post_set_moh_file(leg_call_id, str(), 0, -512);
    str number = normalize_phone_number(domain, destination);
    ctrl_post_clear_dialog_timeout(leg_call_id);
    int caller = str_to_int(get(legs, leg, "ext"));
    // Keeps the id for routing, since call is set to 0 before the hand-over. Otherwise the
    // destructor would write this handler's slots over those of the next one.
    int routed = call;
    if (caller != 0) {
        call = 0;
        route_call_to_destination(caller, get_account_dial_plan(caller), routed, number);
        return;
    }
    // An outside caller goes out only under a dial plan set on the serving
    // account itself; without one only the domain's own accounts answer,
    // so a caller from a trunk cannot be bridged back out to a trunk.
    int plan = str_to_int(get(users, account, "dial_plan"));
    // No plan set and a plan whose row is gone are treated alike.
    if (plan <= 0 || !row_exists(dial_plan, plan)) {
        if (!find_account(domain, number)) {
            call_log(domain, LOG_APP, 5,
                     "Attendant: No dial plan for outside caller, not dialling %s", number);
            destination = str();
            target = 0;
            enter_state(str("not_existing"));
            return;
        }
        // The number is one of the domain's own accounts and is routed with plan 0.
        plan = 0;
    }
    call = 0;
    route_call_to_destination(account, plan, routed, number);
}

// The target is the account the caller dialled. A branch that succeeds returns; an unknown action
// or an unmet condition falls through to action_failed.
void attendant_handler::run_action() {
    str action = get(attendants, attendant, "action");
    str parameter = get(attendants, attendant, "parameter");
    if (action == "hotdesk") {
        // The desk named by the parameter is taken over by the person whose
        // PIN was typed: the dialled account.
        int desk = find_account(domain, parameter);
        // Both ends must be extensions. With desk 40 and person 55 the setting "cfr" of 40 becomes
        // "55".
        if (is_extension(desk) && is_extension(target)) {
            str user = get_account_user(target);
            str text = str_format("Set host desking to %s", user);
            log_extension_change(desk, get(legs, leg, "source"), user, text);
            set_account_setting(desk, str("cfr"), user);
            if (hooks.update_mwi_state) hooks.update_mwi_state(desk);
            if (hooks.email_extension_status) hooks.email_extension_status(desk, true);
            enter_state(str("action_thanks"));
            return;
        }
    } else if (action == "mailbox") {
        if (is_extension(target) && has_voice_mailbox(target)) {
            send_to_mailbox(str("deflection"), 0);
            return;
        }
    } else if (action == "callreview") {
        // Review goes through the domain's own service code, dialled as the target and with the
        // target's dial plan; a domain without that code cannot offer it.
        str code = get(domains, domain, "code_play_recs");
        if (!str_is_empty(code)) {
            int routed = call;
            call = 0;
            route_call_to_destination(target, get_account_dial_plan(target), routed, code);
            return;
        }
    }
    action_failed();
}

void attendant_handler::action_failed() {
    // The end of its prompt offers the menu again.
    call_log(domain, LOG_APP, 5, "Attendant: Action %s failed",
             get(attendants, attendant, "action"));
    destination = str();
    enter_state(str("action_failed"));
}

void attendant_handler::on_wrong_pin() {
    offered = str();
    // Wrong PINs 1 and 2 lead to another try and the third hangs up. The count lasts between the
    // keys because it is stored in the welcome slot.
    if (++wrong_pins < max_wrong_pins) {
        enter_state(str("action_wrong_pin"));
        return;
    }
    str source = get(legs, leg, "source");
    call_log(domain, LOG_APP, 3, "Attendant: %d wrong PINs for action %s from %s, hanging up",
             wrong_pins, get(attendants, attendant, "action"), source);
    // Every wrong PIN counts as a failed login of the source, which reads
    // "udp:127.0.0.1:5060" (transport, address, port).
    str address = source;
    for (const char* transport : {"udp:", "tcp:", "tls:"})
        if (begins_with(address, str(transport))) address = str_from(address, 4);
    adr_port from;
    adr_port_init(from, parse_ip_adr(address_host_part(address)),
                  str_to_int(address_port_part(address)));
    // A source that gives no usable address cannot be counted against anyone, but the call is
    // ended all the same.
    if (!adr_port_is_empty(from))
        authentication_result(time_ns_now(), from, 16 * wrong_pins, 3, str("wrong attendant action PIN"));
    hangup_call(call, 486, str("Busy Here"));
    call = 0;
}

// Moves the dialogue on when the prompts of a state have been heard. Each branch repeats the
// state, enters the next one, or gives up the call and sets call to 0 so that the slots are not
// written.
void attendant_handler::on_audio_end() {
    if (state == "welcome") {
        // The wait for the operator starts after the welcome, so the time of its prompts is not
        // taken from the caller.
        arm_operator_timer();
        destination = str();
        enter_state(str("ask_extension"));
    } else if (state == "ask_extension") {
        str loop = get(attendants, attendant, "welcome_loop");
        if (str_is_empty(loop)) {
            enter_state(str("ask_extension"));
        } else if (++welcome_count == str_to_int(loop)) {
            // With welcome_loop "3" the first and second end of "ask_extension" play the welcome
            // again, and the third ends the loop.
            end_welcome_loop();
        } else {
            enter_state(str("welcome"));
        }
    } else if (is_one_of(state, {"ringing", "noise", "search_name", "select_name", "ask3", "ask4",
                                 "ask_cb", "ask_cb2", "action_pin", "wait"})) {
        // These states repeat until a key, an answer or a timer ends them; entering the same state
        // keeps a running key timer.
        enter_state(state);
    } else if (is_one_of(state, {"callback_active", "action_thanks", "pdenied", "callback_added"})) {
            hangup_call(call, 486, str("Busy Here"));
        call = 0;
    } else if (state == "redirecting") {
        call_log(domain, LOG_APP, 5, "Attendant: Redirecting to %s", dialled);
        // The forward was announced first; the number was kept in dialled meanwhile.
        route_to_number(dialled);
    } else if (is_one_of(state, {"busy", "no_answer", "not_existing", "blocked", "action_failed"})) {
        destination = str();
        // An auto attendant offers its menu again with no digits left over. A personal attendant
        // has no menu, so the call ends.
        if (attendant) {
            enter_state(str("ask_extension"));
        } else {
            call_log(domain, LOG_APP, 7, "Attendant: Hang up because of end of audio in state %s",
                     state);
            hangup_call(call, 486, str("Busy Here"));
            call = 0;
        }
    } else if (state == "name_not_existing") {
        enter_state(str("search_name"));
    } else if (state == "say_name") {
        connect_to_number(destination, 0);
    } else if (state == "action_wrong_pin") {
        // Asks for the PIN again without touching wrong_pins, so the tries go on adding up.
        enter_state(str("action_pin"));
    } else if (state == "ask1") {
        // "ask1" has asked for the name; entering "ask2" starts the recording.
        enter_state(str("ask2"));
    } else if (is_one_of(state, {"say_ip", "say_ver"})) {
        destination = str();
        enter_state(str("ask_extension"));
    } else {
        // A state with no step after its prompts is just logged, and the call stays as it is.
        call_log(domain, LOG_APP, 0, "Attendant: Illegal state %s", state);
    }
}

