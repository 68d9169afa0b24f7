// The hotel links of the domains and their connections.
#include "interfaces/connectors/pms_links.h"

#include <sys/socket.h>

#include <algorithm>

#include "accounts/account_lookup.h"
#include "base/format.h"
#include "base/log.h"
#include "interfaces/admin_notices.h"
#include "interfaces/connectors/pms_messages.h"
#include "net/ip_address.h"
#include "net/loop_wake.h"
#include "net/socket_options.h"
#include "store/row_query.h"
#include "store/settings_registry.h"
#include "store/table.h"
#include "store/table_catalogue.h"

std::map<int, pms_link> pms_links;

namespace {

int next_link_number = 1;

// The link's faults are seen at the usual level.
void hotel_fault(const str& line) {
    if (log_enabled(LOG_WEBSERVER, 4)) log_add_message(LOG_WEBSERVER, 4, 0, line, str_empty);
}

void retry_link(int number);

// The connection is gone: the link waits and tries again, each time a
// little later, and the administrators hear of the outage once.
void link_lost(pms_link& link) {
    tcp_release(link.connection);
    link.connecting = false;
    str_clear(link.receive_buffer);
    if (link.connected_since != 0 &&
        time_ns_now() - link.connected_since >= time_ns_from_seconds(pms_steady_seconds)) {
        // It stayed up: this is a new outage.
        link.retry_seconds = 0;
        link.outage_noticed = false;
    }
    link.connected_since = 0;
    int delay = link.retry_seconds > 0 ? link.retry_seconds : pms_first_retry_seconds;
    link.retry_seconds = std::min(delay * 2, pms_longest_retry_seconds);
    str domain = get_domain_name(link.domain);
    hotel_fault(str_format("UHLL: Connection to %s from domain %s lost, trying again in %d s",
                           link.address, domain, delay));
    if (!link.outage_noticed) {
        link.outage_noticed = true;
        notify_admins(link.domain, find_setting(str("email_trunk_change")), str("Hotel link down"),
                      str_format("The hotel link of domain %s to %s is down; the PBX tries to "
                                 "connect again.",
                                 domain, link.address),
                      str_empty);
    }
    callback(link.retry, ctrl_scheduler, time_ns_from_seconds(delay),
             callback_argument(retry_link, link.number));
}

void link_connected(pms_link& link) {
    link.connecting = false;
    link.connected_since = time_ns_now();
    if (link.outage_noticed && pms_log_enabled())
        pms_log(str_format("UHLL: Connection to %s from domain %s is back", link.address,
                           get_domain_name(link.domain)));
}

// A connect that finished: its error, 0 for an open connection.
int connect_error(int descriptor) {
    int error = 0;
    socklen_t length = sizeof error;
    if (getsockopt(descriptor, SOL_SOCKET, SO_ERROR, &error, &length) != 0) return -1;
    return error;
}

// Due after a loss: the link opens again unless its domain has gone or
// dropped its address meanwhile.
void retry_link(int number) {
    auto it = pms_links.find(number);
    if (it == pms_links.end() || tcp_is_open(it->second.connection)) return;
    int domain = it->second.domain;
    if (!row_exists(domains, domain) || str_is_empty(get(domains, domain, "uhll_adr"))) {
        pms_links.erase(it);
        return;
    }
    pms_open_connection(it->second, it->second.address);
}

}  // namespace

pms_link* pms_find_link(int domain) {
    for (auto& [number, link] : pms_links)
        if (link.domain == domain) return &link;
    return nullptr;
}

void pms_connect(int domain, const str& address, const str& dmm) {
    if (pms_link* link = pms_find_link(domain)) {
        link->dmm = dmm;
        link->retry_seconds = 0;
        link->outage_noticed = false;
        link->connected_since = 0;
        clear(link->retry);
        if (pms_log_enabled())
            pms_log(
                str_format("UHLL: Connection found at domain %s. Reconnecting to %s from "
                           "the same domain.",
                           get_domain_name(domain), address));
        pms_open_connection(*link, address);
        return;
    }
    if (domain == 0 || int(pms_links.size()) >= str_to_int(read_setting("http_threads"))) return;
    pms_link& link = pms_links[next_link_number];
    link.number = next_link_number;
    link.domain = domain;
    link.dmm = dmm;
    if (pms_log_enabled())
        pms_log(
            str_format("UHLL: Connecting to %s from domain %s", address, get_domain_name(domain)));
    pms_open_connection(link, address);
    next_link_number++;
}

