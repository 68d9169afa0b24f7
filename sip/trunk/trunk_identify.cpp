// Trunk identification of incoming requests, in the order loopback, line ID,
// source address; the first that holds wins.
#include "sip/trunk/trunk_identify.h"

#include "base/mutex.h"
#include "names/uri.h"
#include "net/run_locks.h"
#include "sip/callport/call_port.h"
#include "sip/digest_auth.h"
#include "sip/sip_message.h"
#include "sip/trunk/srvtrunk.h"

namespace {

srvtrunk* trunk_of_request(sip_message& request) {
    str line = uri_get_param(request.request_uri, "line");
    if (!str_is_empty(line))
        if (srvtrunk* t = find_from_index(trunk_line_ids, line)) return t;
    if (str_is_empty(request.source.ip)) return nullptr;
    for (auto& [name, t] : srvtrunks)
        if (t.trusted_addresses.count(request.source.ip)) return &t;
    return nullptr;
}

}  // namespace

str identify_trunk(sip_message& request) {
    mutex_must_own(srv_run_mutex, "identify_trunk", 1);
    if (str_equals_cstr(request.method, "INVITE") && is_outgoing_call_id(request.call_id))
        return str("lo");
    srvtrunk* t = trunk_of_request(request);
    return t ? t->name : str();
}

bool authenticate_trunk_request(sip_message& request) {
    mutex_must_own(srv_run_mutex, "authenticate_trunk_request", 1);
    srvtrunk* t = trunk_of_request(request);
    if (!t) return false;
    return trunk_authenticate_message(*t, request);
}
