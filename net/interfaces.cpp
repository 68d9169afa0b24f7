// The host's network facts and the local address to use towards a peer:
// from the address cache, the explicit routing list, or the kernel's choice.
#include "net/interfaces.h"

#include <net/if.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <set>
#include <vector>

#include "base/framing.h"
#include "base/log.h"
#include "base/mutex.h"
#include "base/text_utils.h"
#include "net/host_facts.h"
#include "net/socket_options.h"

mutex ip_mutex{lock_rank_ip};
bool use_ipv4 = false;
bool use_ipv6 = false;

namespace {

struct ip_routing_entry {
    ip_adr network;
    ip_adr mask;
    ip_adr address;
};

// Guarded by ip_mutex.
std::vector<ip_routing_entry> routing_list;
std::map<str, ip_adr, str_less_fn> ip_adr_cache;
ip_adr public_ip;
std::map<str, str, str_less_fn> interface_addresses;
std::set<str, str_less_fn> mac_addresses;
std::list<ip_adr> dns_servers;
str default_domain;
str last_resolv_conf;
str routing_text;  // the last text of ip_routing_list applied

// Destinations come from outside; the cache starts again when it is this big.
const size_t max_cached_destinations = 65536;

const str blanks(" \t\r\n");

void cache_answer(const ip_adr& destination, const ip_adr& answer) {
    if (str_is_empty(answer)) return;
    if (ip_adr_cache.size() >= max_cached_destinations) ip_adr_cache.clear();
    ip_adr_cache[destination] = answer;
}

str and_bytes(const str& a, const str& b) {
    int n = str_length(a) > str_length(b) ? str_length(a) : str_length(b);
    str out(static_cast<const char*>(nullptr), n);
    char* p = str_data_writable(out);
    for (int i = 0; i < n; i++)
        p[i] = char(str_char_at(a, i) & str_char_at(b, i));
    return out;
}

// Caller holds ip_mutex.
void build_routing_list(const str& text) {
    routing_list.clear();
    static const str slash("/");
    for (const str& item : split_to_list(text, ' ')) {
        str network = parse_ip_adr(str_field_set(item, 0, slash));
        str mask = parse_ip_adr(str_field_set(item, 1, slash));
        str field = str_field_set(item, 2, slash);
        ip_adr address = str_equals_nocase_cstr(field, "public") && !str_is_empty(public_ip)
                             ? public_ip
                             : parse_ip_adr(field);
        if (str_equals(address, ip_any4) || str_equals(address, ip_any6)) continue;
        routing_list.push_back({and_bytes(network, mask), mask, address});
    }
}

// Caller holds ip_mutex.
bool lookup_cache_or_routes(const ip_adr& destination, ip_adr& out) {
    auto cached = ip_adr_cache.find(destination);
    if (cached != ip_adr_cache.end()) {
        out = cached->second;
        return true;
    }
    for (const ip_routing_entry& e : routing_list) {
        if (str_length(e.network) != str_length(destination)) continue;
        if (!str_equals(e.network, and_bytes(destination, e.mask))) continue;
        out = e.address;
        cache_answer(destination, out);
        return !str_is_empty(out);
    }
    return false;
}

// The source address the kernel would choose: a connected datagram socket
// sends nothing.
ip_adr ask_kernel(const ip_adr& destination) {
    int s = socket(str_length(destination) == 16 ? AF_INET6 : AF_INET, SOCK_DGRAM, 0);
    if (s < 0) return str_empty;
    adr_port target, local;
    adr_port_init(target, destination, 5060);
    sockaddr_storage a;
    int a_length = make_sockaddr(target, a);
    bool found = connect(s, reinterpret_cast<sockaddr*>(&a), socklen_t(a_length)) == 0 &&
                 read_socket_name(s, local);
    close(s);
    return found ? local.ip : str_empty;
}

bool is_usable_mac(const unsigned char* m) {
    if (m[0] != 0) return true;
    if (m[1] == 0 && m[2] == 0) return false;
    if (m[1] == 0x1A && m[2] == 0x1B) return false;
    return !(m[1] == 0x2A && m[2] == 0x2B);
}

}  // namespace

void init_explicit_routing() {
    build_routing_list(routing_text);
}

