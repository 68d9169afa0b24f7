// The control half's wiring, in one place: who answers each hook that
// accounts/, calls/, services/, web/, interfaces/ and the control side of
// link/ expose, the call classes of call control, and the hooks of the
// foundation folders that the control half answers. A slot left empty
// stands on the list at the end, with what it waits for.
#include "process/wiring_control.h"

#include <iterator>
#include <list>
#include <vector>

#include "accounts/account_hooks.h"
#include "accounts/languages.h"
#include "base/files.h"
#include "base/mutex.h"
#include "crypto/tls_client_stream.h"
#include "calls/account_notices.h"
#include "calls/billing/domain_billing.h"
#include "calls/button_watches.h"
#include "calls/buttons/button_lists.h"
#include "calls/buttons/button_presses.h"
#include "calls/buttons/button_state.h"
#include "calls/call_admission.h"
#include "calls/call_events.h"
#include "calls/call_figures.h"
#include "calls/call_handler.h"
#include "calls/call_neighbours.h"
#include "calls/call_objects.h"
#include "calls/call_presence.h"
#include "calls/call_recording.h"
#include "calls/call_routing.h"
#include "calls/call_segments.h"
#include "calls/call_setup_incoming.h"
#include "calls/calls_setup.h"
#include "calls/dialog_events.h"
#include "calls/dialplan/dialplan.h"
#include "calls/outbound/colines.h"
#include "calls/outbound/outbound_call.h"
#include "calls/instant_messages.h"
#include "calls/number_forms.h"
#include "calls/presence_state.h"
#include "calls/records/leg_records.h"
#include "calls/records/quality_charts.h"
#include "calls/records/record_mail.h"
#include "calls/registrar_decisions.h"
#include "calls/ringing.h"
#include "calls/star_codes.h"
#include "calls/state_pushes.h"
#include "calls/transfer.h"
#include "interfaces/acd_mail.h"
#include "interfaces/action_urls.h"
#include "interfaces/connectors/activesync_records.h"
#include "interfaces/connectors/carddav_client.h"
#include "interfaces/connectors/crm_connector.h"
#include "interfaces/cti/csta_events.h"
#include "interfaces/cti/csta_make_call.h"
#include "interfaces/cti/csta_monitors.h"
#include "interfaces/cti/csta_sessions.h"
#include "interfaces/cti/cti_hooks.h"
#include "interfaces/connectors/pms_links.h"
#include "interfaces/soap/soap_admin.h"
#include "interfaces/admin_notices.h"
#include "interfaces/conference_mail.h"
#include "interfaces/domain_reports.h"
#include "interfaces/email_notices.h"
#include "interfaces/voicemail_mail.h"
#include "interfaces/record_mail_send.h"
#include "media/wav_file.h"
#include "interfaces/email_send.h"
#include "interfaces/email_template.h"
#include "interfaces/mail_queue.h"
#include "interfaces/smtp_client.h"
#include "link/control/ctrl_hooks.h"
#include "link/control/writers_system.h"
#include "media/audio_thread.h"
#include "net/listen_ports.h"
#include "net/run_locks.h"
#include "net/web_client.h"
#include "process/button_lists.h"
#include "process/cti_connections.h"
#include "process/dhcp_monitor.h"
#include "process/platform.h"
#include "process/config_backup.h"
#include "process/domain_transfer.h"
#include "process/hook_tables.h"
#include "process/load_charts.h"
#include "process/load_stats.h"
#include "process/neighbour_calls.h"
#include "process/object_counts.h"
#include "process/prov_setup.h"
#include "process/software_update.h"
#include "process/startup.h"
#include "process/store_access.h"
#include "provisioning/device_push.h"
#include "provisioning/phone_dialplans.h"
#include "provisioning/pnp_definitions.h"
#include "provisioning/prov_hooks.h"
#include "provisioning/prov_timezone.h"
#include "provisioning/ringtones.h"
#include "provisioning/redirect_services.h"
#include "services/acd_agents.h"
#include "services/acd_callouts.h"
#include "services/acd_prompts.h"
#include "services/acd_queue_call.h"
#include "services/acd_reports.h"
#include "services/acd_views.h"
#include "services/conference_schedule.h"
#include "services/attendant_handler.h"
#include "services/attendant_offers.h"
#include "services/attendant_progress.h"
#include "services/attendant_redirect.h"
#include "services/attendant_routing.h"
#include "services/attendant_setup.h"
#include "services/attendant_shared.h"
#include "services/extcall_setup.h"
#include "services/mailbox_delivery.h"
#include "services/mailbox_handler.h"
#include "services/service_notices.h"
#include "services/ivrnode_handler.h"
#include "services/mailbox_files.h"
#include "services/voicemail_store.h"
#include "services/caller_handler.h"
#include "services/camp_on.h"
#include "services/conference_handler.h"
#include "services/hoot_handler.h"
#include "services/hoot_pages.h"
#include "services/hunt_handler.h"
#include "services/standin_handlers.h"
#include "services/orbit_handler.h"
#include "services/starcode_callhandling.h"
#include "services/starcode_handler.h"
#include "services/starcode_lists.h"
#include "services/srvflag_handler.h"
#include "services/starcode_permissions.h"
#include "services/starcode_record.h"
#include "sip/address_placeholders.h"
#include "sip/registrar/registrar_dialog.h"
#include "sip/sip_figures.h"
#include "sip/transaction/pending_packet.h"
#include "sip/transport/sip_counters.h"
#include "store/settings_registry.h"
#include "store/table_loading.h"
#include "web/actions/action_hooks.h"
#include "web/actions/ajax_answers.h"
#include "web/actions/button_profiles.h"
#include "web/actions/form_post.h"
#include "web/actions/json_actions.h"
#include "web/actions/webrtc_calls.h"
#include "web/actions/webrtc_events.h"
#include "web/actions/websocket.h"
#include "web/commands/command_hooks.h"
#include "web/pages/translations.h"
#include "web/pages/web_files.h"
#include "web/rest/rest_dispatch.h"
#include "web/rest/rest_reply.h"
#include "web/server/account_facts.h"
#include "web/server/ajax_actions.h"
#include "web/server/audio_routes.h"
#include "web/server/call_links.h"
#include "web/server/http_connection.h"
#include "web/server/route_hooks.h"
#include "web/server/web_hooks.h"
#include "web/server/web_sessions.h"
#include "web/util/session_cell.h"

