// What the dialog of a call port (its received requests and the control
// half's set-up messages) needs of the modules around it: the port's life
// cycle and shared operations, the messages to the control half, the
// responses and requests a port sends, offer/answer and the RTP engine.
// Each owner fills its entries at start-up. An unset entry does nothing
// (or gives the result named), except the two answers marked below, which
// fall back to a plain response built on the request.
#pragma once

#include <cstdint>
#include <vector>

#include "base/str.h"
#include "net/ip_address.h"

struct call_port;
struct sdp;
struct sip_address;
struct sip_message;

// The values of GetDialogPolicy and GetDialogState as the port reads them
// from the request; the builder leaves out what its message does not carry.
struct dialog_request_fields {
    str sip_id;  // the port's SIP Call-ID (state only)
    str from, to, uri, transport;
    str trunk, replaces, identity, id;
    int codec = -1;        // state only
    bool privacy = false;  // state only
    str alert_info;        // state only: "true" or empty
    str pai, rpi;
    str from_tag, to_tag;  // state only: the INVITE's From tag and the port's own
};

// One vendor entry of a ring tone: a user-agent pattern (empty: every
// phone), the kind of header (0 Alert-Info, 1 Call-Info, 2 Answer-Mode) and
// the header value's template with {from-uri}, {to-uri} and {domain}.
struct ringtone_vendor_entry {
    str user_agent;
    int kind = 0;
    str text;
};

struct port_neighbour_table {
    // Life cycle of a port.
    void (*setup_call_port)(call_port& port, const str& call_id);
    // Unlists and frees the port and posts DialogEND.
    void (*erase_call_port)(int number);
    void (*set_max_call_duration)(call_port& port, int seconds);
    void (*set_secure_rtp)(call_port& port, bool secure);

    // Shared operations: keys reported and INFO bodies passed on.
    void (*report_dtmf_digit)(call_port& port, unsigned char event);
    void (*relay_info_dtmf)(call_port& port, int event);
    void (*relay_info_aoc)(call_port& port, const str& body);
    void (*relay_info_text)(call_port& port, const str& body);

    // Messages to the control half.
    void (*post_get_dialog_policy)(int port, const dialog_request_fields& v);
    void (*post_get_dialog_state)(int port, const dialog_request_fields& v);
    void (*post_dialog_hangup)(int port, const str& reason, const str& report);
    void (*post_dialog_hold)(int port, const str& state);
    void (*post_dialog_refer)(int port, const str& refer_to, const str& referred_by,
                              const str& user_agent, uint32_t cseq);
    void (*post_dialog_rec)(int port, const str& state);
    void (*post_cmc)(int port, const str& cmc);
    void (*post_update_cid)(const str& old_id, const str& fresh);
    // The voice-quality report of the port ("" while none).
    str (*build_vq_session_report)(call_port& port);

    // What request and response dispatch need of the dialog: the route set
    // and remote target of a received request or of a response below 300,
    // a response to one of the
    // port's own requests, and the disconnect delay once our BYE is
    // answered.
    void (*learn_route_set)(call_port& port, sip_message& message);
    void (*handle_port_response)(call_port& port, sip_message& response);
    void (*measure_disconnect_delay)(call_port& port);

