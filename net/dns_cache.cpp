// The DNS answer cache: entries expire after their time to live (at least
// 60 seconds, at most a day); /etc/hosts answers address lookups first.
#include "net/dns_cache.h"

#include <string>

#include "base/escape.h"
#include "base/format.h"
#include "base/log.h"
#include "base/text_utils.h"
#include "net/dns_client.h"
#include "net/host_facts.h"
#include "net/interfaces.h"

const int dns_cache_limit = 65536;
const int dns_max_ttl = 86400;

namespace {

// Cached CNAME chains are followed this far; a loop ends there.
const int max_cname_hops = 8;

str cache_key(int kind, const str& name) {
    return dns_kind_name(kind) + str(" ") + str_lower(name);
}

bool lookup(dns_resolver& r, const str& qualified, int kind, str& value, int hops) {
    if (kind == DNS_A || kind == DNS_AAAA) {
        str address = hosts_lookup(qualified, kind);
        if (!str_is_empty(address)) {
            value = address;
            return true;
        }
    }
    mutex_lock(r.dns_mutex, "cache_lookup", 1);
    auto hit = r.cache.find(cache_key(kind, qualified));
    bool found = hit != r.cache.end();
    if (found) value = hit->second.value;
    mutex_unlock(r.dns_mutex, "cache_lookup", 2);
    if (found || kind == DNS_CNAME || hops >= max_cname_hops) return found;
    str target;
    if (!lookup(r, qualified, DNS_CNAME, target, hops) || str_is_empty(target)) return false;
    return lookup(r, dns_qualified_name(target), kind, value, hops + 1);
}

// Static to hosts_lookup; used only with srv_run_mutex held. One table per
// address family: a name listed with an IPv4 and an IPv6 address (as
// "localhost" is) answers both kinds.
std::map<str, str, str_less_fn> host_table[2];
str last_hosts;
std::string last_hosts_path;
time_ns last_hosts_read = 0;

}  // namespace

str dns_kind_name(int kind) {
    switch (kind) {
        case DNS_A:
            return str("A");
        case DNS_SRV:
            return str("SRV");
        case DNS_CNAME:
            return str("CNAME");
        case DNS_NAPTR:
            return str("NAPTR");
        case DNS_AAAA:
            return str("AAAA");
        default:
            return str_empty;
    }
}

str dns_qualified_name(const str& name) {
    str lower = str_lower(name);
    int n = str_length(lower);
    if (n > 0 && str_char_at(lower, n - 1) == '.') return str_left(lower, n - 1);
    static const str dot(".");
    if (!str_is_empty(str_field_set(lower, 1, dot))) return lower;
    str domain = get_default_domain();
    if (str_is_empty(domain)) return lower;
    return lower + dot + str_lower(domain);
}

bool add_cache(dns_resolver& r, const str& name, const str& value, int ttl, int kind,
               bool replace) {
    if (ttl < 60) {
        log_format(LOG_DNS, 6, "DNS: TTL %d is less that 60 sec, default it to 60", ttl);
        ttl = 60;
    }
    // A name server's word is trusted for a day at most, so a wrong or
    // planted answer does not outlive it.
    if (ttl > dns_max_ttl) {
        log_format(LOG_DNS, 6, "DNS: TTL %d is more than a day, capping it", ttl);
        ttl = dns_max_ttl;
    }
    str key = cache_key(kind, name);
    mutex_lock(r.dns_mutex, "add_cache", 1);
    auto hit = r.cache.find(key);
    bool added = hit == r.cache.end();
    if (!added && !replace) {
        mutex_unlock(r.dns_mutex, "add_cache", 2);
        return false;
    }
    // Names come from outside and may live long: a full cache makes room.
    str dropped;
    if (added && int(r.cache.size()) >= dns_cache_limit) {
        dropped = r.cache.begin()->first;
        r.cache.erase(r.cache.begin());
    }
    dns_cache_entry& entry = r.cache[key];
    entry.value = value;
    callback(entry.expiry, sip_timer_scheduler, time_ns_from_seconds(ttl),
             callback_argument(unregister_entry, key));
    mutex_unlock(r.dns_mutex, "add_cache", 3);
    if (!str_is_empty(dropped)) log_format(LOG_DNS, 6, "DNS: Cache full, dropping %s", dropped);
    if (added) log_format(LOG_DNS, 8, "DNS: Add %s %s (ttl=%d)", key, value, ttl);
    return true;
}

bool cache_lookup(dns_resolver& r, const str& name, int kind, str& value) {
    str_clear(value);
    return lookup(r, dns_qualified_name(name), kind, value, 0);
}

