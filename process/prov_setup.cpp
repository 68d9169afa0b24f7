// Start-up reading of the provisioning descriptions, and the server half's
// copies of what it reads of them.
#include "process/prov_setup.h"

#include <map>

#include "base/encoding.h"
#include "base/escape.h"
#include "base/files.h"
#include "base/framing.h"
#include "base/format.h"
#include "base/log.h"
#include "base/xml.h"
#include "base/mutex.h"
#include "net/black_white.h"
#include "net/run_locks.h"
#include "net/tcp.h"
#include "process/dhcp_monitor.h"
#include "process/tar_archive.h"
#include "provisioning/ldap_server.h"
#include "provisioning/phone_dialplans.h"
#include "provisioning/pnp_definitions.h"
#include "provisioning/prov_hooks.h"
#include "provisioning/prov_http.h"
#include "provisioning/ringtones.h"
#include "sip/callport/call_port_hooks.h"
#include "sip/registrar/pnp_answer.h"
#include "store/settings_registry.h"
#include "store/table.h"
#include "store/table_catalogue.h"
#include "web/server/http_connection.h"
#include "web/server/request_auth.h"
#include "web/server/responses.h"
#include "web/server/web_sessions.h"

namespace {

// Guarded by srv_run_mutex.
std::map<str, std::vector<ringtone_vendor_entry>, str_less_fn> srv_ringtones;
str srv_intercom_tone;

// Every wrong password of a provisioning request counts as a failed login
// of the source and holds the answer, as web logins do.
prov_authentication authenticate_prov(void* connection, const str& credentials) {
    http_connection& c = *static_cast<http_connection*>(connection);
    prov_authentication a;
    a.ok = authenticate_request(c, c.request_headers, credentials, a.account_id, a.domain_id,
                                a.by_mac, true);
    if (!a.ok && !str_is_empty(credentials)) {
        authentication_result(time_ns_now(), tcp_peer(c.tcp), 16, 3, str("provisioning"));
        slowdown(c, refused_login_hold);
    }
    return a;
}

http_connection& ldap_owner(void* connection) {
    return *static_cast<http_connection*>(connection);
}

void ldap_send(void* connection, const str& bytes) {
    send(ldap_owner(connection), bytes);
}

void ldap_start_tls(void* connection, int domain_id) {
    http_connection& c = ldap_owner(connection);
    tls_set_session_cache(c.tls, 1);
    tls_set_log_domain(c.tls, domain_id);
    tls_set_log_prefix(c.tls, str("LDAP"));
    c.is_tls = true;
}

void ldap_hold(void* connection) {
    slowdown(ldap_owner(connection), refused_login_hold);
}

void ldap_close(void* connection) {
    close_after_output(ldap_owner(connection));
}

}  // namespace

void read_ldap_connection(http_connection& c) {
    ldap_connection l(c.receive_buffer, c.account_id, c.domain_id);
    l.peer = tcp_peer(c.tcp);
    l.is_tls = c.is_tls;
    // The bound on the receive buffer of every web connection.
    int64_t limit = web_setting_number("max_tcp_length", default_max_message_length);
    l.size_limit = limit > 1048576 ? limit : 1048576;
    l.connection = &c;
    l.send = ldap_send;
    l.start_tls = ldap_start_tls;
    l.hold = ldap_hold;
    l.close = ldap_close;
    ldap_on_input(l);
}

void answer_prov_http(http_connection& c, const str& path, const str& head,
                      std::map<str, str, str_less_fn>& arguments) {
    prov_http_request r;
    r.peer = tcp_peer(c.tcp);
    r.is_tls = c.is_tls;
    r.has_certificate_name = c.is_tls && !str_is_empty(tls_client_certificate_name(c.tls));
    r.session_account = str_is_empty(c.session_id) ? 0 : c.account_id;
    r.domain_id = c.domain_id;
    r.head = head;
    r.authenticate = authenticate_prov;
    r.connection = &c;
    str file = str_field(path, 0, '?');
    pnp_request_values values(arguments.begin(), arguments.end());
    prov_http_answer a = handle_prov_request(r, file, values);
    switch (a.kind) {
    case prov_answer_kind::ok:
        send_ok_response(c, a.body, a.content_type, str(), true);
        break;
    case prov_answer_kind::challenge:
        // A device trusted for provisioning asks first without credentials
        // as any phone does; that is no failure of its own.
        send_unauthorized(c, read_setting("app_product"),
                          bw_lookup(r.peer, bw_kind_provisioning) == 1
                              ? 0
                              : get_dos_score(get_field_value(head, str("Host"), ':', str(" \t"))));
        break;
    case prov_answer_kind::check_authorization:
        send_error_page(c, str("400 Check Authorization"), str("Check Authorization"),
                        str("Check the password settings on your device"));
        break;
    case prov_answer_kind::not_found:
        send_error_page(c, str("404 Not Found"), str("File was not found"),
                        escape_attribute(a.message));
        break;
    }
}

