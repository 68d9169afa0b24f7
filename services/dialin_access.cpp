// Dial-in access decisions of the trunk call handler.
#include "services/dialin_access.h"

#include <algorithm>

#include "base/time_values.h"
#include "calls/call_log.h"
#include "calls/call_routing.h"
#include "net/black_white.h"
#include "net/ip_address.h"
#include "store/row_query.h"
#include "store/settings_registry.h"
#include "store/table.h"
#include "store/table_catalogue.h"

namespace {

// The caller's address from the leg's "udp:host:port" (host in brackets
// for IPv6); false when the leg has none.
bool leg_source(int32_t leg, adr_port& source) {
    str text = get(legs, leg, "source");
    // The host lies between the first and the last colon, because an IPv6 host has colons of its
    // own. With a single colon both positions are equal and there is no host to read.
    int first = str_find(text, str(":"));
    int last = str_find_last(text, str(":"));
    if (first < 0 || last <= first) return false;
    str host = str_trim(str_substr(text, first + 1, last - first - 1), str("[]"));
    int port = str_to_int(str_from(text, last + 1));
    ip_adr ip = parse_ip_adr(host);
    if (str_is_empty(ip) || port <= 0 || port > 65535) return false;
    adr_port_init(source, ip, port);
    return true;
}

// Failed logins and dial-in PINs both count as "other services".
const int service_kind = 3;

}  // namespace

// Looks through the domain's aliases for names that start with the digits and belong to an
// extension. With extensions 20 and 201, "2" gives 0 and longer, "20" gives its account and
// longer, and "201" gives its account alone. Empty digits return early, since every name starts
// with them.
int dialin_find_extension(int domain, const str& digits, bool& longer) {
    longer = false;
    if (str_is_empty(digits)) return 0;
    int selected = 0;
    for (int32_t alias : select_rows(user_alias, str("domain"), str_from_int(domain))) {
        str name = get(user_alias, alias, "name");
        if (str_length(name) < str_length(digits) ||
            str_differs(str_left(name, str_length(digits)), digits))
            continue;
        int account = str_to_int(get(user_alias, alias, "user"));
        if (!str_equals_cstr(get(users, account, "type"), "extensions")) continue;
        if (str_length(name) > str_length(digits))
            longer = true;
        else
            selected = account;
    }
    return selected;
}

// Each condition must hold, and a leg without a numeric trunk fails, because then no trunk vouches
// for the caller's number.
bool dialin_trusts_caller(int32_t, int32_t leg, int domain) {
    if (!str_equals_cstr(get(domains, domain, "trust_callerid"), "true")) return false;
    str trunk_text = get(legs, leg, "trunk");
    if (!str_is_number(trunk_text)) return false;
    int trunk = str_to_int(trunk_text);
    return trunk > 0 && str_equals_nocase_cstr(get(trunks, trunk, "trusted"), "true") &&
           str_equals_cstr(get(trunks, trunk, "from_source"), "pai");
}

bool same_pin(const str& typed, const str& pin) {
    int n = std::max(str_length(typed), str_length(pin));
    // The shorter text is padded with zeros in the loop, so a difference in length must be
    // recorded beforehand. Two empty texts count as equal here; pin_matches is what refuses an
    // empty PIN.
    unsigned difference = str_length(typed) == str_length(pin) ? 0u : 1u;
    for (int i = 0; i < n; i++) {
        unsigned a = i < str_length(typed) ? str_char_at(typed, i) : 0u;
        unsigned b = i < str_length(pin) ? str_char_at(pin, i) : 0u;
        difference |= a ^ b;
    }
    return difference == 0;
}

void dialin_wrong_pin(int32_t, int32_t leg, int, const str& account_name) {
    adr_port source;
    if (leg_source(leg, source))
        authentication_result(time_ns_now(), source, 16, service_kind,
                              str("dial-in PIN for ") + account_name);
}

// Both texts speak of the call as ended, but ending it is left to count_wrong_pin, which hangs up
// right after this returns. The log line is written even when no notice hook is set.
void dialin_pin_limit(int32_t call, int32_t leg, int domain, const str& account_name, int count) {
    str source = get(legs, leg, "source");
    call_log(domain, LOG_APP, 3, "Extcall: %d wrong PINs for account %s from %s, call %d ended",
             count, account_name, source, call);
    if (!call_routing_hooks.notify_admins) return;
    static const int setting = find_setting(str("email_blacklist_ip"));
    call_routing_hooks.notify_admins(
        domain, setting, str("Wrong dial-in PINs"),
        str_format("%d wrong PINs for account %s were entered from %s; the call was ended.", count,
                   account_name, source),
        str());
}

bool dialin_source_blocked(int32_t leg) {
    adr_port source;
    // Uses the same address and service kind as dialin_wrong_pin and dialin_pin_accepted, so it
    // asks about the very failures they record and forgive. A different kind here would miss them.
    return leg_source(leg, source) && !bw_valid_source(source, service_kind);
}

void dialin_pin_accepted(int32_t leg) {
    adr_port source;
    if (leg_source(leg, source))
        authentication_result(time_ns_now(), source, 0, service_kind, str());
}
