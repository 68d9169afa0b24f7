// The registrar of the server half: one record per REGISTER or SUBSCRIBE
// dialog, the policy and Digest checks, the hand-over of bindings to the
// control half and their expiry. Everything here needs srv_run_mutex.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <unordered_map>
#include <vector>

#include "base/limit_report.h"
#include "base/str.h"
#include "base/text_hash.h"
#include "base/timer.h"
#include "net/ip_address.h"
#include "sip/digest_auth.h"
#include "sip/sip_message.h"

// The requests of a dialog that wait: for the policy, or for the control
// half's answer. Made for the first of them and gone with the last, so a
// dialog that holds a binding carries none.
struct registrar_waiting {
    // Held until the policy arrives, oldest first.
    std::vector<sip_message> held;
    // Handed to the control half, by CSeq number, each with its
    // registration_fingerprint.
    struct handed {
        sip_message request;
        uint64_t fingerprint;
    };
    std::map<uint32_t, handed> awaiting;
};

// One record per dialog, kept as long as its registration. What stays once
// the binding is stored is what refreshes, NOTIFY and MESSAGE, SetPassword,
// the flow and the retransmissions of the last REGISTER need; the texts are
// its own (no window on a message), and once bound they share one block.
struct registrar_dialog {
    str call_id;
    bool policy_received = false;
    bool policy_requested = false;
    bool found = false;
    bool registered = false;
    bool flow = false;
    transport_code transport;
    uint32_t domain_id = 0;
    // Requests that may pass without a Digest check; 0 forces one.
    int unchecked_passes = 0;
    // The last granted expiry.
    int granted = 0;
    str trusted, realm, username, password;
    nonce_set nonces;
    // The stateless nonce whose answer made the dialog, until that answer
    // is checked, with the realm it was issued for.
    str stateless_nonce, stateless_realm;
    // The dialog's event, empty for REGISTER.
    str event;
    // Our side: from is ours (with our tag), to is the device's; kept as
    // their texts (read on use), tag is ours.
    str from, to, tag;
    // The route set towards the device is hops, then contact as target
    // (registrar_route_set).
    std::vector<str> hops;
    str contact;
    // The URI of contact as printed: what tells the bindings of one address
    // of record apart, read once when the binding is stored.
    str contact_target;
    // A REGISTER binding's address of record: the To URI's user, "@" and
    // its host in lower case.
    str aor;
    // Runs while a binding is granted (its expiry plus a grace), else while
    // the dialog waits for its first grant.
    timeout expiry;
    // Call-IDs of NOTIFY requests for other events, by event; made at the
    // first such NOTIFY. Each, and the dialog's own, has a CSeq store entry
    // with our tag while the dialog lives.
    std::unique_ptr<std::map<str, str, str_less_fn>> event_call_ids;
    str user_agent;
    str connection;
    adr_port source;
    // "transport:address:port" of the binding's source, its ipadr2regs key,
    // and the binding's number in the order the bindings were stored.
    str peer;
    uint64_t binding_order = 0;
    // Source, transport and Contact that the last Digest check saw (a
    // text_hash): a different one forces the next check.
    uint64_t checked = 0;
    // The registration_fingerprint of the granted request, which an
    // unchanged refresh must repeat.
    uint64_t granted_fingerprint = 0;
    // The last REGISTER received over UDP, whose retransmissions the dialog
    // absorbs: its CSeq number, server_transaction_id and how it stands.
    uint32_t last_cseq = 0;
    enum class answer_state : uint8_t { none, waiting, granted, refused };
    answer_state last_state = answer_state::none;
    uint64_t last_transaction = 0;
    std::unique_ptr<registrar_waiting> waiting;
    // Counted among the dialogs without a binding yet (registrar_dialog_of),
    // and among those whose policy was asked for and has not come.
    bool counted_unbound = false;
    bool counted_policy = false;
};

typedef std::unordered_map<str, std::unique_ptr<registrar_dialog>, str_hash_fn, str_equal_fn>
    registrar_dialog_map;
// The dialogs by Call-ID.
extern registrar_dialog_map reg_ins;
// Call-IDs of the granted registrations by "transport:address:port" of
// their source.
extern std::unordered_multimap<str, str, str_hash_fn, str_equal_fn> ipadr2regs;

// reg_ins_size and ipadr2regs_size (sip/sip_figures.h) count the two maps.
// One line per dialog: Call-ID, event, transport:source, contact, seconds
// left, user agent, in Call-ID order. Takes srv_run_mutex itself (callers
// may hold ctrl_run_mutex: the order is control, then server).
str reg_ins_info();

registrar_dialog* find_registrar_dialog(const str& call_id);
// The dialog of a received REGISTER or SUBSCRIBE, made when it is new; null
// when no new one is made, the request then answered or dropped here. The
// dialogs still without a binding, and those waiting for their policy, are
// bounded per source address (past its share a request is dropped) and in
// total (503 with Retry-After); under load a new Call-ID's REGISTER is
// first challenged with a stateless nonce. Each limit counts and logs once
// an interval.
registrar_dialog* registrar_dialog_of(sip_message& request);
extern limit_report registrar_source_limit;
extern limit_report registrar_total_limit;
extern limit_report registrar_stateless_challenges;
// The route set towards the device: the hops, then the contact; empty
// without a contact.
std::vector<sip_address> registrar_route_set(const registrar_dialog& dialog);

// A REGISTER or SUBSCRIBE of the dialog as it arrives: a retransmission of
// the dialog's last REGISTER over UDP is dropped while that one waits and
// granted again once it was granted (a refused one is checked anew, as
// REGISTER may be); any other is held until the policy is known, then
// checked, then answered as an unchanged refresh (RRU) or handed to the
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

// The expiry the request asks for: the first Contact's expires parameter,
// else the Expires header, else 3600; -1 when the text is no number.
int requested_expiry(sip_message& request);
