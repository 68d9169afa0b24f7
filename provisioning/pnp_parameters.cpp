// The parameter catalogue of the template evaluator: the device's request
// values, the current account and its domain, and the settings and domain
// columns that phones may read.
#include "provisioning/pnp_parameters.h"

#include "accounts/account_lookup.h"
#include "accounts/account_names.h"
#include "accounts/account_settings.h"
#include "base/regex_rule.h"
#include "crypto/md5.h"
#include "provisioning/phone_dialplans.h"
#include "provisioning/pnp_evaluate.h"
#include "store/row_query.h"
#include "store/settings_registry.h"
#include "store/table.h"
#include "store/table_catalogue.h"

namespace {

// The settings a template may read with {global NAME}; every other setting
// (passwords, keys, the administrator's login) renders empty.
const char* const readable_settings[] = {
    "ip_sip_udp_port", "ip_sip_tcp_port", "ip_sip_tls_port", "ip_http_port", "ip_https_port",
    "ip_ldap_port",    "ip_ldaps_port",   "ip_tftp_port",    "ntp_host",     "ip_ntp_port",
    "timezone",        "packet_size",     "language_tones",  "provision_domain_name",
};

bool is_readable_setting(const str& name) {
    for (const char* s : readable_settings)
        if (str_equals_nocase_cstr(name, s)) return true;
    return false;
}

// {starcode COLUMN} reads the domain's star codes, nothing else of its row.
bool is_star_code_column(const str& column) {
    return str_length(column) > 5 && str_equals_cstr(str_left(column, 5), "code_");
}

const str* request_value(const pnp_context& c, const str& name) {
    auto found = c.values->find(name);
    return found == c.values->end() ? nullptr : &found->second;
}

// Values of the current account; false when there is none.
bool account_value(const pnp_context& c, const str& name, const std::vector<str>& arguments,
                   str& value) {
    int id = pnp_account(c);
    int domain = get_account_domain(id);
    if (name_is(name, "account")) value = get_account_user(id);
    else if (name_is(name, "id")) value = str_from_int(id);
    else if (name_is(name, "domain")) value = get_domain_name(domain);
    else if (name_is(name, "display-name")) value = get_account_display_name(id);
    else if (name_is(name, "password") || name_is(name, "sip-pass"))
        value = get_account_setting(id, str("password"));
    else if (name_is(name, "web-pass")) value = get_account_setting(id, str("web_pass"));
    else if (name_is(name, "pin")) value = get_account_setting(id, str("mb_pin"));
    else if (name_is(name, "webhash"))
        value = md5_hex(get_account_user(id) + str(":") + get_account_setting(id, str("web_pass")));
    else if (name_is(name, "mwicallback"))
        value = get(domains, domain, "mb_prefix") + get_account_user(id);
    else if (name_is(name, "admin-user")) value = get(domains, domain, "prov_user");
    else if (name_is(name, "admin-pass")) value = get(domains, domain, "prov_pass");
    else if (name_is(name, "admin-pin")) value = get(domains, domain, "prov_pin");
    else if (name_is(name, "parameter1")) value = get(users, id, "param1");
    else if (name_is(name, "parameter2")) value = get(users, id, "param2");
    else if (name_is(name, "parameter3")) value = get(users, id, "param3");
    else if (name_is(name, "lines")) value = get_account_setting(id, str("lines"));
    else if (name_is(name, "dialplan")) {
        str plan = get(domains, domain, "dp");
        if (!str_is_empty(plan)) value = get_dialplan(str_lower(plan), pnp_argument(arguments, 0));
    } else if (name_is(name, "starcode")) {
        str column = pnp_argument(arguments, 0);
        if (is_star_code_column(column)) value = get(domains, domain, column);
    } else return false;
    return true;
}

}  // namespace

bool append_pnp_parameter(pnp_context& c, const str& name, const std::vector<str>& arguments,
                          const str& rest, str& output) {
    if (name_is(name, "mac")) {
        const str* mac = request_value(c, str("mac"));
        str_append(output, mac && !str_is_empty(*mac) ? *mac : str("000000000000"));
        return true;
    }
    if (name_is(name, "mac-hash")) {
        const str* mac = request_value(c, str("mac"));
        int32_t row = mac ? find_row(macs, str("adr"), str_upper(*mac)) : 0;
        if (row == 0) return true;
        str_append(output, get(macs, row, "pass"));
        if (pnp_account(c) != 0 && str_equals_cstr(str_lower(pnp_argument(arguments, 0)), "true"))
            set_account_setting(pnp_account(c), str("pnp_open"), str());
        return true;
    }
    if (name_is(name, "attribute") || name_is(name, "attribute-partial") ||
        name_is(name, "attribute-match")) {
        const str* value = request_value(c, pnp_argument(arguments, 0));
        if (!value) return true;
        if (name_is(name, "attribute")) {
            str_append(output, *value);
        } else if (name_is(name, "attribute-partial")) {
            int n = str_to_int(pnp_argument(arguments, 1));
            str_append(output, n <= 0 ? *value : str_left(*value, str_length(*value) - n));
        } else {
            str_append(output, regex_find(*value, pnp_argument(arguments, 1), true));
        }
        return true;
    }
    if (name_is(name, "global")) {
        str setting = pnp_argument(arguments, 0);
        int slot = find_setting(setting);
        if (slot != setting_slots && is_readable_setting(setting))
            str_append(output, pnp_escape_value(ctrl_read_registry(slot), c.encoding));
        return true;
    }
    // The families share no name, so the order only decides how soon a
    // name is found: the address-book values, asked for every entry of a
    // loop, come first.
    if (append_file_parameter(c, name, arguments, output) ||
        append_network_parameter(c, name, arguments, rest, output) ||
        append_button_parameter(c, name, arguments, output))
        return true;
    if (pnp_account(c) == 0) return false;
    str value;
    if (!account_value(c, name, arguments, value)) return false;
    bool raw = name_is(name, "starcode");
    str_append(output, raw ? value : pnp_escape_value(value, c.encoding));
    return true;
}
