// Builders of the messages the server half's call ports send to the control
// half: dialog requests, responses and events, files written, the SIP text of
// browser legs and their DTLS records. Every value is XML-escaped, the SIP
// text and the hang-up report too, so peer text can never add or change an
// element; numbers are written as digits. A dialog message names its call
// port by its number in "Call-ID".
#pragma once

#include <cstdint>

#include "base/str.h"

// The values of GetDialogPolicy and GetDialogState; those the policy request
// does not carry are ignored there. Optional texts are left out when empty.
struct dialog_request_values {
    str sip_id;  // the port's SIP Call-ID (state only)
    str from, to, uri, transport;
    str trunk, replaces, identity, id;
    int codec = -1;        // state only
    bool privacy = false;  // state only: written "true" when set
    str alert_info;        // state only
    str pai, rpi;
    str from_tag, to_tag;  // state only: the caller's tag and the port's own
};

void srv_post_get_dialog_policy(int port, const dialog_request_values& v);
void srv_post_get_dialog_state(int port, const dialog_request_values& v);
// DialogResponse: every child always present, but for the dialog's tags
// (the port's own From tag and the To tag of the response), left out when
// empty.
void srv_post_dialog_response(int port, int code, const str& explanation, uint32_t cseq,
                              const str& method, const str& state, const str& redirect,
                              bool has_sdp, const str& from_tag = str(),
                              const str& to_tag = str());
// DialogHangup: the Report child is always written, last, empty or not.
void srv_post_dialog_hangup(int port, const str& reason, const str& report);
// DialogHangup "nomedia" for a port that does not exist: names it by the
// identifier the control half sent; no Report.
void srv_post_dialog_hangup_nomedia(const str& identifier);
void srv_post_dialog_refer(int port, const str& refer_to, const str& referred_by,
                           const str& user_agent, uint32_t cseq);
void srv_post_dialog_rec(int port, const str& state);
void srv_post_cmc(int port, const str& cmc);
void srv_post_dialog_hold(int port, const str& state);
void srv_post_dialog_timout_report(int port, const str& arg1, const str& arg2);
void srv_post_dialog_dtmf(int port, char key);
void srv_post_dialog_end(int port);
void srv_post_dialog_eof(int port, const str& file);
void srv_post_rtp_send_codec(int port, const str& codec);
// UpdateCID: the Call-ID the control half chose now names port `fresh`.
void srv_post_update_cid(const str& old_id, const str& fresh);
void srv_post_file_written(const str& message, const str& file);
// SipRequest and SipResponse: the whole SIP text inside the element.
void srv_post_sip_request(const str& text);
void srv_post_sip_response(const str& text);
// DtlsInput: type "dtlsinput" with a received record, "dtlsstart" or
// "dtlsclean" with an empty message.
void srv_post_dtls_input(const str& message, const str& call_id, const str& message_type);
