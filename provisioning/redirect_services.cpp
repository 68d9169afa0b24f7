// The phone makers' redirection services: XML-RPC requests that register and
// deregister phone MACs, and the target URLs announced to each service.
#include "provisioning/redirect_services.h"

#include <map>
#include <utility>

#include "accounts/account_lookup.h"
#include "base/encoding.h"
#include "base/format.h"
#include "base/log.h"
#include "base/text_utils.h"
#include "base/time_values.h"
#include "base/xml.h"
#include "crypto/builtin_authorities.h"
#include "crypto/certificate.h"
#include "crypto/md5.h"
#include "store/certificate_table.h"
#include "store/row_query.h"
#include "store/settings_registry.h"
#include "store/table.h"
#include "store/table_catalogue.h"

const char* const partner_mac_prefix = "00E0A5";

namespace {

struct service_entry {
    const char* prefix;
    const char* url;
    const char* user_setting;
    const char* password_setting;
    // The authority of the built-in list that vouches for the service's
    // server; none for the plain-HTTP service.
    const char* authority;
};

// Services 3 and 4 take their credentials crosswise, as the settings pages
// have always named them.
const service_entry services[5] = {
    {"", "", "", "", nullptr},
    {partner_mac_prefix, "https://redirect.wexo.com:8083/xmlrpc", "provuser", "provpass",
     "GlobalSign Root CA"},
    {"001565", "https://rps.yealink.com/xmlrpc", "provuser2", "provpass2",
     "DigiCert High Assurance EV Root CA"},
    {"001FC1", "https://rps.htek.com/rps/xmlrpc.php", "provuser4", "provpass4",
     "GlobalSign Root CA"},
    {"00268B", "http://rps.escene.cn/rps/xmlrpc.php", "provuser3", "provpass3", nullptr},
};

// An announced target URL; accepted once the service answered addServer
// with success. One that is still unanswered is not sent again before
// add_server_wait has passed, so a request the client dropped is retried.
struct announced_server {
    str name;
    bool accepted = false;
    time_ns sent = 0;
};
const time_ns add_server_wait = time_ns_from_seconds(60);

struct server_cache {
    str user;
    str password;
    int generation = 0;  // counts the credential changes
    std::map<str, announced_server, str_less_fn> servers;
};
server_cache caches[5];

bool valid_service(int service) {
    return service >= 1 && service <= 4;
}

const char* const phone_declaration = "<?xml version='1.0'?>\r\n";
const char* const device_declaration = "<?xml version='1.0' encoding='UTF-8'?>\r\n";

str method_call(int service, const char* method, const str& params) {
    return str_format(
        "%S<methodCall>\r\n<methodName>redirect.%S</methodName>\r\n<params>\r\n%s"
        "</params>\r\n</methodCall>\r\n",
        service == 1 ? phone_declaration : device_declaration, method, params);
}

str string_param(const str& value) {
    return str_format("<param>\r\n<value><string>%m</string></value>\r\n</param>\r\n", value);
}

str array_param(int service, const str& items) {
    if (service == 1)
        return str_format(
            "<param>\r\n<value><array><data>\r\n%s</data></array></value>\r\n"
            "</param>\r\n",
            items);
    return str_format(
        "<param>\r\n<value>\r\n<array>\r\n<data>\r\n%s</data>\r\n</array>\r\n"
        "</value>\r\n</param>\r\n",
        items);
}

// The tag handed to the client: the domain id, and for addServer the
// service, the cache generation and the target URL after it.
str add_server_tag(int domain_id, int service, int generation, const str& url) {
    return str_format("%d %d %d %s", domain_id, service, generation, url);
}

void send_request(int domain_id, int service, const str& body, const str& tag) {
    redirect_endpoint e = redirect_service_endpoint(service);
    if (str_is_empty(e.user) || str_is_empty(e.password)) return;
    str scheme, address, path;
    split_url(e.url, scheme, address, path);
    if (!str_equals_cstr(scheme, "https")) {
        log_format_domain(domain_id, LOG_PROV, 2,
                          "Redirect: credentials are not sent over plain HTTP, request to %s "
                          "skipped",
                          url_for_log(e.url));
        return;
    }
    str headers = str_format("Authorization: Basic %s\r\nContent-Type: text/xml\r\n",
                             base64_encode(e.user + str(":") + e.password, 1 << 20));
    log_format_domain(domain_id, LOG_PROV, 5, "Prov request: %s", body);
    start_web_request(domain_id, tag, scheme, address, path, str("POST"), body, headers,
                      log_redirect_response, 15000, 15000);
}

// The certificate PEM of an authority of the built-in list.
str builtin_authority(const char* name) {
    for (int i = 0; i < builtin_server_authority_count; i++) {
        certificate c;
        str pem(builtin_server_authorities[i]);
        if (parse_pem_certificate(c, str("default"), pem, str()) &&
            str_equals_cstr(certificate_label(c.subject), name))
            return pem;
    }
    return str();
}

}  // namespace

