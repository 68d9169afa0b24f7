// The call ports: 512 records of one SIP call leg each with its media
// state, addressed by number 0 to 511, and the Call-ID map from a SIP
// Call-ID to the ports that serve it. Everything here needs srv_run_mutex.
#pragma once

#include <cstdint>
#include <list>
#include <map>
#include <set>
#include <vector>

#include "base/str.h"
#include "base/text_utils.h"
#include "base/time_values.h"
#include "base/timer.h"
#include "net/ip_address.h"
#include "net/udp.h"
#include "sip/callport/port_records.h"
#include "sip/digest_auth.h"
#include "sip/sdp.h"
#include "names/sip_address.h"
#include "sip/sip_message.h"
#include "names/uri.h"

enum { call_port_count = 512, linear_ring_slots = 16 };

struct call_port {
    // Sockets and identity.
    char zrtp_confirmed = 0;
    char ipv4_media = 1;
    char ipv6_media = 1;
    char multicast_media = 0;
    unsigned rtp_port = 0;  // RTCP is rtp_port + 1; 0 while no sockets are open
    unsigned rtp_port_begin = 0;
    unsigned rtp_port_end = 0;  // exclusive
    UDP rtp_socket;
    UDP rtcp_socket;
    UDP rtp_socket6;
    UDP rtcp_socket6;
    str call_id;
    int number = -1;  // the port's own index while in use, -1 while free

    // SIP dialog.
    sip_address from;  // as the port sends it
    sip_address to;
    str pai;
    str ppi;
    str rpi;
    str privacy;
    str pcv;
    str user_header;
    unsigned char trying_sent = 0;
    // An incoming dialog carries no request of ours until a 1xx with our
    // To-tag or a 2xx has told the caller that tag.
    unsigned char tag_sent = 0;
    unsigned invite_timeout = 0;  // seconds; 0 once the first INVITE has gone
    timeout ring_timer;
    char supports_callerid = 0;
    char allows_telephone_event = 0;
    char supports_100rel = 0;
    char supports_update = 0;
    char supports_from_change = 0;
    unsigned char incoming = 0;
    str trunk_name;  // "" none, "lo" loopback
    // Our answer to the peer's last Digest challenge: auth.qop, auth.count
    // (the nonce count, 1 after set-up), auth.realm, auth.nonce, auth.user,
    // auth.password, auth.opaque and auth.header_name are the challenge's
    // qop, nonce count, realm, nonce, our user name and password, its opaque
    // and the header that carries the answer.
    digest_client_state auth;
    std::map<str, route_set_entry, str_less_fn> route_sets;  // by remote tag
    str outbound_proxy;
    str socket_key;
    char behind_nat = 0;
    adr_port sip_peer;
    transport_code sip_transport;
    str ice_remote_ufrag;
    str ice_remote_pwd;
    str ice_local_ufrag;
    str ice_local_pwd;
    char webrtc = 0;
    char dtls_started = 0;
    sip_message sent_invite;   // while its transaction is not finished
    sip_message sent_request;  // the last other one, likewise
    int last_response_code = 0;
    unsigned last_response_cseq = 0;
    // The RSeq of the last reliable provisional response, and the Call-ID
    // and CSeq number of the INVITE it answered.
    uint32_t rseq = 0;
    str rseq_invite;
    str sip_trace;
    sip_message received_invite;
    sip_message received_request;

    // Control-half decisions.
    char policy_set = 0;
    char policy_requested = 0;
    str realm;
    str username;
    str password;
    char challenge_cancel = 0;
    char challenge_bye = 0;
    char challenge_other = 0;
    char accept_redirect = 0;
    int redirects_followed = 0;  // 3xx answers of this call followed
    str trusted;
    std::list<sip_message> policy_wait_queue;
    nonce_set issued_nonces;
    // CSeq number of the port's first INVITE when the policy answered it
    // with a challenge or a refusal (0: none); its ACK ends the port.
    uint32_t refused_invite_cseq = 0;
    char dialog_active = 0;
    char state_requested = 0;
    std::list<sip_message> state_wait_queue;
    char rtp_timeout_report = 1;
    time_ns connect_time = 0;
    time_ns start_time = 0;

    // Playback, music on hold, recording and the linear ring.
    str play_file;
    str_list play_list;
    media_file player;
    char play_loop = 0;
    char play_alert = 0;
    char play_cache = 0;
    char play_eof_pending = 0;
    char play_heard = 0;  // a file of this round of the list gave audio
    char play_tone = 0;   // every file was missing: a tone stands in
    char secure_rtp = 0;
    moh_source moh;
    int moh_volume = 0;  // 65536 = unity
    int moh_delta = 0;
    int moh_destination = 0;
    str moh_file;
    std::map<str, recording_entry, str_less_fn> recorders;
    char mute_recording = 0;
    int linear_ring_read = 0;
    int linear_ring_write = 0;
    str linear_ring[linear_ring_slots];
    str alert_info;
    str user_agent;
    str diversion;
    str picture;
    str in_reply_to;

