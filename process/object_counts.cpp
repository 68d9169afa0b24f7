// The object count report. Lines are the label, ": ", the value and CR LF,
// in a fixed order; the table lines carry "idx=%d size=%d col=%d" and the
// number of distinct values of each indexed column.
#include "process/object_counts.h"

#include "base/callback.h"
#include "base/log.h"
#include "base/log_memory.h"
#include "base/mutex.h"
#include "base/timer.h"
#include "crypto/tls_session_cache.h"
#include "interfaces/notice_figures.h"
#include "link/control_queue.h"
#include "link/server_queue.h"
#include "link/control/ctrl_post.h"
#include "media/media_figures.h"
#include "net/black_white.h"
#include "net/interfaces.h"
#include "net/run_locks.h"
#include "net/web_client.h"
#include "provisioning/prov_figures.h"
#include "sip/callport/call_port.h"
#include "sip/sip_figures.h"
#include "sip/transport/sip_connection.h"
#include "store/row_query.h"
#include "store/table_catalogue.h"
#include "web/action_figures.h"
#include "web/server/web_sessions.h"

namespace {

void line(str& out, const char* label, const str& value) {
    str_append(out, str_format("%S: %s\r\n", label, value));
}

void line(str& out, const char* label, int value) {
    line(out, label, str_from_int(value));
}

}  // namespace

void get_meminfo(str& out) {
    out = str();
    mutex_lock(srv_run_mutex, "get_meminfo", 1);
    line(out, "call_port_index", call_port_map_size());
    line(out, "sip_connections", sip_connections_size());
    int mixes = confmixs_size();
    mutex_unlock(srv_run_mutex, "get_meminfo", 2);
    line(out, "ip_adr_cache", ip_adr_cache_size());
    line(out, "reg_ins", reg_ins_size());
    line(out, "ipadr2regs", ipadr2regs_size());
    line(out, "confmixs", mixes);
    line(out, "sip_connection_objects", sip_connection_object_count());
    line(out, "pending_packets", pending_packets_size());
    line(out, "srvtrunks", srvtrunks_size());
    mutex_lock(log_mutex, "get_meminfo", 3);
    int log_entries = log_entries_size();
    mutex_unlock(log_mutex, "get_meminfo", 4);
    line(out, "log_entries", log_entries);
    line(out, "dialog_cseqs", dialog_cseqs_size());
    line(out, "srv_queue", srv_queue_size());
    line(out, "publishers", publishers_size());
    line(out, "moh_rtps", moh_rtps_size());
    line(out, "tls_sessions", sessions_size());
    line(out, "ringtone_entries", ringtone_entries_size());
    line(out, "pnp_entries", pnp_entries_size());
    line(out, "pnp_prefix", pnp_prefix_size());
    line(out, "pnp_user_agent", pnp_user_agent_size());
    line(out, "ctrl_queue", control_queue_size());
    line(out, "sessions", http_sessions_size());
    line(out, "web_requests", web_requests_size());
    line(out, "current_ajax_acd_agents", ajax_acd_agents_size());
    line(out, "current_ajax_acd_calls", ajax_acd_calls_size());
    line(out, "authentication_failures", bw_failure_count());
    line(out, "authentication_list", bw_history_count());
    line(out, "sip_thread_queue", scheduler_size(sip_timer_scheduler));
    line(out, "rtp_thread_queue", scheduler_size(rtp_scheduler));
    line(out, "http_thread_queue", scheduler_size(ctrl_scheduler));
    line(out, "callback_objects", live_callbacks.load());
    line(out, "timeout_objects", live_timeouts.load());
    const struct {
        const char* label;
        const table* object;
    } tables[] = {
        {"domains", &domains},         {"domain_alias", &domain_alias}, {"users", &users},
        {"user_alias", &user_alias},   {"extensions", &extensions},     {"attendants", &attendants},
        {"auto_callbacks", &autocallback}, {"callingcards", &callingcards}, {"hunts", &hunts},
        {"hoots", &hoots},             {"srvflags", &srvflags},         {"ivrnodes", &ivrnodes},
        {"acds", &acds},               {"conferences", &conferences},   {"schedules", &schedules},
        {"wipers", &wipers},           {"registrations", &registrations}, {"regidx", &regidx},
        {"dial_plan", &dial_plan},     {"dial_plan_entry", &dial_plan_entry}, {"calls", &cobjs},
        {"legs", &legs},               {"trunk_cdr", &cdrt},            {"ext_cdr", &cdre},
        {"ivr_cdr", &cdri},            {"messages", &messages},         {"adrbook", &adrbook},
        {"trunks", &trunks},           {"colines", &colines},           {"lamps", &lamps},
        {"mohs", &mohs},               {"button_lists", &button_lists}, {"buttons", &buttons},
        {"pnp_parms", &pnp_parms},
    };
    for (const auto& t : tables)
        line(out, t.label, table_status(*t.object));
    line(out, "csta_sessions", csta_sessions_stats());
}
