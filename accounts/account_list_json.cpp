// The domain account list document.
#include "accounts/account_list_json.h"

#include "accounts/account_hooks.h"
#include "accounts/account_lookup.h"
#include "accounts/account_names.h"
#include "accounts/password_rules.h"
#include "base/format.h"
#include "base/time_text.h"
#include "store/row_query.h"
#include "store/settings_registry.h"
#include "store/table.h"
#include "store/table_catalogue.h"

namespace {

// Seconds until the plug-and-play window closes; pnp_open is a wall-clock
// time, so the window means the same after a restart.
int pnp_seconds(const str& pnp_open) {
    time_ms until = time_ms_parse(pnp_open);
    time_ms now = time_ms_now();
    return until > now ? int((until - now) / 1000) : 0;
}

str extension_keys(int account_id) {
    int row = get_extension_id(account_id);
    auto cell = [row](const char* column) { return get(extensions, row, column); };
    int regs = 0;
    for (int32_t reg : select_rows(registrations, str("tuser"), str_from_int(account_id)))
        if (str_is_empty(get(registrations, reg, "event"))) regs++;
    str out = str_format(
        ",\"pnp\":%d,\"mac\":%j,\"regs\":%d,\"cell\":%j,\"email\":%j,\"dnd\":%S,"
        "\"cfa\":%j,\"last\":%j,\"vm\":%j",
        pnp_seconds(cell("pnp_open")), cell("mac"), regs, cell("cell_dis"), cell("email_address"),
        hooks.is_dnd_blocked(account_id, 0) ? "true" : "false", cell("cfa"), cell("lastcall"),
        cell("vm_indicator"));
    if (!is_password_strong(cell("password"))) str_append(out, str(",\"secure_sip_pass\":false"));
    if (!is_password_strong(cell("web_pass"))) str_append(out, str(",\"secure_web_pass\":false"));
    str pin = cell("mb_pin");
    if (!str_is_empty(pin) && !is_pin_strong(pin)) str_append(out, str(",\"secure_pin\":false"));
    return out;
}

}  // namespace

str get_domain_accounts_json(int domain_id, const str& type) {
    str out("{\"action\":\"domain-list\",\"accounts\":[");
    bool first_object = true;
    for (int32_t account : select_rows(users, str("domain"), str_from_int(domain_id))) {
        str account_type = get(users, account, "type");
        if (!str_is_empty(type) && str_differs(type, account_type)) continue;
        if (!first_object) str_append(out, str(",\r\n"));
        first_object = false;
        str aliases;
        for (int32_t alias : select_rows(user_alias, str("user"), str_from_int(account))) {
            if (!str_is_empty(aliases)) str_append_char(aliases, ',');
            str_append(aliases, str_format("%j", get(user_alias, alias, "name")));
        }
        str_append(
            out, str_format("{\"id\":%d,\"account\":%j,\"alias\":[%s],\"ani\":%j,"
                            "\"type\":%j,\"disabled\":%j,\"visible\":%j,\"name\":%j",
                            account, get_account_user(account), aliases, get(users, account, "ani"),
                            account_type, get(users, account, "disabled"),
                            get(users, account, "visible"), get_account_display_name(account)));
        if (str_equals_cstr(type, "extensions")) str_append(out, extension_keys(account));
        if (str_equals_cstr(type, "srvflags"))
            str_append(out, str_format(",\"state\":%j", hooks.get_service_flag_state(account)));
        str_append_char(out, '}');
    }
    str_append(out, str_format("],\"change\":%j}", read_setting("ac_dom_admin")));
    return out;
}
