// Set-up, media sockets, SIP trace, clearing and erasing of call ports.
#include "sip/callport/port_life.h"

#include <ctime>
#include <vector>

#include "base/format.h"
#include "base/log.h"
#include "base/mutex.h"
#include "base/random.h"
#include "base/text_utils.h"
#include "base/timezone.h"
#include "link/dialog_messages.h"
#include "link/srv_registry.h"
#include "net/interfaces.h"
#include "net/run_locks.h"
#include "sip/callport/call_port.h"
#include "sip/callport/call_port_hooks.h"
#include "sip/callport/port_requests.h"
#include "sip/callport/port_responses.h"
#include "sip/callport/port_shared.h"
#include "sip/sip_transport.h"
#include "sip/transaction/cseq_store.h"
#include "sip/transport/sip_counters.h"
#include "sip/transport/sip_send.h"

namespace {

const unsigned default_port_begin = 49152;
const unsigned default_port_end = 57344;
const int socket_attempts = 10;
const int trace_limit = 65535;
const char trace_cut[] = "[...]\r\n";

str setting(const char* name) {
    return srv_read_registry(srv_setting_index(name));
}

int setting_number(const char* name) {
    return str_to_int(setting(name));
}

bool setting_is_true(const char* name) {
    return str_equals_cstr(setting(name), "true");
}

// The media bind addresses, read once per process.
bool bind_addresses_read = false;
str bind_address4;
str bind_address6;

void read_bind_addresses() {
    if (bind_addresses_read) return;
    bind_addresses_read = true;
    bind_address4 = parse_ip_adr(setting("port_bind4"));
    if (str_length(bind_address4) != 4) bind_address4 = ip_any4;
    bind_address6 = parse_ip_adr(setting("port_bind6"));
    if (str_length(bind_address6) != 16) bind_address6 = ip_any6;
}

// One family's RTP and RTCP sockets on p and p + 1.
bool open_pair(UDP& rtp, UDP& rtcp, unsigned p, const str& bind_address) {
    return open_udp(rtp, int(p), bind_address, false) &&
           open_udp(rtcp, int(p + 1), bind_address, false);
}

void duration_timer_fired(int number) {
    if (call_port_hooks.duration_expired) call_port_hooks.duration_expired(number);
}

void close_sockets(call_port& port) {
    close_udp(port.rtp_socket);
    close_udp(port.rtcp_socket);
    close_udp(port.rtp_socket6);
    close_udp(port.rtcp_socket6);
    port.rtp_port = 0;
}

// The port's own audio line of its SDP, with a fresh SRTP key and SSRC.
void build_local_media(call_port& port) {
    port.local_sdp = sdp();
    port.remote_sdp = sdp();
    str id = str_from_int(do_rand());
    port.local_sdp.session_id = id;
    port.local_sdp.session_version = id;
    port.local_sdp.origin_address = str("{x-pre-adrs}");
    port.local_sdp.connection_address = str("{x-pre-adrs}");
    port.srtp_local_key = random_bytes(30);
    port.srtp_suite = str("AES_CM_128_HMAC_SHA1_32");
    port.ssrc = random_bytes(4);
    apply_local_srtp_key(port);
    sdp_media audio;
    audio.media_type = str("audio");
    audio.port = str("{x-pre-lport}");
    audio.profile = port.media_profile;
    audio.direction = str("a=sendrecv");
    port.local_sdp.media.push_back(audio);
}

// The mixing group and the RTCP figures learned from the far end.
void reset_group_and_rtcp(call_port& port) {
    port.group_id = 0;
    port.moderator = 0;
    port.muted = 0;
    port.rtcp_bye_owed = 0;
    port.remote_jitter = 0;
    port.cname = str();
    port.last_sr_ntp = str();
    port.last_sr_time = 0;
    port.remote_xr_metrics = str();
    port.local_xr_metrics = str();
}

void reset_capture(call_port& port) {
    if (call_port_hooks.reset_capture)
        call_port_hooks.reset_capture(port);
    else
        port.capture = packet_capture();
}

void reset_rtcp(call_port& port) {
    if (call_port_hooks.reset_rtcp)
        call_port_hooks.reset_rtcp(port);
    else
        port.rtcp = rtcp_state();
}

}  // namespace

unsigned random_rtp_port(unsigned begin, unsigned end) {
    if (begin == 0) begin = unsigned(setting_number("port_begin"));
    if (end == 0) end = unsigned(setting_number("port_end"));
    if (begin == 0) begin = default_port_begin;
    if (end == 0) end = default_port_end;
    if (begin >= end) {
        begin = default_port_begin;
        end = default_port_end;
    }
    unsigned r = unsigned(do_rand());
    return (r % (end - begin) + begin) & ~1u;
}

