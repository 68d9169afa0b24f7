// The server half's wiring, in one place: who answers each hook that sip/,
// media/ and the server side of link/ expose, and each server-bound
// message. A slot left empty stands on the list at the end, with what it
// waits for.
#include "process/wiring_server.h"

#include <iterator>
#include <vector>

#include "link/server_dispatch.h"
#include "link/server_messages.h"
#include "link/srv_registry.h"
#include "media/codec_registry.h"
#include "media/fax_reception.h"
#include "media/media_control_soap.h"
#include "media/media_file.h"
#include "media/media_timers.h"
#include "media/multicast.h"
#include "media/packet_capture.h"
#include "media/payload_conversion.h"
#include "media/port_groups.h"
#include "media/port_links.h"
#include "media/rtcp.h"
#include "media/rtp_destination.h"
#include "media/rtp_input.h"
#include "media/rtp_send.h"
#include "media/srtp.h"
#include "media/vq_report.h"
#include "net/black_white.h"
#include "process/hook_tables.h"
#include "process/prov_setup.h"
#include "sip/address_placeholders.h"
#include "sip/callport/call_port.h"
#include "sip/callport/call_port_hooks.h"
#include "sip/callport/dialog_control_soap.h"
#include "sip/callport/dialog_setup_soap.h"
#include "sip/domains/srv_domains.h"
#include "sip/registrar/registrar_soap.h"
#include "sip/rtp_thread.h"
#include "sip/transport/sip_sockets.h"
#include "sip/trunk/trunk_soap.h"

namespace {

// The codec registry speaks of codec ids; the call ports of plain numbers.
void default_codec_preference(std::vector<int>& out) {
    out = default_codec_list.ids;
}

int payload_type_of(payload_map& map, int codec) {
    return payload_map_get_pt(map, codec);
}

int codec_of_payload_type(payload_map& map, int payload_type) {
    return payload_map_get_codec(map, payload_type);
}

void append_codec_order(payload_map& map, int codec) {
    map.list.ids.push_back(codec);
}

// The codec order from the server half's copy of the setting, rebuilt once
// the settings are in and at every change. Runs under srv_run_mutex.
void apply_codec_preference() {
    static const int index = srv_setting_index("codec_preference");
    read_codec_preference(srv_read_registry(index));
}

void wire_call_ports() {
    call_port_hook_table& h = call_port_hooks;
    h.codec_name = get_codec_name;
    h.codec_by_name = codec_id_from_rtpmap;
    h.default_codec_preference = default_codec_preference;
    h.payload_type_of = payload_type_of;
    h.codec_of_payload_type = codec_of_payload_type;
    h.bind_payload_type = payload_map_set;
    h.append_codec_order = append_codec_order;
    h.codec_by_item = codec_id_from_name;
    h.default_codec_of = get_default_codec;
    h.default_payload_type = get_default_payload_type;
    // The ring tones: the server half's copy of ringtones.xml.
    h.ringtone_entries = srv_ringtone_entries;
    h.intercom_ringtone = srv_intercom_ringtone;

    h.fax_running = port_fax_running;
    h.update_t38_peer = update_t38_peer;
    h.accept_t38_offer = accept_t38_offer;
    h.take_rtcp_xr = take_port_rtcp_xr;
    h.update_rtp_destination = update_destination_after_sdp;
    h.srtp_set_keys = srtp_set_keys;
    h.apply_dtls_keys = apply_dtls_keys;

    h.set_rtp_timeout = set_rtp_timeout;
    h.duration_expired = duration_timer_expired;
    h.media_timer_expired = media_timer_expired;
    h.determine_pt_mode = determine_pt_mode;
    h.start_sending = start_sending;
    h.refresh_rtp_destination = update_rtp_destination;
    h.jitter_buffer_insert = jitter_buffer_insert_frame;
    h.jitter_buffer_append = jitter_buffer_append_frame;
    h.send_rtcp_bye = send_rtcp_bye;
    h.reset_rtcp = reset_port_rtcp;
    h.build_vq_session_report = build_vq_session_report;

    h.set_play_file = set_play_file;
    h.close_player = close_port_player;
    h.close_moh = close_port_moh;
    h.close_recordings = close_port_recordings;
    h.add_listener_port = add_listener_port;
    h.remove_listener_port = remove_listener_port;
    h.set_port_group = set_port_group;
    h.clear_port_groups = clear_port_groups;

    h.start_capture = start_port_capture;
    h.capture_sip = capture_port_packet;
    h.stop_capture = stop_port_capture;
    h.reset_capture = reset_port_capture;

    media_file_hooks.retain = retain_media_file;
    media_file_hooks.release = release_media_file;
    media_object<codec_state>::ops = codec_state_ops;
    media_object<payload_map>::ops = payload_map_ops;
    media_object<fax_receiver>::ops = fax_receiver_ops;
    media_object<gsm_state>::ops = gsm_state_ops;
    media_object<call_recorder>::ops = call_recorder_ops;

    rtp_thread_hooks.collect_descriptors = collect_media_descriptors;
    rtp_thread_hooks.descriptor_ready = media_descriptor_ready;
    rtp_thread_hooks.preempt_for_load = preempt_first_sending;
}

void wire_link() {
    srv_link_hooks.call_port_of_call_id = first_port_of_call_id;
    setting_reactions.open_sip_ports = sip_set_port;
    setting_reactions.read_codec_preference = apply_codec_preference;
    setting_reactions.setup_multicast_ports = setup_multicast_ports;
    setting_reactions.ip_replacement_changed = clear_ip_replacement_loaded;
    bw_report = srv_post_black_list_adr;
}

// The control half's messages, by the element each handler takes.
void wire_messages() {
    set_srv_soap_handler("SetRegisterPolicy", soap_register_policy_set);
    set_srv_soap_handler("RegisterResponse", soap_register_response);
    set_srv_soap_handler("SendNotify", soap_send_notify);
    set_srv_soap_handler("SendMessage", soap_send_message);
    set_srv_soap_handler("SetPassword", soap_set_password);

    set_srv_soap_handler("SetupTrunk", soap_setup_trunk);
    set_srv_soap_handler("DeleteTrunk", soap_delete_trunk);
    set_srv_soap_handler("ReregisterTrunk", soap_reregister_trunk);
    set_srv_soap_handler("RefreshTrunkRegistration", soap_refresh_trunk_registration);

    set_srv_soap_handler("ReplicateDomains", soap_replicate_domains);

    set_srv_soap_handler("StartDialog", soap_start_dialog_set);
    set_srv_soap_handler("SetDialogPolicy", soap_dialog_policy_set);
    set_srv_soap_handler("SetCodecs", soap_set_codecs);
    set_srv_soap_handler("SetDialogCredentials", soap_set_dialog_credentials);
    set_srv_soap_handler("SetDialogCID", soap_dialog_cid_set);
    set_srv_soap_handler("CSeqLoad", soap_cseq_load);
    set_srv_soap_handler("SetListener", soap_set_listener);
    set_srv_soap_handler("Invite", soap_wrtc_invite_received);
    set_srv_soap_handler("DtlsOutput", soap_wrtc_dtls_output);

    set_srv_soap_handler("SetDialogState", soap_dialog_state_set);
    set_srv_soap_handler("SetDialogTimeout", soap_dialog_timeout_set);
    set_srv_soap_handler("ClearDialogTimeout", soap_dialog_timeout_clear);
    set_srv_soap_handler("SendReinvite", soap_send_reinvite);
    set_srv_soap_handler("SendNotifyTalk", soap_send_notify_talk);
    set_srv_soap_handler("SendRefer", soap_send_refer);
    set_srv_soap_handler("ReferResponse", soap_refer_response);
    set_srv_soap_handler("DeleteCallPort", soap_delete_callport);
    set_srv_soap_handler("Reset", soap_reset);
    set_srv_soap_handler("SetPcap", soap_set_pcap);
    set_srv_soap_handler("MoveIVR", soap_move_ivr);
    set_srv_soap_handler("SendAOC", soap_send_aoc);

    set_srv_soap_handler("DeleteFile", soap_delete_file);
    set_srv_soap_handler("FaxDetection", soap_fax_detection);
    set_srv_soap_handler("CallMute", soap_call_mute);
    set_srv_soap_handler("ConfMute", soap_conf_mute);
    set_srv_soap_handler("ChangeRecordFilename", soap_change_record_filename);
    set_srv_soap_handler("SetRecording", soap_set_recording);
    set_srv_soap_handler("SetMuteRecording", soap_set_mute_recording);
    set_srv_soap_handler("SetPlayfile", soap_set_playfile);
    set_srv_soap_handler("SetPlaybackSpeed", soap_set_playback_speed);
    set_srv_soap_handler("SetMohFile", soap_set_mohfile);
    set_srv_soap_handler("ChangeRTPDest", soap_change_rtp_dest);
    set_srv_soap_handler("ClearRTPDest", soap_clear_rtp_dest);
    set_srv_soap_handler("ConnectCalls", soap_connect_calls);
    set_srv_soap_handler("PlayConferenceAnnoucement", soap_play_conference_annoucement);
    set_srv_soap_handler("StartT38", ssoap_start_t38);
}

}  // namespace

