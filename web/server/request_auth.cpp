// Authentication of requests, HTTP dates and the output hold.
#include "web/server/request_auth.h"

#include "accounts/account_lookup.h"
#include "accounts/account_upkeep.h"
#include "base/date_format.h"
#include "base/encoding.h"
#include "base/mutex.h"
#include "base/time_values.h"
#include "net/black_white.h"
#include "net/run_locks.h"
#include "store/row_query.h"
#include "store/settings_registry.h"
#include "store/table.h"
#include "store/table_catalogue.h"
#include "web/server/account_facts.h"
#include "web/server/http_connection.h"
#include "web/server/web_log.h"

namespace {

void record_success(http_connection& c) {
    authentication_result(time_ns_now(), tcp_peer(c.tcp), 0, 3, str_empty);
}

}  // namespace

str http_date_of(uint32_t seconds) {
    return format_rfc1123_date(seconds);
}

str http_date(const http_connection&) {
    // Every answer carries it: the text is made once a second. Caller holds
    // ctrl_run_mutex.
    static uint32_t last = 0;
    static str text;
    uint32_t now = uint32_t(time_ms_to_seconds(time_ms_now()));
    if (now != last || str_is_empty(text)) {
        text = http_date_of(now);
        last = now;
    }
    return text;
}

void slowdown(http_connection& c, int seconds) {
    if (seconds < 1) return;
    mutex_must_own(ctrl_run_mutex, "slowdown", 1);
    c.slowed_down = true;
    // The held answer must not lose the race with the idle timer.
    if (timeout_remaining_seconds(c.idle_timer) <= seconds) {
        int idle = str_to_int(read_setting("web_timeout"));
        arm_idle_timer(c, seconds + (idle < 1 ? 60 : idle));
    }
    callback(c.slowdown_timer, ctrl_scheduler, time_ns_from_seconds(seconds),
             callback_argument(slowdown_expired, c.connection_number));
}

void slowdown_expired(int connection_number) {
    http_connection* c = find_connection(connection_number);
    if (!c) return;
    c->slowed_down = false;
    flush_output(*c);
}

bool authenticate_request(http_connection& c, const str& head, const str& credentials,
                          int& account_id, int& domain_id, bool& authenticated_by_mac,
                          bool provisioning) {
    authenticated_by_mac = false;
    str certificate_name = c.is_tls ? tls_client_certificate_name(c.tls) : str();
    if (!str_is_empty(certificate_name)) {
        int32_t row = find_row(macs, str("adr"), str_upper(certificate_name));
        if (row != 0) {
            account_id = str_to_int(get(macs, row, "user"));
            domain_id = get_account_domain(account_id);
            web_log(domain_id, LOG_TLS, 7, "User %s authenticated by client certificate",
                    get_account_address(account_id));
            record_success(c);
            return true;
        }
    }
    str decoded = base64_decode(str_field(credentials, 1, ' '));
    int colon = str_find(decoded, str(":"));
    str user = colon < 0 ? decoded : str_left(decoded, colon);
    str password = colon < 0 ? str() : str_from(decoded, colon + 1);
    if (!str_is_empty(user)) {
        for (int32_t row : select_rows(macs, str("adr"), str_upper(user))) {
            if (!secret_matches(get(macs, row, "pass"), password)) continue;
            account_id = str_to_int(get(macs, row, "user"));
            domain_id = get_account_domain(account_id);
            authenticated_by_mac = true;
            record_success(c);
            return true;
        }
    }
    str name = str_field(user, 0, ';');
    int semicolon = str_find(user, str(";"));
    str parameters = semicolon < 0 ? str() : str_from(user, semicolon + 1);
    str domain_name;
    for (int k = 0;; k++) {
        str item = str_field(parameters, k, ';');
        if (str_is_empty(item)) break;
        if (str_equals_nocase_cstr(str_trim(str_field(item, 0, '='), str_whitespace), "domain")) {
            int eq = str_find(item, str("="));
            domain_name = str_trim(str_from(item, eq + 1), str(" \t\""));
            break;
        }
    }
    int at = str_find(name, str("@"));
    str local = at < 0 ? name : str_left(name, at);
    if (str_is_empty(domain_name) && at >= 0) domain_name = str_from(name, at + 1);
    if (str_is_empty(domain_name))
        domain_name = get_field_value(head, str("Host"), ':', str_whitespace);
    domain_id = find_domain(domain_name);
    if (domain_id == 0) {
        slowdown(c, refused_login_hold);
        return false;
    }
    account_id = find_account(domain_id, local);
    if (account_id == 0 || !is_extension(account_id)) {
        if (!str_is_empty(local)) slowdown(c, refused_login_hold);
        return false;
    }
    if (secret_matches(get_account_setting(account_id, str("web_pass")), password) ||
        (provisioning && secret_matches(get(domains, domain_id, "prov_pass"), password))) {
        record_success(c);
        return true;
    }
    slowdown(c, refused_login_hold);
    return false;
}