str media_bind_address_of(bool ipv6) {
    read_bind_addresses();
    return ipv6 ? bind_address6 : bind_address4;
}

void allocate_ports(call_port& port) {
    mutex_must_own(srv_run_mutex, "allocate_ports", 1);
    if (port.rtp_port != 0) return;
    read_bind_addresses();
    for (int attempt = 0; attempt < socket_attempts; attempt++) {
        unsigned p = random_rtp_port(port.rtp_port_begin, port.rtp_port_end);
        if (use_ipv4 && !open_pair(port.rtp_socket, port.rtcp_socket, p, bind_address4)) continue;
        if (use_ipv6 && !open_pair(port.rtp_socket6, port.rtcp_socket6, p, bind_address6))
            continue;
        UDP* sockets[] = {&port.rtp_socket, &port.rtcp_socket, &port.rtp_socket6,
                          &port.rtcp_socket6};
        for (UDP* s : sockets)
            if (udp_is_open(*s)) set_udp_tos(*s, port.tos);
        port.rtp_port = p;
        return;
    }
    port_log(port, LOG_MEDIA, 1, str("Could not allocate sockets!"));
}

bool adr_port_is_set(const adr_port& a) {
    return a.port != 0 && !str_is_empty(a.ip) && !str_equals(a.ip, ip_any4);
}

void set_secure_rtp(call_port& port, bool secure) {
    port.secure_rtp = secure;
    if (secure) port.media_profile = str("RTP/SAVP");
}

void set_max_call_duration(call_port& port, int seconds) {
    if (seconds <= 0) return;
    port.duration_text = str("Maximum call duration");
    callback(port.duration_timer, sip_timer_scheduler, time_ns_from_seconds(seconds),
             callback_argument(duration_timer_fired, port.number));
}

void reset_vq_timing(call_port& port) {
    port.vq_invite_time = 0;
    port.vq_bye_time = 0;
    port.srd = -1;
    port.sdd = -1;
    port.sfc = ~0u;
    port.sva = str();
    port.sdr = str();
}

