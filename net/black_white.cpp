// Address black and white lists and the counting of failed authentications.
// Prefix entries win over exact ones; the longest supported prefix wins.
#include "net/black_white.h"

#include <map>

#include "base/format.h"
#include "base/mutex.h"

mutex bw_mutex{lock_rank_black_white};
bw_report_fn bw_report = nullptr;

namespace {

typedef std::map<str, bool, str_less_fn> verdict_map;

const int ipv4_lengths[] = {32, 30, 29, 28, 27, 26, 25, 24, 23, 22, 21, 20, 16, 8, 0};
const int ipv6_lengths[] = {128, 96, 64, 0};

struct failure_record {
    time_ns first_failure;
    int weight;
};

// Guarded by bw_mutex. Index 0 IPv4, 1 IPv6; kinds 1 to 4 at 0 to 3.
verdict_map exact[4][2];
std::map<int, verdict_map> prefixes[2];
// Failures are counted per source address, whatever its port, and per /64
// for IPv6, where one host may own all of it. The history holds each
// record's first failure, oldest first, and leaves with the record.
std::map<str, failure_record, str_less_fn> failures;
std::multimap<time_ns, str> failure_history;
// Sprayed sources cannot grow the records past this: the oldest goes.
const size_t max_failure_records = 4096;
int blacklist_attempts = 10;
int blacklist_period_ms = 1000;
str trusted_addresses = "127.0.0.1 [::1]";

int family_of(const adr_port& a) {
    return str_length(a.ip) == 16 ? 1 : 0;
}
int address_bytes(int family) {
    return family ? 16 : 4;
}

// The address bytes of the family's size (missing bytes read as zero).
str address_of(const adr_port& a) {
    int n = address_bytes(family_of(a));
    str out(static_cast<const char*>(nullptr), n);
    char* p = str_data_writable(out);
    for (int i = 0; i < n; i++)
        p[i] = char(str_char_at(a.ip, i));
    return out;
}

str exact_key(const adr_port& a) {
    str key = address_of(a);
    str_append_char(key, (unsigned char)((a.port >> 8) & 255));
    str_append_char(key, (unsigned char)(a.port & 255));
    return key;
}

str prefix_key(const adr_port& a, int bits) {
    str key = address_of(a);
    char* p = str_data_writable(key);
    for (int i = 0; i < str_length(key); i++, bits -= 8) {
        if (bits >= 8) continue;
        p[i] =
            bits <= 0 ? char(0) : char((unsigned char)p[i] & (unsigned char)(0xFF << (8 - bits)));
    }
    return key;
}

bool is_supported_length(int family, int length) {
    if (family) {
        for (int l : ipv6_lengths)
            if (l == length) return true;
        return false;
    }
    for (int l : ipv4_lengths)
        if (l == length) return true;
    return false;
}

// The address a failure counts against: IPv4 whole, IPv6 its /64.
str failure_key(const adr_port& a) {
    str key = address_of(a);
    if (str_length(key) == 16) key = prefix_key(a, 64);
    return key;
}

// Caller holds bw_mutex.
void drop_failure_record(std::map<str, failure_record, str_less_fn>::iterator record) {
    if (record == failures.end()) return;
    auto range = failure_history.equal_range(record->second.first_failure);
    for (auto it = range.first; it != range.second; ++it)
        if (str_equals(it->second, record->first)) {
            failure_history.erase(it);
            break;
        }
    failures.erase(record);
}

// Records whose first failure lies a period back. Caller holds bw_mutex.
void expire_failures(time_ns now) {
    while (!failure_history.empty()) {
        auto oldest = failure_history.begin();
        if (time_ns_diff_ms(now, oldest->first) < blacklist_period_ms) break;
        auto record = failures.find(oldest->second);
        failure_history.erase(oldest);
        if (record != failures.end()) failures.erase(record);
    }
}

// Caller holds bw_mutex.
int bw_check(const adr_port& source, int kind) {
    int family = family_of(source);
    const int* lengths = family ? ipv6_lengths : ipv4_lengths;
    int count = family ? 4 : 15;
    for (int i = 0; i < count; i++) {
        auto m = prefixes[family].find(lengths[i]);
        if (m == prefixes[family].end()) continue;
        auto hit = m->second.find(prefix_key(source, lengths[i]));
        if (hit != m->second.end()) return hit->second ? 1 : -1;
    }
    if (kind < 1 || kind > 4) return 0;
    verdict_map& list = exact[kind - 1][family];
    auto hit = list.find(exact_key(source));
    if (hit == list.end() && source.port != 0) {
        adr_port any_port = source;
        any_port.port = 0;
        hit = list.find(exact_key(any_port));
    }
    if (hit != list.end()) return hit->second ? 1 : -1;
    if (kind == bw_kind_provisioning) return bw_check(source, 3);
    return 0;
}

size_t provisioning_entries() {
    return exact[bw_kind_provisioning - 1][0].size() + exact[bw_kind_provisioning - 1][1].size();
}

}  // namespace