void unregister_entry(const str& key) {
    dns_resolver& r = global_dns_resolver;
    mutex_lock(r.dns_mutex, "unregister_entry", 1);
    bool removed = r.cache.erase(key) > 0;
    mutex_unlock(r.dns_mutex, "unregister_entry", 2);
    if (removed) log_format(LOG_DNS, 8, "DNS: %s expired", key);
}

str resolve_cname(dns_resolver& r, const str& name) {
    str current = name;
    static const str space(" ");
    for (int hops = 0; hops < max_cname_hops; hops++) {
        str value;
        if (!cache_lookup(r, current, DNS_CNAME, value)) break;
        str next = str_field_set(value, 0, space);
        if (str_is_empty(next) || str_equals_nocase(next, current)) break;
        current = next;
    }
    return current;
}

str hosts_lookup(const str& name, int kind) {
    time_ns now = time_ns_now();
    // The table is read again at most every 2 seconds, and at once when it
    // comes from another file now.
    if (last_hosts_read == 0 || time_ns_diff_ms(now, last_hosts_read) > 2000 ||
        last_hosts_path != host_fact_path(HOST_HOSTS)) {
        last_hosts_read = now;
        last_hosts_path = host_fact_path(HOST_HOSTS);
        str content = read_host_fact(HOST_HOSTS);
        if (!str_equals(content, last_hosts) || (host_table[0].empty() && host_table[1].empty())) {
            last_hosts = content;
            host_table[0].clear();
            host_table[1].clear();
            static const str blanks(" \t\r\n");
            for (int i = 0; str_line_start(content, i, false) < str_length(content); i++) {
                str line = str_trim(str_line(content, i), blanks);
                if (str_is_empty(line) || str_char_at(line, 0) == '#') continue;
                str address = str_field_set(line, 0, blanks);
                ip_adr ip = parse_ip_adr(address);
                if (str_is_empty(ip) || str_equals(ip, ip_any4)) continue;
                std::map<str, str, str_less_fn>& table = host_table[str_length(ip) == 4 ? 0 : 1];
                str names = str_rest_set(line, 1, blanks);
                // The first line naming a host wins, as in the C library.
                for (const str& word : split_to_list(names, ' '))
                    table.emplace(str_lower(word), address);
            }
        }
    }
    if (kind != DNS_A && kind != DNS_AAAA) return str_empty;
    const std::map<str, str, str_less_fn>& table = host_table[kind == DNS_A ? 0 : 1];
    auto hit = table.find(str_lower(name));
    return hit == table.end() ? str_empty : hit->second;
}

str hosts_lookup(const str& name) {
    str address = hosts_lookup(name, DNS_A);
    return str_is_empty(address) ? hosts_lookup(name, DNS_AAAA) : address;
}

str json_stringify(dns_resolver& r) {
    str items;
    static const str space(" ");
    mutex_lock(r.dns_mutex, "json_stringify", 1);
    for (auto& [key, entry] : r.cache) {
        int seconds = int((timeout_remaining_ms(entry.expiry) + 500) / 1000);
        if (!str_is_empty(items)) str_append_char(items, ',');
        str_append(items, str_format("{\"type\":%j,\"name\":%j,\"value\":%j,\"duration\":%d}",
                                     str_field_set(key, 0, space), str_field_set(key, 1, space),
                                     entry.value, seconds));
    }
    mutex_unlock(r.dns_mutex, "json_stringify", 2);
    return str_format("[%s]", items);
}

str dns_cache_table() {
    dns_resolver& r = global_dns_resolver;
    static const str space(" ");
    str out("<tr><td><table class=\"cText\">");
    str_append(out, str("<tr class=\"header5Text\"><td>Type</td><td>Domain</td><td>Address</td>"
                        "<td>Duration</td></tr>"));
    mutex_lock(r.dns_mutex, "dns_cache_table", 1);
    for (auto& [key, entry] : r.cache) {
        int seconds = int((timeout_remaining_ms(entry.expiry) + 500) / 1000);
        // Names and values come from outside: escaped for the page.
        str_append(
            out,
            str_format("<tr><td class=\"cText\">%s</td><td>%s</td><td>%s</td><td>%d</td></tr>",
                       xml_escape(str_field_set(key, 0, space)),
                       xml_escape(str_field_set(key, 1, space)), xml_escape(entry.value), seconds));
    }
    int count = int(r.cache.size());
    mutex_unlock(r.dns_mutex, "dns_cache_table", 2);
    str_append(
        out, str_format(
                 "<tr class=\"cFootText\"><td colspan=\"3\">Number of DNS entries in the cache</td>"
                 "<td>%d</td></tr>",
                 count));
    str_append(out, str("</table></td></tr>"));
    return out;
}

int dns_cache_size(dns_resolver& r) {
    mutex_lock(r.dns_mutex, "dns_cache_size", 1);
    int n = int(r.cache.size());
    mutex_unlock(r.dns_mutex, "dns_cache_size", 2);
    return n;
}
