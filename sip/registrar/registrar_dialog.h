// The registrar of the server half: one record per REGISTER or SUBSCRIBE
// dialog, the policy and Digest checks, the hand-over of bindings to the
// control half and their expiry. Everything here needs srv_run_mutex.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "base/str.h"
#include "base/timer.h"
#include "net/ip_address.h"
#include "sip/digest_auth.h"
#include "sip/sip_message.h"

// One record per dialog, kept as long as its registration: it fits a 1 KiB
// block of the pool, and its texts are its own (no window on a message).
struct registrar_dialog {
    str call_id;
    bool policy_received = false;
    bool policy_requested = false;
    bool found = false;
    uint32_t domain_id = 0;
    str trusted, realm, username, password;
    nonce_set nonces;
    // Requests held until the policy arrives, oldest first (a vector: an
    // empty one takes no memory, and most dialogs never hold one).
    std::vector<sip_message> held;
    // Requests handed to the control half, by CSeq number.
    std::map<uint32_t, sip_message> awaiting;
    // The dialog's event (empty for REGISTER) and its parameters.
    str event, parameters;
    // Our side: from is ours (with our tag), to is the device's; kept as
    // their texts (read on use), tag is ours.
    str from, to, tag;
    // The route set towards the device; its last element is the target.
    std::vector<sip_address> route_set;
    str contact;
    // Runs while a binding is granted (its expiry plus a grace), else while
    // the dialog waits for its first grant.
    timeout expiry;
    bool registered = false;
    // Requests that may pass without a Digest check; 0 forces one.
    int unchecked_passes = 0;
    // Call-IDs of NOTIFY requests for other events, by event. Each, and the
    // dialog's own, has a CSeq store entry with our tag while the dialog
    // lives.
    std::map<str, str, str_less_fn> event_call_ids;
    str user_agent;
    str connection;
    adr_port source;
    transport_code transport;
    bool flow = false;
    // What the last Digest check saw: a different source, transport or
    // Contact forces the next check.
    str checked_peer, checked_contact;
    // The last granted expiry and the MD5 of the texts of the granted
    // request that an unchanged refresh must repeat (registration_fingerprint).
    int granted = 0;
    str granted_fingerprint;
};

typedef std::map<str, std::unique_ptr<registrar_dialog>, str_less_fn> registrar_dialog_map;
// The dialogs by Call-ID.
extern registrar_dialog_map reg_ins;
// Call-IDs of the granted registrations by "transport:address:port" of
// their source.
extern std::multimap<str, str, str_less_fn> ipadr2regs;

// reg_ins_size and ipadr2regs_size (sip/sip_figures.h) count the two maps.
// One line per dialog: Call-ID, event, transport:source, contact, seconds
// left, user agent. Takes srv_run_mutex itself (callers may hold
// ctrl_run_mutex: the order is control, then server).
str reg_ins_info();

registrar_dialog* find_registrar_dialog(const str& call_id);
// The dialog of a received REGISTER or SUBSCRIBE, made when it is new.
registrar_dialog& registrar_dialog_of(sip_message& request);

// A REGISTER or SUBSCRIBE of the dialog: held until the policy is known,
// then checked, then answered as an unchanged refresh (RRU) or handed to the
// control half (RegisterRequest). A request that is held or handed over is
// taken over (moved from): the caller does not use it afterwards.
void handle_register_request(registrar_dialog& dialog, sip_message& request);
// The control half's answer to the request of that CSeq number.
void register_response(registrar_dialog& dialog, uint32_t cseq, int code, const str& explanation,
                       int expiry);
// SetRegisterPolicy: stores the policy and replays the held requests.
void set_register_policy(registrar_dialog& dialog, bool found, uint32_t domain, const str& trusted,
                         const str& realm, const str& username, const str& password);
// SetPassword: the next request of the dialog is checked against it.
void set_registrar_password(const str& call_id, const str& password);
// Removes the dialog and posts RegisterExpires when it held a binding.
void remove_registrar_dialog(const str& call_id);
// Reset: forgets every dialog without telling the control half.
void clear_registrar_dialogs();
// The registrations that came over a TCP or TLS connection that closed.
void registrar_connection_closed(const str& connection);

// The REGISTER or SUBSCRIBE fields that a refresh must repeat to be answered
// without the control half.
str registration_fingerprint(sip_message& request);
// The expiry the request asks for: the first Contact's expires parameter,
// else the Expires header, else 3600; -1 when the text is no number.
int requested_expiry(sip_message& request);