int bw_lookup(const adr_port& source, int kind) {
    mutex_lock(bw_mutex, "bw_lookup", 1);
    int verdict = bw_check(source, kind);
    mutex_unlock(bw_mutex, "bw_lookup", 2);
    return verdict;
}

bool bw_valid_source(const adr_port& source, int kind) {
    return bw_lookup(source, kind) != -1;
}

bool bw_add_source(const adr_port& source, int prefix_length, bool white, int kind) {
    int family = family_of(source);
    bool added = true;
    mutex_lock(bw_mutex, "bw_add_source", 1);
    if (kind >= 1 && kind <= 4) {
        verdict_map& list = exact[kind - 1][family];
        str key = exact_key(source);
        if (kind == bw_kind_provisioning && !list.count(key) &&
            provisioning_entries() >= size_t(bw_max_provisioning_entries))
            added = false;
        else
            list[key] = white;
    } else if (is_supported_length(family, prefix_length)) {
        prefixes[family][prefix_length][prefix_key(source, prefix_length)] = white;
    } else {
        added = false;
    }
    mutex_unlock(bw_mutex, "bw_add_source", 2);
    return added;
}

void bw_sub_kind(const adr_port& source, int kind) {
    if (kind < 1 || kind > 4) return;
    mutex_lock(bw_mutex, "bw_sub_kind", 1);
    exact[kind - 1][family_of(source)].erase(exact_key(source));
    mutex_unlock(bw_mutex, "bw_sub_kind", 2);
}

void bw_sub_source(const adr_port& source, int prefix_length) {
    int family = family_of(source);
    mutex_lock(bw_mutex, "bw_sub_source", 1);
    str key = exact_key(source);
    for (auto& kind : exact)
        kind[family].erase(key);
    if (is_supported_length(family, prefix_length)) {
        auto m = prefixes[family].find(prefix_length);
        if (m != prefixes[family].end()) m->second.erase(prefix_key(source, prefix_length));
    }
    mutex_unlock(bw_mutex, "bw_sub_source", 2);
}

void authentication_result(time_ns now, const adr_port& source, int weight, int kind,
                           const str& reason) {
    bool block = false, cleared = false;
    str address = failure_key(source);
    mutex_guard guard(bw_mutex, "authentication_result", 1);
    // A local administrator must not lock himself out with typing errors.
    if (bw_check(source, kind) == 1 || ip_in_list(source.ip, trusted_addresses)) return;
    expire_failures(now);
    if (weight != 0) {
        auto record = failures.find(address);
        if (record == failures.end()) {
            while (failures.size() >= max_failure_records)
                drop_failure_record(failures.find(failure_history.begin()->second));
            record = failures.emplace(address, failure_record{now, 0}).first;
            failure_history.insert({now, address});
        }
        record->second.weight += weight;
        if (record->second.weight >= blacklist_attempts * 16) block = true;
    } else {
        auto record = failures.find(address);
        if (record != failures.end()) {
            drop_failure_record(record);
            cleared = true;
        }
    }
    // A source that is black already is reported once, when it was blocked.
    adr_port blocked;
    adr_port_init(blocked, str_length(address) == 16 ? address_of(source) : address, 0);
    if (block && bw_check(blocked, kind) == -1) block = false;
    guard.unlock();
    if (!block && !cleared) return;
    // The failures of every port of the address added up (for IPv6 of the
    // whole /64), so the block covers every port of the address for this
    // kind of service; each further address of a blocked /64 is blocked at
    // its first failure.
    if (block) bw_add_source(blocked, str_length(address) * 8, false, kind);
    str text = print_adr_port(blocked);
    if (bw_report) bw_report(text, block, str_format("%d", kind), reason);
}

int bw_failure_count() {
    mutex_lock(bw_mutex, "bw_failure_count", 1);
    int n = int(failures.size());
    mutex_unlock(bw_mutex, "bw_failure_count", 2);
    return n;
}

int bw_history_count() {
    mutex_lock(bw_mutex, "bw_history_count", 1);
    int n = int(failure_history.size());
    mutex_unlock(bw_mutex, "bw_history_count", 2);
    return n;
}

void bw_set_thresholds(int attempts, int period_ms) {
    mutex_lock(bw_mutex, "bw_set_thresholds", 1);
    blacklist_attempts = attempts;
    blacklist_period_ms = period_ms;
    mutex_unlock(bw_mutex, "bw_set_thresholds", 2);
}

void bw_set_trusted(const str& list) {
    mutex_lock(bw_mutex, "bw_set_trusted", 1);
    trusted_addresses = list;
    mutex_unlock(bw_mutex, "bw_set_trusted", 2);
}

bool bw_is_trusted(const ip_adr& address) {
    mutex_lock(bw_mutex, "bw_is_trusted", 1);
    bool trusted = ip_in_list(address, trusted_addresses);
    mutex_unlock(bw_mutex, "bw_is_trusted", 2);
    return trusted;
}
