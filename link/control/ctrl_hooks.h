// The entry points of the subsystems above the link that the control half's
// message handlers and writers call, filled by the control half's wiring,
// so that link/ never calls upwards.
#pragma once

#include <cstdint>

#include "base/str.h"

// A REGISTER or SUBSCRIBE the registrar of the server half passes on.
struct register_request_record {
    str transport, event, from, to, call_id;
    uint32_t cseq = 0;
    str expires, contact, instance, www, user_agent, supported, proxy_require, body;
};

struct dialog_request;  // link/control/dialog_request.h

// One response on a leg, as DialogResponse carries it or as a call service
// makes it up (internally generated, "Internally Generated", no SDP).
struct dialog_response {
    str call_id;
    uint32_t cseq = 0;
    int code = 0;
    str method, state, redirect, explanation;
    bool has_sdp = false;
    str from_tag, to_tag;  // the dialog's tags, empty when not known
    bool internally_generated = false;
};

// One REFER to carry out: the dialog id of the leg it came on, Refer-To,
// Referred-By, the referrer's User-Agent and the CSeq echoed in the answer
// (0 when the REFER did not come over SIP).
struct refer_request {
    str call_id;
    uint32_t cseq = 0;
    str refer_to, referred_by, user_agent;
};

// What a browser leg's SIP text asks of its websocket connection; the link
// classifies the text, the websocket owner acts on it.
enum wrtc_sip_kind {
    wrtc_invite,           // a new call to the browser of line `line`
    wrtc_bye,              // the far end hung up
    wrtc_cancel,           // the far end gave up ringing
    wrtc_invite_progress,  // 183 or 200 to the browser's INVITE
    wrtc_invite_failed,    // 400 or above to the browser's INVITE
    wrtc_cancel_response,  // the answer to the browser's CANCEL
};

struct wrtc_sip_event {
    wrtc_sip_kind kind = wrtc_invite;
    int code = 0;
    str call_id, from, to, line, body;
    str text;  // the whole SIP message
};

struct ctrl_link_hook_table {
    // The administrators' notice by e-mail and SMS (domain, event setting
    // index, subject, text, attachment).
    void (*notify_admins)(int domain, int setting, const str& subject, const str& text,
                          const str& attachment);
    // A DNS answer for the mail clients (the reference text "email " + server
    // or "imap " + id, type, name, result); an unknown one is ignored.
    void (*mail_dns_answer)(const str& reference, const str& type, const str& name,
                            const str& result);

    // Registrar and messages.
    void (*registration_request)(const register_request_record& r);
    void (*registration_request_update)(const str& call_id, uint32_t cseq, const str& expires,
                                        const str& body);
    void (*get_register_policy)(const str& call_id, const str& from, const str& to);
    void (*expire_registration)(const str& call_id);
    // A button press of a phone (registration row, From, To, body).
    void (*handle_button_message)(int32_t registration, const str& from, const str& to,
                                  const str& body);
    // The account a SIP address names, 0 when none.
    int32_t (*find_message_account)(const str& address);
    // The sender of a trunk's MESSAGE, checked as the caller of a call from
    // the trunk; 0 when the message may not be taken.
    int32_t (*find_trunk_message_sender)(const str& trunk, const str& from,
                                         const str& request_uri, const str& pai,
                                         int32_t receiver);
    // Relays an instant message between two accounts.
    void (*send_instant_message)(int32_t from, int32_t to, const str& body, const str& type,
                                 const str& subject);
    void (*on_message_receipt)(const str& call_id);

    // Dialogs. Every identifier is the Call-ID child as received: the leg's
    // port number, or the Call-ID the control half chose.
    void (*authorize_incoming_call)(dialog_request& r);
    void (*handle_incoming_call)(dialog_request& r);
    void (*handle_dialog_response)(const dialog_response& r);
    void (*handle_dialog_hangup)(const str& call_id, const str& reason, const str& report);
    void (*handle_dialog_refer)(const refer_request& r);
    void (*handle_dialog_record)(const str& call_id, const str& state);
    void (*set_call_cmc)(int32_t call, const str& cmc);
    void (*handle_dialog_hold)(const str& call_id, const str& state);
    void (*handle_dialog_timeout)(const str& call_id, const str& arg1, const str& arg2);
    void (*handle_dialog_dtmf)(const str& call_id, char key);
    void (*hangup_call)(int32_t call, int code, const str& reason);
    void (*handle_dialog_eof)(const str& call_id);
    void (*handle_rtp_send_codec)(const str& call_id, const str& codec);
    void (*handle_recorded_file)(const str& message, const str& file);

    // Browser legs: the websocket connection's side of a SIP text, and the
    // facts of the connection that carries a call (false when none does):
    // its domain name and log domain, and the SHA-256 fingerprint the
    // browser announced in its session description.
    void (*wrtc_sip_message)(const wrtc_sip_event& e);
    bool (*wrtc_call_facts)(const str& call_id, str& domain, int& log_domain,
                            str& fingerprint);

    // Upcalls of the writers.
    void (*set_leg_state)(int32_t leg, const str& state);
    int (*get_max_call_duration)(int domain);
    str (*get_call_language)(int32_t call);
    str (*get_domain_tone_language)(int domain);
};

extern ctrl_link_hook_table ctrl_link_hooks;

// Logs "link: no handler for %s" (SOAP, 3) for an entry nobody filled.
void ctrl_hook_missing(const char* name);

// The writers' upcalls; without their owner, the system settings alone
// (`max_call_duration`, `language_audio`, `language_tones`, else "en") and
// a leg state left as it is, each logged.
int ctrl_max_call_duration(int domain);
str ctrl_call_language(int32_t call);
str ctrl_tone_language(int domain);
void ctrl_set_leg_state(int32_t leg, const str& state);
