// The midnight jobs of every domain: e-mailed reports and the automatic
// resets, and the billing's daily usage sample. The pass holds ctrl_run_mutex and lets go of it for one second
// after each action, so the control half keeps running between them.
#include "process/periodic_jobs.h"

#include <map>

#include "accounts/account_lookup.h"
#include "base/log.h"
#include "base/mutex.h"
#include "base/timezone.h"
#include "calls/billing/domain_billing.h"
#include "interfaces/report_times.h"
#include "net/run_locks.h"
#include "process/neighbour_calls.h"
#include "services/acd_agents.h"
#include "store/row_query.h"
#include "store/settings_registry.h"
#include "store/table.h"
#include "store/table_catalogue.h"

namespace {

void pause_between_actions() {
    mutex_unlock(ctrl_run_mutex, "domain_midnight_events", 2);
    wait_secs(1);
    mutex_lock(ctrl_run_mutex, "domain_midnight_events", 3);
}

str system_zone() {
    str zone = read_setting("timezone");
    return str_is_empty(zone) ? str("GMT") : zone;
}

str domain_zone(int32_t domain) {
    str zone = get(domains, domain, "tz");
    return str_is_empty(zone) ? system_zone() : zone;
}

int32_t extension_row(int32_t account) {
    return str_to_int(get(users, account, "id"));
}

str account_zone(int32_t account, int32_t domain) {
    str zone = get(extensions, extension_row(account), "tz");
    return str_is_empty(zone) ? domain_zone(domain) : zone;
}

bool is_true(const table& t, int32_t id, const char* column) {
    return str_equals_cstr(get(t, id, column), "true");
}

row_id_set accounts_of(int32_t domain, const char* type) {
    return select_rows(users, str("domain"), str_from_int(domain), str("type"), str(type));
}

// Sets one extension column for an automatic reset, with its log entry and
// the status e-mail.
void reset_extension(int32_t account, const char* column, const str& value, const char* note) {
    log_extension_change_now(account, str(note));
    set_cell(extensions, extension_row(account), column, value, true, true);
    email_extension_status_now(account);
    pause_between_actions();
}

// The report day last mailed, by domain or account: each report goes out
// once per day it covers, however many passes fall into its window.
struct sent_days {
    std::map<int32_t, int> days;
    // True, and the day noted, when the id's report of that day is still due.
    bool due(int32_t id, const report_day& day) {
        int code = day.year * 10000 + day.month * 100 + day.day;
        int& last = days[id];
        if (last == code) return false;
        last = code;
        return true;
    }
};
sent_days cdr_reports_sent, status_reports_sent, account_reports_sent;

void send_reports(time_ms now) {
    str hosted = read_setting("hosted_email_address");
    for (int32_t d = first(domains); d; d = next_row(domains, d)) {
        str addresses = get(domains, d, "email_cdr");
        str zone = domain_zone(d);
        if (!str_is_empty(addresses) && is_near_midnight(now, zone) &&
            cdr_reports_sent.due(d, report_yesterday(now, zone))) {
            email_cdr_report_now(d, addresses, get(domains, d, "cdr_as_att"), now);
            pause_between_actions();
        }
    }
    for (int32_t d = first(domains); d; d = next_row(domains, d)) {
        str zone = domain_zone(d);
        if (!is_near_midnight(now, zone) || str_is_empty(hosted) ||
            !status_reports_sent.due(d, report_yesterday(now, zone)))
            continue;
        email_domain_status_report_now(d, hosted, now);
        pause_between_actions();
    }
    for (int32_t u = first(users); u; u = next_row(users, u)) {
        str addresses = get(users, u, "email_cdr");
        if (str_is_empty(addresses)) continue;
        int32_t domain = str_to_int(get(users, u, "domain"));
        str format = get(domains, domain, "cdr_as_att");
        str zone = str_equals_cstr(get(users, u, "type"), "extensions") ? account_zone(u, domain)
                                                                        : domain_zone(domain);
        str report_time = get(users, u, "cdr_time");
        // An account with a report time is mailed then and never at midnight.
        if (!str_is_empty(report_time)) {
            if (is_report_time(domain, u, report_time, now, zone) &&
                account_reports_sent.due(u, account_report_day(now, zone, false)))
                email_account_cdr_report_now(domain, u, addresses, false, format, now);
        } else if (is_near_midnight(now, zone) &&
                   account_reports_sent.due(u, account_report_day(now, zone, true))) {
            email_account_cdr_report_now(domain, u, addresses, true, format, now);
            pause_between_actions();
        }
    }
}

void reset_extensions(time_ms now) {
    for (int32_t d = first(domains); d; d = next_row(domains, d)) {
        if (!is_near_midnight(now, domain_zone(d))) continue;
        if (is_true(domains, d, "reset_dnd")) {
            for (int32_t u : accounts_of(d, "extensions")) {
                int32_t e = extension_row(u);
                if (str_equals_cstr(get(extensions, e, "euse"), "class")) {
                    if (!is_true(extensions, e, "dnd"))
                        set_cell(extensions, e, "dnd", str_true, true, true);
                } else if (is_true(extensions, e, "dnd")) {
                    reset_extension(u, "dnd", str_false, "Automatic reset of DND at midnight");
                }
            }
        }
        if (is_true(domains, d, "reset_hot")) {
            for (int32_t u : accounts_of(d, "extensions"))
                if (!str_is_empty(get(extensions, extension_row(u), "cfr")))
                    reset_extension(u, "cfr", str_empty,
                                    "Automatic reset of hot desking at midnight");
        }
        if (is_true(domains, d, "reset_block_cid")) {
            for (int32_t u : accounts_of(d, "extensions"))
                if (is_true(extensions, extension_row(u), "block_cid"))
                    reset_extension(u, "block_cid", str_false,
                                    "Automatic reset of caller ID blocking at midnight");
        }
        if (is_true(domains, d, "midnight_logout")) {
            for (int32_t u : accounts_of(d, "acds")) {
                logout_group_at_midnight(u);
                pause_between_actions();
            }
        }
    }
}

// The billing's usage sample: the first pass of each day of the system's
// local time takes it.
void sample_usage_once_a_day(time_ms now) {
    static int sampled_day = 0;
    local_time t = get_localtime3(uint32_t(time_ms_to_seconds(now)), system_zone());
    int day = t.year * 10000 + t.month * 100 + t.day;
    if (day == sampled_day) return;
    sampled_day = day;
    sample_domain_usage(t.year, t.month, t.day);
}

}  // namespace

void domain_midnight_events() {
    domain_midnight_events_at(time_ms_now());
}

void domain_midnight_events_at(time_ms now) {
    mutex_lock(ctrl_run_mutex, "domain_midnight_events", 1);
    sample_usage_once_a_day(now);
    send_reports(now);
    reset_extensions(now);
    mutex_unlock(ctrl_run_mutex, "domain_midnight_events", 16);
}