void wire_server_half() {
    wire_call_ports();
    wire_link();
    wire_messages();
}

namespace {

const char* const ports = "sip/callport/call_port_hooks.h";
const char* const records = "sip/callport/port_records.h";

const hook_table server_tables[] = {
    table_of("call_port_hooks", ports, call_port_hooks),
    table_of("media_file_hooks", records, media_file_hooks),
    table_of("media_object<codec_state>::ops", records, media_object<codec_state>::ops),
    table_of("media_object<payload_map>::ops", records, media_object<payload_map>::ops),
    table_of("media_object<fax_receiver>::ops", records, media_object<fax_receiver>::ops),
    table_of("media_object<gsm_state>::ops", records, media_object<gsm_state>::ops),
    table_of("media_object<call_recorder>::ops", records, media_object<call_recorder>::ops),
    table_of("rtp_thread_hooks", "sip/rtp_thread.h", rtp_thread_hooks),
    table_of("srv_link_hooks", "link/server_dispatch.h", srv_link_hooks),
    table_of("setting_reactions", "link/srv_registry.h", setting_reactions),
    table_of("bw_report", "net/black_white.h", bw_report),
};

// What stays empty, and why; an entry leaves the list once its slot is
// filled.
const left_empty server_left_empty[] = {
    empty_slot(&media_object<gsm_state>::ops.reset,
               "stays empty: a GSM coder starts again as a new object"),
    unhandled_message("SendNotifyDialog", "not built yet"),
    unhandled_message("SendPassword",
                      "stays empty: no request of the server half waits for a password"),
    unhandled_message("LyncUpdate", "comes with the Lync client"),
};

}  // namespace

void server_hook_tables(std::vector<hook_table>& tables, std::vector<left_empty>& empty) {
    tables.insert(tables.end(), std::begin(server_tables), std::end(server_tables));
    empty.insert(empty.end(), std::begin(server_left_empty), std::end(server_left_empty));
}
