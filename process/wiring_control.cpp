// The control half's wiring, in one place: who answers each hook that
// accounts/, calls/, services/, web/, interfaces/ and the control side of
// link/ expose. A slot left empty stands on the list at the end, with what
// it waits for.
#include "process/wiring_control.h"

#include <vector>

#include "calls/button_watches.h"
#include "calls/call_routing.h"
#include "calls/call_segments.h"
#include "calls/calls_setup.h"
#include "calls/registrar_decisions.h"
#include "calls/state_pushes.h"
#include "interfaces/action_urls.h"
#include "interfaces/admin_notices.h"
#include "interfaces/email_notices.h"
#include "interfaces/email_template.h"
#include "interfaces/smtp_client.h"
#include "link/control/ctrl_hooks.h"
#include "link/control/writers_system.h"
#include "net/web_client.h"
#include "process/account_hooks_setup.h"
#include "process/hook_tables.h"
#include "process/load_stats.h"
#include "process/store_access.h"
#include "process/web_setup.h"
#include "services/attendant_offers.h"
#include "services/attendant_routing.h"
#include "services/attendant_setup.h"
#include "services/standin_handlers.h"
#include "store/settings_registry.h"
#include "store/table_loading.h"
#include "web/pages/translations.h"
#include "web/server/account_facts.h"
#include "web/server/http_connection.h"

namespace {

// The HTTP, plain TCP and mail clients' name look-ups go to the server
// half's DNS client; their host names are never empty.
void post_dns_request_to_server(const str& name, const str& reference, const str& type) {
    ctrl_post_dns_request(name, reference, type);
}

}  // namespace

void wire_control_half() {
    setting_poster = ctrl_post_setting;
    post_dns_request = post_dns_request_to_server;
    ctrl_link_hooks.notify_admins = notify_admins;
    ctrl_link_hooks.mail_dns_answer = email_on_dns_response;
    tables_cleared_hook = clear_button_watches;
    email_hooks.translate = translate;
    email_hooks.domain_stats_max = get_domain_stats_max;
    email_hooks.system_stats_max = get_system_stats_max;
    email_hooks.traffic_max = get_traffic_max;
    attendant_offer_hooks.email_missed_call = email_missed_call;
    install_account_hooks();
    connect_calls(record_call_stats);
    registrar_hooks.update_lastcall = update_lastcall;
    registrar_hooks.record_registration_stats = record_registration_stats;
    push_user_state_hook = push_user_state;
    call_routing_hooks.notify_admins = notify_admins;
    call_routing_hooks.send_emergency_email = send_emergency_email;
    connect_attendant();
    attendant_routing_hooks.email_blacklisted_call = email_blacklisted_call;
    attendant_routing_hooks.email_domain_blacklisted_call = email_domain_blacklisted_call;
    connect_standin_handlers();
    call_segment_hooks.fire_action_url = fire_action_url;
    register_setting_hooks();
    connect_web_hooks();
}

void control_hook_tables(std::vector<hook_table>& tables, std::vector<left_empty>& empty) {
    (void)tables;
    (void)empty;
}