namespace {

// The HTTP, plain TCP and mail clients' name look-ups go to the server
// half's DNS client; their host names are never empty.
void post_dns_request_to_server(const str& name, const str& reference, const str& type) {
    ctrl_post_dns_request(name, reference, type);
}

// The web server's charts by name, drawn by the load history.
str draw_chart(const char* name, const str& key) {
    str kind(name);
    if (str_equals_cstr(kind, "performance")) return draw_load_chart();
    if (str_equals_cstr(kind, "calls")) return draw_domain_stats_chart(key);
    if (str_equals_cstr(kind, "registrations")) return draw_system_stats_chart();
    if (str_equals_cstr(kind, "traffic")) return draw_traffic_chart();
    return str_empty;
}

// The quality chart of a trunk, an extension or the system, with the
// current slot marked.
str render_quality_chart(int trunk_id, int account_id) {
    return render_call_statistics(trunk_id, account_id, 1);
}

bool export_domain_tar(int domain, std::list<str>& out) {
    return export_domain(domain, out);
}

// The REST status page's counters of the other layers.
// The select lists of ring tones and phone dial plans: the current value of
// the setting or the session's cell, labels from the description's
// dictionary.
str ring_label(const str& key, const str& language) {
    return dictionary_get(read_setting("ring_description"), key, language);
}
str dialplan_label(const str& key, const str& language) {
    return dictionary_get(str("dialplans.xml"), key, language);
}
str melody_select(const http_session& session, const str& field, const str& empty_key,
                  const str& language) {
    int slot = find_setting(field);
    str current = slot != setting_slots ? ctrl_read_registry(slot) : get_session_cell(session, field);
    return ringtone_select(field, current, empty_key, language, ring_label);
}
str dialplan_template_select(const http_session& session, const str& field, const str& empty_key,
                             const str& language) {
    return dialplan_select(field, get_session_cell(session, field), empty_key, language,
                           dialplan_label);
}

void rest_status_figures_now(rest_status_figures& f) {
    f.total_calls = int(calls_connected());
    f.total_attempts = int(calls_unconnected());
    f.total_duration = int(call_talk_seconds());
    f.sip_transmit = int(uint32_t(sip_packets_sent.load()));
    f.sip_receive = int(uint32_t(sip_packets_received.load()));
    f.email_sent = emails_sent;
    f.email_rejected = emails_dropped;
    f.uptime = int((time_ns_now() - start_time + 500000000) / 1000000000);
}

void rest_update_state_now(rest_update_state& s) {
    s.total = update_total;
    s.done = update_done;
    s.initiated = update_initiated;
    s.finished = update_finished;
    s.success = update_success;
}

void rest_start_update(const str& url) {
    update_initiated = true;
    update_finished = false;
    start_software_update(url);
}

void rest_send_text_email(const str& recipients, const str& subject, const str& text) {
    send_text_email(recipients, subject, text, str_empty);
}

// The help pages a mail links to: the whole address.
str mail_help_link(const str& key, const str& language) {
    return get_help_link(key, language, true);
}

void wire_link() {
    ctrl_link_hook_table& h = ctrl_link_hooks;
    h.notify_admins = notify_admins;
    h.mail_dns_answer = email_on_dns_response;
    h.registration_request = registration_request;
    h.registration_request_update = registration_request_update;
    h.get_register_policy = get_register_policy;
    h.expire_registration = expire_registration;
    h.find_message_account = find_message_account;
    h.find_trunk_message_sender = find_trunk_message_sender;
    h.send_instant_message = relay_instant_message;
    h.on_message_receipt = on_message_receipt;
    h.authorize_incoming_call = authorize_incoming_call;
    h.handle_incoming_call = handle_incoming_call;
    h.handle_dialog_response = handle_dialog_response;
    h.handle_dialog_hangup = handle_dialog_hangup;
    h.handle_dialog_refer = handle_dialog_refer;
    h.handle_dialog_record = handle_dialog_record;
    h.set_call_cmc = set_call_cmc;
    h.handle_dialog_hold = handle_dialog_hold;
    h.handle_dialog_timeout = handle_dialog_timeout;
    h.handle_dialog_dtmf = on_dialog_dtmf;
    h.hangup_call = hangup_call;
    h.handle_dialog_eof = handle_dialog_eof;
    h.handle_rtp_send_codec = handle_rtp_send_codec;
    h.set_leg_state = set_leg_state;
    h.get_max_call_duration = get_max_call_duration;
    h.get_call_language = get_call_language;
    h.get_domain_tone_language = get_domain_tone_language;
}

void wire_accounts() {
    account_hooks& h = hooks;
    h.to_global_number = to_global_number;
    h.format_number_display = format_number_display;
    h.format_number_dialable = format_number_dialable;
    h.update_button_watches = update_button_watches;
    h.notify_account_state = notify_account_state;
    h.delete_button_list = delete_button_list;
    h.update_button_users = update_button_users;
    h.push_account_password = push_account_password;
    h.get_trunk_colines = coline_list_text;
    h.update_colines = update_colines;
    h.find_account_by_cell = find_account_by_cell;
    h.is_dnd_blocked = is_dnd_blocked;
    h.send_account_notify = send_account_notify;
    h.erase_message = erase_message;
    h.update_mwi_state = update_mwi_state;
    h.notify_mwi = notify_mwi;
    h.notify_xml_mwi = notify_xml_mwi;
    h.notify_feature_events = notify_feature_events;
    h.agent_login_all = agent_login_all;
    h.agent_logout_all = agent_logout_all;
    h.record_agent_login_all = record_agent_login_all;
    h.delete_conference_schedule = delete_conference_schedule;
    h.get_service_flag_state = get_service_flag_state;
    h.schedule_call = schedule_call;
    h.unschedule_call = unschedule_call;
    h.next_time_of_day = next_time_of_day;
    h.translate = translate;
    h.normalize_phone_number = normalize_phone_number;
    h.update_redirect_macs = redirect_update_macs;
    h.deregister_account_macs = redirect_deregister_account;
    h.email_extension_status = email_extension_status;
    h.add_default_button_profiles = add_domain_button_lists;
    h.forget_activesync_account = activesync_forget_account;
}

void wire_calls() {
    call_neighbours.record_call_stats = record_call_stats;
    call_event_hooks.start_cell_phone_menu = start_cell_phone_menu;
    call_routing_hooks.find_mailbox_by_prefix = find_mailbox_by_prefix;
    call_routing_hooks.send_emergency_email = email_domain_notification;
    call_routing_hooks.notify_admins = notify_admins;
    call_routing_hooks.find_logged_in_acd = find_logged_in_acd;
    button_hooks.is_agent_logged_in = is_agent_logged_in;
    button_hooks.agent_login = agent_login;
    button_hooks.agent_logout = agent_logout;
    call_routing_hooks.get_acd_dial_plan = get_acd_dial_plan;
    presence_hooks.acd_agents_phone_directory = [](int group) {
        return acd_agents_phone_directory(get_account_domain(group), group);
    };
    presence_hooks.acd_call_left = acd_post_call_left;
    rest_hooks.send_queue_email = send_queue_email;
    acd_mail_hooks.email_acd_connect = email_acd_connect;
    incoming_call_hooks.allocate_coline = allocate_coline;
    incoming_call_hooks.expire_coline = expire_coline;
    incoming_call_hooks.rate_trunk_call = check_call_rate;
    registrar_hooks.update_lastcall = update_lastcall;
    registrar_hooks.record_registration_stats = record_registration_stats;
    transfer_hooks.make_attendant_call = make_attendant_call;
    transfer_hooks.attendant_on_refer = attendant_on_refer;
    call_segment_hooks.fire_action_url = fire_action_url;
    record_mail_hooks.send_record_mail = send_record_mail;

    // The phone buttons: a registration's list and its keys, and the presses
    // that come over the link.
    registrar_hooks.find_button_list = find_button_list;
    registrar_hooks.send_button_list = send_button_list;
    ctrl_link_hooks.handle_button_message = handle_button_message;

    // The call classes: the attendant, the trunk call handler, the IVR node and a
    // refusing stand-in for each class that is not built yet.
    register_call_handler("attendant", attendant_call_methods);
    register_call_event_methods("attendant", attendant_event_methods);
    register_call_handler("extcall", extcall_call_methods);
    register_call_event_methods("extcall", extcall_event_methods);
    register_call_handler("ivrnode", ivrnode_call_methods);
    register_call_event_methods("ivrnode", ivrnode_event_methods);
    register_call_handler("mailbox", mailbox_call_methods);
    register_call_event_methods("mailbox", mailbox_event_methods);
    call_routing_hooks.set_diversion = set_diversion;
    // Star codes and the permissions between accounts.
    register_call_handler("starcode", starcode_call_methods);
    register_call_event_methods("starcode", starcode_event_methods);
    hooks.has_permission = has_permission;
    starcode_record_hooks.email_to_account = email_to_account;
    // Scheduled conferences mail their invitations and participant lists.
    conference_schedule_hooks.send_conference_invitations = send_conference_invitations;
    conference_schedule_hooks.send_participant_list = email_conference_participants;
    register_call_handler("orbit", orbit_call_methods);
    register_call_event_methods("orbit", orbit_event_methods);
    transfer_hooks.park_on_orbit = park_on_orbit;
    call_event_hooks.park_call = park_at_own_extension;
    star_code_hooks.pickup_from_orbit = pickup_from_orbit;
    star_code_hooks.directed_pickup = directed_pickup;
    star_code_hooks.undirected_pickup = undirected_pickup;
    transfer_hooks.may_pick_up = may_pick_up;
    register_call_handler("srvflag", srvflag_call_methods);
    register_call_event_methods("srvflag", srvflag_event_methods);
    register_call_handler("hunt", hunt_call_methods);
    register_call_event_methods("hunt", hunt_event_methods);
    register_call_handler("acd", acd_call_methods);
    register_call_event_methods("acd", acd_event_methods);
    call_segment_hooks.acd_segment_end = acd_segment_end;
    register_call_handler("conference", conference_call_methods);
    register_call_event_methods("conference", conference_event_methods);
    call_handling_hooks.join_without_pin = conference_join_without_pin;
    register_call_handler("hoot", hoot_call_methods);
    register_call_event_methods("hoot", hoot_event_methods);
    call_neighbours.play_pending_page = [](int group) { play_pending_page(group, 0); };
    register_call_handler("caller", caller_call_methods);
    register_call_event_methods("caller", caller_event_methods);
    transfer_hooks.start_click_to_dial = [](int account, const str& user, const str& destination) {
        start_click_to_dial(account, user, destination);
    };
    caller_hooks.send_text_email = rest_send_text_email;
    presence_hooks.check_autocallback = check_autocallback;
    for (int i = 0; i < standin_call_class_count; i++)
        if (!find_call_handler(str(standin_call_classes[i])))
            register_call_handler(standin_call_classes[i], refusing_call_methods);
}

void wire_services() {
    // Voicemail: the message store, its mail and the call records' lists.
    voicemail_hooks.email_mailbox_full = email_mailbox_full;
    voicemail_hooks.email_voicemail = email_voicemail;
    voicemail_hooks.email_fax = email_fax;
    voicemail_hooks.join_wav_files = join_wav_files;
    voicemail_hooks.is_valid_wav = is_valid_wav;
    voicemail_hooks.start_cell_phone_delivery = start_cell_phone_delivery;
    ctrl_link_hooks.handle_recorded_file = handle_recorded_file;
    call_recording_hooks.create_message = create_message;
    leg_record_hooks.notify_extension_information = notify_extension_information;
    // The hotel link: call records, room status and do-not-disturb to the
    // domain's property-management system.
    leg_record_hooks.pms_send_call_record = pms_report_call_record;
    star_code_list_hooks.pms_send_room_status = pms_report_room_status;
    star_code_list_hooks.pms_send_dnd = pms_report_dnd_state;
    attendant_offer_hooks.email_missed_call = email_missed_call;
    attendant_routing_hooks.email_blacklisted_call = email_blacklisted_call;
    attendant_routing_hooks.email_domain_blacklisted_call = email_domain_blacklisted_call;
    attendant_progress_hooks.trunk_failover = trunk_failover;
    attendant_shared_hooks.start_outbound_call = start_outbound_call;
    ivrnode_hooks.action_url_template = action_url_template;
}

// What the status pages read of the server half and of the process.
str pending_packets_locked() {
    mutex_guard guard(srv_run_mutex, "pending_packets", 1);
    return get_pending_packets();
}
str object_counts() {
    str out;
    get_meminfo(out);
    return out;
}
int emails_sent_count() {
    return emails_sent;
}
int emails_dropped_count() {
    return emails_dropped;
}
int64_t seconds_since_start() {
    return (time_ns_now() - start_time + 500000000) / 1000000000;
}

// A SOAP administration request runs with the rights of the web session
// (or of the web server's temporary administrator session).
void run_soap_admin_request(http_session& hs, const str& body, int& status, str& reason,
                            str& reply, const str& allowed) {
    soap_session s;
    s.level = hs.session_level;
    s.admin_row = hs.admin_row;
    s.variables = hs.session_variables;
    soap_admin_request(s, body, status, reason, reply, allowed);
}

// The AJAX actions, call links and audio routes of the web server, and what
// they reach above it.
void wire_web_routes() {
    web_hooks.soap_admin_request = run_soap_admin_request;
    web_hooks.ajax_request = handle_ajax_request;
    web_hooks.call_link = handle_call_link;
    web_hooks.audio_route = handle_audio_route;
    web_route_hook_table& h = web_route_hooks;
    h.start_click_to_dial = [](int account, const str& source, const str& destination) {
        start_click_to_dial(account, source, destination);
    };
    h.start_click_to_dial2 = [](int account, const str& source, const str& destination) {
        start_click_to_dial2(account, source, destination);
    };
    h.normalize_phone_number = normalize_phone_number;
    h.get_max_call_duration = get_max_call_duration;
    h.update_presence = [](int account) { update_presence(account, 0); };
    h.mark_messages_heard = mark_messages_heard;
    h.attendant_welcome_file = attendant_welcome_file;
    h.attendant_prompt_file = attendant_prompt_file;
    h.extension_wav_path = extension_wav_path;
    h.attendant_wav_path = attendant_wav_path;
    h.ivrnode_wav_path = ivrnode_wav_path;
    h.acd_wav_path = acd_wav_path;
    h.hoot_wav_path = hoot_wav_path;
    h.handle_hoot_request = handle_hoot_request;
    h.has_permission = has_permission;
    h.read_wav_as_pcm = [](const str& path) {
        // Converted whole, up to half an hour of audio; a longer one is not
        // played. Plain PCM files of any length are sent from disk.
        const int limit = 8000 * 2 * 1800 + 44;
        wav_stream stream;
        stream.open(path);
        if (!stream.is_open() || stream.total_size() > limit) return str_empty;
        str out;
        for (str chunk = stream.next_chunk(); !str_is_empty(chunk); chunk = stream.next_chunk())
            str_append(out, chunk);
        return str_length(out) == stream.total_size() ? out : str_empty;
    };
    h.ajax_verify_agents = ajax_verify_agents;
    h.ajax_verify_extension = ajax_verify_extension;
    h.ajax_verify_service_flag = ajax_verify_service_flag;
    h.ajax_suggest_extension = [](const str& typed, int domain) {
        return ajax_suggest_type("extensions", typed, domain);
    };
    h.ajax_suggest_autoattendant = [](const str& typed, int domain) {
        return ajax_suggest_type("attendants", typed, domain);
    };
    h.ajax_suggest_conference = [](const str& typed, int domain) {
        return ajax_suggest_type("conferences", typed, domain);
    };
    h.ajax_suggest_serviceflag = [](const str& typed, int domain) {
        return ajax_suggest_type("srvflags", typed, domain);
    };
    h.ajax_suggest_ivr = [](const str& typed, int domain) {
        return ajax_suggest_type("ivrnodes", typed, domain);
    };
    h.ajax_suggest_speed = ajax_suggest_speed;
    h.ajax_suggest_adrbook = ajax_suggest_adrbook;
    h.ajax_suggest_accounts = [](const str& typed, int domain, int) {
        return ajax_suggest_accounts(typed, domain);
    };
    h.ajax_get_user_id = ajax_get_user_id;
    h.ajax_get_user_type = ajax_get_user_type;
    h.ajax_dialplan_test = dialplan_test;
    h.ajax_load_template = load_template;
    h.ajax_load_translation = load_translation;
}

void wire_web_and_interfaces() {
    page_hooks.logged_in_acd_name = get_logged_in_acd_name;
    page_hooks.acd_call_rows_html = [](int domain, int group, const str&, const str& connected,
                                       const str& ringing, const str& waiting, bool) {
        return acd_call_rows_html(domain, group, connected, ringing, waiting);
    };
    page_hooks.acd_report_html = acd_report_html;
    // The group page's figures of today: no half-hour shift, no call rows.
    page_hooks.acd_queue_report = [](int group, http_session& s) {
        acd_queue_report(group, s.session_variables, false, false, str_empty);
    };
    page_hooks.sip_packets_sent = sip_packets_sent_count;
    page_hooks.sip_packets_received = sip_packets_received_count;
    page_hooks.reg_ins_info = reg_ins_info;
    page_hooks.pending_packets = pending_packets_locked;
    page_hooks.audio_stat = get_audio_stat;
    page_hooks.cache_filenames = get_cache_filenames;
    page_hooks.meminfo = object_counts;
    page_hooks.emails_sent = emails_sent_count;
    page_hooks.emails_rejected = emails_dropped_count;
    page_hooks.uptime_seconds = seconds_since_start;
    page_hooks.domain_stats_max = get_domain_stats_max;
    page_hooks.system_stats_max = get_system_stats_max;
    page_hooks.traffic_max = get_traffic_max;
    page_hooks.sip_ip_replacement = sip_ip_replacement;
    web_hooks.write_backup_tar = create_backup;
    web_hooks.export_domain = export_domain_tar;
    web_hooks.draw_chart = draw_chart;
    web_hooks.render_call_statistics = render_quality_chart;
    web_hooks.syslog_event = syslog_event;
    web_hooks.form_post = post_file;
    web_hooks.json_action_request = json_action_request;
    wire_web_routes();
    web_action_hooks.email_welcome = email_welcome;
    web_action_hooks.is_valid_wav = is_valid_wav;
    web_action_hooks.restore_configuration = restore_backup;
    web_action_hooks.send_text_email = send_text_email;
    web_action_hooks.email_cdr_report = [](int domain, const str& addresses, const str& format) {
        email_cdr_report_now(domain, addresses, format, time_ms_now());
    };
    web_action_hooks.sync_disks = [] { platform.sync_disks(); };
    web_action_hooks.reboot_host = [] { return platform.reboot_host(); };
    web_hooks.rest_dispatch = rest_dispatch;
    // Phone provisioning.
    web_hooks.is_prov_file_pattern = is_prov_prefix_path;
    web_hooks.is_tftp_user_agent = is_pnp_prefix_user_agent;
    web_hooks.prov_request = answer_prov_http;
    web_hooks.ldap_input = read_ldap_connection;
    prov_hooks.dhcp_saw_device = dhcp_saw_device;
    prov_hooks.make_tar = make_one_file_tar;
    prov_hooks.sip_ip_replacement = sip_ip_replacement;
    push_hooks.send_to_system_admins = websocket_send_to_system_admins;
    rest_hooks.detected_devices_json = detected_devices_json;
    rest_hooks.start_device_push = start_device_push;
    hooks.get_parameter = get_parameter;
    page_hooks.melody_select = melody_select;
    page_hooks.dialplan_template_select = dialplan_template_select;
    attendant_routing_hooks.intercom_ringtone = [] { return intercom_ringtone; };
    attendant_routing_hooks.internal_ringtone = [] { return internal_ringtone; };
    attendant_routing_hooks.external_ringtone = [] { return external_ringtone; };
    // Websockets: framing, keep-alive and the pushes to browsers.
    // The CTI server: CSTA messages of the web ports, its view of the
    // connections and sessions, and the events of calls and settings.
    web_hooks.csta_request = cti_csta_request;
    web_hooks.end_csta_session = csta_remove_session;
    page_hooks.csta_sessions_html = csta_session_list_cells;
    call_neighbours.csta_notify_leg_state = csta_notify_leg_state;
    hooks.csta_notify_account_setting = csta_notify_account_setting;
    csta_call_starters.start_click_to_dial = start_click_to_dial;
    csta_call_starters.start_click_to_dial2 = start_click_to_dial2;
    cti_hooks.send = cti_send;
    cti_hooks.connection_session = cti_connection_session;
    cti_hooks.set_connection_session = cti_set_connection_session;
    cti_hooks.connection_domain = cti_connection_domain;
    cti_hooks.connection_peer = cti_connection_peer;
    cti_hooks.hold_output = cti_hold_output;
    cti_hooks.session_exists = session_exists;
    cti_hooks.create_session = cti_create_session;
    cti_hooks.erase_session = cti_erase_session;
    cti_hooks.web_timeout_seconds = web_timeout_seconds;
    web_hooks.read_websocket_frames = read_websocket_frames;
    web_hooks.websocket_ping = websocket_ping;
    web_hooks.remove_websocket_registration = end_websocket_connection;
    state_push_hooks.websocket_clients = websocket_clients;
    state_push_hooks.websocket_send_text = websocket_send_text;
    // Connectors: CardDAV contacts and the CRM lookups of calls.
    rest_hooks.carddav_code = carddav_code;
    rest_hooks.carddav_logout = carddav_logout;
    call_segment_hooks.crm_call_report = crm_call_report;
    hooks.drop_contact_connectors = [](int account_id) {
        carddav_drop_account(account_id);
        crm_drop_account(account_id);
    };
    ctrl_link_hooks.wrtc_sip_message = on_wrtc_sip_message;
    ctrl_link_hooks.wrtc_call_facts = wrtc_call_facts;
    rest_hooks.import_domain = import_domain;
    rest_hooks.open_pms_link = pms_connect;
    rest_hooks.close_pms_link = pms_disconnect;
    rest_hooks.domain_stats_max = get_domain_stats_max;
    rest_hooks.system_stats_max = get_system_stats_max;
    rest_hooks.traffic_max = get_traffic_max;
    rest_hooks.status_figures = rest_status_figures_now;
    rest_hooks.update_state = rest_update_state_now;
    rest_hooks.start_software_update = rest_start_update;
    rest_hooks.send_text_email = rest_send_text_email;
    rest_hooks.send_password_reset_email = email_password_reset;
    rest_hooks.start_test_billing_job = start_billing_test_run;
    rest_hooks.sync_redirect_macs = sync_redirect_macs;
    web_action_hooks.sync_redirect_macs = sync_redirect_macs;
    web_action_hooks.make_dialplan_regex = make_dialplan_regex;
    web_action_hooks.make_dialplan_replacement = make_dialplan_replacement;
    web_action_hooks.activesync_setup = activesync_setup_account;
    email_hooks.translate = translate;
    email_hooks.help_link = mail_help_link;
    email_hooks.domain_stats_max = get_domain_stats_max;
    email_hooks.system_stats_max = get_system_stats_max;
    email_hooks.traffic_max = get_traffic_max;
    email_hooks.uptime_seconds = seconds_since_start;
    email_hooks.web_sessions = http_sessions_size;
    email_hooks.web_connections = [] { return int(connection_table.size()); };
    email_hooks.audio_stat = get_audio_stat;
    email_hooks.sip_packets_sent = sip_packets_sent_count;
    email_hooks.sip_packets_received = sip_packets_received_count;
}

// The HTTP client's TLS: the stream client of crypto/.
const web_tls_engine web_tls_client = {tls_client_open, tls_client_send, tls_client_receive,
                                       tls_client_peer_name, tls_client_close};

// The hooks of store/, net/ and base/ that the control half answers, and
// the store's reactions to settings the process owns.
void wire_foundation() {
    setting_poster = ctrl_post_setting;
    web_tls = &web_tls_client;
    tables_cleared_hook = clear_button_watches;
    post_dns_request = post_dns_request_to_server;
    read_listen_setting = read_setting;
    web_file_lookup = lookup_for_load_text_file;
    register_setting_hooks();
}

}  // namespace

