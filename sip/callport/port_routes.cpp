// Route sets of a call port's dialog: set at the start of an outgoing call
// and learned from the far end's requests and responses, per remote tag.
#include "sip/callport/port_routes.h"

#include <vector>

#include "base/format.h"
#include "base/log.h"
#include "net/ip_address.h"
#include "sip/callport/call_port.h"
#include "sip/callport/port_requests.h"
#include "sip/callport/port_webrtc.h"
#include "sip/registrar/registrar_dialog.h"
#include "sip/sip_message.h"
#include "sip/transport/sip_connection.h"
#include "sip/trunk/srvtrunk.h"

namespace {

// A registration that keeps a flow (RFC 5626): requests to its device go
// back over the socket or connection it came by.
void use_registration_flow(call_port& port, registrar_dialog& registration) {
    if (!transport_is_udp(registration.transport) &&
        !find_sip_connection(print_adr_port(registration.source)))
        return;
    port.socket_key = registration.connection;
    port.outbound_proxy =
        str_format("sip:%s:%d;transport=%s", print_ip_adr(registration.source.ip, true),
                   registration.source.port, transport_to_text(registration.transport));
    port.behind_nat = 1;
    log_format(LOG_SIP, 9, "Using outbound proxy %s because of flow-label", port.outbound_proxy);
}

// The remote target a response names: its first Contact, else the target
// kept for its tag or for the empty tag; false when there is none.
bool response_target(call_port& port, sip_message& response, const str& tag,
                     sip_address& target) {
    if (!response.contact.empty()) {
        target = response.contact.front();
        return true;
    }
    for (const str& key : {tag, str()}) {
        auto it = port.route_sets.find(key);
        if (it != port.route_sets.end() && !it->second.hops.empty()) {
            target = it->second.hops.back();
            return true;
        }
    }
    return false;
}

void learn_from_request(call_port& port, sip_message& request) {
    if (request.contact.empty()) return;
    str tag = sip_address_get_tag(request.from);
    route_set_entry& entry = port.route_sets[tag];
    if (!entry.fixed) {
        entry.hops = request.record_route;
        entry.hops.push_back(request.contact.front());
    } else if (str_equals_cstr(request.method, "INVITE")) {
        if (entry.hops.empty())
            entry.hops.push_back(request.contact.front());
        else
            entry.hops.back() = request.contact.front();
    }
    entry.fixed = true;
    log_route_sets(port, tag);
}

void learn_from_response(call_port& port, sip_message& response) {
    if (response.status >= 300) {
        log_route_sets(port, str());
        return;
    }
    str tag = sip_address_get_tag(response.to);
    sip_address target;
    if (response_target(port, response, tag, target)) {
        route_set_entry& entry = port.route_sets[tag];
        if (!entry.fixed) {
            entry.hops.assign(response.record_route.rbegin(), response.record_route.rend());
            entry.hops.push_back(target);
            if (response.status >= 200) entry.fixed = true;
        }
    }
    log_route_sets(port, tag);
}

}  // namespace

void set_initial_route(call_port& port, std::vector<sip_address>& route, const str& outbound_proxy,
                       const str& registration) {
    port.route_sets[str()].hops = route;
    port.outbound_proxy = outbound_proxy;
    if (!str_is_empty(registration)) {
        registrar_dialog* found = find_registrar_dialog(registration);
        if (found) {
            if (str_is_empty(port.user_agent)) port.user_agent = found->user_agent;
            if (is_webrtc_registration(*found))
                reach_over_webrtc(port);
            else if (found->flow)
                use_registration_flow(port, *found);
        }
    } else if (!str_is_empty(port.trunk_name)) {
        srvtrunk* trunk = find_srvtrunk(port.trunk_name);
        if (trunk && transport_is_set(trunk->registered_transport)) {
            port.outbound_proxy =
                str_format("sip:%s;transport=%s", print_ip_adr(trunk->registered_from.ip, true),
                           transport_to_text(trunk->registered_transport));
            log_format(LOG_SIP, 9, "Using outbound proxy %s because of registration trunk",
                       port.outbound_proxy);
        }
    }
    log_route_sets(port, str());
}

void learn_route_set(call_port& port, sip_message& message) {
    if (message.request)
        learn_from_request(port, message);
    else
        learn_from_response(port, message);
}
