// The keys of a star-code call: forwarding destinations, hot desking with
// the target's PIN, wake-up times, the intercom number, the mailbox PIN of a
// protected code, and the withdrawal of a prompt being recorded.
#include "accounts/account_hooks.h"
#include "accounts/account_lookup.h"
#include "accounts/account_names.h"
#include "accounts/account_settings.h"
#include "base/format.h"
#include "base/time_text.h"
#include "calls/call_log.h"
#include "calls/call_presence.h"
#include "calls/call_segments.h"
#include "calls/feature_events.h"
#include "calls/star_codes.h"
#include "calls/transfer.h"
#include "link/control/writers_dialog.h"
#include "services/attendant_handler.h"
#include "services/dialin_access.h"
#include "services/mailbox_mwi.h"
#include "services/orbit_handler.h"
#include "services/starcode_handler.h"
#include "services/starcode_lists.h"
#include "services/starcode_menu.h"
#include "services/starcode_permissions.h"
#include "services/starcode_record.h"
#include "store/row_query.h"
#include "store/settings_registry.h"
#include "store/table.h"
#include "store/table_catalogue.h"

namespace {

// No code, PIN, number or time is longer; further keys are dropped.
const int max_keys = 32;
// Wrong PINs a call may key before it ends.
const int max_wrong_pins = 3;

bool is(const str& text, const char* word) {
    return str_equals_cstr(text, word);
}

bool one_of(const str& word, std::initializer_list<const char*> words) {
    for (const char* w : words)
        if (is(word, w)) return true;
    return false;
}

// Tells whether more keys could still complete a number of the domain, which lets the key handling
// refuse a hopeless number at once.
bool alias_begins_with(int domain, const str& digits) {
    return has_row_with_prefix(user_alias, str("domain"), str_from_int(domain), str("name"),
                               digits);
}

void report_status(int account) {
    if (hooks.email_extension_status) hooks.email_extension_status(account, true);
}

// Shows the hot-desked phone the message summary of the account, or the
// phone's own extension its own summary again.
void send_summary(int account, bool to_hot_desk) {
    // The phone is found through the account's `cfr`. The summary must therefore be sent while
    // `cfr` still names the phone.
    int desk = find_account(get_account_domain(account), get_account_setting(account, str("cfr")));
    if (!desk) return;
    // The notification goes to the phone in both cases; only the owner of the summary in it
    // differs.
    send_account_notify(desk, 0, str("message-summary"), str("application/simple-message-summary"),
                        build_mwi_body(to_hot_desk ? account : desk));
}

}  // namespace

// Call it after `cfr` has been set, because the phone is looked up there.
void send_mwi_to_hot_desk(int account) {
    send_summary(account, true);
}

// Call it before `cfr` is cleared, or the phone can no longer be found and keeps the account's
// summary.
void restore_hot_desk_mwi(int account) {
    send_summary(account, false);
}

// Called after each key with `final` false, and with `final` true when # ends the entry. "730" is
// complete at once, while "123" waits for a fourth digit and counts as 1:23 only after #.
bool is_valid_wakeup_time(const str& digits, bool final) {
    int n = str_length(digits);
    if (n < 3 || n > 4) return false;
    for (int i = 0; i < n; i++)
        if (str_char_at(digits, i) < '0' || str_char_at(digits, i) > '9') return false;
    // The last digit but one is the tens of the minutes for both lengths: "2360" fails on its 6.
    // "175" fails too, yet "1759" passes, so a false for three digits means only that the time is
    // not complete.
    if (str_char_at(digits, n - 2) > '5') return false;
    if (n == 4) return str_to_int(str_left(digits, 2)) <= 23;
    char first = str_char_at(digits, 0);
    // A first digit of 3 to 9 cannot begin a two-digit hour, so no fourth key is needed.
    return final || (first != '0' && first != '1' && first != '2');
}

