// What the call ports need of the media side above them: the codecs, the
// RTP engine, the fax receiver, packet capture and the ring tones. The
// server half's wiring in process/ fills every slot. An unset slot does
// nothing (or gives the result named), so the ports' table, life cycle and
// dialogs run without media.
#pragma once

#include <vector>

#include "base/str.h"
#include "net/ip_address.h"

struct call_port;
struct jitter_buffer;
struct payload_map;
struct sdp;
struct srtp_context;

// One vendor entry of a ring tone: a user-agent pattern (empty: every
// phone), the kind of header (0 Alert-Info, 1 Call-Info, 2 Answer-Mode) and
// the header value's template with {from-uri}, {to-uri} and {domain}.
struct ringtone_vendor_entry {
    str user_agent;
    int kind = 0;
    str text;
};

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
    // the RTCP-XR wishes of the far end, and the RTP destination brought up
    // to date after the far end's address changed.
    bool (*fax_running)(call_port& port);
    void (*update_t38_peer)(call_port& port, const sdp& remote);
    // Starts fax reception from a T.38 offer; the fax side answers it.
    bool (*accept_t38_offer)(call_port& port, const sdp& remote);
    void (*take_rtcp_xr)(call_port& port, const str& value);
    void (*update_rtp_destination)(call_port& port);
    // Keys an SRTP direction with a 16-byte master key, a 14-byte master
    // salt and the SSRC (four bytes; zeros for the receiving side).
    void (*srtp_set_keys)(srtp_context& context, const str& key, const str& salt, const str& ssrc);
    // The keys a browser leg's DTLS handshake exported.
    void (*apply_dtls_keys)(call_port& port, const str& material, const str& profile,
                            const str& mki, const str& connection_end);

    // The RTP engine.
    // Arms the RTP time-out with that many seconds.
    void (*set_rtp_timeout)(call_port& port, int seconds);
    // The maximum call duration ran out (the duration timer's callback).
    void (*duration_expired)(int number);
    // The media timer's callback; once the forced clean-up is armed it
    // erases the port.
    void (*media_timer_expired)(int number);
    void (*determine_pt_mode)(call_port& port);
    void (*start_sending)(call_port& port);
    // The RTP destination from the port's far end as it stands; true when
    // a usable one exists.
    bool (*refresh_rtp_destination)(call_port& port);
    // Puts a 10-ms frame of the codec into the buffer in timestamp order.
    void (*jitter_buffer_insert)(call_port& port, jitter_buffer& buffer, const str& frame,
                                 int codec, unsigned timestamp);
    // Appends a frame made at this system's own 10-ms pace to the buffer of
    // that source and kind, 80 after the frame before it.
    void (*jitter_buffer_append)(call_port& port, int source_port, int source_kind, int codec,
                                 const str& frame);
    void (*send_rtcp_bye)(call_port& port, const str& reason);
    void (*reset_rtcp)(call_port& port);
    // The voice-quality report of the port ("" while none).
    str (*build_vq_session_report)(call_port& port);

    // Prompts, music, recordings, listeners and mixing groups.
    void (*set_play_file)(call_port& port, const str& files, bool cache);
    void (*close_player)(call_port& port);
    void (*close_moh)(call_port& port);
    // Each recording gets its final append and, when renamed, its rename.
    void (*close_recordings)(call_port& port);
    void (*add_listener_port)(call_port& port, int listener);
    void (*remove_listener_port)(call_port& port, int listener);
    void (*set_port_group)(call_port& port, unsigned group);
    // Reset: every port group (conference mix) is forgotten.
    void (*clear_port_groups)();

    // Packet capture: starts into the file; a SIP message of the port's
    // dialog, sent or received (kept whether or not a capture is active).
    void (*start_capture)(call_port& port, const str& file);
    void (*capture_sip)(call_port& port, const str& text, const adr_port& source,
                        const adr_port& destination);
    void (*stop_capture)(call_port& port);
    void (*reset_capture)(call_port& port);

    // The ring tones: the vendor entries of a tone in file order (false
    // when there is no such tone), and the name of the tone of type
    // "intercom" (empty: none).
    bool (*ringtone_entries)(const str& tone, std::vector<ringtone_vendor_entry>& out);
    str (*intercom_ringtone)();
};
extern call_port_hook_table call_port_hooks;