int redirect_service_for_mac(const str& mac) {
    if (str_length(mac) != 12) return 0;
    str prefix = str_left(mac, 6);
    // The order of the tests is the services' own: 1, 2, 4, 3.
    for (int service : {1, 2, 4, 3})
        if (str_equals_cstr(prefix, services[service].prefix)) return service;
    return 0;
}

bool read_redirect_replacement(const str& text, int service, str& url, str& certificate_text) {
    bool found = false;
    bool in_entry = false;
    for (const str& line : split_to_list(text, '\n')) {
        str trimmed = str_trim(line, str(" \t\r"));
        int blank = str_find(trimmed, str(" "));
        if (blank > 0 && str_is_number(str_left(trimmed, blank))) {
            in_entry = str_to_int(str_left(trimmed, blank)) == service;
            if (in_entry) {
                found = true;
                url = str_trim(str_from(trimmed, blank + 1), str(" \t"));
                str_clear(certificate_text);
            }
            continue;
        }
        if (in_entry && !str_is_empty(trimmed)) {
            str_append(certificate_text, trimmed);
            str_append(certificate_text, str("\r\n"));
        }
    }
    return found;
}

redirect_endpoint redirect_service_endpoint(int service) {
    redirect_endpoint e;
    if (!valid_service(service)) return e;
    const service_entry& s = services[service];
    e.url = str(s.url);
    str url, certificate_text;
    if (read_redirect_replacement(ctrl_read_redirect_services(), service, url, certificate_text) &&
        !str_is_empty(url))
        e.url = url;
    e.user = read_setting(s.user_setting);
    e.password = read_setting(s.password_setting);
    return e;
}

str redirect_target_url(int domain_id) {
    str redirect = read_setting("provredirect");
    if (!str_is_empty(redirect) && !str_equals_cstr(read_setting("provision_domain_name"), "true"))
        return redirect;
    return str("http://") + get_domain_name(domain_id);
}

str redirect_list_item(const str& mac) {
    return str_format("<value><string>%m</string></value>\r\n", mac);
}

str redirect_register_body(int service, const str& mac, const str& target_or_server) {
    return method_call(service, service == 1 ? "registerPhone" : "registerDevice",
                       string_param(mac) + string_param(target_or_server));
}

str redirect_deregister_body(int service, const str& mac) {
    return method_call(service, service == 1 ? "deregisterPhone" : "deRegisterDevice",
                       string_param(mac));
}

str redirect_register_list_body(int service, const str& items, const str& target_or_server) {
    if (service == 1)
        return method_call(service, "registerPhoneList",
                           array_param(service, items) + string_param(target_or_server));
    return method_call(
        service, "registerDevices",
        array_param(service, items) + string_param(target_or_server) + string_param(str("1")));
}

str redirect_deregister_list_body(int service, const str& items) {
    return method_call(service, service == 1 ? "deregisterPhoneList" : "deRegisterDevices",
                       array_param(service, items));
}

str redirect_add_server_body(const str& server_name, const str& target_url) {
    return method_call(2, "addServer",
                       str_format("<param>\r\n<value>\r\n<string>%m</string>\r\n</value>\r\n"
                                  "</param>\r\n<param>\r\n<value>\r\n<string>%m</string>\r\n"
                                  "</value>\r\n</param>\r\n",
                                  server_name, target_url));
}

str redirect_server_name(const str& target_url) {
    return str_left(md5_hex(target_url), 20);
}

bool redirect_answer_accepted(int code, const str& body) {
    if (code < 200 || code > 299) return false;
    xml_node root(body, 1);
    if (!str_equals_cstr(xml_node_name(root), "methodResponse")) return false;
    str rest = xml_content(root);
    bool has_params = false;
    while (!str_is_empty(rest)) {
        str element = xml_take_element(rest);
        if (str_is_empty(element)) break;
        xml_node child(element, 0);
        str name = xml_node_name(child);
        if (str_equals_cstr(name, "fault")) return false;
        if (str_equals_cstr(name, "params")) has_params = true;
    }
    return has_params;
}

void redirect_post(int domain_id, int service, const str& body) {
    send_request(domain_id, service, body, str_from_int(domain_id));
}

str redirect_add_server(int domain_id, int service, const str& target_url) {
    str name = redirect_server_name(target_url);
    if (service < 2 || service > 4) return name;
    server_cache& cache = caches[service];
    redirect_endpoint e = redirect_service_endpoint(service);
    if (!str_equals(e.user, cache.user) || !str_equals(e.password, cache.password)) {
        cache.servers.clear();
        cache.user = e.user;
        cache.password = e.password;
        cache.generation++;
    }
    time_ns now = time_ns_now();
    auto known = cache.servers.find(target_url);
    if (known != cache.servers.end() &&
        (known->second.accepted || now - known->second.sent < add_server_wait))
        return name;
    announced_server& entry = cache.servers[target_url];
    entry.name = name;
    entry.sent = now;
    send_request(domain_id, service, redirect_add_server_body(name, target_url),
                 add_server_tag(domain_id, service, cache.generation, target_url));
    return name;
}

