// The control half's system messages to the server half: settings, domains,
// trunks, CSeq states, reset and DNS requests. Each writer posts one message
// and returns at once. Caller holds ctrl_run_mutex (or runs before the
// threads exist).
#pragma once

#include <utility>
#include <vector>

#include "base/str.h"

// Setting: one setting by name, or "finished" = "true" after the last one.
void ctrl_post_setting(const str& name, const str& value);

// ReplicateDomains: every domain in ascending id with its alias names in
// row-id order (the main name is an alias row too).
void ctrl_post_replicate_domains();

// CSeqLoad: one message per stored CSeq state that has not expired; the
// expired rows are deleted.
void ctrl_post_cseq_load();

// Reset: the server half drops its calls, registrations, connections,
// transactions and trunks.
void ctrl_post_reset();

// RefreshTrunkRegistration: the server half renews due trunk registrations.
void ctrl_post_refresh_trunk_registration();

// The values of one SetupTrunk message, as the trunk row holds them.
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

// The child elements of SetupTrunk in message order, unescaped; Direction,
// Disabled, ProxyRequire, Address and CidUpdate only when not empty.
message_elements setup_trunk_elements(const setup_trunk_values& v);

// SetupTrunk: creates or rewrites the server half's trunk of that name (the
// trunk id in decimal) and starts its registration.
void ctrl_post_setup_trunk(const setup_trunk_values& v);
// DeleteTrunk: the trunk of that name (the trunk id in decimal).
void ctrl_post_delete_trunk(const str& name);
// ReregisterTrunk: registers the trunk of that name again.
void ctrl_post_reregister_trunk(const str& name);

// DNSRequest: the server half resolves the name and answers with
// DNSResponse carrying the reference text. Type "a" when empty. An empty
// name is never posted (nothing would answer it): false, and the caller
// treats that as "no address".
bool ctrl_post_dns_request(const str& name, const str& reference, const str& type);