// Expects digits that is_valid_wakeup_time() accepted, or none. "730" becomes "7:30" and "0730"
// becomes "07:30"; the empty text clears the setting.
str set_wakeup_time(int account, const str& digits) {
    str time;
    if (str_length(digits) == 3)
        time = str_left(digits, 1) + str(":") + str_from(digits, 1);
    else if (!str_is_empty(digits))
        time = str_left(digits, 2) + str(":") + str_right(digits, 2);
    set_account_setting(account, str("wakeup"), time);
    int domain = get_account_domain(account);
    // Clearing and setting have separate URLs, and the time is passed along only when there is
    // one.
    str url = get(domains, domain, str_is_empty(time) ? "acturl_clearwakeup" : "acturl_wakeupcall");
    if (!str_is_empty(url) && call_segment_hooks.fire_action_url) {
        action_url_variables variables;
        if (!str_is_empty(time)) variables[str("wakeuptime")] = time;
        call_segment_hooks.fire_action_url(domain, url, get_account_user(account), variables);
    }
    return time;
}

// A wrong PIN of this call: counted for the source as failed logins are;
// the last allowed one ends the call with the wrong-PIN prompt. True when
// the call may try again.
bool starcode_handler::pin_refused() {
    // The count is in a slot of the call, so it spans all PIN prompts, the hot-desk PIN and the
    // mailbox PIN alike.
    int tries = str_to_int(wrong_pins) + 1;
    wrong_pins = str_from_int(tries);
    // Reported before the block is checked, so that a block set off by this very try already ends
    // the call. With no block, tries 1 and 2 may go on and the third ends it.
    dialin_wrong_pin(cobj, leg, domain, get_account_address(account));
    if (tries < max_wrong_pins && !dialin_source_blocked(leg)) return true;
    call_log(domain, LOG_APP, 3, "starcode cobj %d: %d wrong PINs, call ended", cobj, tries);
    // The closing word is entered here, so a caller that gets false must not enter another one.
    enter_result(str("pinfail"));
    return false;
}

// Menu words see the key first and may pass it on; the words that play recordings take every valid
// key. The rest is split by #, * and digit.
void starcode_handler::on_dtmf(const str& key) {
    // A key text that is not exactly one character becomes 0, which fails the test below.
    char k = str_length(key) == 1 ? char(str_char_at(key, 0)) : 0;
    if (!((k >= '0' && k <= '9') || k == '*' || k == '#')) {
        call_log(domain, LOG_APP, 4, "starcode cobj %d: unknown DTMF %s", cobj, key);
        return;
    }
    if (one_of(word, {"cm", "cmd", "cmt", "cblist", "ob"}) && call_management_key(*this, key))
        return;
    if (one_of(word, {"rec_play1", "rec_play2", "rec_play3"})) return recording_key(*this, key);
    if (is(key, "#"))
        dtmf_hash();
    else if (is(key, "*"))
        dtmf_star(key);
    else
        dtmf_digit(key);
}

// Leaves `i1` filled, because the confirmation speaks the destination from it.
void starcode_handler::forwarding_done(const char* column, const char* log_format,
                                       const char* next) {
    change_setting(column, i1, str_format(log_format, i1), true);
    enter_result(str(next));
}

// The empty value is what switches the forwarding off; the pressed key goes into the log text.
void starcode_handler::forwarding_cleared(const char* column, const char* log_format,
                                          const str& key, const char* next) {
    change_setting(column, str(), str_format(log_format, key), true);
    enter_result(str(next));
}

namespace {

// The redirection of the account named in `i2`, or of every service of the
// domain, to the destination: the accounts done.
int redirect_services(starcode_handler& h, const str& destination) {
    // An empty destination takes the redirection away. The callers treat a result below 1 as not
    // allowed, which covers both a refusal and a name that fits no service.
    static const char* const types[] = {"attendants", "hunts", "acds"};
    if (str_is_empty(h.i2)) {
        int count = 0;
        // The counts of the three types are added, so one redirected service of any type is enough
        // for success.
        for (const char* type : types)
            count += set_service_redirection_all(h.account, h.domain, str(type), str("flag"),
                                                 str("night"), destination);
        return count;
    }
    int target = find_account(h.domain, h.i2);
    str type = get(users, target, "type");
    for (const char* t : types)
        if (is(type, t))
            return set_service_redirection(h.domain, h.account, target, type, str("flag"),
                                           str("night"), destination);
    // The account named in `i2` is of none of the three types.
    return 0;
}

}  // namespace

