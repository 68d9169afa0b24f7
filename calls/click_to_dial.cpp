// Click roots and click-to-dial links.
#include "calls/click_to_dial.h"

#include "accounts/account_lookup.h"
#include "base/escape.h"
#include "base/format.h"
#include "store/settings_registry.h"
#include "store/table.h"
#include "store/table_catalogue.h"

str click_root(int domain) {
    str host = get(domains, domain, "name");
    if (str_is_empty(host)) return str_empty;
    str port = str_trim(read_setting("ip_http_port"), str_whitespace);
    if (!str_is_number(port) || str_equals_cstr(port, "80")) return str_format("http://%s", host);
    return str_format("http://%s:%s", host, port);
}

str make_click_to_dial_link(int account, const str& destination) {
    str root = click_root(get_account_domain(account));
    str link = str_format("remote_call.htm?user=%d&dest=%s", account, url_encode(destination));
    return str_is_empty(root) ? link : root + str_slash + link;
}