void init_ip() {
    mutex_lock(ip_mutex, "init_ip", 1);
    mac_addresses.clear();
    init_explicit_routing();
    str dev = read_host_fact(HOST_NET_DEV);
    for (int i = 0;; i++) {
        str line = str_line(dev, i);
        if (str_is_empty(line) && str_line_start(dev, i, false) >= str_length(dev)) break;
        int colon = str_find(line, str(":"));
        if (colon < 0) continue;
        if (str_is_empty(str_trim(str_from(line, colon + 1), blanks))) continue;
        str name = str_trim(str_left(line, colon), blanks);
        if (str_is_empty(name) || str_length(name) >= IFNAMSIZ) continue;
        int s = socket(AF_INET, SOCK_DGRAM, 0);
        if (s < 0) {
            log_format(LOG_GENERAL, 1, "Unable to open device %s:", name);
            continue;
        }
        ifreq request;
        memset(&request, 0, sizeof request);
        memcpy(request.ifr_name, str_data(name), size_t(str_length(name)));
        if (ioctl(s, SIOCGIFHWADDR, &request) == 0) {
            const unsigned char* m =
                reinterpret_cast<const unsigned char*>(request.ifr_hwaddr.sa_data);
            static const unsigned char zero[6] = {};
            if (memcmp(m, zero, 6) != 0 && is_usable_mac(m)) mac_addresses.insert(str(m, 6));
        }
        if (ioctl(s, SIOCGIFADDR, &request) == 0) {
            auto* a = reinterpret_cast<sockaddr_in*>(&request.ifr_addr);
            str text = print_ip_adr(str(&a->sin_addr, 4), false);
            interface_addresses[name] = text;
            log_format(LOG_GENERAL, 7, "Found Interface %s with IP %s", name, text);
        }
        close(s);
    }
    update_resolv_conf();
    if (dns_servers.empty()) {
        if (use_ipv6) add_dns_server(parse_ip_adr(str("FF02::1:3")));
        if (use_ipv4) add_dns_server(parse_ip_adr(str("224.0.0.252")));
    }
    mutex_unlock(ip_mutex, "init_ip", 2);
}

bool update_ip_routing_list(const str& text) {
    mutex_lock(ip_mutex, "update_ip_routing_list", 1);
    routing_text = str(str_data(text), str_length(text));
    ip_adr_cache.clear();
    build_routing_list(routing_text);
    mutex_unlock(ip_mutex, "update_ip_routing_list", 2);
    return true;
}

void set_public_ip(const ip_adr& address) {
    mutex_lock(ip_mutex, "set_public_ip", 1);
    bool changed = !str_equals(address, public_ip);
    if (changed) public_ip = address;
    str text = routing_text;
    mutex_unlock(ip_mutex, "set_public_ip", 2);
    if (changed) update_ip_routing_list(text);
}

ip_adr get_public_ip() {
    mutex_lock(ip_mutex, "get_public_ip", 1);
    ip_adr out = public_ip;
    mutex_unlock(ip_mutex, "get_public_ip", 2);
    return out;
}

ip_adr get_ip_adr(const ip_adr& destination) {
    ip_adr out;
    mutex_lock(ip_mutex, "get_ip_adr", 1);
    bool found = lookup_cache_or_routes(destination, out);
    mutex_unlock(ip_mutex, "get_ip_adr", 2);
    if (found) return out;
    // Never hold ip_mutex across socket calls.
    out = ask_kernel(destination);
    if (str_is_empty(out)) return out;
    mutex_lock(ip_mutex, "get_ip_adr", 3);
    cache_answer(destination, out);
    mutex_unlock(ip_mutex, "get_ip_adr", 4);
    return out;
}

ip_adr get_ip_replacement(const ip_adr& destination, const ip_adr& default_address) {
    if (str_is_empty(destination) || str_equals(destination, ip_any4) ||
        str_equals(destination, ip_any6))
        return default_address;
    ip_adr out;
    mutex_lock(ip_mutex, "get_ip_replacement", 1);
    bool found = lookup_cache_or_routes(destination, out);
    mutex_unlock(ip_mutex, "get_ip_replacement", 2);
    return found ? out : default_address;
}

void reset_ip_adr_cache() {
    mutex_lock(ip_mutex, "reset_ip_adr_cache", 1);
    ip_adr_cache.clear();
    mutex_unlock(ip_mutex, "reset_ip_adr_cache", 2);
}

int ip_adr_cache_size() {
    mutex_lock(ip_mutex, "ip_adr_cache_size", 1);
    int n = int(ip_adr_cache.size());
    mutex_unlock(ip_mutex, "ip_adr_cache_size", 2);
    return n;
}

int ip_routing_list_size() {
    mutex_lock(ip_mutex, "ip_routing_list_size", 1);
    int n = int(routing_list.size());
    mutex_unlock(ip_mutex, "ip_routing_list_size", 2);
    return n;
}

void add_dns_server(const ip_adr& server) {
    for (const ip_adr& s : dns_servers)
        if (str_equals(s, server)) return;
    dns_servers.push_back(server);
    log_format(LOG_GENERAL, 1, "Adding DNS server %s to the dns server list",
               print_ip_adr(server, true));
}

