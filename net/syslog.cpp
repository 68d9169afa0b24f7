// The remote syslog sender fed by the log writer thread: one UDP datagram per
// entry, at most 1024 bytes, facility 16.
#include "net/syslog.h"

#include <unistd.h>

#include <ctime>

#include "base/format.h"
#include "base/keywords.h"
#include "base/log.h"
#include "base/log_writer.h"
#include "net/ip_address.h"

syslog_client system_syslog;

namespace {

const int syslog_facility = 16;
const int syslog_default_port = 514;
const int syslog_max_line = 1024;

const str month_names[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                             "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// Opens the socket and sets the destination for a non-empty target. Runs on
// the sending thread.
void apply_target(syslog_client& client, const str& target) {
    str host = address_host_part(target);
    int port = str_to_int(address_port_part(target));
    if (port == 0) port = syslog_default_port;
    adr_port server;
    server.ip = parse_ip_adr(host);
    server.port = port;
    bool is_ipv6 = str_length(server.ip) == 16;
    open_udp(client.socket, 0, is_ipv6 ? ipv6_any_address : ipv4_any_address, true);
    set_destination(client.socket, server);
}

}  // namespace

syslog_client::syslog_client() : enabled(false), has_change(false) {}

bool syslog_is_enabled(const syslog_client& client) {
    return client.enabled;
}

void syslog_configure(syslog_client& client, const str& target) {
    if (str_is_empty(target)) {
        client.enabled = false;
        log_format(LOG_APP, 7, "syslog is disabled on the PBX");
        return;
    }
    syslog_read_host_name(client);
    mutex_lock(client.change_mutex, "syslog_configure", 1);
    client.pending_target = target;
    client.has_change = true;
    mutex_unlock(client.change_mutex, "syslog_configure", 2);
    log_format(LOG_APP, 1, "syslog messages will be sent to %s", target);
    client.enabled = true;
}

void syslog_send(syslog_client& client, int level, const str& message, const str& extra,
                 const tm& time) {
    bool is_on = client.enabled;
    mutex_lock(client.change_mutex, "syslog_send", 1);
    bool has_change = client.has_change;
    str target = client.pending_target;
    client.has_change = false;
    str host = client.host_word;
    mutex_unlock(client.change_mutex, "syslog_send", 2);
    if (has_change) apply_target(client, target);
    if (!is_on) return;
    str line = str_format("%s%s %s %s %s", syslog_priority(syslog_facility, level),
                          syslog_timestamp(time), host, message, extra);
    if (str_length(line) > syslog_max_line)
        send_udp_part(client.socket, line, syslog_max_line, false);
    else
        send_udp(client.socket, line, false);
}

void install_system_syslog() {
    log_syslog_sender sender;
    sender.configure = system_syslog_configure;
    sender.is_enabled = system_syslog_is_enabled;
    sender.send = system_syslog_send;
    set_log_syslog_sender(sender);
}

void system_syslog_configure(const str& target) {
    syslog_configure(system_syslog, target);
}

bool system_syslog_is_enabled() {
    return syslog_is_enabled(system_syslog);
}

void system_syslog_send(int level, const str& message, const str& extra, const tm& time) {
    syslog_send(system_syslog, level, message, extra, time);
}

str syslog_priority(int facility, int level) {
    int severity = level;
    if (level >= 8)
        severity = 7;
    else if (level == 7)
        severity = 6;
    else if (level >= 5)
        severity = 5;
    int value = facility * 8 + severity;
    if (value == 0) return str("<0>");
    return str_format("<%03d>", value);
}

str syslog_timestamp(const tm& time) {
    const str& month =
        time.tm_mon >= 0 && time.tm_mon < 12 ? month_names[time.tm_mon] : month_names[0];
    return str_format("%s %02d %02d:%02d:%02d", month, time.tm_mday, time.tm_hour, time.tm_min,
                      time.tm_sec);
}

void syslog_read_host_name(syslog_client& client) {
    char name[128];
    str host("unknown-pbx");
    if (gethostname(name, sizeof name) == 0) {
        name[sizeof name - 1] = 0;
        host = str(name);
    }
    mutex_lock(client.change_mutex, "syslog_read_host_name", 1);
    client.host_word = host;
    mutex_unlock(client.change_mutex, "syslog_read_host_name", 2);
}

str syslog_host(syslog_client& client) {
    mutex_lock(client.change_mutex, "syslog_host", 1);
    str host = client.host_word;
    mutex_unlock(client.change_mutex, "syslog_host", 2);
    return host;
}
