// DNSRequest: cache first (the hosts file for A and AAAA), else a query
// whose completion looks again. The DNS client stores even a failed query
// as an empty entry, so normally the second look answers; the bound on the
// rounds covers an entry that is gone again before it is read.
#include "link/server_dns.h"

#include "link/common/message_text.h"
#include "link/server_messages.h"
#include "net/dns_cache.h"
#include "net/dns_client.h"

const int dns_request_rounds = 3;

namespace {

int record_kind(const str& type) {
    if (str_equals_cstr(type, "srv")) return DNS_SRV;
    if (str_equals_cstr(type, "aaaa")) return DNS_AAAA;
    if (str_equals_cstr(type, "naptr")) return DNS_NAPTR;
    return DNS_A;
}

// Answers from the cache when it knows the name; true when it did.
bool answer_from_cache(const str& type, const str& address, const str& argument) {
    str value;
    dns_resolver& r = global_dns_resolver;
    if (!cache_lookup(r, resolve_cname(r, address), record_kind(type), value)) return false;
    srv_post_dns_response(address, type, value, argument);
    return true;
}

void start_query(const str& type, const str& address, const str& argument, int round) {
    dns_resolver& r = global_dns_resolver;
    request_dns(r, resolve_cname(r, address), record_kind(type),
                callback_argument(soap_dns_request_done, type, address,
                                  str_from_int(round) + str(" ") + argument));
}

}  // namespace

void soap_dns_request(const link_message& message) {
    str address, type("a"), argument;
    message_field fields[] = {{"Adr", &address}, {"Type", &type}, {"Arg", &argument}};
    read_first_children(message, fields);
    // The DNS client drops an empty name without calling back.
    if (str_is_empty(address)) {
        srv_post_dns_response(address, type, str_empty, argument);
        return;
    }
    if (answer_from_cache(type, address, argument)) return;
    start_query(type, address, argument, 1);
}

void soap_dns_request_done(const str& type, const str& address, const str& rounds_and_argument) {
    int blank = str_find(rounds_and_argument, str(" "));
    if (blank < 0) return;
    int round = str_to_int(str_left(rounds_and_argument, blank));
    str argument = str_from(rounds_and_argument, blank + 1);
    if (answer_from_cache(type, address, argument)) return;
    if (round >= dns_request_rounds) {
        srv_post_dns_response(address, type, str_empty, argument);
        return;
    }
    start_query(type, address, argument, round + 1);
}
