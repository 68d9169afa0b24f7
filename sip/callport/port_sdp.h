// Offer and answer of a call port's audio: the codecs offered or answered
// by preference, the attribute lines of our audio media, a received session
// description taken apart into the port's payload map, media and RTCP
// addresses, SRTP key and packet time, the relay of descriptions with video
// or T.38 to the other side of the call, and when a changed description goes
// out. Everything here needs srv_run_mutex.
#pragma once

#include <vector>

#include "base/str.h"
#include "net/ip_address.h"
#include "sip/sdp.h"

struct call_port;

// The preference of the port from a text of codec names and payload
// numbers (empty: the system's list); telephone-event is always last.
void set_codec_preference(call_port& port, const str& codecs, bool lock, const str& dtmf_mode);
// Fills `codecs` for the next offer or answer.
void build_codec_list(call_port& port);
// Rewrites the formats and attribute lines of the audio media of local_sdp.
void build_local_media(call_port& port);
// Puts the current local key into the first crypto line of our audio.
void refresh_crypto_attribute(call_port& port);
// Takes a received description apart; crypto lines count only when
// allow_crypto is set (the message came over TLS). False when the text is
// not a well-formed description: nothing of the port changed, and the
// caller answers 488.
bool process_remote_sdp(call_port& port, const sdp& remote, bool allow_crypto);
// The send codec from the first format of our answer.
void choose_answer_codec(call_port& port);
// Sends the description the dialog state calls for.
void update_codecs(call_port& port);
// Builds what is missing of the codec list and our audio, then
// update_codecs.
void update_media(call_port& port);
// The description port sends while relaying (empty when it sends into no
// port).
sdp build_relay_sdp(call_port& port);
// 1 T.38 ("image" over "udptl"), 2 video over RTP, 0 anything else.
int media_kind(const sdp_media& media);
// The address of the last media-level "c=" line among the lines replaces
// that of `address`.
void get_media_address(adr_port& address, const std::vector<str>& lines);
// What our description is while it goes out: "answer" in sdp_state 4 and
// 5, "offer" in 3, "" otherwise.
const char* sdp_kind_of(const call_port& port);
// Peer text relayed into another leg must not hold the transport's address
// placeholders: "{x-pre-" becomes "[x-pre-", so nothing of ours is filled in.
void defuse_placeholders(str& text);
// Rewrites a far end's description into a template for the other side:
// addresses and the audio port become the placeholders the transport fills,
// and the placeholders of the far end's own text are defused first, so
// nothing of ours is filled into its text.
void make_sdp_template(sdp& description);
// The codec of a payload type in the default map, bound in the port's map;
// -1 when the type has none.
int bind_default_payload(call_port& port, int payload_type);
