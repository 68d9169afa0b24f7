// Click roots and click-to-dial links.
#include "calls/click_to_dial.h"

#include "accounts/account_lookup.h"
#include "accounts/account_names.h"
#include "base/escape.h"
#include "base/format.h"
#include "net/ip_address.h"
#include "net/listen_ports.h"
#include "store/settings_registry.h"
#include "store/table.h"
#include "store/table_catalogue.h"

namespace {

// Any address outside the system picks the local address that faces
// outside; nothing is sent to it.
const char* const outside_address = "192.0.2.1";

// One TLS port of kind 0 is enough; ports of other kinds don't count, and an empty list gives
// false.
bool web_port_uses_tls() {
    for (const listen_port& p : listen_ports)
        if (p.kind == 0 && p.tls) return true;
    return false;
}

}  // namespace

str click_root(int domain) {
    str root = read_setting("c2d_root");
    // The setting is returned unchanged, so "-" reaches make_click_to_dial_link, which tests for
    // it.
    if (!str_is_empty(root)) return root;
    str scheme = read_setting("pref_http_scheme");
    // A configured "https" holds only while a TLS web port exists, else it drops to "http". Any
    // other non-empty value is kept as written.
    if (str_is_empty(scheme) || str_equals_cstr(scheme, "https"))
        scheme = web_port_uses_tls() ? str("https") : str("http");
    // A domain number without a row has no name to offer and falls through to the address form.
    if (str_equals_cstr(read_setting("provision_domain_name"), "true") &&
        row_exists(domains, domain))
        return str_format("%s://%s", scheme, get_domain_name(domain));
    bool tls = str_equals_cstr(scheme, "https");
    return str_format("%s://%s", scheme, http_identity(parse_ip_adr(str(outside_address)), tls));
}

str make_click_to_dial_link(int account, const str& destination) {
    str root = click_root(get_account_domain(account));
    str uri = get_account_uri(account, 0);
    int colon = str_find(uri, str(":"));
    str user = url_encode(colon < 0 ? uri : str_from(uri, colon + 1));
    str dest = url_encode(destination);
    // A relative link has neither root nor leading slash.
    if (str_equals_cstr(root, "-"))
        return str_format("%s?user=%s&dest=%s", str("remote_call.htm"), user, dest);
    return str_format("%s/%s?user=%s&dest=%s", root, str("remote_call.htm"), user, dest);
}
