// Calls changing hands: a leg moved into another call object and connected
// there, a REFER carried out (blind transfer, park, attended transfer with
// Replaces), and the browser client's call commands. Caller holds
// ctrl_run_mutex.
#pragma once

#include <cstdint>

#include "base/str.h"
#include "link/control/ctrl_hooks.h"

// What transfers ask of the call services above call control, filled by
// the control half's wiring. Unset entries answer as their comments say.
struct transfer_hook_table {
    // The call object becomes an attendant call on the leg (unset: nothing).
    void (*make_attendant_call)(int32_t call, int32_t leg);
    // Parks the account's call on the orbit named by the text; the orbit
    // account, 0 when parking failed (unset: 0).
    int (*park_on_orbit)(int account, int32_t leg, const str& orbit);
    // A blind transfer routed the call to an attendant handler (unset:
    // nothing).
    void (*attendant_on_refer)(int32_t call, int referring_account);
    // Whether the picker may take the account's calls (its dialog watch
    // list admits him; unset: no).
    bool (*may_pick_up)(int account, int picker);
    // A click-to-dial call from the account to the destination (unset:
    // nothing).
    void (*start_click_to_dial)(int account, const str& user, const str& destination);
};

extern transfer_hook_table transfer_hooks;

// A Replaces value read: the Call-ID and the two tags (RFC 3891).
struct replaces_value {
    str call_id, to_tag, from_tag;
    bool has_to_tag = false, has_from_tag = false;
};

// False for a value that is no Replaces: an empty Call-ID, a blank or
// control byte inside it, a tag parameter without a value.
bool parse_replaces(const str& raw, replaces_value& out);
// The dialog the Replaces names: a live leg of the domain (other than
// `leaving_out`) with that SIP Call-ID whose row holds the tags the value
// names (to-tag: this system's side of the dialog, from-tag: the phone's);
// a leg whose tag is not known matches no tag. 0 when none.
int32_t find_replaced_leg(int domain, const replaces_value& v, int32_t leaving_out);
// Whether the requester may take the call: he has a leg in it (a caller
// that is no account: a leg on the same trunk), or the barge or the pickup
// permission for an account of it.
bool may_take_call(int32_t call, int account, int trunk);

// Moves leg `moving` into call object `target` and connects it with
// `other`, a leg of the target; the moving leg's old call object ends.
void transfer_leg_to_call(int32_t target, int32_t moving, int32_t other);

// Hands the call over to its remaining party: that leg becomes the
// primary one, every other leg is hung up with 486 "Busy Here", and the
// call is routed to the destination, normalised in the domain, as dialled
// by the remaining leg's account with its dial plan.
void redirect_call_to(int32_t call, int32_t remaining, int domain, const str& destination);

// Carries the REFER out and answers it with ReferResponse: 202 when the
// transfer or park is taken on, 400 for a Refer-To or Replaces that does
// not parse, 403 when the transferor may not reach the target, 404 when
// parking fails, 481 when the REFER's leg or the dialog its Replaces names
// is unknown or not the requester's to take, 603 when there is nobody to
// transfer. Nothing changes before the decision is made.
void handle_dialog_refer(const refer_request& r);

// The browser client's commands. Account ids come as text; Call-IDs are
// SIP Call-IDs of the legs (`cid`).
// make-call rings the phones of the session's own account, then calls the
// destination.
void websocket_make_call(const str& account, const str& destination);
void websocket_blind_transfer(const str& account, const str& call_id, const str& from,
                              const str& destination);
void websocket_toggle_hold(const str& account, const str& call_id);
void websocket_attended_transfer(const str& account, const str& replaced_call_id,
                                 const str& referred_by, const str& target,
                                 const str& primary_call_id);
void websocket_clear_call(const str& call_id);
