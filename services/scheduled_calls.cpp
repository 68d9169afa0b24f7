// The scheduled-call list: entries by due time, bounded per account and in
// all, and each due entry placed as a system-placed call of its kind.
#include "services/scheduled_calls.h"

#include <map>

#include "accounts/account_hooks.h"
#include "accounts/account_lookup.h"
#include "accounts/account_names.h"
#include "accounts/account_settings.h"
#include "accounts/languages.h"
#include "base/format.h"
#include "base/log.h"
#include "base/timezone.h"
#include "calls/call_log.h"
#include "calls/call_objects.h"
#include "calls/call_routing.h"
#include "names/sip_address.h"
#include "services/caller_handler.h"
#include "store/row_query.h"
#include "store/table.h"
#include "store/table_catalogue.h"
#include "store/table_loading.h"

namespace {

typedef std::multimap<time_ms, scheduled_call> call_list;

// Equal due times keep the order they were added in (a multimap inserts
// after its equals).
call_list calls;
// Each entry by its account, kind, number and id, for the replacement.
std::map<str, call_list::iterator, str_less_fn> by_key;
std::map<int, int> per_account;
// Placing a call may write account settings, which schedule again; that
// inner run is left to the outer one.
bool running = false;

const int calls_per_run = 10;

bool is(const str& text, const char* word) {
    return str_equals_cstr(text, word);
}

bool has_number(const str& kind) {
    return is(kind, "callback") || is(kind, "cell_callback") || is(kind, "conf_join");
}

// A telephone number: an optional "+", then digits, "*" and "#", at least
// one digit. Anything else could be a header's text in the INVITE.
bool is_phone_number(const str& text) {
    int n = str_length(text);
    bool digit = false;
    for (int i = 0; i < n; i++) {
        char c = str_char_at(text, i);
        if (c >= '0' && c <= '9')
            digit = true;
        else if (!(c == '+' && i == 0) && c != '*' && c != '#')
            return false;
    }
    return digit;
}

str key_of(const scheduled_call& c) {
    return str_format("%d\t%s\t%s\t%s", c.account, c.kind, c.parameter, c.id);
}

void erase(call_list::iterator at) {
    by_key.erase(key_of(at->second));
    if (--per_account[at->second.account] <= 0) per_account.erase(at->second.account);
    calls.erase(at);
}

bool add(time_ms due, int account, const str& kind, const str& parameter, int id) {
    int domain = get_account_domain(account);
    if (has_number(kind) && !is_phone_number(normalize_phone_number(domain, parameter))) {
        call_log(domain, LOG_APP, 3, "Scheduled call: %s for %s to %s refused, not a number",
                 kind, get_account_address(account), parameter);
        return false;
    }
    scheduled_call c;
    c.due = due;
    c.account = account;
    c.kind = kind;
    c.parameter = parameter;
    if (id) c.id = str_from_int(id);
    str key = key_of(c);
    auto same = by_key.find(key);
    if (same != by_key.end()) {
        erase(same->second);
    } else {
        auto own = per_account.find(account);
        int waiting = own == per_account.end() ? 0 : own->second;
        bool full = int(calls.size()) >= scheduled_calls_total;
        if (full || waiting >= scheduled_calls_per_account) {
            call_log(domain, LOG_APP, 2, "Scheduled call: %s for %s refused, %d calls are waiting",
                     kind, get_account_address(account), full ? int(calls.size()) : waiting);
            return false;
        }
    }
    by_key[key] = calls.emplace(due, c);
    per_account[account]++;
    return true;
}

// The minutes from the local minute of the day to the time of day, 0 to
// 1439; hours and minutes out of range wrap around the day.
time_ms due_at(const str& time_of_day, int local_minute, time_ms now) {
    int64_t wanted = int64_t(str_to_int(str_field(time_of_day, 0, ':'))) * 60 +
                     str_to_int(str_field(time_of_day, 1, ':'));
    int64_t minutes = ((wanted - local_minute) % 1440 + 1440) % 1440;
    return now + time_ms(minutes) * 60000;
}

int local_minute_of(const str& zone, time_ms now) {
    local_time t = get_localtime3(uint32_t(time_ms_to_seconds(now)), zone);
    return t.hour * 60 + t.minute;
}

str name_addr(const str& display, const str& user, int domain) {
    sip_address a(uri(str("sip"), user, get_domain_name(domain), str_empty));
    sip_address_set_display(a, display);
    return sip_address_get_text(a);
}

// What the start operation of the kind sets before the first party rings;
// a call that rings nobody ends at once.
void start_caller(caller_handler& h, const char* kind, const str& first, const str& second,
                  int number, int seconds) {
    h.kind = str(kind);
    h.first_party = first;
    h.second_party = second;
    h.number = number;
    h.seconds = seconds;
    if (!h.place_call(false)) hangup_call(h.cobj, 486, str("Busy Here"));
}

void place(const scheduled_call& c) {
    if (!row_exists(users, c.account)) {
        log_format(LOG_APP, 3, "Scheduled call: %s for account %d dropped, the account is gone",
                   c.kind, c.account);
        return;
    }
    bool wakeup = is(c.kind, "wakeup");
    if (!wakeup && !has_number(c.kind)) return;
    int domain = get_account_domain(c.account);
    str address = get_account_address(c.account);
    str from = get_account_name_addr(c.account, str_empty);
    if (wakeup) {
        call_log(domain, LOG_APP, 5, "Wakeup call for %s", address);
        str word;
        if (hooks.translate)
            word = hooks.translate(str_empty, str("wakeup"), get_account_web_language(c.account));
        if (str_is_empty(word)) word = str("wakeup");
        caller_handler h =
            caller_handler::create(c.account, from, name_addr(word, str("wakeup"), domain));
        str user = get_account_user(c.account);
        start_caller(h, "wakeup", user, user, 0, 60);
        // One call per ordered time: the stored time goes with it.
        set_account_setting(c.account, str("wakeup"), str_empty);
        return;
    }
    str number = normalize_phone_number(domain, c.parameter);
    if (!is_phone_number(number)) {
        call_log(domain, LOG_APP, 3, "Scheduled call: %s for %s to %s dropped, not a number",
                 c.kind, address, c.parameter);
        return;
    }
    if (is(c.kind, "conf_join")) {
        call_log(domain, LOG_APP, 5, "Conference: %s (%s) calling %s",
                 get(schedules, str_to_int(c.id), "name"), address, number);
    } else {
        call_log(domain, LOG_APP, 5, "Callback call for %s to %s", address, number);
    }
    caller_handler h = caller_handler::create(c.account, from, name_addr(number, number, domain));
    if (is(c.kind, "conf_join"))
        start_caller(h, "jc", number, get_account_user(c.account), str_to_int(c.id), 30);
    else
        start_caller(h, is(c.kind, "callback") ? "cb" : "ccb", number, c.id, c.account, 20);
}

}  // namespace

