// The system status resource.
#include "web/rest/rest_status.h"

#include <sys/statfs.h>
#include <unistd.h>

#include <list>
#include <set>

#include "base/format.h"
#include "base/memory_stats.h"
#include "base/product.h"
#include "net/interfaces.h"
#include "net/ip_address.h"
#include "net/web_client.h"
#include "store/table.h"
#include "store/table_catalogue.h"
#include "web/rest/rest_auth.h"
#include "web/rest/rest_reply.h"
#include "web/server/http_connection.h"
#include "web/server/responses.h"
#include "web/server/web_hooks.h"
#include "web/server/web_sessions.h"

namespace {

// Answers the status resource with a JSON object of system figures, the chart scales or a chart
// picture. rest_system_status checks the right and the method first, then picks the answer by the
// item name. Figures come from table counts, the operating system and the hooks, which are read
// anew for each request; nothing is kept here between requests.
str working_directory() {
    char buffer[1024];
    return getcwd(buffer, sizeof buffer) ? str(buffer) : str();
}

str file_system_share() {
    // Measures the file system that holds the working directory. f_bavail leaves out the blocks
    // reserved for root, so the share is what an ordinary process can still use.
    struct statfs s;
    if (statfs(".", &s) != 0) return str();
    return free_share_text(uint64_t(s.f_bavail), uint64_t(s.f_blocks));
}

// Each item is quoted before joining, because rest_join does not escape. The result goes between
// the brackets of a JSON array.
str quoted_list(const std::list<str>& items) {
    std::list<str> quoted;
    for (const str& item : items)
        quoted.push_back(str_format("%j", item));
    return rest_join(quoted);
}

str status_object() {
    // The figures start at zero, so without the hook the object still has all its members.
    rest_status_figures f;
    if (rest_hooks.status_figures) rest_hooks.status_figures(f);
    std::list<str> dns;
    for (const ip_adr& server : get_dns_servers())
        dns.push_back(print_ip_adr(server, true));
    // Sorted by the quoted text, duplicates removed.
    std::set<str, str_less_fn> addresses;
    for (auto& entry : get_system_ip_addresses())
        addresses.insert(str_format("%j", entry.second));
    std::list<str> address_items(addresses.begin(), addresses.end());
    int connections = int(connection_table.size());
    // The arguments must follow the order of the members. Ready-made lists go in with %s, since %j
    // would quote them a second time.
    return str_format(
        "{\"version\":%j,\"build_date\":%j,\"cwd\":%j,\"mac\":%j,\"dns_servers\":[%s],"
        "\"pbx_server_ip\":[%s],\"obj_cdrs\":%d,\"trunk_cdrs\":%d,\"ext_cdr\":%d,\"ivr_cdr\":%d,"
        "\"total_calls\":%d,\"total_attempts\":%d,\"total_duration\":%d,\"current_calls\":%d,"
        "\"current_legs\":%d,\"sip_transmit\":%d,\"sip_receive\":%d,\"email_sent\":%d,"
        "\"email_rejected\":%d,\"email_alert\":0,\"fsstat\":%j,\"http_client\":%j,\"uptime\":%d,"
        "\"memstat\":%j,\"http_sessions\":%d,\"http_requests\":%d,\"domains\":%d,\"users\":%d}",
        str(KORVANE_VERSION), str(__DATE__ " " __TIME__), working_directory(), get_mac_info(),
        quoted_list(dns), rest_join(address_items), count_rows(cdr), count_rows(cdrt),
        count_rows(cdre), count_rows(cdri), f.total_calls, f.total_attempts, f.total_duration,
        count_rows(cobjs), count_rows(legs), f.sip_transmit, f.sip_receive, f.email_sent,
        f.email_rejected, file_system_share(), web_requests_size(), f.uptime,
        str_from_unsigned(get_str_pool_bytes() / 1024), http_sessions_size(), connections,
        count_rows(domains), count_rows(users));
}

str limits_object(http_connection& c) {
    // The empty key asks for the scale of the whole system. An unset hook gives 0.
    int calls = rest_hooks.domain_stats_max ? rest_hooks.domain_stats_max(str_empty) : 0;
    int registrations = rest_hooks.system_stats_max ? rest_hooks.system_stats_max() : 0;
    int traffic = rest_hooks.traffic_max ? rest_hooks.traffic_max() : 0;
    // A status page that polls the scales keeps its login alive.
    if (!str_is_empty(c.session_id) && session_exists(c.session_id)) refresh_session(c);
    // The scales are sent as JSON strings, not numbers, because %j quotes them.
    return str_format("{\"calls\":%j,\"registrations\":%j,\"traffic\":%j}", str_from_int(calls),
                      str_from_int(registrations), traffic_limit_text(traffic));
}

}  // namespace

str traffic_limit_text(int slot_maximum) {
    // A slot lasts 360 s, so 36 counts make a tenth per second, and adding half of that rounds. 54
    // gives 72 / 36 = 2, shown as "0.2", and 17 gives 35 / 36 = 0, shown as "0.0".
    int tenths = (slot_maximum + 18) / 36;
    return str_format("%d.%d", tenths / 10, tenths % 10);
}

str free_share_text(uint64_t available, uint64_t total) {
    // Avoids a division by zero on a file system that reports no blocks.
    if (total == 0) return str();
    // Multiplying before dividing keeps the fraction that integer division would lose. The result
    // is rounded down: 1 of 3 blocks gives "33%".
    return str_format("%d%%", int(available * 100 / total));
}

void rest_system_status(http_connection& c, const str& method, const str&, const str& item) {
    // The right is checked before method and item, so a caller without it gets 403 for unknown
    // items too.
    if (!rest_system_auth(c)) return rest_forbidden(c);
    if (!str_equals_cstr(method, "GET"))
        return rest_unsupported(c, "REST: Unsupported call");
    if (str_is_empty(item)) return rest_reply(c, status_object());
    if (str_equals_cstr(item, "limits")) return rest_reply(c, limits_object(c));
    str picture;
    // Tells an unknown item from a known chart without data, as both leave the picture empty. The
    // first is logged before its 404, the second is not.
    bool known = true;
    if (str_equals_cstr(item, "performance.bmp")) {
        picture = draw_status_chart("performance", str_empty);
    } else if (str_equals_cstr(item, "calls.bmp")) {
        picture = draw_status_chart("calls", str_empty);
    } else if (str_equals_cstr(item, "registrations.bmp")) {
        picture = draw_status_chart("registrations", str_empty);
    } else if (str_equals_cstr(item, "traffic.bmp")) {
        picture = draw_status_chart("traffic", str_empty);
    } else if (str_equals_cstr(item, "mos.bmp")) {
        picture = render_call_statistics_picture(0, 0);
    } else {
        known = false;
    }
    if (!known) return rest_unsupported(c, "REST: Unsupported call");
    // Without statistics there is no picture, and no empty one is sent as one.
    if (str_is_empty(picture)) return rest_not_found(c);
    send_ok_response(c, picture, str("image/bmp"), str_empty, true);
}