// Ends an entry of open length, such as a forwarding destination, and starts the entry over where
// the number of keys is decided by matching.
void starcode_handler::dtmf_hash() {
    if (is(word, "cfae1")) return forwarding_done("cfa", "Call forward to %s", "cfae2");
    if (is(word, "cfbe1")) return forwarding_done("cfb", "Call forward on busy to %s", "cfbe2");
    if (is(word, "cfne1"))
        return forwarding_done("cfn", "Call forward on no answer to %s", "cfne2");
    if (is(word, "cleanup")) return clean_up_room(*this);
    if (is(word, "cfaa1")) {
        enter_result(str(redirect_services(*this, i1) < 1 ? "not_allowed" : "cfae2"));
        return;
    }
    // Entering the same word keeps its stamp, so pressing # again and again does not stretch the
    // waiting time.
    if (one_of(word, {"cfr1", "cfr2", "cfr6", "ie", "pe", "re"})) {
        i1 = str();
        enter_result(word);
        return;
    }
    if (is(word, "wkw")) {
        // With `final` true a three-digit time such as "123" is accepted here, though the digit
        // handling was still waiting for a fourth key.
        if (is_valid_wakeup_time(i1, true)) {
            i1 = set_wakeup_time(account, i1);
            enter_result(str("wkc"));
        } else {
            i1 = str();
            enter_result(str("wkw"));
        }
        return;
    }
    // Here # counts as a wrong PIN, even with no digit keyed. Star, in contrast, only starts the
    // entry again.
    if (is(word, "pin")) {
        i1 = str();
        if (pin_refused()) enter_result(str("wrongpin"));
        return;
    }
    // Cuts the wrong-PIN prompt short and asks for the PIN; this try was counted already when the
    // prompt was entered.
    if (is(word, "wrongpin")) {
        i1 = str();
        enter_result(str("pin"));
    }
}

// Star undoes. What it undoes depends on the word, and for forwarding also on whether digits were
// keyed.
void starcode_handler::dtmf_star(const str& key) {
    // Entering "deleted" also drops the take if "record" was the current word.
    if (one_of(word, {"prerec", "record"})) {
        call_log(domain, LOG_APP, 5, "starcode cobj %d: recording withdrawn", cobj);
        enter_result(str("deleted"));
        return;
    }
    if (one_of(word, {"cfr1", "cfr2", "cfr6", "ie", "pe", "re"})) {
        i1 = str();
        enter_result(word);
        return;
    }
    if (is(word, "wkw")) {
        i1 = str();
        // The empty time clears the stored wake-up time and fires the clearing URL, also when
        // digits had been keyed before the star.
        set_wakeup_time(account, str());
        enter_result(str("wko"));
        return;
    }
    if (one_of(word, {"pin", "wrongpin"})) {
        i1 = str();
        enter_result(str("pin"));
        return;
    }
    // Star switches a forwarding off only while no digit is held. After "12" the first star just
    // drops the digits, and a second one clears the forwarding.
    if (str_is_empty(i1)) {
        if (one_of(word, {"cfae", "cfae1"}))
            return forwarding_cleared("cfa", "Clear call forward (%s)", key, "cfad");
        if (one_of(word, {"cfbe", "cfbe1"}))
            return forwarding_cleared("cfb", "Clear call forward on busy (%s)", key, "cfbd");
        if (one_of(word, {"cfne", "cfne1"}))
            return forwarding_cleared("cfn", "Clear call forward on no answer (%s)", key, "cfnd");
        if (one_of(word, {"cfaa", "cfaa1"})) {
            enter_result(str(redirect_services(*this, str()) < 1 ? "not_allowed" : "cfad"));
            return;
        }
    }
    // The keys collected so far are dropped.
    i1 = str();
}

