// The trunk and domain messages from the control half to the server half:
// SetupTrunk, DeleteTrunk and ReplicateDomains. Until the internal link
// carries them they are kept, newest last, as setting_post keeps settings.
#pragma once

#include <deque>
#include <utility>
#include <vector>

#include "base/str.h"

// The values of one SetupTrunk message.
struct setup_trunk_values {
    int domain = 0;
    str name, trunk_name, display_name, type, account, registrar, username, password,
        outbound_proxy, expires, fraction, minimum, keepalive, request_timeout, rfc_rtp,
        analog_trunk, support_prack, dtmf, use_uuid, uuid, inter_office, direction, disabled,
        proxy_require, address, domains, did, area_code, country_code, cid_update, rtp_begin,
        rtp_end, rtcp_xr, behind_nat;
    int sip_port = 0;
};

typedef std::vector<std::pair<str, str>> message_elements;

// The child elements of SetupTrunk in message order; Direction, Disabled,
// ProxyRequire, Address and CidUpdate only when not empty.
message_elements setup_trunk_elements(const setup_trunk_values& v);

void ctrl_post_setup_trunk(const setup_trunk_values& v);
void ctrl_post_delete_trunk(const str& name);
// Every domain in ascending id with its alias names in row-id order.
void ctrl_post_replicate_domains();

// The messages posted so far (at most the last 256 of each kind).
extern std::deque<message_elements> posted_setup_trunks;
extern std::deque<str> posted_delete_trunks;
extern std::deque<std::vector<std::pair<int, std::vector<str>>>> posted_domain_lists;
void clear_posted_trunk_messages();
