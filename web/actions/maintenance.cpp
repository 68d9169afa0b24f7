// Maintenance form actions.
#include "web/actions/maintenance.h"

#include "accounts/domain_log_levels.h"
#include "base/files.h"
#include "base/format.h"
#include "base/log.h"
#include "base/timer.h"
#include "link/control/writers_dialog.h"
#include "link/control/writers_media.h"
#include "net/black_white.h"
#include "net/ip_address.h"
#include "store/row_query.h"
#include "store/table.h"
#include "store/table_catalogue.h"
#include "web/actions/action_hooks.h"
#include "web/actions/form_tests.h"
#include "web/actions/selected_rows.h"
#include "web/server/web_sessions.h"

namespace {

str argument(const str_map& args, const char* name) {
    auto it = args.find(str(name));
    return it == args.end() ? str_empty : it->second;
}

std::vector<int> listed_ids(const str_map& args, const char* name) {
    std::vector<int> out;
    str value = argument(args, name);
    for (int i = 0;; i++) {
        str item = str_field_set(value, i, str(" "));
        if (str_is_empty(item)) break;
        out.push_back(str_to_int(item));
    }
    return out;
}

void clear_references(table& t, const char* column, const str& id) {
    for (int32_t row : select_rows(t, str(column), id))
        set_cell(t, row, column, str_empty, true, true);
}

timeout reboot_timer;

void reboot_now() {
    if (!reboot_host_now()) log_format(LOG_GENERAL, 1, "Reboot failed");
}

}  // namespace

void delete_selected_mohs(const str_map& args) {
    for (int id : listed_ids(args, "moh")) {
        if (id <= 0 || !row_exists(mohs, id)) continue;
        str file = get(mohs, id, "file");
        // Only a plain name inside the folder is removed.
        if (str_equals_cstr(get(mohs, id, "type"), "file") && is_safe_file_name(file) &&
            str_find(file, str("/")) < 0 && str_find(file, str("\\")) < 0)
            remove_file(str("audio_moh/") + file);
        delete_row(mohs, id);
    }
    on_data_changed();
}

void save_domain_log_level(const str_map& args, http_session& session) {
    if (session.session_level > level_domain) return;
    auto d = session.session_variables.find(str("domain"));
    int domain = d == session.session_variables.end() ? 0 : str_to_int(d->second);
    if (domain <= 0 || !row_exists(domains, domain)) return;
    static const char* const words[] = {
        "length",       "general",    "sip",        "media",    "lync", "app",
        "email",        "webserver",  "webclient",  "register", "snmp", "ldap",
        "config",       "trunk",      "soap",       "tftp",     "pstn", "tls",
        "sip_register", "sip_subnot", "sip_dialog", "sip_other"};
    str text;
    for (auto& [name, value] : args)
        for (const char* w : words)
            if (str_equals_cstr(name, w)) str_append(text, str_format(" %s=%s", name, value));
    text = str_trim(text, str(" \t\r\n"));
    set_cell(domains, domain, "log_level", text, true, true);
    set_domain_log_levels(domain, text);
    on_data_changed();
}

void delete_selected_audiofiles(const str_map& args) {
    for (int id : listed_ids(args, "audio")) {
        if (id <= 0 || !row_exists(audiofiles, id)) continue;
        str name = get(audiofiles, id, "name");
        if (!str_is_empty(name)) remove_file(name);
        str id_text = str_from_int(id);
        clear_references(domains, "rb", id_text);
        clear_references(domains, "rbb", id_text);
        clear_references(users, "rf", id_text);
        clear_references(users, "rb", id_text);
        delete_row(audiofiles, id);
    }
    on_data_changed();
}

void delete_selected_locations(const str_map& args, http_session& session) {
    auto d = session.session_variables.find(str("domain"));
    str domain = d == session.session_variables.end() ? str_empty : d->second;
    for (auto& a : args) {
        int id = selected_row_id(a.first);
        if (id != 0 && row_exists(locations, id) && get(locations, id, "domain") == domain)
            delete_row(locations, id);
    }
    on_data_changed();
}

void reboot_system() {
    sync_disks_now();
    log_format(LOG_GENERAL, 1, "The PBX will be rebooted in 10 seconds...");
    log_format(LOG_GENERAL, 1, "Writing all the unsaved data to the disk....");
    reboot_timer.callback(ctrl_scheduler, time_ns_now() + time_ns_from_ms(10000),
                          callback_argument(reboot_now));
}

void clear_wav_cache_file(const str& file) {
    log_format(LOG_GENERAL, 0, "Clearing %s from the wav cache", file);
    if (!str_is_empty(file)) ctrl_post_delete_file(file, true);
}

void clear_call_port(int port) {
    log_format(LOG_GENERAL, 0, "Web interface triggered clearing of call port %d", port);
    if (port >= 0) ctrl_post_delete_call_port(port);
}

void split_access_address(const str& address, str& host, int& port) {
    port = 0;
    int n = str_length(address);
    if (n > 0 && str_char_at(address, 0) == '[') {
        int close = str_find(address, str("]"));
        if (close < 0) {
            host = address;
            return;
        }
        host = str_substr(address, 1, close - 1);
        if (close + 1 < n && str_char_at(address, close + 1) == ':')
            port = str_to_int(str_from(address, close + 2));
        return;
    }
    int colon = str_find(address, str(":"));
    // Two colons or more: an IPv6 address written without brackets, whole.
    if (colon < 0 || str_find(str_from(address, colon + 1), str(":")) >= 0) {
        host = address;
        return;
    }
    host = str_left(address, colon);
    port = str_to_int(str_from(address, colon + 1));
}

void delete_access_entry(int row_id) {
    if (row_id <= 0 || !row_exists(accesslist, row_id)) return;
    str host;
    int port = 0;
    split_access_address(get(accesslist, row_id, "adr"), host, port);
    adr_port source;
    adr_port_init(source, parse_ip_adr(host), port);
    bw_sub_source(source, str_to_int(get(accesslist, row_id, "mask")));
    delete_row(accesslist, row_id);
}
