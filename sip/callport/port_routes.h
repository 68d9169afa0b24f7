// The route sets of a call port's dialog as it starts (the control half's
// route, a registration's flow, a registered trunk) and as the far end's
// requests and responses teach them, one per remote tag. Everything here
// needs srv_run_mutex.
#pragma once

#include <vector>

#include "base/str.h"

struct call_port;
struct sip_address;
struct sip_message;

// StartDialog: the route of the empty tag (target last), the outbound
// proxy, and a registration's flow or the trunk's registration.
void set_initial_route(call_port& port, std::vector<sip_address>& route, const str& outbound_proxy,
                       const str& registration);
// A request that opens or refreshes the dialog, or a response to our
// INVITE: the route set and remote target of its remote tag.
void learn_route_set(call_port& port, sip_message& message);
