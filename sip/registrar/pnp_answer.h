// The plug-and-play answer to "ua-profile" subscriptions (RFC 6080): the
// provisioning location for the phone's vendor, model and version.
#pragma once

#include <map>

#include "base/str.h"

struct sip_message;

// The plug-and-play fields of one provisioning definition.
struct srv_pnp_definition {
    str vendor, model, version;  // regular expressions; an empty vendor is never chosen
    str url;                     // template of the location, with {name} placeholders
    str content_type;
};
typedef std::map<str, srv_pnp_definition, str_less_fn> srv_pnp_definition_map;

// The server half's copy of the definitions, by definition name, so that no
// server thread reads the control half's objects. Caller holds
// srv_run_mutex.
extern srv_pnp_definition_map srv_pnp_definitions;
// Replaces the copy. Takes srv_run_mutex itself: the control half calls it
// after loading its definitions (lock order control, then server).
void srv_set_pnp_definitions(const srv_pnp_definition_map& definitions);

// The first definition, in name order, whose vendor, model and version
// match the subscription's parameters (each a search without regard to
// case, skipped when either side is empty); null when none.
const srv_pnp_definition* choose_pnp_definition(const str& vendor, const str& model,
                                                const str& version);
// Each "{name}" (trimmed, lower-cased) replaced by its value; a name
// without a value vanishes.
str fill_pnp_placeholders(const str& text, const std::map<str, str, str_less_fn>& values);

// Answers a SUBSCRIBE of the event "ua-profile": 404 "Unsupported
// User-Agent", or 200 and a NOTIFY carrying the location. Caller holds
// srv_run_mutex.
void answer_ua_profile(sip_message& request);