void setup_call_port(call_port& port, const str& call_id) {
    port.call_id = call_id;

    // Links a previous call left behind are dropped on this side.
    if (!port.send_to.empty()) {
        log_format(LOG_GENERAL, 1, "Dangling connection for call %s, cleaning up", call_id);
        port.send_to.clear();
    }
    if (!port.listeners.empty()) {
        log_format(LOG_GENERAL, 1, "Still other ports listening into call call %s, cleaning up",
                   call_id);
        port.listeners.clear();
    }
    for (jitter_buffer& b : port.jitter_buffers) {
        if (is_port_number(b.source_port))
            log_format(LOG_GENERAL, 1, "Still other ports sending into call call %s, cleaning up",
                       call_id);
        reset_jitter_buffer(b);
    }
    reset_capture(port);

    port.zrtp_confirmed = 0;
    port.source_window_end = 0;
    clear_adr_port(port.ice_confirmed_address);
    port.dropped_datagrams = 0;
    port.ipv4_media = 1;
    port.ipv6_media = 1;
    port.multicast_media = 0;
    port.rtp_port = 0;
    port.trying_sent = 0;
    port.tag_sent = 0;
    port.invite_timeout = unsigned(setting_number("max_ring_duration") + 32);
    port.supports_callerid = 0;
    port.allows_telephone_event = 0;
    port.supports_100rel = 0;
    port.supports_update = 0;
    port.supports_from_change = 0;
    port.incoming = 0;
    port.auth.count = 1;
    port.behind_nat = 0;
    port.webrtc = 0;
    port.dtls_started = 0;
    port.ice_remote_ufrag = str();
    port.ice_remote_pwd = str();
    port.ice_local_ufrag = str();
    port.ice_local_pwd = str();
    port.last_response_code = 0;
    port.last_response_cseq = 0;
    clear_adr_port(port.sip_peer);
    port.sip_transport = transport_code();
    port.sip_trace = str();
    port.policy_set = 0;
    port.policy_requested = 0;
    port.challenge_cancel = 0;
    port.challenge_bye = 0;
    port.challenge_other = 0;
    port.accept_redirect = 0;
    port.redirects_followed = 0;
    port.dialog_active = 0;
    port.state_requested = 0;
    port.rtp_timeout_report = 1;
    port.play_loop = 0;
    port.play_alert = 0;
    port.play_cache = 0;
    port.play_eof_pending = 0;
    port.play_heard = 0;
    port.play_tone = 0;
    port.secure_rtp = 0;
    port.moh_volume = 0;
    port.moh_delta = 0;
    port.moh_destination = 0;
    port.mute_recording = 0;
    port.linear_ring_read = 0;
    port.linear_ring_write = 0;
    port.state_code = 0;
    port.refused_invite_cseq = 0;
    port.invite_sent = 0;
    port.completed_elsewhere = 0;
    port.ring_180 = 0;
    port.invite_pending = 0;
    port.refer_notify_cseq = 0;
    port.cleanup_started = 0;

    port.tos = setting("tos_rtp");
    port.rtp_port_begin = unsigned(setting_number("port_begin"));
    port.rtp_port_end = unsigned(setting_number("port_end"));

    port.analog_trunk = 0;
    port.packets_received = 0;
    port.packets_sent = 0;
    port.octets_received = 0;
    port.octets_sent = 0;
    port.highest_seq = 32768;
    port.receive_codec = -1;
    port.packets_lost = 0;
    port.loss_run = 0;
    reset_rtcp(port);
    port.media_started = 0;
    port.encoder_ready = 0;
    port.marker_sent = 0;
    port.srtp_errors = 0;
    port.pass_through = 0;
    port.codec_locked = 0;
    port.dtmf_mode = str();
    port.trunk_dtmf = 0;
    port.inband_event_duration = 0;
    port.inband_event = ~0u;
    port.inband_event_timestamp = 0;
    port.held_by_peer = 0;
    port.hold_ticks = 0;
    port.report_dtmf = 1;
    port.telephone_event_pt = ~0u;
    port.rtp_queue_count = 0;
    port.recent_seq_count = 0;
    port.last_event_timestamp = 0;
    port.other_port = -1;

    port.symmetric_rtp = str_equals_nocase_cstr(setting("symmetrical_rtp"), "true");
    port.preferred_codecs.clear();
    if (call_port_hooks.default_codec_preference)
        call_port_hooks.default_codec_preference(port.preferred_codecs);

    reset_group_and_rtcp(port);
    port.sdp_state = 0;
    port.use_inband_dtmf = 0;
    port.fax_detection = 0;
    port.send_codec = -1;
    port.send_payload_size = 0;
    port.sdp_relay_state = 0;
    port.srtp_tag = 1;

    port.ptime = setting_number("packet_size");

    port.send_seq = (do_rand() & 32767) + 16384;
    port.srtcp_index = 0;
    port.send_timestamp = unsigned(do_rand()) * 80u;
    port.relay_started = 0;
    port.last_sent_time = 0;
    port.relay_seq_offset = 0;
    port.relay_timestamp_offset = 0;
    port.relay_input_ssrc = 0;
    port.relay_input_seq = 0;
    port.relay_input_timestamp = 0;
    port.relay_anchor_timestamp = 0;
    port.relay_anchor_time = 0;
    port.relay_event_known = 0;
    port.relay_event_ssrc = 0;
    port.relay_event_input_timestamp = 0;
    port.relay_event_timestamp = 0;

    port.xr_loss_rle = setting_is_true("rtcp_loss_rle");
    port.xr_dup_rle = setting_is_true("rtcp_dup_rle");
    port.xr_rcpt_times = setting_is_true("rtcp_rcpt_times");
    port.xr_rcvr_rtt = setting_is_true("rtcp_rcvr_rtt");
    port.xr_stat_summary = setting_is_true("rtcp_stat_summary");
    port.xr_voip_metrics = setting_is_true("rtcp_voip_metrics");
    port.rtcp_xr = 1;

    port.send_active = 0;
    port.send_elapsed = 0;
    port.dtmf_timestamp = 0;
    port.dtmf_event = ~0u;
    port.dtmf_duration = 0;
    port.rtp_timeout = 0;

    build_local_contact(port);
    reset_vq_timing(port);

    port.media_profile = str(setting_is_true("sdp_savp") ? "RTP/SAVP" : "RTP/AVP");
    build_local_media(port);

    for (jitter_buffer& b : port.jitter_buffers)
        reset_jitter_buffer(b);
    port.start_time = time_ns_now();

    port.decoder.reset();
    reset_tone_detector(port.busy_detector, setting_number("tone_thres"),
                        setting_number("tone_repeat"));

    int rtp_timeout = setting_number("timeout_connected");
    if (call_port_hooks.set_rtp_timeout)
        call_port_hooks.set_rtp_timeout(port, rtp_timeout < 10 ? 10 : rtp_timeout);
    port.log_domain = 0;
}