    // Dialog state and end of the call.
    int state_code = 0;
    str state_reason;
    char invite_sent = 0;
    char completed_elsewhere = 0;
    unsigned char ring_180 = 0;
    unsigned char invite_pending = 0;
    // CSeq number of the REFER we accepted whose final NOTIFY is still
    // owed to the transferor (0: none); it goes out before our BYE.
    uint32_t refer_notify_cseq = 0;
    str bye_reason;
    str disconnect_cause;
    char cleanup_started = 0;

    // Media input and statistics.
    jitter_buffer jitter_buffers[2];
    char analog_trunk = 0;
    unsigned packets_received = 0;
    unsigned packets_sent = 0;
    unsigned octets_received = 0;
    unsigned octets_sent = 0;
    int highest_seq = 32768;
    int receive_codec = -1;
    unsigned packets_lost = 0;
    unsigned loss_run = 0;
    rtcp_state rtcp;
    packet_capture capture;
    char media_started = 0;
    char encoder_ready = 0;
    char marker_sent = 0;
    unsigned srtp_errors = 0;
    dtmf_tone send_tone;
    dtmf_tone receive_tone;
    int receive_tone_samples = 0;
    char pass_through = 0;
    std::vector<int> preferred_codecs;
    char codec_locked = 0;
    str dtmf_mode;
    char trunk_dtmf = 0;
    int inband_event_duration = 0;
    unsigned inband_event = ~0u;
    unsigned inband_event_timestamp = 0;
    char held_by_peer = 0;
    unsigned hold_ticks = 0;
    unsigned char report_dtmf = 1;
    unsigned telephone_event_pt = ~0u;
    dtmf_detector inband_detector;
    media_object<codec_state> decoder;
    rtp_queue_entry rtp_queue[4];
    int recent_seq[4] = {};
    unsigned rtp_queue_count = 0;
    int recent_seq_count = 0;
    unsigned last_event_timestamp = 0;
    tone_detector busy_detector;

    // Links between ports, addresses and RTCP.
    std::set<int> send_to;
    int other_port = -1;
    str remote_ssrc;
    unsigned char symmetric_rtp = 1;
    adr_port rtp_source;
    adr_port rtp_destination;
    adr_port local_rtp_address;
    adr_port rtcp_source;
    adr_port rtcp_destination;
    adr_port local_rtcp_address;
    int foreign_ssrc_count = 0;
    time_ns last_rtp_time = 0;
    time_ns last_other_media_time = 0;
    // The far end's RTP source is learned only until this time: a short
    // while after each offer/answer or ICE event.
    time_ns source_window_end = 0;
    adr_port ice_confirmed_address;  // source of the last ICE check that passed
    unsigned dropped_datagrams = 0;  // short, malformed or refused media datagrams
    unsigned group_id = 0;
    unsigned char moderator = 0;
    char muted = 0;
    adr_port trunk_mapped_address;
    ::uri local_contact;
    unsigned char rtcp_bye_owed = 0;
    timeout rtcp_timer;
    str cname;
    str last_sr_ntp;
    time_ms last_sr_time = 0;
    str remote_xr_metrics;
    str local_xr_metrics;
    int remote_jitter = 0;
    std::set<int> listeners;

    // Session description and codecs.
    sdp local_sdp;
    sdp remote_sdp;
    std::vector<int> codecs;
    unsigned sdp_state = 0;
    media_object<payload_map> payload_types;
    char use_inband_dtmf = 0;
    char fax_detection = 0;
    adr_port sdp_media_address;
    int send_codec = -1;
    unsigned send_payload_size = 0;
    sdp held_sdp;
    std::map<int, extra_media_entry> extra_media;  // 1 image, 2 video
    unsigned sdp_relay_state = 0;

    // Fax and security.
    media_object<fax_receiver> fax;
    UDP t38_socket;
    UDP t38_socket6;
    adr_port t38_destination;
    adr_port t38_local_address;
    str srtp_suite;
    str srtp_remote_key;
    str srtp_local_key;
    int srtp_tag = 1;
    str media_profile;
    srtp_context srtp_in;
    srtp_context srtp_out;
    str applied_remote_key;
    str applied_local_key;
    str applied_ssrc;

