// The server half's trunks: the record that SetupTrunk fills, the table by
// name and the two indexes beside it (line ID and REGISTER Call-ID to the
// trunk's name). Everything here needs srv_run_mutex.
#pragma once

#include <cstdint>
#include <map>
#include <set>

#include "base/str.h"
#include "base/text_utils.h"
#include "base/time_values.h"
#include "base/timer.h"
#include "net/ip_address.h"
#include "sip/digest_auth.h"
#include "sip/sip_message.h"

// Where a trunk's registration stands.
enum trunk_registration_state {
    trunk_unregistered = 0,  // nothing sent yet, or the trunk does not register
    trunk_registering = 1,   // a REGISTER waits for its final response
    trunk_registered = 2,
    trunk_failed = 3,  // waits for the retry after a failure
};

struct srvtrunk {
    srvtrunk();
    srvtrunk(const srvtrunk&) = delete;
    srvtrunk& operator=(const srvtrunk&) = delete;

    // From SetupTrunk. name is the trunk id in decimal; trunk_name is the
    // text of its log lines.
    str name;
    str type;
    str trunk_name;
    str display_name;
    str account;
    str registrar;
    str username;
    str password;
    str expires;
    int fraction;
    int minimum;
    int keepalive;
    int keepalive_kind;  // 0 none; a numeric Keepalive resets it
    int request_timeout;
    str outbound_proxy;
    str_set domains;
    str_set did;
    bool rfc_rtp;
    bool analog_trunk;
    bool dtmf;
    bool rtcp_xr;
    bool behind_nat;
    bool prack;         // on unless SupportPrack is "true" (the control half's inverted column)
    bool use_instance;  // on for a new trunk; UseUUID "false" sets it, other text clears it
    int sip_port;
    str direction;
    bool disabled;
    str proxy_require;
    str uuid;
    str area_code;
    str country_code;
    str address;
    str cid_update;
    int rtp_begin;
    int rtp_end;
    int domain;

    // The registration.
    trunk_registration_state state;
    bool registered_once;  // a 2xx came since the last SetupTrunk
    str call_id;
    str from_tag;
    str line_id;
    uint32_t cseq;
    int register_expires;  // asked in the next REGISTER; a 423 raises it
    time_ns expiry;        // when the granted registration runs out; 0 none
    sip_message last_register;
    timeout timer;  // refresh, retry or the end of NAT discovery
    timeout keepalive_timer;
    // Discovery: the addresses the trunk's requests may come from, and the
    // address and port of ours that the trunk's STUN answer reported.
    std::set<str, str_less_fn> trusted_addresses;  // raw, 4 or 16 bytes
    int discoveries_pending;
    uint32_t discovery_round;
    adr_port registrar_address;  // the registrar's first resolved UDP address
    adr_port mapped_address;
    str stun_transaction;
    // The transport and address that answered the registration (transport 0
    // when none).
    transport_code registered_transport;
    adr_port registered_from;

    int service_access_fail_count;
    nonce_set nonces;
    digest_client_state client_state;
};

// Text to trunk name: the line-ID index and the REGISTER Call-ID index.
struct trunk_index {
    std::map<str, str, str_less_fn> entries;
};
extern trunk_index trunk_line_ids;
extern trunk_index trunk_register_call_ids;

typedef std::map<str, srvtrunk, str_less_fn> srvtrunk_table;
extern srvtrunk_table srvtrunks;

srvtrunk* find_srvtrunk(const str& name);
// The trunk of the given name, created with its defaults when missing.
srvtrunk& take_srvtrunk(const str& name);
// The trunk that the index names for the key; none when the key or the
// trunk is unknown.
srvtrunk* find_from_index(trunk_index& index, const str& key);
void index_set(trunk_index& index, const str& key, const str& name);
void index_remove(trunk_index& index, const str& key);
// Removes the trunk with its index entries and timers.
void erase_srvtrunk(const str& name);
// Empties the table and both indexes (Reset).
void clear_srvtrunks();

// The transport sent a request of the trunk to the address: requests from
// that address are the trunk's from now on.
void add_trunk_trusted_address(const str& name, const adr_port& address);

// The trunk's line ID: the first 8 lower-case hex digits of the MD5 of text.
str trunk_line_id(const str& text);

int get_service_access_fail_count(const str& name);
void reset_service_access_fail_count(const str& name);
void increase_service_access_fail_count(const str& name);

