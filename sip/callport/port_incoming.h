// The requests a call port receives in its dialog: held while the control
// half decides on the dialog's policy and state, challenged or admitted,
// then answered by method; and the state code with which the control half
// drives the dialog. Everything here needs srv_run_mutex.
#pragma once

#include <cstdint>

#include "base/limit_report.h"
#include "base/str.h"

struct call_port;
struct sdp;
struct sip_message;

// Handles or holds a request that request dispatch gives the port. A
// request the port holds, and the INVITE it keeps as received_invite, are
// moved out of the caller's message, which is left unspecified; an ACK is
// never taken. Sixteen requests at most wait for the dialog's state; one
// more gets 503 with Retry-After.
void handle_port_request(call_port& port, sip_message& request);
extern limit_report call_port_state_queue_full;
// The control half's state code (a code above 1000 is the code less 1000
// and makes a later CANCEL say the call was completed elsewhere): requests
// held for the state are handled by method and the change is acted on.
void set_state_code(call_port& port, int code, const str& reason);

// After request dispatch handed the port an ACK: whether the call is over,
// its INVITE having got a failure (a state code above 299, or the policy's
// challenge or refusal before the dialog state was asked for).
bool ack_ends_port(const call_port& port, const sip_message& ack);
// A port about to be ended by the ACK of its challenge leaves the nonces it
// issued for the caller's retried INVITE, which comes without our tag and
// so gets a new port: take_issued_nonces gives them to that port (by the
// Call-ID and the caller's From tag), once, within 32 seconds.
void keep_issued_nonces(call_port& port);
void take_issued_nonces(call_port& port, const str& call_id, const str& from_tag);

// SetDialogPolicy arrived: the requests held for it go on, in arrival
// order, from the policy's challenge (they are not taken in again).
void replay_policy_queue(call_port& port);
// The control half has no policy for the call: the held requests are
// refused with 403 and the port is erased.
void refuse_dialog(call_port& port);

void handle_port_invite(call_port& port, sip_message& invite);
void handle_port_cancel(call_port& port, sip_message& cancel);
void handle_port_bye(call_port& port, sip_message& bye);
void handle_port_refer(call_port& port, sip_message& refer);
// ReferResponse: answers the held REFER of that CSeq number.
void respond_to_refer(call_port& port, int code, uint32_t cseq, const str& reason);
void handle_port_prack(call_port& port, sip_message& prack);
void handle_port_update(call_port& port, sip_message& update);
void handle_port_info(call_port& port, sip_message& info);
void handle_port_notify(call_port& port, sip_message& notify);
void handle_port_options(call_port& port, sip_message& options);

// The SDP of a received request or response.
bool process_port_sdp(call_port& port, sip_message& message);
// The request is one the port sent itself (CSeq number, method and From
// tag of sent_invite or sent_request).
bool is_own_request_looped(call_port& port, sip_message& request);
bool is_same_request(sip_message& a, sip_message& b);

// The ring timer of an outgoing call ran out: forced clean-up "timeout".
void ring_timeout_callback(int number);

// The Privacy header asks to hide the identity ("id" among its words).
bool privacy_requested(sip_message& request);
// Alert-Info, Call-Info or Answer-Mode ask for an answer without ringing.
bool auto_answer_requested(sip_message& request);

// Whether the text holds a CR or LF: peer or control-half text that would
// add header lines of its own to a SIP message.
bool has_line_break(const str& text);