    // Sending.
    int ptime = 0;
    str remote_ptime;
    str tos;
    int send_seq = 0;
    int srtcp_index = 0;
    unsigned send_timestamp = 0;
    char relay_started = 0;
    time_ns last_sent_time = 0;
    int relay_seq_offset = 0;
    int relay_timestamp_offset = 0;
    // The input the offsets were taken for (SSRC, extended sequence number
    // and timestamp of its newest packet), so that a new stream or a jump
    // takes them afresh.
    unsigned relay_input_ssrc = 0;
    int relay_input_seq = 0;
    unsigned relay_input_timestamp = 0;
    // Our timestamp of the last relayed packet that moved it forward, and
    // when that packet came: where a rebased stream continues.
    unsigned relay_anchor_timestamp = 0;
    time_ns relay_anchor_time = 0;
    // The last relayed telephone event: its input SSRC and timestamp and
    // our timestamp for it, so that its later packets keep that timestamp.
    char relay_event_known = 0;
    unsigned relay_event_ssrc = 0;
    unsigned relay_event_input_timestamp = 0;
    unsigned relay_event_timestamp = 0;
    str ssrc;
    char xr_loss_rle = 1;
    char xr_dup_rle = 1;
    char xr_rcpt_times = 1;
    char xr_rcvr_rtt = 1;
    char xr_stat_summary = 1;
    char xr_voip_metrics = 1;
    char rtcp_xr = 1;
    time_ns vq_invite_time = 0;
    int srd = -1;
    time_ns vq_bye_time = 0;
    int sdd = -1;
    str sva;
    str sdr;
    unsigned sfc = ~0u;
    char send_active = 0;
    int send_elapsed = 0;
    unsigned dtmf_timestamp = 0;
    unsigned dtmf_event = ~0u;
    int dtmf_duration = 0;
    str dtmf_payload;
    media_object<codec_state> encoder;

    // Timers and logging.
    timeout rtp_timer;
    unsigned rtp_timeout = 0;  // seconds; 0 none
    timeout duration_timer;
    str duration_text;
    std::map<str, timeout, str_less_fn> dialog_timeouts;
    str_set dialog_timeout_names;
    unsigned log_domain = 0;
};

enum { rtp_source_window_ms = 5000 };
// Opens the window in which the far end's RTP source may be learned.
inline void open_rtp_source_window(call_port& port) {
    port.source_window_end = time_ns_now() + time_ns_from_ms(rtp_source_window_ms);
}

// The record of port 0 to 511; callers check the range first.
call_port& get_call_port(int number);
inline bool is_port_number(int number) {
    return number >= 0 && number < call_port_count;
}
inline bool is_port_free(const call_port& port) {
    return port.number < 0;
}

// Builds the 512 records at start-up (the first access builds them too).
void build_call_ports();
// The Digest client state of port 0 to 511 for the answers to its
// challenges (null for another number).
digest_client_state* call_port_client_state(int number);
// The local RTP port of a port in use, its media sockets opened first when
// they are not (0: none).
int call_port_media_port(int number);

// Entries of the Call-ID map.
int call_port_map_size();
// The port numbers of the Call-ID map in its order (out is emptied first;
// its storage is kept, so a caller's reused vector allocates only to grow).
void listed_ports(std::vector<int>& out);
// The port under the Call-ID whose from tag equals the port's From tag, or
// whose to tag equals its To tag (an empty tag never matches); -1 when none.
int find_port(const str& call_id, const str& from_tag, const str& to_tag);
// The first port listed under the Call-ID, -1 when none.
int first_port_of_call_id(const str& call_id);
// A call of ours that is not incoming serves the Call-ID: an INVITE under it
// is the system calling itself.
bool is_outgoing_call_id(const str& call_id);
// Takes a free, unlisted number round robin, lists it under the Call-ID and
// creates the dialog's CSeq entry of (Call-ID, local tag); -1 when none.
int allocate_call_port(const str& call_id, const str& local_tag);
// Removes the first map entry of the Call-ID that names the port.
void unlist_call_port(const str& call_id, int number);
// Empties the Call-ID map (Reset, after every listed port was erased).
void clear_call_id_map();
// The HTML rows of the ports in use for the status page at page_address;
// the control half calls it with srv_run_mutex held.
str call_port_status_rows(const str& page_address);

// The record's small accessors.
void set_other_port(call_port& port, int other);  // ignored outside 0..511
str send_codec_name(const call_port& port);       // "" while none is chosen
int linear_ring_fill(const call_port& port);      // write - read, plus 16 when negative

// Log lines about a port: "Port %d: " and the text, to the system log and,
// when the port has a log domain, to that domain's log, each when its
// threshold takes the level.
void port_log(const call_port& port, int category, int level, const str& text);