void pms_open_connection(pms_link& link, const str& address) {
    link.address = address;
    str_clear(link.receive_buffer);
    link.connecting = false;
    tcp_release(link.connection);
    // "a.b.c.d:port" or "[v6]:port"; no colon outside brackets: no port.
    str text = str_trim(address, str(" \t"));
    str host = text, port;
    int n = str_length(text);
    if (n > 0 && str_char_at(text, 0) == '[') {
        int close = str_find(text, str("]"));
        host = close < 0 ? str_from(text, 1) : str_substr(text, 1, close - 1);
        if (close >= 0 && close + 1 < n && str_char_at(text, close + 1) == ':')
            port = str_from(text, close + 2);
    } else {
        int colon = str_find_last(text, str(":"));
        int first = str_find(text, str(":"));
        // More than one colon without brackets is an IPv6 address alone.
        if (colon >= 0 && colon == first) {
            host = str_left(text, colon);
            port = str_from(text, colon + 1);
        }
    }
    ip_adr ip = parse_ip_adr(str_trim(host, str(" \t")));
    if (str_is_empty(ip)) {
        log_format(LOG_GENERAL, 3, "Could not set destination %s", address);
        return;
    }
    adr_port destination;
    adr_port_init(destination, ip, str_to_int(port));
    tcp_connect(link.connection, destination, false, true);
    if (!tcp_is_open(link.connection)) {
        link_lost(link);
        return;
    }
    link.connecting = true;
    wake_control_loop();
}

void pms_disconnect(int domain) {
    pms_link* link = pms_find_link(domain);
    if (!link) return;
    if (pms_log_enabled())
        pms_log(str_format("UHLL: Disconnecting uhll connection from domain %s",
                           get_domain_name(domain)));
    pms_remove_link(link->number);
}

void pms_remove_link(int number) {
    auto it = pms_links.find(number);
    if (it == pms_links.end()) return;
    tcp_release(it->second.connection);
    pms_links.erase(it);
}

void pms_start_links() {
    for (int32_t d = first(domains); d; d = next_row(domains, d)) {
        str address = get(domains, d, "uhll_adr");
        if (!str_is_empty(address)) pms_connect(d, address, get(domains, d, "uhll_dmm"));
    }
}

void pms_input(pms_link& link, const str& bytes) {
    str_append(link.receive_buffer, bytes);
    int number = link.number;
    str text;
    for (;;) {
        pms_scan got = pms_next_frame(link.receive_buffer, text);
        if (got == pms_scan::none) break;
        if (got == pms_scan::bad_check) {
            hotel_fault(str_format("UHLL: Frame with a wrong check byte from domain %s dropped",
                                   get_domain_name(link.domain)));
            continue;
        }
        pms_receive_message(link, text);
        // A handler may have closed the link (its domain written meanwhile).
        if (pms_links.find(number) == pms_links.end()) return;
    }
    if (pms_bound_buffer(link.receive_buffer))
        hotel_fault(
            str_format("UHLL: Over %d bytes without a whole frame from domain %s, "
                       "bytes dropped",
                       pms_buffer_limit, get_domain_name(link.domain)));
}

bool pms_queue_frame(pms_link& link, const str& frame) {
    if (!tcp_is_open(link.connection)) return false;
    bool handed =
        link.connecting ? tcp_append(link.connection, frame) : tcp_send(link.connection, frame);
    if (!handed) {
        link_lost(link);
        return false;
    }
    return true;
}

bool pms_report_room_status(int domain, const str& station, const str& status) {
    pms_link* link = pms_find_link(domain);
    return link && pms_send_room_status(*link, station, status);
}

bool pms_report_dnd_state(int domain, const str& station, const str& state) {
    pms_link* link = pms_find_link(domain);
    return link && pms_send_dnd(*link, station, state);
}

void pms_report_call_record(int domain, const str& remote, const str& charge, const str& station,
                            const str& date, const str& time, const str& duration) {
    pms_link* link = pms_find_link(domain);
    if (!link || !tcp_is_open(link->connection)) return;
    if (pms_log_enabled())
        pms_log(str_format("UHLL: CDR sent from domain %s", get_domain_name(domain)));
    pms_send_call_record(*link, remote, charge, station, date, time, duration);
}

void pms_links_prepare(std::vector<pollfd>& entries) {
    for (auto& [number, link] : pms_links) {
        int fd = tcp_descriptor(link.connection);
        if (!is_usable_descriptor(fd)) continue;
        bool write = link.connecting || has_pending_output(link.connection);
        entries.push_back(pollfd{fd, short(POLLIN | (write ? POLLOUT : 0)), 0});
    }
}

void pms_links_handle(const pollfd* entries, size_t count) {
    std::map<int, const pollfd*> ready;
    for (size_t i = 0; i < count; i++)
        if (entries[i].revents != 0) ready[entries[i].fd] = &entries[i];
    if (ready.empty()) return;
    // Step on before serving a link: serving may remove it.
    for (auto it = pms_links.begin(); it != pms_links.end();) {
        int number = it->first;
        ++it;
        auto current = pms_links.find(number);
        pms_link& link = current->second;
        int fd = tcp_descriptor(link.connection);
        auto entry = ready.find(fd);
        if (!is_usable_descriptor(fd) || entry == ready.end()) continue;
        if (link.connecting && poll_entry_writable(*entry->second)) {
            if (connect_error(fd) != 0) {
                link_lost(link);
                continue;
            }
            link_connected(link);
        }
        if (!link.connecting && poll_entry_writable(*entry->second) &&
            has_pending_output(link.connection) && !tcp_send(link.connection, str_empty)) {
            link_lost(link);
            continue;
        }
        if (!poll_entry_readable(*entry->second)) continue;
        bool closed;
        str bytes = tcp_receive(link.connection, closed);
        if (closed)
            link_lost(link);
        else if (!str_is_empty(bytes))
            pms_input(link, bytes);
    }
}
