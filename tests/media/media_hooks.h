// The call ports' media slots filled with the media side's functions, as
// the server half's wiring fills them, for the media tests that run the
// ports with their media; each test puts its own recorders over them.
#pragma once

#include "media/fax_reception.h"
#include "media/media_file.h"
#include "media/media_timers.h"
#include "media/packet_capture.h"
#include "media/port_groups.h"
#include "media/port_links.h"
#include "media/recorder.h"
#include "media/rtcp.h"
#include "media/rtp_destination.h"
#include "media/rtp_input.h"
#include "media/rtp_send.h"
#include "media/srtp.h"
#include "media/vq_report.h"
#include "sip/callport/call_port_hooks.h"
#include "sip/callport/port_records.h"
#include "sip/rtp_thread.h"

// The tables are global to the process and the slots are simply overwritten. A test must therefore
// call this before it installs its own recorders, and calling it again puts back any slot listed
// here.
inline void fill_media_hooks() {
    call_port_hook_table& h = call_port_hooks;
    h.fax_running = port_fax_running;
    h.update_t38_peer = update_t38_peer;
    h.accept_t38_offer = accept_t38_offer;
    h.take_rtcp_xr = take_port_rtcp_xr;
    h.update_rtp_destination = update_destination_after_sdp;
    h.srtp_set_keys = srtp_set_keys;
    h.apply_dtls_keys = apply_dtls_keys;
    h.set_rtp_timeout = set_rtp_timeout;
    // The two expiry functions take a port number and look the port up themselves, so they cope
    // with a call that ended in the meantime.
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
    // Retain and release belong together: each copy of a media_file holds its own open, and with
    // only one of the two slots filled the count in the cache would drift.
    media_file_hooks.retain = retain_media_file;
    media_file_hooks.release = release_media_file;
    // The ops are static per type, so each kind of object a port owns needs its own line.
    media_object<fax_receiver>::ops = fax_receiver_ops;
    media_object<gsm_state>::ops = gsm_state_ops;
    media_object<call_recorder>::ops = call_recorder_ops;
    // These slots belong to the RTP thread and not to a port. The last one picks the port to end
    // itself, which is why it needs no port number.
    rtp_thread_hooks.collect_descriptors = collect_media_descriptors;
    rtp_thread_hooks.descriptor_ready = media_descriptor_ready;
    rtp_thread_hooks.preempt_for_load = preempt_first_sending;
}