void capture_port_sip(int number, const str& text, const str& connection,
                      transport_code transport, const adr_port& peer, bool received) {
    if (!is_port_number(number) || !call_port_hooks.capture_sip || str_is_empty(text)) return;
    call_port& port = get_call_port(number);
    if (is_port_free(port) || is_wrtc_connection(connection)) return;
    adr_port local = sip_identity(connection, transport, peer.ip);
    if (received)
        call_port_hooks.capture_sip(port, text, peer, local);
    else
        call_port_hooks.capture_sip(port, text, local, peer);
}

void add_sip_trace(call_port& port, const str& packet, const char* direction, const str& peer,
                   bool quiet) {
    if (!str_equals_cstr(setting("sip_log_collection"), "false")) {
        if (str_length(port.sip_trace) <= trace_limit && !str_is_empty(packet)) {
            local_time t = get_localtime3(uint32_t(time(nullptr)), setting("timezone"));
            str when = str_format("%d/%d/%d %s:%s:%s", t.year, t.month, t.day,
                                  str_from_int(t.hour, 2), str_from_int(t.minute, 2),
                                  str_from_int(t.second, 2));
            str_append(port.sip_trace, str_format("%s %S: %s (%d bytes)\r\n", when, direction, peer,
                                                  str_length(packet)));
            str_append(port.sip_trace, packet);
        } else {
            str cut(trace_cut);
            if (str_differs(str_right(port.sip_trace, str_length(cut)), cut))
                str_append(port.sip_trace, cut);
        }
    }
    if (quiet) return;
    if (str_equals_cstr(setting("log_sip_dialog"), "false") && !log_sip_watchlist(peer)) return;
    int domain = int(port.log_domain);
    bool system = log_enabled(LOG_PACKETS, 5);
    bool in_domain = domain > 0 && log_enabled_domain(LOG_PACKETS, 5, domain);
    if (!system && !in_domain) return;
    str line = str_format("SIP %S %s:", direction, peer);
    if (system) log_add_message(LOG_PACKETS, 5, 0, line, packet);
    if (in_domain) log_add_message(LOG_PACKETS, 5, domain, line, packet);
}

