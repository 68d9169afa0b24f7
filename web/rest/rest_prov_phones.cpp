// The push page's resource. The requests to the device run in provisioning/
// through the hook; the answer here goes out before any of them.
#include "web/rest/rest_prov_phones.h"

#include <list>

#include "accounts/account_lookup.h"
#include "accounts/account_names.h"
#include "accounts/account_settings.h"
#include "base/format.h"
#include "base/json.h"
#include "net/interfaces.h"
#include "net/ip_address.h"
#include "store/row_query.h"
#include "store/settings_registry.h"
#include "store/table.h"
#include "store/table_catalogue.h"
#include "web/actions/selected_rows.h"
#include "web/rest/rest_auth.h"
#include "web/rest/rest_reply.h"
#include "web/server/http_connection.h"
#include "web/server/web_sessions.h"

namespace {

bool is(const str& method, const char* word) {
    return str_equals_cstr(method, word);
}

str device_list() {
    return rest_hooks.detected_devices_json ? rest_hooks.detected_devices_json() : str();
}

void list_devices(http_connection& c) {
    bool superadmin = rest_superadmin_auth(c);
    std::list<str> domain_items;
    for (int32_t d = first(domains); d != 0; d = next_row(domains, d)) {
        if (str_equals_cstr(get(domains, d, "visible"), "false") && !superadmin) continue;
        domain_items.push_back(str_format("{\"id\":%d,\"name\":%j}", d, get_domain_name(d)));
    }
    std::list<str> user_items;
    for (int32_t u = first(users); u != 0; u = next_row(users, u))
        user_items.push_back(
            str_format("{\"id\":%d,\"name\":%j,\"displayname\":%j,\"usertype\":%j,\"dom\":%d}", u,
                       get_account_user(u), get_account_display_name(u), get(users, u, "type"),
                       str_to_int(get(users, u, "domain"))));
    rest_reply(c, str_format("{\"settings\":[%s],\"domains\":[%s],\"users\":[%s]}", device_list(),
                             rest_join(domain_items), rest_join(user_items)));
}

// A phone gets the MAC on its extension and a plug-and-play window, so that
// it provisions itself once the push points it here; gateways get a trunk.
void bind_phone(http_connection& c, const json& request) {
    const str& vendor = json_get_string(request, str("vendor"));
    if (str_equals_cstr(vendor, "Patton") || str_equals_cstr(vendor, "AudioCodes")) return;
    int account = str_to_int(json_get_string(request, str("extension")));
    if (account <= 0) return;
    set_account_setting(account, str("mac"), json_get_string(request, str("mac")));
    int minutes = str_to_int(read_setting("pnp_duration"));
    if (minutes < 1) minutes = 10;
    http_session none;
    http_session& session = session_exists(c.session_id) ? get_session(c.session_id) : none;
    open_account_pnp(account, minutes, session);
}

// The web port a device reaches: the setting is a port, or a list of
// "address:port" entries whose first entry counts.
str web_port_text() {
    str setting = str_trim(read_setting("ip_http_port"), str(" \t"));
    if (str_is_number(setting)) return setting;
    str first_entry = str_field(setting, 0, ' ');
    int colon = str_find_last(first_entry, str(":"));
    return colon < 0 ? first_entry : str_from(first_entry, colon + 1);
}

}  // namespace

void rest_system_prov_phones(http_connection& c, const str& method, const str& body) {
    if (!rest_system_auth(c)) return rest_forbidden(c);
    if (is(method, "GET")) return list_devices(c);
    if (!is(method, "PUT")) return rest_unsupported(c, "REST: Unsupported call for domain admins");
    json request(body);
    if (request.type == json_object && !str_is_empty(json_get_string(request, str("mac")))) {
        bind_phone(c, request);
        if (rest_hooks.start_device_push) rest_hooks.start_device_push(body);
    }
    rest_reply(c, str("{}"));
}

void rest_system_getip(http_connection& c, const str& method, const str&, const str& address) {
    if (!rest_system_auth(c)) return rest_forbidden(c);
    if (is(method, "PUT")) return rest_reply(c, str("{}"));
    if (!is(method, "GET")) return rest_unsupported(c, "REST: Unsupported call for domain admins");
    ip_adr destination = parse_ip_adr(address);
    // Any globally routed address selects the default route; nothing is sent.
    if (str_length(destination) != 4) destination = parse_ip_adr(str("8.8.8.8"));
    str local = print_ip_adr(get_ip_adr(destination), false);
    str port = web_port_text();
    if (str_to_int(port) == 80) return rest_reply(c, str_format("{\"localip\":%j}", local));
    rest_reply(c, str_format("{\"localip\":%j}", str_format("%s:%s", local, port)));
}
