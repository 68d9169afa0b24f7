// The control half's dialog messages to the server half: starting legs,
// admitting and steering calls, dialog timers, codecs, credentials, packet
// capture, caller-ID, re-INVITEs, transfers and call-port clean-up. Each
// writer posts one message and returns at once. A leg is named by its
// dialog identifier (leg_dialog_id). Caller holds ctrl_run_mutex.
#pragma once

#include <cstdint>

#include "base/str.h"

// The values of one StartDialog for a SIP leg. Texts left empty are left
// out, except URI, From, To and OutboundProxy.
struct start_dialog_values {
    str call_id;
    int domain = 0;
    str trunk, registration, other_side;
    bool secure = false;
    str username, password, uri, from, to, outbound_proxy, ppi, pai, rpi, privacy, pcv,
        alert_info, picture, diversion;
    bool accept_redirect = false;
    bool disa = false;
    str codec;
    bool codec_lock = false;
    str dtmf_mode, user_header;
};

// StartDialog for a SIP leg; the server half answers with UpdateCID.
void ctrl_post_start_dialog(const start_dialog_values& v);
// StartDialog for a media-only port that pages a group: destination is the
// group's address and port ("ip:" is put in front), display its name ("PA"
// when empty); the duration is the domain's maximum.
void ctrl_post_start_dialog_paging(int domain, const str& call_id, const str& destination,
                                   const str& display, const str& codec);
// SetDialogPolicy: the answer to GetDialogPolicy. Found: credentials,
// trunk flag, domain and its maximum call duration follow.
void ctrl_post_set_dialog_policy(bool found, bool trunk, int domain, const str& call_id,
                                 const str& trusted, const str& realm, const str& username,
                                 const str& password);
// SetDialogState for a leg (0: no leg, to refuse a request): answers or
// ends the call port with the code, plays the list, moves it into the
// conference group. A code from 101 to 199 sets the leg "ringback"
// (inbound) or "alerting"; from 200 to 299 stamps its connect time and sets
// it "connected" when it was empty, "alerting" or "ringback". An empty
// call_id names the leg by its dialog identifier.
void ctrl_post_set_dialog_state(int32_t leg, const str& call_id, const str& prompt_list,
                                bool play_loop, bool play_alert, bool cache,
                                const str& conf_dest, int state_code, const str& state_reason,
                                const str& picture, bool moderator);
// SetDialogTimeout: a named timer of expires_ms milliseconds (text, left
// out when empty); its expiry comes back as DialogTimoutReport with the two
// arguments. A sticky timer survives ClearDialogTimeout.
void ctrl_post_set_dialog_timeout(const str& call_id, const str& expires_ms, const str& arg1,
                                  const str& arg2, bool sticky);
void ctrl_post_clear_dialog_timeout(const str& call_id);
void ctrl_post_set_codecs(const str& call_id, const str& codecs, bool codec_lock,
                          const str& dtmf_mode);
void ctrl_post_set_dialog_credentials(const str& call_id, const str& username,
                                      const str& password);
// SetPcap: on, a capture file "pcap/" + local time + "-" + the Call-ID
// (without "/" and "..") + ".pcap"; off, an empty name.
void ctrl_post_set_pcap(const str& call_id, bool on);
// The capture file name of a Call-ID at a time (seconds since the epoch),
// as SetPcap writes it.
str pcap_file_name(const str& call_id, int64_t seconds);
void ctrl_post_set_dialog_cid(const str& call_id, const str& caller_id);
void ctrl_post_send_reinvite(const str& call_id);
// ReferResponse: the answer to a DialogRefer (CSeq 0 for a transfer the
// system started itself).
void ctrl_post_refer_response(const str& call_id, unsigned cseq, int code,
                              const str& explanation);
// MoveIVR: both texts must be port numbers 0 to 511, else nothing is
// posted (false): the server half reads them as plain numbers.
bool ctrl_post_move_ivr(const str& from, const str& to);
// SendNotifyTalk: "talk" or "hold" to the phone of the leg.
void ctrl_post_send_notify_talk(const str& call_id, const str& event);
// SendAOC: the advice-of-charge XML document.
void ctrl_post_send_aoc(const str& call_id, const str& body);
void ctrl_post_delete_call_port(int index);
