// The requests a call port builds itself: its INVITE with our offer and
// ring tone, the caller-ID update, the small requests inside the dialog
// (INFO, NOTIFY, PRACK, CANCEL, ACK), UPDATE and re-INVITE with our SDP and
// the re-INVITE the control half asks for. Each goes to the dialog's
// request sender, which adds identity, route, Contact and credentials.
// Everything here needs srv_run_mutex.
#pragma once

#include "base/str.h"

struct call_port;
struct sdp;
struct sip_message;

void send_invite(call_port& port);
// Alert-Info, Call-Info or Answer-Mode from the first vendor entry of the
// tone whose pattern matches the callee's user agent.
void add_ringtone_header(sip_message& invite, const str& tone, const str& user_agent);
// SetDialogCID: an INFO with the new identity, unless the port's trunk
// takes no caller-ID updates. Text with a line break is refused.
void send_cid(call_port& port, const str& caller_id);

// The signal character of an event: "0" to "9" as they are, events 0 to 9,
// 10 "*", 11 "#", 12 to 15 "A" to "D", anything else "F".
char dtmf_signal_of(int event);
void send_info_dtmf(call_port& port, int event);
void send_info_aoc(call_port& port, const str& body);
void send_info_text(call_port& port, const str& body);
void send_notify_talk(call_port& port, const str& event);
// An empty subscription state sends "terminated;reason=noresource".
void send_notify_dialog(call_port& port, const str& event, const str& content_type,
                        const str& body, const str& subscription_state);
// The implicit subscription of a REFER we accepted (RFC 3515): a NOTIFY
// with the sipfrag status line, the last one ending the subscription.
void send_refer_notify(call_port& port, const char* status_line, bool final);
void send_prack(call_port& port, const str& to_tag, const str& rack);
void send_cancel(call_port& port);
void send_ack(call_port& port, const str& to_tag);
void send_error_ack(call_port& port, const str& to_tag);
// UPDATE or re-INVITE ("INVITE") carrying body as our SDP.
void send_sdp_request(call_port& port, const char* method, const sdp& body, bool secure);

// SendReinvite: both legs answered, the port sends into exactly one other.
bool both_sides_answered(call_port& port);
// other_port := the one port of send_to, -1 when there is not exactly one.
void set_other_side(call_port& port);
// Chooses which of the two legs offers anew and makes it do so.
void send_reinvite(call_port& port, call_port& other);