void wire_control_half() {
    wire_link();
    wire_accounts();
    wire_calls();
    wire_services();
    wire_web_and_interfaces();
    wire_foundation();
}

namespace {

const hook_table control_tables[] = {
    table_of("ctrl_link_hooks", "link/control/ctrl_hooks.h", ctrl_link_hooks),
    table_of("hooks", "accounts/account_hooks.h", hooks, &unset_account_hooks),
    table_of("call_neighbours", "calls/call_neighbours.h", call_neighbours),
    table_of("leg_record_hooks", "calls/records/leg_records.h", leg_record_hooks),
    table_of("record_mail_hooks", "calls/records/record_mail.h", record_mail_hooks),
    table_of("call_event_hooks", "calls/call_events.h", call_event_hooks),
    table_of("call_routing_hooks", "calls/call_routing.h", call_routing_hooks),
    table_of("registrar_hooks", "calls/registrar_decisions.h", registrar_hooks),
    table_of("transfer_hooks", "calls/transfer.h", transfer_hooks),
    table_of("star_code_hooks", "calls/star_codes.h", star_code_hooks),
    table_of("incoming_call_hooks", "calls/call_setup_incoming.h", incoming_call_hooks),
    table_of("call_segment_hooks", "calls/call_segments.h", call_segment_hooks),
    table_of("call_recording_hooks", "calls/call_recording.h", call_recording_hooks),
    table_of("state_push_hooks", "calls/state_pushes.h", state_push_hooks),
    table_of("presence_hooks", "calls/presence_state.h", presence_hooks),
    table_of("button_hooks", "calls/buttons/button_state.h", button_hooks),
    table_of("attendant_progress_hooks", "services/attendant_progress.h", attendant_progress_hooks),
    table_of("attendant_offer_hooks", "services/attendant_offers.h", attendant_offer_hooks),
    table_of("acd_mail_hooks", "services/acd_callouts.h", acd_mail_hooks),
    table_of("attendant_routing_hooks", "services/attendant_routing.h", attendant_routing_hooks),
    table_of("attendant_shared_hooks", "services/attendant_shared.h", attendant_shared_hooks),
    table_of("ivrnode_hooks", "services/ivrnode_handler.h", ivrnode_hooks),
    table_of("call_handling_hooks", "services/starcode_callhandling.h", call_handling_hooks),
    table_of("star_code_list_hooks", "services/starcode_lists.h", star_code_list_hooks),
    table_of("voicemail_hooks", "services/voicemail_store.h", voicemail_hooks),
    table_of("starcode_record_hooks", "services/starcode_record.h", starcode_record_hooks),
    table_of("conference_schedule_hooks", "services/conference_schedule.h",
             conference_schedule_hooks),
    table_of("caller_hooks", "services/caller_handler.h", caller_hooks),
    table_of("web_hooks", "web/server/web_hooks.h", web_hooks),
    table_of("web_route_hooks", "web/server/route_hooks.h", web_route_hooks),
    table_of("prov_hooks", "provisioning/prov_hooks.h", prov_hooks),
    table_of("push_hooks", "provisioning/device_push.h", push_hooks),
    table_of("web_action_hooks", "web/actions/action_hooks.h", web_action_hooks),
    table_of("page_hooks", "web/commands/command_hooks.h", page_hooks),
    table_of("rest_hooks", "web/rest/rest_reply.h", rest_hooks),
    table_of("email_hooks", "interfaces/email_template.h", email_hooks),
    table_of("cti_hooks", "interfaces/cti/cti_hooks.h", cti_hooks),
    table_of("csta_call_starters", "interfaces/cti/csta_make_call.h", csta_call_starters),
    table_of("setting_poster", "store/settings_registry.h", setting_poster),
    table_of("tables_cleared_hook", "store/table_loading.h", tables_cleared_hook),
    table_of("post_dns_request", "net/web_client.h", post_dns_request),
    table_of("read_listen_setting", "net/listen_ports.h", read_listen_setting),
    table_of("web_file_lookup", "base/files.h", web_file_lookup),
};

// What is not built yet, and what stays empty on purpose; an entry leaves
// the list once its slot is filled. A slot whose owner will live in the
// caller's own folder becomes a direct call then.
const char* const agent_groups = "comes with the agent groups (services/)";

const left_empty control_left_empty[] = {

    empty_slot(&hooks.get_domain_web_language,
               "stays with the account model's own answer until provisioning answers it"),

    empty_slot(&web_route_hooks.ajax_acd_agents, agent_groups),
    empty_slot(&web_route_hooks.ajax_acd_calls, agent_groups),
    empty_slot(&page_hooks.call_port_rows, "comes with the call port status rows (sip/callport)"),
};

}  // namespace

void control_hook_tables(std::vector<hook_table>& tables, std::vector<left_empty>& empty) {
    tables.insert(tables.end(), std::begin(control_tables), std::end(control_tables));
    empty.insert(empty.end(), std::begin(control_left_empty), std::end(control_left_empty));
}