void clear_call_port(call_port& port) {
    if (!is_port_number(port.number)) return;
    if (call_port_hooks.set_port_group) call_port_hooks.set_port_group(port, 0);
    int domain = int(port.log_domain);
    if (domain != 0 && !str_is_empty(port.sip_trace) && log_enabled_domain(LOG_SIP, 7, domain))
        log_add_message(LOG_SIP, 7, domain,
                        str_format("Messages in the call port %d", port.number), port.sip_trace);
    port_log(port, LOG_MEDIA, 8, str_format("Clearing port with SIP Call-ID %s", port.call_id));
    int number = port.number;
    port.number = -1;

    if (call_port_hooks.stop_capture) call_port_hooks.stop_capture(port);
    close_sockets(port);
    // Only a browser leg or a started handshake left DTLS state behind.
    if (port.webrtc || port.dtls_started)
        srv_post_dtls_input(str(), port.call_id, str("dtlsclean"));

    port.call_id = str();
    sip_address_clear(port.from);
    sip_address_clear(port.to);
    port.pai = str();
    port.ppi = str();
    port.rpi = str();
    port.privacy = str();
    port.pcv = str();
    port.user_header = str();
    port.trunk_name = str();
    port.auth = digest_client_state();
    port.route_sets.clear();
    port.outbound_proxy = str();
    port.socket_key = str();
    port.sent_invite = sip_message();
    port.sent_request = sip_message();
    port.received_invite = sip_message();
    port.received_request = sip_message();
    port.realm = str();
    port.username = str();
    port.password = str();
    port.trusted = str();
    port.policy_wait_queue.clear();
    port.state_wait_queue.clear();
    port.issued_nonces.nonces.clear();
    port.refused_invite_cseq = 0;
    port.sip_trace = str();
    port.dtmf_mode = str();
    port.connect_time = 0;
    port.start_time = 0;
    port.play_file = str();
    port.play_list.clear();
    if (call_port_hooks.close_player) call_port_hooks.close_player(port);
    port.player = media_file();
    if (call_port_hooks.close_moh) call_port_hooks.close_moh(port);
    port.moh = moh_source();
    port.moh_file = str();

    if (call_port_hooks.close_recordings) call_port_hooks.close_recordings(port);

    for (str& frame : port.linear_ring)
        frame = str();

    // The ports whose audio reaches this one forget it.
    for (jitter_buffer& b : port.jitter_buffers) {
        if (is_port_number(b.source_port)) {
            call_port& source = get_call_port(b.source_port);
            if (b.source_kind == 0)
                source.send_to.erase(number);
            else if (b.source_kind == 1)
                source.listeners.erase(number);
        }
        reset_jitter_buffer(b);
    }

    port.recorders.clear();
    reset_capture(port);
    port.alert_info = str();
    port.user_agent = str();
    port.diversion = str();
    port.in_reply_to = str();
    port.picture = str();
    port.state_reason = str();
    port.bye_reason = str();
    port.disconnect_cause = str();

    port.send_tone = dtmf_tone();
    port.receive_tone = dtmf_tone();
    port.receive_tone_samples = 0;
    port.inband_detector = dtmf_detector();
    port.decoder.reset();

    // And the ports this one reaches forget it.
    for (int target : port.send_to)
        if (is_port_number(target)) release_jitter_buffer(get_call_port(target), number, 0);
    port.send_to.clear();
    for (int listener : port.listeners)
        if (is_port_number(listener)) release_jitter_buffer(get_call_port(listener), number, 1);
    port.listeners.clear();

    port.remote_ssrc = str();
    clear_adr_port(port.rtp_source);
    clear_adr_port(port.ice_confirmed_address);
    port.source_window_end = 0;
    clear_adr_port(port.rtp_destination);
    clear_adr_port(port.local_rtp_address);
    clear_adr_port(port.rtcp_source);
    clear_adr_port(port.rtcp_destination);
    clear_adr_port(port.local_rtcp_address);
    clear(port.rtcp_timer);
    port.foreign_ssrc_count = 0;
    port.last_rtp_time = 0;
    port.last_other_media_time = 0;
    reset_group_and_rtcp(port);
    clear_adr_port(port.trunk_mapped_address);
    port.local_contact = ::uri();

    port.local_sdp = sdp();
    port.remote_sdp = sdp();
    port.codecs.clear();
    port.payload_types.reset();
    clear_adr_port(port.sdp_media_address);
    port.held_sdp = sdp();
    for (auto& [kind, entry] : port.extra_media)
        close_udp(entry.socket);
    port.extra_media.clear();
    port.fax.reset();
    close_udp(port.t38_socket);
    close_udp(port.t38_socket6);
    clear_adr_port(port.t38_destination);
    clear_adr_port(port.t38_local_address);
    port.srtp_suite = str();
    port.srtp_remote_key = str();
    port.srtp_local_key = str();
    port.media_profile = str();

    port.remote_ptime = str();
    port.ssrc = str();
    port.send_active = 0;
    port.send_elapsed = 0;
    port.dtmf_payload = str();
    port.encoder.reset();

    clear(port.rtp_timer);
    clear(port.duration_timer);
    port.duration_text = str();
    port.dialog_timeouts.clear();
    port.dialog_timeout_names.clear();
    clear(port.ring_timer);
    port.preferred_codecs.clear();
}

void erase_call_port(int number) {
    if (!is_port_number(number)) return;
    call_port& port = get_call_port(number);
    // A free port has nothing to release, and its number may name no leg.
    if (is_port_free(port)) return;
    str call_id = port.call_id;
    str from_tag = sip_address_get_tag(port.from);

    // A monitoring call ends with the call it monitors.
    std::vector<int> listening(port.listeners.begin(), port.listeners.end());
    for (int l : listening) {
        if (!is_port_number(l)) continue;
        call_port& listener = get_call_port(l);
        port_log(listener, LOG_MEDIA, 5, str("Monitored call ended"));
        port.listeners.erase(l);
        release_jitter_buffer(listener, number, 1);
        if (call_port_hooks.determine_pt_mode) call_port_hooks.determine_pt_mode(port);
        forced_cleanup(listener, str("bye"));
    }
    port.listeners.clear();

    for (int t : port.send_to) {
        if (!is_port_number(t)) continue;
        call_port& target = get_call_port(t);
        release_jitter_buffer(target, number, 0);
        target.send_to.erase(number);
        if (call_port_hooks.determine_pt_mode) call_port_hooks.determine_pt_mode(target);
    }
    port.send_to.clear();

    mutex_must_own(srv_run_mutex, "erase_call_port", 1);
    unlist_call_port(call_id, number);
    clear_call_port(port);
    cseq_delete(call_id, from_tag);
    srv_post_dialog_end(number);
}
