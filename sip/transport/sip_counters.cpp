// SIP packet counters and the trace watch list.
#include "sip/transport/sip_counters.h"

#include "base/text_utils.h"
#include "link/srv_registry.h"
#include "net/ip_address.h"
#include "sip/sip_transport.h"

std::atomic<uint64_t> sip_packets_received{0};
std::atomic<uint64_t> sip_packets_sent{0};
std::atomic<uint64_t> sip_requests_dispatched{0};

namespace {

int watchlist_slot() {
    static const int slot = srv_setting_index("log_sip_watchlist");
    return slot;
}

// The setting that turns the trace of the method on for every peer.
bool method_traced(const str& method) {
    static const int setting_log_register = srv_setting_index("log_sip_register");
    static const int setting_log_subnot = srv_setting_index("log_sip_subnot");
    static const int setting_log_other = srv_setting_index("log_sip_other");
    int slot = setting_log_other;
    if (str_equals_cstr(method, "REGISTER"))
        slot = setting_log_register;
    else if (str_equals_cstr(method, "SUBSCRIBE") || str_equals_cstr(method, "NOTIFY"))
        slot = setting_log_subnot;
    return str_equals_nocase_cstr(sip_read_setting(slot), "true");
}

}  // namespace

bool log_sip_watchlist(const str& peer) {
    str list = srv_read_registry(watchlist_slot());
    if (str_is_empty(list)) return false;
    int colon = str_find(peer, str(":"));
    str host = get_host_part(colon < 0 ? peer : str_from(peer, colon + 1));
    for (const str& entry : split_to_list(list, ' '))
        if (str_equals_nocase(get_host_part(entry), host)) return true;
    return false;
}

bool sip_trace_wanted(const str& method, const str& peer) {
    return method_traced(method) || log_sip_watchlist(peer);
}

bool sip_trace_possible(const str& method) {
    return method_traced(method) || !str_is_empty(srv_read_registry(watchlist_slot()));
}