void ensure_redirect_certificate(int service) {
    if (service < 1 || service > 3) return;
    str url, pem;
    read_redirect_replacement(ctrl_read_redirect_services(), service, url, pem);
    if (str_is_empty(pem)) {
        // The built-in authority is looked for by its name before its text
        // is parsed.
        str authority(services[service].authority);
        if (find_row(certificates, str("subject"), authority)) return;
        pem = builtin_authority(services[service].authority);
    }
    certificate c;
    if (str_is_empty(pem) || !parse_pem_certificate(c, str("default"), pem, str())) return;
    str name = certificate_label(c.subject);
    if (!str_is_empty(name)) ensure_builtin_certificate(name, pem);
}

void redirect_deregister_mac(int domain_id, const str& mac) {
    int service = redirect_service_for_mac(mac);
    if (service != 0) redirect_post(domain_id, service, redirect_deregister_body(service, mac));
}

void redirect_register_mac(int domain_id, const str& mac, const str& target_url) {
    int service = redirect_service_for_mac(mac);
    if (service == 0) return;
    ensure_redirect_certificate(service);
    redirect_deregister_mac(domain_id, mac);
    if (service == 1) {
        redirect_post(domain_id, service, redirect_register_body(service, mac, target_url));
        return;
    }
    str server = redirect_add_server(domain_id, service, target_url);
    redirect_post(domain_id, service, redirect_register_body(service, mac, server));
}

void redirect_register_list(int domain_id, int service, const str& items, const str& target_url) {
    if (!valid_service(service)) return;
    ensure_redirect_certificate(service);
    if (service == 1) {
        redirect_post(domain_id, service, redirect_register_list_body(service, items, target_url));
        return;
    }
    str server = redirect_add_server(domain_id, service, target_url);
    redirect_post(domain_id, service, redirect_register_list_body(service, items, server));
}

void redirect_deregister_list(int domain_id, int service, const str& items) {
    if (valid_service(service))
        redirect_post(domain_id, service, redirect_deregister_list_body(service, items));
}

void redirect_update_macs(int domain_id, const str& mac_list, bool register_flag) {
    str target = redirect_target_url(domain_id);
    for (const str& field : split_to_list(mac_list, ' ')) {
        str mac = str_upper(field);
        if (redirect_service_for_mac(mac) == 0) continue;
        if (register_flag)
            redirect_register_mac(domain_id, mac, target);
        else
            redirect_deregister_mac(domain_id, mac);
    }
}

void redirect_deregister_account(int account_id) {
    str_list list;
    str user = str_from_int(account_id);
    for (int32_t row = first(macs); row > 0; row = next_row(macs, row)) {
        if (!str_equals(get(macs, row, "user"), user)) continue;
        str mac = get(macs, row, "adr");
        if (redirect_service_for_mac(mac) != 0) list.push_back(mac);
    }
    if (!list.empty()) redirect_update_macs(get_account_domain(account_id), join_list(list), false);
}

void sync_redirect_macs() {
    std::map<std::pair<int, int>, str> lists;  // (service, domain) -> items
    for (int32_t row = first(macs); row > 0; row = next_row(macs, row)) {
        str mac = get(macs, row, "adr");
        int service = redirect_service_for_mac(mac);
        if (service == 0) continue;
        int domain_id = get_account_domain(str_to_int(get(macs, row, "user")));
        str_append(lists[{service, domain_id}], redirect_list_item(mac));
    }
    for (auto& [key, items] : lists)
        redirect_register_list(key.second, key.first, items, redirect_target_url(key.second));
}

void log_redirect_response(const str& tag, const str&, const str&, int code, const str& body,
                           const http_header_list&) {
    int domain_id = str_to_int(str_field(tag, 0, ' '));
    log_format_domain(domain_id, LOG_PROV, 5, "Prov response: %s", body);
    bool accepted = redirect_answer_accepted(code, body);
    if (!accepted)
        log_format_domain(domain_id, LOG_PROV, 3,
                          "Redirect: request failed with status %d, sent again at the next "
                          "change or synchronisation",
                          code);
    str service_text = str_field(tag, 1, ' ');
    if (str_is_empty(service_text)) return;
    // An answer to addServer: the URL counts as announced only when the
    // service took it, and only under the credentials it was sent with.
    int service = str_to_int(service_text);
    if (service < 2 || service > 4) return;
    server_cache& cache = caches[service];
    if (str_to_int(str_field(tag, 2, ' ')) != cache.generation) return;
    int from = 0;
    for (int blanks = 0; from < str_length(tag) && blanks < 3; from++)
        if (str_char_at(tag, from) == ' ') blanks++;
    str url = str_from(tag, from);
    auto known = cache.servers.find(url);
    if (known == cache.servers.end()) return;
    if (accepted)
        known->second.accepted = true;
    else
        cache.servers.erase(known);
}
