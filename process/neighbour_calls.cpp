// The hand-over points to subsystems: those that exist are called, the others
// do nothing yet, except the service-flag clock, which still
// answers the delay to the next multiple of 15 seconds and lifts the address
// blocks that have run out, and the reboot.
#include "process/neighbour_calls.h"

#include <ctime>

#include "accounts/account_lookup.h"
#include "accounts/account_settings.h"
#include "accounts/change_log.h"
#include "accounts/form_session.h"
#include "accounts/renormalize.h"
#include "accounts/trunk_record.h"
#include "base/log.h"
#include "calls/call_objects.h"
#include "calls/call_routing.h"
#include "calls/number_forms.h"
#include "calls/outbound/outbound_call.h"
#include "calls/records/quality_charts.h"
#include "interfaces/admin_notices.h"
#include "interfaces/billing_report.h"
#include "interfaces/connectors/activesync_records.h"
#include "interfaces/cdr_reports.h"
#include "interfaces/connectors/pms_links.h"
#include "interfaces/cti/csta_monitors.h"
#include "interfaces/domain_reports.h"
#include "interfaces/email_notices.h"
#include "interfaces/performance_report.h"
#include "link/control/handlers_system.h"
#include "link/control/writers_system.h"
#include "services/conference_schedule.h"
#include "services/scheduled_calls.h"
#include "services/srvflag_handler.h"
#include "store/row_query.h"
#include "store/settings_registry.h"
#include "store/table_catalogue.h"
#include "process/button_lists.h"
#include "process/dhcp_monitor.h"
#include "process/ntp_responder.h"
#include "process/platform.h"
#include "process/snmp_agent.h"
#include "provisioning/tftp_server.h"
#include "sip/transport/sip_counters.h"
#include "sip/transport/sip_sockets.h"
#include "web/server/dispatcher.h"

void schedule_conference_calls_at_load() {
    schedule_conference_calls();
}
void post_reset_to_server() {
    ctrl_post_reset();
}
void reopen_sip_ports() {
    sip_reopen_ports();
}
void notify_restart_to_admins() {
    notify_admins(-1, find_setting(str("email_restart_system")), str("Restart"), str("System restart"),
                  str_empty);
}

void open_ntp_sockets_at_start() {
    open_ntp_sockets();
}
void init_csta_sessions_at_start() {
    csta_init_monitors();
}
void init_trunks_at_start() {
    init_trunks();
}
void notify_admins_of_start(const str& notice) {
    notify_admins(-1, find_setting(str("email_restart_system")), str("PBX Start"), notice, str_empty);
}
void post_replicate_domains() {
    ctrl_post_replicate_domains();
}
void resend_state_to_server() {
    ctrl_post_all_settings();
    ctrl_post_replicate_domains();
    for (int32_t t = first(trunks); t; t = next_row(trunks, t))
        setup_trunk(t);
}
void open_dhcp_monitor_at_start() {
    open_dhcp_monitor();
}
void start_pms_links_at_start() {
    pms_start_links();
}

int update_service_flags_every_15_seconds() {
    ctrl_expire_address_blocks(time_ms_now());
    return update_service_flags();
}
void run_scheduled_calls_now() {
    run_scheduled_calls();
}
void expire_colines_now() {
    expire_seized_colines();
}
void post_refresh_trunk_registration() {
    ctrl_post_refresh_trunk_registration();
}
void update_schedule_status_now() {
    update_schedule_status(uint32_t(time_ms_now() / 1000));
}
void activesync_timer_sync_now(int seconds) {
    activesync_timer_sync(seconds);
}

void reboot_system_now() {
    platform.sync_disks();
    log_format(LOG_GENERAL, 0, "The PBX will be rebooted in 10 seconds...");
    log_format(LOG_GENERAL, 0, "Writing all the unsaved data to the disk....");
    platform.sleep_seconds(10);
    if (!platform.reboot_host()) log_format(LOG_GENERAL, 0, "Reboot failed");
}

uint64_t sip_packets_received_count() {
    return sip_packets_received.load(std::memory_order_relaxed);
}
uint64_t web_requests_received_count() {
    return http_request_counter.load();
}
void email_performance_report_now(const str& addresses, const str& load, const str& calls,
                                  const str& registered, const str& quality, const str& traffic) {
    email_performance_report(addresses, load, calls, registered, quality, traffic,
                             time_ms_now());
}
str render_call_statistics_now() {
    return render_call_statistics(0, 0, 0);
}
void clear_call_statistics_picture_now() {
    reset_system_quality_chart();
}
void start_next_billing_job_now() {
    run_billing_jobs();
}

void renormalize_domain_numbers_at_load(int domain) {
    renormalize_domain_numbers(domain, false);
}
str format_number_display_at_load(int domain, const str& number) {
    return format_number_display(domain, number);
}
void rebuild_extension_side_tables(int account) {
    set_account_setting(account, str("mac"), get_account_setting(account, str("mac")));
    set_account_setting(account, str("cell_dis"), get_account_setting(account, str("cell_dis")));
}
void add_all_button_lists_at_load() {
    add_all_button_lists();
}
void post_cseq_load_at_load() {
    ctrl_post_cseq_load();
}
str normalize_phone_number_at_load(int domain, const str& text) {
    return normalize_phone_number(domain, text);
}
void release_coline_of_leg(int leg) {
    release_coline(leg);
}

void email_cdr_report_now(int domain, const str& addresses, const str& format, time_ms now) {
    email_cdr_report(domain, addresses, format, now);
}
void email_domain_status_report_now(int domain, const str& address, time_ms now) {
    email_domain_status_report(domain, address, now);
}
void email_account_cdr_report_now(int domain, int account, const str& addresses, bool at_midnight,
                                  const str& format, time_ms now) {
    email_account_cdr_report(domain, account, addresses, at_midnight, format, now);
}
void log_extension_change_now(int account, const str& text) {
    log_extension_change(account, form_session(), text);
}
void email_extension_status_now(int account) {
    email_extension_status(account, true);
}

void handle_snmp_request(UDP& socket, const str& datagram, const adr_port& source) {
    handle_snmp_packet(socket, datagram, source);
}
void handle_tftp_request(UDP& socket, const str& datagram, const adr_port& source) {
    tftp_on_request(socket, datagram, source);
}
