// DNS answers of any shape for a pending request: never reads out of bounds,
// never loops, only ever caches what answers the question.
#include <cstddef>
#include <cstdint>

#include "net/dns_client.h"
#include "net/host_facts.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    dns_resolver& r = global_dns_resolver;
    set_host_fact_path(HOST_RESOLV_CONF, "/nonexistent");
    set_host_fact_path(HOST_HOSTS, "/nonexistent");
    static const int kinds[] = {DNS_A, DNS_SRV, DNS_NAPTR, DNS_AAAA};
    request_dns(r, str("www.fuzz.test"), kinds[data[0] % 4], callback_argument());
    if (r.requests.empty()) return 0;
    int id = r.requests.begin()->first;
    str answer(data, int(size));
    char* p = str_data_writable(answer);
    p[0] = char(id >> 8);
    p[1] = char(id & 255);
    process_answer(r, answer, id);
    call_and_delete(r, id);
    // What the answer left in the cache is followed as a caller would; a
    // chain of CNAMEs from outside ends.
    str value;
    for (int kind : kinds)
        cache_lookup(r, str("www.fuzz.test"), kind, value);
    resolve_cname(r, str("www.fuzz.test"));
    json_stringify(r);
    r.cache.clear();
    return 0;
}
