// Which trunk an incoming request came from: a loopback call, the line ID of
// its Request-URI, or the trunk whose addresses include its source.
#pragma once

#include "base/str.h"

struct sip_message;

// The trunk of a request: "lo" for an INVITE whose Call-ID a call port of
// ours that is not incoming already serves (a call the system sent to
// itself); else the name of the trunk whose line ID is the Request-URI's
// "line" parameter; else the first trunk, by name, whose trusted addresses
// hold the source address; else empty. Caller holds srv_run_mutex.
str identify_trunk(sip_message& request);

// A MESSAGE from a trunk is challenged with the trunk's credentials: true
// when the request was answered (challenged or refused) and goes no
// further; false when it passes or comes from no trunk. Caller holds
// srv_run_mutex.
bool authenticate_trunk_request(sip_message& request);
