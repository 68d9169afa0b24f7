// Names, types and languages of accounts and domains.
#include "accounts/account_names.h"

#include "accounts/account_lookup.h"
#include "accounts/account_upkeep.h"
#include "base/format.h"
#include "sip/sip_address.h"
#include "sip/uri.h"
#include "store/settings_registry.h"
#include "store/table.h"
#include "store/table_catalogue.h"

namespace {

bool has_type(int account, const char* type) {
    return account != 0 && str_equals_cstr(get(users, account, "type"), type);
}

}  // namespace

str get_domain_name(int domain) {
    return get(domains, domain, "name");
}

str get_account_display_name(int account) {
    str first = get_account_setting(account, str("first_name"));
    str last = get_account_setting(account, str("display_name"));
    str name = str_trim(first + str_space + last, str_whitespace);
    return str_is_empty(name) ? get_account_user(account) : name;
}

bool is_extension(int account) {
    return has_type(account, "extensions");
}
bool is_hunt(int account) {
    return has_type(account, "hunts");
}
bool is_acd(int account) {
    return has_type(account, "acds");
}
bool is_conference(int account) {
    return has_type(account, "conferences");
}

str get_account_web_language(int account) {
    str language = get_account_setting(account, str("lang_web"));
    return str_is_empty(language) ? get_domain_web_language(get_account_domain(account)) : language;
}

str get_domain_web_language(int domain) {
    str language = get_domain_setting(domain, str("lang_web"));
    if (str_is_empty(language)) language = read_setting("language_web");
    return str_is_empty(language) ? str("en") : language;
}

str format_caller_display(const str& name_address, int domain, const str&) {
    sip_address a(name_address);
    str display = sip_address_display(a);
    uri& u = sip_address_uri(a);
    str user = uri_user(u);
    str host = uri_host(u);
    str number = user;
    if (!str_is_empty(host) && !str_equals_nocase(host, get_domain_name(domain)) &&
        !str_equals_cstr(uri_get_param(u, "user"), "phone"))
        number = str_format("%s@%s", user, host);
    if (str_is_empty(display)) return number;
    return str_format("%s (%s)", display, number);
}

str format_duration(const str& seconds) {
    if (str_is_empty(seconds)) return str_empty;
    int s = str_to_int(seconds);
    if (s >= 3600) return str_format("%d:%2d:%2d", s / 3600, (s / 60) % 60, s % 60);
    return str_format("%d:%2d", s / 60, s % 60);
}