// Collects the digit in `i1` and acts as soon as the digits so far mean something, as there is no
// end key to wait for in most of these words.
void starcode_handler::dtmf_digit(const str& key) {
    if (is(word, "record")) {
        // Record again: the take so far is dropped.
        if (is(key, "1")) enter_result(str("prerec"));
        return;
    }
    // At 32 keys the next one is dropped and the entry stays as it is, so # can still confirm it.
    if (str_length(i1) >= max_keys) {
        call_log(domain, LOG_APP, 4, "starcode cobj %d: more than %d keys, key dropped", cobj,
                 max_keys);
        return;
    }
    str_append(i1, key);
    // True only for the first key after an empty entry: "5" and then "5" gives "55", which no
    // longer equals the key. It is used to stop the prompt once.
    bool first_key = str_equals(i1, key);
    if (one_of(word, {"cfae", "cfbe", "cfne", "cfaa"})) {
        // The key is the first of the destination; the noise loops while the
        // rest is keyed, for the waiting time from here.
        word = word + str("1");
        stamp = time_ms_format(time_ms_now());
        // Replaces what was left of the spoken prompts with the noise. Further digits do not stamp
        // the word again, so the whole destination has to be keyed within one waiting time.
        prompts = get_prompts();
        play_next();
        arm_key_timer();
        return;
    }
    if (one_of(word, {"cfr1"})) return hot_desk_extension(key);
    if (one_of(word, {"cfr2", "cfr6"})) return hot_desk_pin(key);
    if (is(word, "wkw")) {
        if (str_length(i1) == 1) stop_playback();
        // Checked after each key: "730" is taken at the third, "0730" at the fourth. Four digits
        // that make no time, such as "2460", clear the entry and the prompt starts over.
        if (is_valid_wakeup_time(i1, false)) {
            i1 = set_wakeup_time(account, i1);
            enter_result(str("wkc"));
        } else if (str_length(i1) >= 4) {
            i1 = str();
            enter_result(str("wkw"));
        }
        return;
    }
    if (is(word, "pin")) {
        if (first_key) stop_playback();
        return mailbox_pin();
    }
    if (is(word, "wrongpin")) {
        // The key starts the next try, and is checked as its first key.
        stop_playback();
        i1 = key;
        // Set directly so that the PIN prompt does not play over the digits that follow.
        word = str("pin");
        return mailbox_pin();
    }
    if (one_of(word, {"ie", "pe", "re"})) {
        if (first_key) stop_playback();
        // Looked up after each digit, so the shortest match wins: if 10 and 101 both exist, "10"
        // is taken before the last 1 can be keyed.
        int target = find_account(domain, i1);
        if (!target) {
            // While some alias still begins with the digits, the entry goes on. Once none does, it
            // is refused without waiting for more keys.
            if (!alias_begins_with(domain, i1)) enter_result(str("not_exist"));
            return;
        }
        if (is(word, "ie")) {
            // The number belongs to something other than an extension; further digits may still
            // reach one.
            if (!is_extension(target)) return;
            if (!has_permission(account, target, str("picom"), false)) {
                enter_result(str("not_allowed"));
                return;
            }
            int32_t call = cobj;
            // Copied before the hand-over. `cobj` is then set to 0 so that this handler does not
            // write its slots over those the attendant fills.
            str number = i1;
            set_call_handler(call, 0, str("attendant"), 0);
            cobj = 0;
            attendant_handler a(call, 0);
            a.on_intercom_call(number);
            return;
        }
        if (is(word, "pe")) {
            int orbit = park_on_orbit(account, leg, i1);
            if (!orbit) {
                enter_result(str("park_failed"));
                return;
            }
            // Puts the orbit's name in `i1` in place of the keyed digits, which the "park" prompts
            // then read.
            show_orbit(orbit);
            enter_result(str("park"));
            return;
        }
        int32_t parked = pickup_from_orbit(target, leg, i1);
        // Fetching the own call would join it to itself, so it is refused like an orbit with
        // nothing to fetch.
        if (!parked || parked == cobj) {
            enter_result(str("retrieve_failed"));
            return;
        }
        row_id_set parked_legs = select_rows(legs, str("ref"), str_from_int(parked));
        if (parked_legs.empty()) {
            enter_result(str("retrieve_failed"));
            return;
        }
        int32_t first = *parked_legs.begin();
        // Read before the transfer, so the re-invite afterwards depends on the id alone and not on
        // the row.
        str first_id = get(legs, first, "id");
        // The leg now belongs to the parked call.
        cobj = 0;
        transfer_leg_to_call(parked, leg, first);
        ctrl_post_send_reinvite(first_id);
    }
}

