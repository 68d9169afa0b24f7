// Connections on the web and LDAP ports. No request handling exists yet:
// received bytes are dropped and a connection ends when its idle timer runs
// out or its peer closes it.
#include "web/http_connection.h"

#include "base/log.h"
#include "store/settings_registry.h"

std::map<int, http_connection> http_connections;

namespace {

void on_idle(int id) {
    delete_connection(id);
}

}  // namespace

void delete_connection(int id) {
    auto it = http_connections.find(id);
    if (it == http_connections.end()) return;
    log_format(LOG_WEBSERVER, 6, "Delete HTTP connection %d", id);
    clear(it->second.idle_timer);
    http_connections.erase(it);
}

void on_input(http_connection&, const str&) {}

void restart_idle_timer(http_connection& c) {
    int seconds = str_to_int(read_setting("web_timeout"));
    set_idle_timer(c, seconds < 1 ? 60 : seconds);
}

void set_idle_timer(http_connection& c, int seconds) {
    callback(c.idle_timer, ctrl_scheduler, time_ns_from_seconds(seconds),
             callback_argument(on_idle, c.id));
}

str next_download_piece(http_connection&) {
    return str_empty;
}
