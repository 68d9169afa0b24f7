// The provisioning host, listeners, outbound proxy and paging groups that a
// phone's configuration names, each chosen for the device's address.
#include "provisioning/prov_addresses.h"

#include "accounts/account_lookup.h"
#include "base/text_utils.h"
#include "net/interfaces.h"
#include "net/listen_ports.h"
#include "provisioning/prov_hooks.h"
#include "services/starcode_permissions.h"
#include "store/settings_registry.h"
#include "store/table.h"
#include "store/table_catalogue.h"

namespace {

bool is_any_address(const ip_adr& a) {
    return str_equals(a, ip_any4) || str_equals(a, ip_any6);
}

bool is_decimal(const str& text) {
    if (str_is_empty(text) || str_length(text) > 5) return false;
    for (int i = 0; i < str_length(text); i++)
        if (str_char_at(text, i) < '0' || str_char_at(text, i) > '9') return false;
    return true;
}

// A port of 1 to 65535 written in decimal, else 0.
int read_port(const str& text) {
    if (!is_decimal(text)) return 0;
    int port = str_to_int(text);
    return port <= 65535 ? port : 0;
}

void add_candidate(std::vector<adr_port>& out, const ip_adr& ip, int port) {
    adr_port a;
    adr_port_init(a, ip, port);
    out.push_back(a);
}

}  // namespace

str replace_sip_address(const str& address) {
    return prov_hooks.sip_ip_replacement ? prov_hooks.sip_ip_replacement(address) : address;
}

str get_provisioning_host(int domain_id, const ip_adr& device) {
    if (str_equals_cstr(read_setting("provision_domain_name"), "true")) {
        if (domain_id > 0 && row_exists(domains, domain_id)) return get_domain_name(domain_id);
        str redirect = read_setting("provredirect");
        int colon = str_find(redirect, str(":"));
        if (colon >= 0) {
            int i = colon;
            while (i < str_length(redirect) && str_char_at(redirect, i) == ':')
                i++;
            while (i < str_length(redirect) && str_char_at(redirect, i) == '/')
                i++;
            str host = str_from(redirect, i);
            if (!str_is_empty(host)) return host;
        }
    }
    ip_adr local = get_ip_adr(device);
    if (str_is_empty(local)) return str();
    return replace_sip_address(print_ip_adr(local, true));
}

adr_port select_listen_address(const str& setting_text, const ip_adr& device) {
    std::vector<adr_port> candidates;
    for (const str& item : split_to_list(setting_text, ' ')) {
        str port_text = address_port_part(item);
        if (str_is_empty(port_text)) {
            int port = read_port(str_trim(item, str_whitespace));
            if (port == 0) continue;
            if (use_ipv4) add_candidate(candidates, ip_any4, port);
            if (use_ipv6) add_candidate(candidates, ip_any6, port);
            continue;
        }
        // Items that do not parse (a name, a port beyond 65535) face no device.
        str host_text = address_host_part(item);
        int port = read_port(port_text);
        if (is_ip_address_text(host_text) && port != 0)
            add_candidate(candidates, parse_ip_adr(host_text), port);
    }
    adr_port answer;
    ip_adr local = get_ip_adr(device);
    if (str_is_empty(local)) return answer;
    for (const adr_port& a : candidates)
        if (!is_any_address(a.ip) && str_equals(a.ip, local)) return a;
    for (const adr_port& a : candidates)
        if (is_any_address(a.ip) && str_length(a.ip) == str_length(local)) {
            adr_port_init(answer, local, a.port);
            return answer;
        }
    return answer;
}

adr_port get_sip_listener(const str& transport, const ip_adr& device) {
    const char* setting = "ip_sip_udp_port";
    if (str_equals_cstr(transport, "tls")) setting = "ip_sip_tls_port";
    else if (str_equals_cstr(transport, "tcp")) setting = "ip_sip_tcp_port";
    return select_listen_address(read_setting(setting), device);
}

bool find_provisioning_proxy(int domain_id, const ip_adr& device, str& host, str& port,
                             str& transport) {
    str list = str_trim(get_domain_setting(domain_id, str("prov_proxy")), str(" \t\r\n"));
    if (str_is_empty(list)) return false;
    for (const str& entry : split_to_vector(list, ' ')) {
        str_vector fields = split_to_vector(entry, '/');
        if (fields.size() < 3) continue;
        // Only a dotted network with a prefix length of 0 to 32 and a proxy
        // host can match; anything else is passed over.
        const str& bits = fields[1];
        if (!is_ipv4_text(fields[0]) || !is_decimal(bits) || str_to_int(bits) > 32) continue;
        str proxy_host = address_host_part(fields[2]);
        if (str_is_empty(proxy_host)) continue;
        if (!ip_in_list(device, fields[0] + str("/") + bits)) continue;
        host = proxy_host;
        port = address_port_part(fields[2]);
        transport = fields.size() > 3 ? str_lower(fields[3]) : str();
        return true;
    }
    return false;
}

str get_multicast_parameter(int account_id, int index, int kind) {
    int domain = get_account_domain(account_id);
    if (domain <= 0) return str();
    for (int group : select_active_accounts2(str("domain"), str_from_int(domain), str("type"),
                                             str("hoots"))) {
        int32_t row = str_to_int(get(users, group, "id"));
        if (row <= 0 || !str_equals_cstr(get(hoots, row, "mode"), "multicast")) continue;
        if (index-- > 0) continue;
        str listeners = get(hoots, row, "ext");
        if (!str_is_empty(listeners) && !match_account_list(account_id, listeners, false))
            return str();
        // address:port, or [v6]:port, which the first colon would cut.
        str ip = get(hoots, row, "ip");
        switch (kind) {
            case 0: return address_host_part(ip);
            case 1: return address_port_part(ip);
            case 2: return ip;
            case 3: return read_setting("packet_size");
            case 4: return get(hoots, row, "display");
            default: return str();
        }
    }
    return str();
}

str get_listener_port(bool ldap, bool tls, const ip_adr& device) {
    for (const listen_port& l : listen_ports) {
        bool kind_matches = ldap ? l.kind == 3 : (l.kind == 0 || l.kind == 1);
        if (kind_matches && l.tls == tls &&
            str_length(tcp_listener_address(l.listener)) == str_length(device))
            return str_from_int(tcp_listener_port(l.listener));
    }
    return str();
}