// The phone's own number ends the hot desking on it at once. Another extension's number leads to
// the PIN entry, unless that extension has no PIN.
void starcode_handler::hot_desk_extension(const str& key) {
    if (str_equals(i1, key)) stop_playback();
    int target = find_account(domain, i1);
    // Not an extension yet, so the next digit is awaited; a number that cannot match is not
    // refused here.
    if (!is_extension(target)) return;
    int phone = str_to_int(get(legs, leg, "ext"));
    if (target != phone) {
        // Kept for the log line, since `i1` has to be empty for the PIN digits that come next.
        str number = i1;
        i1 = str();
        // Each key is handled by a new handler, so the expected PIN and the target account travel
        // to the next event in these two slots.
        i2 = get_account_setting(target, str("mb_pin"));
        i3 = str_from_int(target);
        if (!str_is_empty(i2)) {
            enter_result(str("cfr2"));
            return;
        }
        call_log(domain, LOG_APP, 5,
                 "Extension %s has no PIN, hot desking not possible for that account", number);
        enter_result(str("cfr5"));
        return;
    }
    call_log(domain, LOG_APP, 5, "Extension %s cleared hot seating", i1);
    // Comes first because it finds the phone through the `cfr` that is cleared just below.
    restore_hot_desk_mwi(target);
    // change_setting() works on the member `account`, so the target is put there for the one call
    // and the phone's account is restored afterwards.
    int saved = account;
    account = target;
    change_setting("cfr", str(), str_format("Clear host desking (%s)", key), true);
    account = saved;
    enter_result(str("cfr4"));
}

void starcode_handler::hot_desk_pin(const str& key) {
    if (str_equals(i1, key)) stop_playback();
    // Nothing is checked before as many digits are keyed as the PIN has: with a PIN of four, the
    // first three keys just return.
    if (str_length(i1) < str_length(i2)) return;
    bool blocked = dialin_source_blocked(leg);
    // A blocked source is refused even with the right PIN, and the refusal counts as a wrong try.
    if (blocked || !same_pin(i1, i2)) {
        i1 = str();
        if (pin_refused()) enter_result(str("cfr6"));
        return;
    }
    dialin_pin_accepted(leg);
    i1 = str();
    str phone_user = get_account_user(account);
    int target = str_to_int(i3);
    str target_user = get_account_user(target);
    int saved = account;
    // The target already sits at this phone, so the same code and PIN end the hot desking instead
    // of setting it again.
    if (str_equals(get_account_setting(target, str("cfr")), phone_user)) {
        call_log(domain, LOG_APP, 5, "Extension %s cleared hot desking", target_user);
        restore_hot_desk_mwi(target);
        account = target;
        change_setting("cfr", str(), str_format("Clear host desking (%s)", key), true);
        account = saved;
        enter_result(str("cfr4"));
        return;
    }
    // Someone else may sit at this phone. Unless the setting allows several at once, that account
    // is released first, with its summary restored before its `cfr` is cleared.
    int previous = find_hot_desk_extension(domain, phone_user);
    if (previous && previous != target && !is(read_setting("multiple_hot_destking"), "true")) {
        call_log(domain, LOG_APP, 5, "Hot desking for extension %s is being replaced", target_user);
        restore_hot_desk_mwi(previous);
        account = previous;
        change_setting("cfr", str(), str_format("Clear host desking (%s)", key), true);
        account = saved;
    } else {
        call_log(domain, LOG_APP, 5, "Extension %s sets hot desking to %s", target_user,
                 phone_user);
    }
    account = target;
    // The report is held back here and sent by report_status() below, after `cfr` is stored and
    // the phone has been shown the new summary.
    change_setting("cfr", phone_user, str_format("Set host desking to %s", phone_user), false);
    send_mwi_to_hot_desk(target);
    report_status(target);
    account = saved;
    enter_result(str("cfr3"));
}

// Checks the digits after each key and, when they match, runs the code that was held in `i2` while
// the PIN was asked.
void starcode_handler::mailbox_pin() {
    str pin = get_account_setting(account, str("mb_pin"));
    bool blocked = dialin_source_blocked(leg);
    // An account without a PIN cannot pass: the empty PIN is ruled out here, and its length of 0
    // makes the first key a wrong try below.
    if (!blocked && !str_is_empty(pin) && same_pin(i1, pin)) {
        dialin_pin_accepted(leg);
        // Both slots are emptied before the code runs, because the catalogue may fill them with
        // values of its own result.
        str code = i2;
        i1 = str();
        i2 = str();
        word = execute_star_code(*this, code, true);
        act_on_result();
        return;
    }
    // Too few digits just wait for more: with a PIN of four, the fourth wrong digit is the one
    // that counts. A blocked source is refused at the first key.
    if (str_length(i1) < str_length(pin) && !blocked) return;
    i1 = str();
    if (pin_refused()) enter_result(str("wrongpin"));
}
