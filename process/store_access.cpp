// What the process layer does through the table store and the settings
// registry: what setting changes do, loading, log settings, the restart
// request and the samples taken from the live call tables.
#include "process/store_access.h"

#include <map>

#include "base/log.h"
#include "base/mutex.h"
#include "crypto/tls_handshake.h"
#include "net/black_white.h"
#include "net/interfaces.h"
#include "net/run_locks.h"
#include "net/web_client.h"
#include "process/command_line.h"
#include "process/config_hooks.h"
#include "process/load_stats.h"
#include "process/neighbour_calls.h"
#include "store/row_query.h"
#include "store/settings_registry.h"
#include "store/table.h"
#include "store/table_catalogue.h"
#include "store/table_loading.h"

namespace {

// The threshold setting of each log category; PACKETS has none and always
// gets 5.
const struct {
    const char* setting;
    log_category category;
} log_category_settings[] = {
    {"log_event_general", LOG_GENERAL},   {"log_event_sip", LOG_SIP},
    {"log_event_media", LOG_MEDIA},       {"log_event_app", LOG_APP},
    {"log_event_email", LOG_EMAIL},       {"log_event_webserver", LOG_WEBSERVER},
    {"log_event_register", LOG_REGISTER}, {"log_event_snmp", LOG_SNMP},
    {"log_event_trunk", LOG_TRUNK},       {"log_event_soap", LOG_SOAP},
    {"log_event_tftp", LOG_PROV},         {"log_event_webclient", LOG_WEBCLIENT},
    {"log_event_pstn", LOG_PSTN},         {"log_event_tls", LOG_TLS},
    {"log_event_ldap", LOG_LDAP},         {"log_event_config", LOG_CONFIG},
    {"log_event_lync", LOG_LYNC},         {"log_event_dns", LOG_DNS},
    {"log_event_billing", LOG_BILL},
};

// A change of a category's threshold setting.
void follow_log_level(const str& name, const str& value) {
    for (auto& entry : log_category_settings)
        if (str_equals_cstr(name, entry.setting)) set_log_level(entry.category, value);
}

// The blocking thresholds take both settings.
void follow_blacklist(const str&, const str&) {
    bw_set_thresholds(str_to_int(read_setting("blacklist_attempts")),
                      str_to_int(read_setting("blacklist_period")));
}

// What a change of each setting owned below the registry, or by this layer,
// does at once.
const struct setting_hook_entry {
    const char* setting;
    setting_hook hook;
} setting_hook_entries[] = {
    {"log_filename", [](const str&, const str& value) { set_log_file(value); }},
    {"log_length", [](const str&, const str& value) { set_log_max_entries(str_to_int(value)); }},
    {"ip_routing_list", [](const str&, const str& value) { update_ip_routing_list(value); }},
    {"blacklist_attempts", follow_blacklist},
    {"blacklist_period", follow_blacklist},
    {"pw_trusted", [](const str&, const str& value) { bw_set_trusted(value); }},
    {"tls_allow_tls10",
     [](const str&, const str& value) { tls_set_allow_tls10(!str_equals_cstr(value, "false")); }},
    {"max_web_requests",
     [](const str&, const str& value) { max_web_requests = str_to_int(value); }},
    {"syslog_server_ip", [](const str&, const str& value) { set_syslog_target(value); }},
    {"thread_level", [](const str&, const str& value) { set_mutex_thresholds(value); }},
};

// Ports given on the command line last for this run only; saves keep the
// settings file's values.
const char* const run_port_settings[6] = {"ip_http_port",    "ip_https_port",
                                         "ip_ldap_port",    "ip_sip_udp_port",
                                         "ip_sip_tcp_port", "ip_sip_tls_port"};

int slot_of(const char* name) {
    return find_setting(str(name));
}

// Saves the settings file with the file's own port values in place of the
// ones the command line gave for this run.

time_ms last_sample = 0;
bool has_sampled = false;

}  // namespace

void register_setting_hooks() {
    for (const setting_hook_entry& entry : setting_hook_entries)
        set_setting_hook(entry.setting, entry.hook);
    for (auto& entry : log_category_settings)
        set_setting_hook(entry.setting, follow_log_level);
}

void apply_thread_level() {
    set_mutex_thresholds(read_setting("thread_level"));
}

void load_settings_and_tables(const str& settings_file) {
    if (!str_is_empty(settings_file)) set_settings_file_path(settings_file);
    ctrl_load_registry();
    register_tables();
}

void apply_log_settings() {
    set_log_file(read_setting("log_filename"));
    set_log_max_entries(str_to_int(read_setting("log_length")));
    for (auto& entry : log_category_settings)
        set_log_level(entry.category, read_setting(entry.setting));
    set_log_level(LOG_PACKETS, str("5"));
    set_syslog_target(read_setting("syslog_server_ip"));
}

void apply_network_settings() {
    update_ip_routing_list(read_setting("ip_routing_list"));
    bw_set_thresholds(str_to_int(read_setting("blacklist_attempts")),
                      str_to_int(read_setting("blacklist_period")));
    bw_set_trusted(read_setting("pw_trusted"));
    tls_set_allow_tls10(!str_equals_cstr(read_setting("tls_allow_tls10"), "false"));
    max_web_requests = str_to_int(read_setting("max_web_requests"));
}

void clear_live_call_tables() {
    row_id_set ids = select_all_rows(legs);
    delete_all_rows(legs);
    delete_all_rows(cobjs);
    for (int32_t id : ids)
        release_coline_of_leg(int(id));
}

void apply_command_line_ports(const command_line_options& o) {
    const int values[6] = {o.http_port,    o.https_port,   o.ldap_port,
                           o.sip_udp_port, o.sip_tcp_port, o.sip_tls_port};
    for (int i = 0; i < 6; i++) {
        if (values[i] == 0) continue;
        ctrl_set_run_only_setting(slot_of(run_port_settings[i]), str_from_int(values[i]));
    }
}

void post_all_settings() {
    ctrl_post_all_settings();
}

void start_reading_large_tables() {
    register_large_tables();
}

void write_restart_request(const str& value) {
    ctrl_write_registry(slot_of("reboot_event"), value, true);
}

void clear_restart_request() {
    write_restart_request(str_empty);
}

bool call_legs_exist() {
    return count_rows(legs) > 0;
}

void sample_call_statistics() {
    time_ms now = time_ms_now();
    if (has_sampled && now - last_sample <= 240000) return;
    record_call_stats(str_empty, now, count_rows(cobjs), count_rows(legs));
    std::map<int, int> per_trunk;
    for (int32_t leg = first(legs); leg; leg = next_row(legs, leg)) {
        int trunk = str_to_int(get(legs, leg, "trunk"));
        if (trunk != 0) per_trunk[trunk]++;
    }
    for (auto& entry : per_trunk)
        record_call_stats(str_from_int(entry.first), now, entry.second, entry.second);
    record_registration_stats(now, count_rows(registrations),
                              count(registrations, str("event"), str_empty));
    last_sample = now;
    has_sampled = true;
}
