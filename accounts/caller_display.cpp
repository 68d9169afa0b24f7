// Caller display texts, dialable forms and caller identification.
#include "accounts/caller_display.h"

#include "accounts/account_hooks.h"
#include "accounts/account_lookup.h"
#include "accounts/account_names.h"
#include "accounts/domain_log_levels.h"
#include "base/log.h"
#include "names/sip_address.h"
#include "names/uri.h"
#include "store/row_query.h"
#include "store/table.h"
#include "store/table_catalogue.h"

namespace {

bool is_phone_uri(uri& u) {
    return str_equals_nocase_cstr(uri_get_param(u, "user"), "phone");
}

void log_app(int domain_id, const str& text) {
    log_with_domain(LOG_APP, 8, domain_id, text);
}

}  // namespace

str format_caller_display(const str& name_addr, int domain_id, const str& extra) {
    sip_address a(name_addr);
    uri& u = sip_address_uri(a);
    str user = uri_user(u);
    str host = str_lower(uri_host(u));
    int host_domain = find_domain(host);
    str display = sip_address_display(a);
    str number = hooks.format_number_display(domain_id, user);
    if (!str_is_empty(display)) {
        str form = host_domain == domain_id && domain_id != 0 ? number : number + str("@") + host;
        return str_equals(display, form) ? display : str_format("%s (%s)", display, form);
    }
    if (str_is_empty(user)) {
        str word =
            hooks.translate(str_empty, str("anonymous"), hooks.get_domain_web_language(domain_id));
        return str_is_empty(word) ? str("Unknown") : word;
    }
    if (is_phone_uri(u) || host_domain == domain_id)
        return str_is_empty(extra) ? number : str_format("%s (%s)", number, extra);
    return number + str("@") + host;
}

str get_dialable_address(const str& name_addr, int domain_id) {
    sip_address a(name_addr);
    uri& u = sip_address_uri(a);
    if (is_phone_uri(u) || find_domain(uri_host(u)) == domain_id)
        return hooks.format_number_dialable(domain_id, uri_user(u));
    return str_format("%s@%s", uri_user(u), get_domain_name(domain_id));
}

str get_local_user(const str& name_addr, int domain_id) {
    sip_address a(name_addr);
    uri& u = sip_address_uri(a);
    if (is_phone_uri(u) || find_domain(uri_host(u)) == domain_id) return uri_user(u);
    return str_empty;
}

str get_address_book_name(int entry_id) {
    str first_name = get(adrbook, entry_id, "first");
    str last_name = get(adrbook, entry_id, "name");
    if (!str_is_empty(first_name) && !str_is_empty(last_name))
        return first_name + str(" ") + last_name;
    return first_name + last_name;
}

str identify_caller(const str& name_addr, int domain_id, int account_id, str& cmc) {
    sip_address a(name_addr);
    sip_address_clear_tag(a);
    uri u = sip_address_uri(a);
    int caller_domain = is_phone_uri(u) ? domain_id : find_domain(uri_host(u));
    if (caller_domain != 0) {
        uri_set_host(u, get_domain_name(caller_domain));
        sip_address_set_uri(a, u);
        if (str_equals_cstr(get(domains, caller_domain, "canon"), "false"))
            return sip_address_get_text(a);
    }
    str global = hooks.to_global_number(caller_domain, uri_user(u));
    if (str_is_empty(global)) return sip_address_get_text(a);
    uri_set_user(u, global);
    sip_address_set_uri(a, u);
    int32_t entry = find_row(adrbook, str("number"), global, str("user"), str_from_int(account_id));
    str found_in;
    if (entry != 0) {
        found_in = str_format("Found %s in address book of user %s", global,
                              get_account_address(account_id));
    } else {
        entry = find_row(adrbook, str("number"), global, str("domain"), str_from_int(caller_domain),
                         str("user"), str_empty);
        if (entry != 0)
            found_in = str_format("Found %s in address book of domain %s", global,
                                  get_domain_name(caller_domain));
    }
    if (entry != 0) {
        str name = get_address_book_name(entry);
        if (!str_is_empty(name)) {
            log_app(caller_domain, found_in);
            sip_address_set_display(a, name);
        }
        cmc = get(adrbook, entry, "cmc");
        return sip_address_get_text(a);
    }
    int cell_owner = hooks.find_account_by_cell(caller_domain, global);
    if (is_extension(cell_owner)) {
        str display = get_account_display_name(cell_owner);
        log_app(caller_domain,
                str_format("From number %s is configured as cell phone for extension %s, "
                           "display name %s",
                           global, get_account_address(cell_owner), display));
        if (!str_is_empty(display)) sip_address_set_display(a, display);
    }
    return sip_address_get_text(a);
}