    // Responses and requests of the port. send_invite_response answers
    // received_invite (a final code once per INVITE) and
    // send_request_response answers received_request when CSeq number and
    // method match (emptied after a final answer); unset, both send a plain
    // response built on the request with the User-Agent.
    void (*send_invite_response)(call_port& port, int code, const str& reason);
    void (*send_request_response)(call_port& port, int code, const str& reason, uint32_t cseq,
                                  const str& method, const str& header_name,
                                  const str& header_value);
    void (*add_response_contact)(call_port& port, sip_message& response, sip_message& request);
    // The 200 with SDP; stamps connect_time.
    void (*answer_call)(call_port& port);
    void (*send_invite)(call_port& port);
    void (*read_peer_capabilities)(call_port& port, sip_message& message);
    void (*send_port_bye)(call_port& port, const str& remote_tag);
    // The requests of the INVITE's course: PRACK with the RAck text, CANCEL
    // of our open INVITE, ACK of a 2xx (the tag goes into the port's To
    // first) and ACK of a failure.
    void (*send_prack)(call_port& port, const str& remote_tag, const str& rack);
    void (*send_cancel)(call_port& port);
    void (*send_ack)(call_port& port, const str& remote_tag);
    void (*send_error_ack)(call_port& port, const str& remote_tag);
    void (*send_cid)(call_port& port, const str& caller_id);
    // The dialog's route from the address list (request target last).
    void (*set_initial_route)(call_port& port, std::vector<sip_address>& route,
                              const str& outbound_proxy, const str& registration);
    void (*set_trunk)(call_port& port, const str& trunk);
    void (*clear_srtp_keys)(call_port& port);
    // A "Pcap" child: starts capture into the file, or stops it for "".
    void (*set_capture_file)(call_port& port, const str& file);
    // SendReinvite, once both sides answered: new media offered towards
    // the port's other_port.
    void (*send_reinvite)(call_port& port);

    // Requests of the dialog. Completes a request built with From, To,
    // Call-ID and CSeq method (identity headers, route, Contact, proxy,
    // credentials) and sends it; drops it when no route set applies.
    void (*send_dialog_request)(call_port& port, sip_message& request);
    // local_contact with the user part, as the message's only Contact (a
    // CANCEL keeps none).
    void (*set_message_contact)(call_port& port, sip_message& message, const str& user);
    // Writes the route sets to the log when log_sip_routing is "true".
    void (*log_route_sets)(call_port& port, const str& tag);
    // The media timer's callback; once the forced clean-up is armed it
    // erases the port.
    void (*media_timer_expired)(int number);
    // Starts the port's packet capture into the file.
    void (*start_capture)(call_port& port, const str& file);
    // A SIP message of the port's dialog, sent or received, for its packet
    // capture (kept whether or not a capture is active).
    void (*capture_sip)(call_port& port, const str& text, const adr_port& source,
                        const adr_port& destination);
    // The vendor entries of a ring tone in file order; false when there is
    // no such tone.
    bool (*ringtone_entries)(const str& tone, std::vector<ringtone_vendor_entry>& out);
    // The name of the ring tone of type "intercom" (empty: none).
    str (*intercom_ringtone)();

    // Offer and answer.
    // False when the description is malformed; nothing of the port changed then.
    bool (*process_remote_sdp)(call_port& port, sdp& description, bool over_tls);
    void (*build_codec_list)(call_port& port);
    void (*build_local_media)(call_port& port);
    void (*update_codecs)(call_port& port);
    void (*update_media)(call_port& port);
    void (*refresh_crypto_attribute)(call_port& port);
    void (*choose_answer_codec)(call_port& port);
    void (*set_codec_preference)(call_port& port, const str& codecs, bool lock,
                                 const str& dtmf_mode);
    // The codec of a payload type in the default map, bound in the port's
    // map; -1 when the type has none.
    int (*bind_default_payload)(call_port& port, int payload_type);

    // Media.
    void (*send_rtcp_bye)(call_port& port, const str& reason);
    void (*start_sending)(call_port& port);
    void (*update_rtp_destination)(call_port& port);
    // Clears port's jitter buffer of that source and kind.
    void (*reset_source_buffer)(call_port& port, int source, int kind);
    void (*set_play_file)(call_port& port, const str& files, bool cache);
    void (*add_listener_port)(call_port& port, int listener);
    void (*remove_listener_port)(call_port& port, int listener);
    // Reset: every port group (conference mix) is forgotten.
    void (*clear_port_groups)();
    // The keys a browser leg's DTLS handshake exported.
    void (*apply_dtls_keys)(call_port& port, const str& material, const str& profile,
                            const str& mki, const str& connection_end);
};
extern port_neighbour_table port_neighbours;