void schedule_call(time_ms due, int account_id, const str& kind, const str& parameter, int id) {
    if (add(due, account_id, kind, parameter, id)) run_scheduled_calls();
}

void unschedule_call(int account_id, const str& kind, int id) {
    str wanted = str_from_int(id);
    for (auto at = calls.begin(); at != calls.end();) {
        const scheduled_call& c = at->second;
        auto next = std::next(at);
        if (c.account == account_id && str_equals(c.kind, kind) &&
            (id == 0 || str_equals(c.id, wanted)))
            erase(at);
        at = next;
    }
}

time_ms next_time_of_day(const str& time_of_day, const str& zone) {
    return next_time_of_day(time_of_day, zone, time_ms_now());
}

time_ms next_time_of_day(const str& time_of_day, const str& zone, time_ms now) {
    return due_at(time_of_day, local_minute_of(zone, now), now);
}

void load_wakeup_calls() {
    load_wakeup_calls(time_ms_now());
}

void load_wakeup_calls(time_ms now) {
    for (auto at = calls.begin(); at != calls.end();) {
        auto next = std::next(at);
        if (is(at->second.kind, "wakeup")) erase(at);
        at = next;
    }
    std::map<str, int, str_less_fn> minute_of_zone;
    for (int32_t account = first(users); account; account = next_row(users, account)) {
        if (!is_extension(account)) continue;
        str time_of_day = get_account_setting(account, str("wakeup"));
        if (str_is_empty(time_of_day)) continue;
        str zone = get_account_timezone(account);
        auto known = minute_of_zone.find(zone);
        if (known == minute_of_zone.end())
            known = minute_of_zone.emplace(zone, local_minute_of(zone, now)).first;
        add(due_at(time_of_day, known->second, now), account, str("wakeup"), str_empty, 0);
    }
    run_scheduled_calls(now);
}

void run_scheduled_calls() {
    run_scheduled_calls(time_ms_now());
}

void run_scheduled_calls(time_ms now) {
    if (calls.empty() || running || !large_tables_loaded()) return;
    running = true;
    for (int n = 0; n < calls_per_run; n++) {
        if (calls.empty() || calls.begin()->first > now) break;
        scheduled_call c = calls.begin()->second;
        erase(calls.begin());
        place(c);
    }
    running = false;
}

void clear_scheduled_calls() {
    calls.clear();
    by_key.clear();
    per_account.clear();
}

std::vector<scheduled_call> pending_scheduled_calls() {
    std::vector<scheduled_call> out;
    out.reserve(calls.size());
    for (const auto& [due, c] : calls)
        out.push_back(c);
    return out;
}
