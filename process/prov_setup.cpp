// Start-up reading of the provisioning descriptions, and the server half's
// copies of what it reads of them.
#include "process/prov_setup.h"

#include <map>

#include "base/encoding.h"
#include "base/escape.h"
#include "base/files.h"
#include "base/mutex.h"
#include "net/black_white.h"
#include "net/run_locks.h"
#include "net/tcp.h"
#include "process/dhcp_monitor.h"
#include "process/tar_archive.h"
#include "provisioning/phone_dialplans.h"
#include "provisioning/pnp_definitions.h"
#include "provisioning/prov_hooks.h"
#include "provisioning/prov_http.h"
#include "provisioning/ringtones.h"
#include "sip/callport/call_port_hooks.h"
#include "sip/registrar/pnp_answer.h"
#include "store/settings_registry.h"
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

}  // namespace

void answer_prov_http(http_connection& c, const str& path, const str& head,
                      std::map<str, str, str_less_fn>& arguments) {
    prov_http_request r;
    r.peer = tcp_peer(c.tcp);
    r.is_tls = c.is_tls;
    r.has_certificate_name = c.is_tls && !str_is_empty(tls_peer_name(c.tls));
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
        send_unauthorized(c, read_setting("app_product"),
                          get_dos_score(get_field_value(head, str("Host"), ':', str(" \t"))));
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

void load_provisioning_descriptions() {
    load_pnp_xml(load_text_file(read_setting("pnp_description")));
    load_ringtones_xml(load_text_file(read_setting("ring_description")));
    load_dialplans_xml(load_text_file(read_setting("dialplan_description")));
    publish_pnp_definitions();
    publish_ringtones();
}