bool dhcp_saw_device(const str& mac, const str& address) {
    for (const auto& [hardware, device] : detected_devices.last)
        if (str_equals(str_upper(hex_encode(hardware, true)), mac) && str_equals(device.address, address))
            return true;
    return false;
}

str make_one_file_tar(const str& name, const str& content, int32_t time) {
    tar_archive archive;
    archive.set_time(time);
    if (!archive.add_file(name, content)) return str();
    std::list<str> chunks;
    if (!archive.finish(chunks)) return str();
    str out;
    for (const str& chunk : chunks)
        str_append(out, chunk);
    return out;
}

void publish_pnp_definitions() {
    srv_pnp_definition_map copy;
    for (const auto& [name, d] : pnp_definitions)
        copy[name] = {d.pnp_vendor, d.pnp_model, d.pnp_version, d.pnp_url, d.pnp_content_type};
    srv_set_pnp_definitions(copy);
}

void publish_ringtones() {
    std::map<str, std::vector<ringtone_vendor_entry>, str_less_fn> copy;
    for (const auto& [name, tone] : ringtones) {
        std::vector<ringtone_vendor_entry>& entries = copy[name];
        for (const ringtone_vendor& v : tone.vendors)
            entries.push_back({v.ua, v.kind, v.text});
    }
    mutex_lock(srv_run_mutex, "publish_ringtones", 1);
    srv_ringtones.swap(copy);
    srv_intercom_tone = intercom_ringtone;
    mutex_unlock(srv_run_mutex, "publish_ringtones", 2);
}

bool srv_ringtone_entries(const str& tone, std::vector<ringtone_vendor_entry>& out) {
    auto found = srv_ringtones.find(tone);
    if (found == srv_ringtones.end()) return false;
    out = found->second;
    return true;
}

str srv_intercom_ringtone() {
    return srv_intercom_tone;
}

namespace {

struct description_file {
    const char* setting;
    const char* root;
    const char* what;  // for the log: what stays in force
    void (*load)(const str& text);
    void (*publish)();
    str loaded;  // the text last read, taken or refused
};

void publish_nothing() {}

// Guarded by ctrl_run_mutex.
description_file descriptions[] = {
    {"pnp_description", "plug-and-play", "definitions", load_pnp_xml, publish_pnp_definitions, {}},
    {"ring_description", "ringtones", "tones", load_ringtones_xml, publish_ringtones, {}},
    {"dialplan_description", "dialplans", "plans", load_dialplans_xml, publish_nothing, {}},
};

// Whether the text ends with the closing tag of its root (blanks and
// comments may follow). A root of another name is the loader's to refuse.
bool root_closed(const str& text, const char* root) {
    str rest = str_trim(text, str(" \t\r\n"));
    while (str_length(rest) >= 3 && str_equals_cstr(str_right(rest, 3), "-->")) {
        int open = str_find_last(rest, str("<!--"));
        if (open < 0) break;
        rest = str_trim(str_left(rest, open), str(" \t\r\n"));
    }
    str close = str_format("</%S>", root);
    return str_length(rest) >= str_length(close) &&
           str_equals_nocase(str_right(rest, str_length(close)), close);
}

bool has_root(const str& text, const char* root) {
    xml_node node(text, 1);
    return str_equals_nocase(xml_node_name(node), str(root));
}

// Reads a description again; with only_changed, only when its text is not
// the one read last. A text cut short keeps what is in force.
void read_description(description_file& d, bool only_changed) {
    str name = read_setting(d.setting);
    str text = load_text_file(name);
    if (only_changed && str_equals(text, d.loaded)) return;
    d.loaded = text;
    if (has_root(text, d.root) && !root_closed(text, d.root)) {
        log_format(LOG_PROV, 2, "%s not read: it ends before its root element \"%S\" is closed; the %S in force stay",
                   name, d.root, d.what);
        return;
    }
    if (only_changed) log_format(LOG_PROV, 5, "%s was stored: reading it again", name);
    d.load(text);
    d.publish();
}

// Any stored web file: the descriptions whose text changed are read again.
void webpages_changed(const str&, int32_t) {
    for (description_file& d : descriptions)
        read_description(d, true);
}

}  // namespace

void load_provisioning_descriptions() {
    for (description_file& d : descriptions)
        read_description(d, false);
    set_change_callback(webpages, webpages_changed);
}
