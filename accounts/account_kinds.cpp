// Account type names, anonymous callers, the domain's audio language and
// durations with a unit.
#include "accounts/account_kinds.h"

#include <cstdint>

#include "accounts/account_lookup.h"
#include "names/sip_address.h"
#include "store/settings_registry.h"
#include "store/table.h"
#include "store/table_catalogue.h"

bool is_account_type_table(const str& text) {
    for (const char* type : account_types)
        if (str_equals_cstr(text, type)) return true;
    return false;
}

bool is_anonymous_caller(sip_address& address) {
    uri& u = sip_address_uri(address);
    str user = uri_user(u);
    int domain_id = find_domain(uri_host(u));
    if (domain_id != 0 && find_account(domain_id, user) != 0) return false;
    for (int i = 0; i < str_length(user); i++) {
        unsigned char c = str_char_at(user, i);
        if (!(c >= '0' && c <= '9') && !(c == '+' && i == 0)) return true;
    }
    return str_length(user) < 3;
}

str get_account_language_or_default(int account_id) {
    str language = get(domains, get_account_domain(account_id), "lang_audio");
    if (str_is_empty(language)) language = read_setting("language_audio");
    return str_is_empty(language) ? str("en") : language;
}

int32_t parse_duration_with_unit(const str& text) {
    str t = str_trim(text, str_whitespace);
    if (str_is_empty(t)) return 0;
    int32_t unit = 0;
    switch (str_char_at(t, str_length(t) - 1)) {
        case 's':
            unit = 1;
            break;
        case 'm':
            unit = 60;
            break;
        case 'h':
            unit = 3600;
            break;
        case 'd':
            unit = 86400;
            break;
        case 'w':
            unit = 604800;
            break;
        default:
            return str_to_int(t);
    }
    // A count too large for its unit (an administrator's "5000w") gives the
    // largest time rather than a wrapped, possibly negative, one.
    int64_t seconds =
        int64_t(str_to_int(str_trim(str_left(t, str_length(t) - 1), str_whitespace))) * unit;
    if (seconds > INT32_MAX) return INT32_MAX;
    if (seconds < INT32_MIN) return INT32_MIN;
    return int32_t(seconds);
}
