// The hosted domains as the server half knows them.
#include "sip/domains/srv_domains.h"

#include "base/mutex.h"
#include "base/xml.h"
#include "link/common/link_message.h"
#include "link/server_dispatch.h"
#include "net/ip_address.h"
#include "net/run_locks.h"

std::map<str, int, str_less_fn> srv_domain_by_alias;
std::map<int, std::set<str, str_less_fn>> srv_domain_addresses;

namespace {

bool all_zero(const str& address) {
    for (int i = 0; i < str_length(address); i++)
        if (str_char_at(address, i) != 0) return false;
    return true;
}

void read_domain(const str& content) {
    str rest = content, child, inner;
    int id = 0;
    std::set<str, str_less_fn> names, addresses;
    while (take_child_element(rest, child, inner)) {
        if (str_equals_cstr(child, "ID")) {
            id = str_to_int(xml_unescape(inner));
        } else if (str_equals_cstr(child, "Alias")) {
            str name = xml_unescape(inner);
            names.insert(name);
            str address = parse_ip_adr(name);
            if ((str_length(address) == 4 || str_length(address) == 16) && !all_zero(address))
                addresses.insert(address);
        }
    }
    if (id == 0) return;
    srv_domain_addresses[id] = addresses;
    for (const str& name : names)
        srv_domain_by_alias[name] = id;
}

}  // namespace

void soap_replicate_domains(const link_message& message) {
    mutex_must_own(srv_run_mutex, "soap_replicate_domains", 1);
    srv_domain_by_alias.clear();
    srv_domain_addresses.clear();
    for (int i = 0; i < message.child_count; i++)
        if (link_child_is(message, i, "Domain")) read_domain(link_child_raw(message, i));
}

int srv_domain_of_alias(const str& host) {
    auto it = srv_domain_by_alias.find(host);
    return it == srv_domain_by_alias.end() ? 0 : it->second;
}

str srv_domain_sending_address(int domain, int address_length,
                               const std::set<str, str_less_fn>& local) {
    auto it = srv_domain_addresses.find(domain);
    if (it == srv_domain_addresses.end()) return str();
    for (const str& address : it->second)
        if (str_length(address) == address_length && local.count(address)) return address;
    return str();
}
