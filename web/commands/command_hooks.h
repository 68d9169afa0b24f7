// What the page commands read from the server half, from the folders beside
// this one and from neighbours not built yet. The control half's wiring in
// process/ fills the slots; an unset slot writes nothing (a count reads 0).
// Caller holds ctrl_run_mutex.
#pragma once

#include <cstdint>

#include "base/str.h"

struct http_session;

struct page_command_hooks {
    // SIP transport: packets put on the wire and taken from sockets.
    uint64_t (*sip_packets_sent)();
    uint64_t (*sip_packets_received)();
    // The server half's registration dump and pending-packet list; each
    // takes srv_run_mutex itself.
    str (*reg_ins_info)();
    str (*pending_packets)();
    // Call ports: the status rows with links to the page.
    str (*call_port_rows)(const str& page);
    // The media cache: its status text and its file names, comma-separated.
    str (*audio_stat)();
    str (*cache_filenames)();
    // The object-count report of the process.
    str (*meminfo)();
    // E-mail: accepted by an SMTP server, and given up.
    int (*emails_sent)();
    int (*emails_rejected)();
    // Seconds since start-up finished loading the configuration.
    int64_t (*uptime_seconds)();
    // CTI sessions as table rows.
    str (*csta_sessions_html)();
    // The agent group an account is logged into ("" for none).
    str (*logged_in_acd_name)(int account_id);
    // Phone provisioning: the select elements of the dial-plan templates
    // and of the ring melodies, for the session's current value in the
    // cell reference or setting given, with an empty first option labelled.
    str (*dialplan_template_select)(const http_session& session, const str& cell_spec,
                                    const str& empty_label, const str& language);
    str (*melody_select)(const http_session& session, const str& setting_or_cell,
                         const str& empty_label, const str& language);
    // Statistics: the highest value of a domain's record (by key) and of
    // the system's, and the highest count of the traffic rings.
    int (*domain_stats_max)(const str& key);
    int (*system_stats_max)();
    int (*traffic_max)();
    // SIP transport: an address as the replacement list has it shown.
    str (*sip_ip_replacement)(const str& address);
    // Agent groups: the rows of a group's calls (states connected, ringing
    // and any other labelled), its report of the newest calls, and its
    // statistics written into the session's variables (the half-hour shift
    // of the time switched off, no call list, no format word).
    str (*acd_call_rows_html)(int domain_id, int group, const str& page, const str& connected,
                              const str& ringing, const str& waiting, bool delete_links);
    str (*acd_report_html)(int group, int max_rows);
    void (*acd_queue_report)(int group, http_session& target);
};

extern page_command_hooks page_hooks;