void update_resolv_conf() {
    str content = read_host_fact(HOST_RESOLV_CONF);
    if (str_equals(content, last_resolv_conf)) return;
    last_resolv_conf = content;
    dns_servers.clear();
    str_clear(default_domain);
    for (int i = 0; str_line_start(content, i, false) < str_length(content); i++) {
        str line = str_line(content, i);
        str first = str_field_set(line, 0, blanks);
        str second = str_field_set(line, 1, blanks);
        if (str_equals_cstr(first, "nameserver") && !str_is_empty(second) && !is_host_name(second))
            add_dns_server(parse_ip_adr(second));
        else if (str_equals_cstr(first, "search"))
            default_domain = second;
    }
}

std::list<ip_adr> get_dns_servers() {
    mutex_lock(ip_mutex, "get_dns_servers", 1);
    update_resolv_conf();
    std::list<ip_adr> out = dns_servers;
    mutex_unlock(ip_mutex, "get_dns_servers", 2);
    return out;
}

str get_default_domain() {
    mutex_lock(ip_mutex, "get_default_domain", 1);
    update_resolv_conf();
    str out = default_domain;
    mutex_unlock(ip_mutex, "get_default_domain", 2);
    return out;
}

std::map<str, str, str_less_fn> get_system_ip_addresses() {
    init_ip();
    mutex_lock(ip_mutex, "get_system_ip_addresses", 1);
    auto out = interface_addresses;
    mutex_unlock(ip_mutex, "get_system_ip_addresses", 2);
    return out;
}

str get_mac_info() {
    mutex_lock(ip_mutex, "get_mac_info", 1);
    str out;
    for (const str& mac : mac_addresses) {
        if (!str_is_empty(out)) str_append_char(out, ' ');
        str hex = str_format("%H", mac);
        str_append(out, hex);
    }
    mutex_unlock(ip_mutex, "get_mac_info", 2);
    return out;
}

str extract_xml_element(const str& text, const str& tag) {
    str lower = str_lower(text);
    int open = str_find(lower, str("<") + tag);
    int close = str_find(lower, str("</") + tag + str(">"));
    if (open < 0 || close < 0) return str_empty;
    int gt = str_find(str_from(lower, open), str(">"));
    if (gt < 0) return str_empty;
    int begin = open + gt + 1;
    if (close < begin) return str_empty;
    return str_substr(lower, begin, close - begin);
}

bool in_word_list(const str& word, const str& list) {
    if (str_is_empty(list)) return true;
    str_set words = split_to_set(list, ' ');
    return words.count(word) > 0;
}

str mac_from_arp(const ip_adr& address) {
    str arp = read_host_fact(HOST_ARP);
    str wanted = print_ip_adr(address, false);
    static const str space(" ");
    for (int i = 0; str_line_start(arp, i, false) < str_length(arp); i++) {
        str line = str_line(arp, i);
        if (!str_equals(str_field_set(line, 0, space), wanted)) continue;
        str mac = str_field_set(line, 3, space);
        if (str_length(mac) != 17) continue;
        str out;
        for (int k = 0; k < 6; k++)
            str_append(out, str_substr(mac, 3 * k, 2));
        return str_upper(out);
    }
    return str_empty;
}

str interface_ipv4_text(const str& name, bool verbose) {
    int s = socket(AF_INET, SOCK_DGRAM, 0);
    if (s < 0) {
        if (verbose)
            log_format(
                LOG_GENERAL, 3,
                "Warning: socket() returned %d while trying to get IP address for interface %s", s,
                name);
        return str_empty;
    }
    ifreq request;
    memset(&request, 0, sizeof request);
    memcpy(request.ifr_name, str_data(name),
           size_t(str_length(name) < IFNAMSIZ ? str_length(name) : IFNAMSIZ - 1));
    str out;
    if (ioctl(s, SIOCGIFADDR, &request) == 0) {
        out = print_ip_adr(str(&reinterpret_cast<sockaddr_in*>(&request.ifr_addr)->sin_addr, 4),
                           false);
    } else if (verbose) {
        log_format(LOG_GENERAL, 3,
                   "Warning: ioctl() returned %d while trying to get IP address for interface %s",
                   s, name);
    }
    close(s);
    return out;
}

int interface_index(const str& name) {
    str z = name + str_nul;
    return int(if_nametoindex(c_str(z)));
}

str utf8_encode_char(unsigned code) {
    code &= 0xFFFF;
    unsigned char b[3];
    if (code < 0x80) {
        b[0] = (unsigned char)code;
        return str(b, 1);
    }
    if (code < 0x800) {
        b[0] = (unsigned char)(0xC0 | (code >> 6));
        b[1] = (unsigned char)(0x80 | (code & 0x3F));
        return str(b, 2);
    }
    b[0] = (unsigned char)(0xE0 | (code >> 12));
    b[1] = (unsigned char)(0x80 | ((code >> 6) & 0x3F));
    b[2] = (unsigned char)(0x80 | (code & 0x3F));
    return str(b, 3);
}
