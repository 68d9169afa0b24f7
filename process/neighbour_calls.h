// Work that start-up, the control main loop and the periodic jobs hand to
// subsystems that are not part of the build yet. Each function names the
// step; its body calls the subsystem once that subsystem exists.
#pragma once

#include <cstdint>

#include "base/str.h"
#include "base/time_values.h"

// Start-up and restart.
void schedule_conference_calls_at_load();
void post_reset_to_server();
void reopen_sip_ports();
void notify_restart_to_admins();

// run_server before its loop.
void open_ntp_sockets_at_start();
void init_csta_sessions_at_start();
void init_trunks_at_start();
void notify_admins_of_start(const str& notice);
void post_replicate_domains();
// After the server half was reset (a restart, a restored configuration): it
// gets the settings, the domains and every trunk again.
void resend_state_to_server();
void open_dhcp_monitor_at_start();
void start_pms_links_at_start();

// keep_alive_timer: the service flags answer the seconds to the next
// multiple of 15; the others run in this order after the statistics.
int update_service_flags_every_15_seconds();
void run_scheduled_calls_now();
void expire_colines_now();
void post_refresh_trunk_registration();
void update_schedule_status_now();
void activesync_timer_sync_now(int seconds);

// The host reboot after the restart check, through the platform layer.
void reboot_system_now();

// The load sampler: the counters of received SIP messages and of web
// requests, the daily performance report and the billing jobs.
uint64_t sip_packets_received_count();
uint64_t web_requests_received_count();
// The daily performance report with its five charts, the call-quality
// picture and its reset.
void email_performance_report_now(const str& addresses, const str& load, const str& calls,
                                  const str& registrations, const str& quality, const str& traffic);
str render_call_statistics_now();
void clear_call_statistics_picture_now();
void start_next_billing_job_now();

// Start-up data checks: number forms of a domain, the display form of a
// number, the MAC and cell rows an extension's columns imply, the default
// button lists, the stored CSeq values, the normalised form of a number
// (empty while no normaliser exists, which leaves numbers as they are).
void renormalize_domain_numbers_at_load(int domain);
str format_number_display_at_load(int domain, const str& number);
void rebuild_extension_side_tables(int account);
void add_all_button_lists_at_load();
void post_cseq_load_at_load();
str normalize_phone_number_at_load(int domain, const str& text);

// A CO-line held by a leg of an earlier run is freed.
void release_coline_of_leg(int leg);

// The midnight jobs: call-record and status reports by e-mail (of the day
// before now's local date; an account's at its report time of the day
// the report time lies in), the extension change log and the extension
// status e-mail.
void email_cdr_report_now(int domain, const str& addresses, const str& format, time_ms now);
void email_domain_status_report_now(int domain, const str& address, time_ms now);
void email_account_cdr_report_now(int domain, int account, const str& addresses, bool at_midnight,
                                  const str& format, time_ms now);
void log_extension_change_now(int account, const str& text);
void email_extension_status_now(int account);

// Datagrams on the SNMP and TFTP ports, from sources the address lists allow.
class UDP;
struct adr_port;
void handle_snmp_request(UDP& socket, const str& datagram, const adr_port& source);
void handle_tftp_request(UDP& socket, const str& datagram, const adr_port& source);
