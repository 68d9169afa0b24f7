// What the call ports need of the codec side and of the RTP engine: filled
// at start-up by the modules that own them. An unset hook does nothing (or
// gives the result named), so the ports' table, life cycle and shared
// operations run without media.
#pragma once

#include <vector>

#include "base/str.h"

struct call_port;
struct jitter_buffer;
struct payload_map;
struct sdp;
struct srtp_context;

struct call_port_hook_table {
    // The codec side.
    str (*codec_name)(int codec);             // the rtpmap name ("PCMU/8000"); "" unknown
    int (*codec_by_name)(const str& rtpmap);  // -1 unknown
    // The system's codec preference list (empty).
    void (*default_codec_preference)(std::vector<int>& out);
    // The payload type the map binds to the codec (-1: none).
    int (*payload_type_of)(payload_map& map, int codec);
    // The codec bound to the payload type (-1: none).
    int (*codec_of_payload_type)(payload_map& map, int payload_type);
    // Binds the payload type to the codec and the codec to the payload type.
    void (*bind_payload_type)(payload_map& map, int payload_type, int codec);
    // Appends to the map's list of codecs in the far end's order.
    void (*append_codec_order)(payload_map& map, int codec);
    // One item of a preference list, a payload number or a name (-1: none).
    int (*codec_by_item)(const str& item);
    // The static table: the codec of a payload type and the default payload
    // type of a codec (-1: none).
    int (*default_codec_of)(int payload_type);
    int (*default_payload_type)(int codec);

    // Offer and answer: the fax receiver (running is false while unset),
    // the RTCP-XR wishes of the far end, the RTP destination brought up to
    // date after the far end's address changed, and the receiving SRTP
    // context keyed with srtp_remote_key.
    bool (*fax_running)(call_port& port);
    void (*update_t38_peer)(call_port& port, const sdp& remote);
    // Starts fax reception from a T.38 offer; the fax side answers it.
    void (*answer_t38_offer)(call_port& port, const sdp& remote);
    void (*take_rtcp_xr)(call_port& port, const str& value);
    void (*update_rtp_destination)(call_port& port);
    void (*apply_remote_srtp_key)(call_port& port);
    // Keys an SRTP direction with a 16-byte master key, a 14-byte master
    // salt and the SSRC (four bytes; zeros for the receiving side).
    void (*srtp_set_keys)(srtp_context& context, const str& key, const str& salt, const str& ssrc);
    // The port's SIP side: answers the pending INVITE (body null: none), or
    // sends UPDATE or a re-INVITE in the dialog with the body as
    // "application/sdp"; secure marks a message that may carry the SRTP
    // profile and crypto lines.
    void (*send_invite_response)(call_port& port, int code, const str& reason, const sdp* body,
                                 bool secure);
    void (*send_sdp_request)(call_port& port, const char* method, const sdp& body, bool secure);

    // The dialog and the RTP engine.
    void (*build_local_contact)(call_port& port);
    void (*apply_local_srtp_key)(call_port& port);
    // Arms the RTP time-out with that many seconds.
    void (*set_rtp_timeout)(call_port& port, int seconds);
    // The maximum call duration ran out (the duration timer's callback).
    void (*duration_expired)(int number);
    void (*reset_capture)(call_port& port);
    void (*stop_capture)(call_port& port);
    void (*set_port_group)(call_port& port, unsigned group);
    void (*close_player)(call_port& port);
    void (*close_moh)(call_port& port);
    // Each recording gets its final append and, when renamed, its rename.
    void (*close_recordings)(call_port& port);
    void (*reset_rtcp)(call_port& port);
    void (*determine_pt_mode)(call_port& port);
    // Ends the port's call: CANCEL or BYE, then the forced clean-up.
    void (*forced_cleanup)(call_port& port, const str& cause);
    void (*send_info_dtmf)(call_port& port, int event);
    void (*send_info_aoc)(call_port& port, const str& body);
    void (*send_info_text)(call_port& port, const str& body);
    // Puts a 10-ms frame of the codec into the buffer in timestamp order.
    void (*jitter_buffer_insert)(call_port& port, jitter_buffer& buffer, const str& frame,
                                 int codec, unsigned timestamp);
    // Appends a frame made at this system's own 10-ms pace to the buffer of
    // that source and kind, 80 after the frame before it.
    void (*jitter_buffer_append)(call_port& port, int source_port, int source_kind, int codec,
                                 const str& frame);
};
extern call_port_hook_table call_port_hooks;
