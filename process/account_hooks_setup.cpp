// The account hooks filled with the functions of call control, the
// services, provisioning, the web dictionary and e-mail, and the trunk change
// callback.
#include "process/account_hooks_setup.h"

#include "accounts/account_hooks.h"
#include "calls/account_notices.h"
#include "calls/button_watches.h"
#include "calls/call_routing.h"
#include "calls/number_forms.h"
#include "interfaces/email_notices.h"
#include "process/button_lists.h"
#include "provisioning/redirect_services.h"
#include "services/service_notices.h"
#include "web/pages/translations.h"

void install_account_hooks() {
    hooks.update_button_watches = update_button_watches;
    hooks.notify_account_state = notify_account_state;
    hooks.delete_button_list = delete_button_list;
    hooks.push_account_password = push_account_password;
    hooks.send_account_notify = send_account_notify;
    hooks.erase_message = erase_message;
    hooks.update_mwi_state = update_mwi_state;
    hooks.notify_mwi = notify_mwi;
    hooks.notify_xml_mwi = notify_xml_mwi;
    hooks.notify_feature_events = notify_feature_events;
    hooks.agent_login_all = agent_login_all;
    hooks.agent_logout_all = agent_logout_all;
    hooks.record_agent_login_all = record_agent_login_all;
    hooks.delete_conference_schedule = delete_conference_schedule;
    hooks.get_service_flag_state = get_service_flag_state;
    hooks.schedule_call = schedule_call;
    hooks.unschedule_call = unschedule_call;
    hooks.next_time_of_day = next_time_of_day;
    hooks.update_redirect_macs = update_redirect_macs;
    hooks.deregister_account_macs = deregister_account_macs;
    hooks.translate = translate;
    hooks.to_global_number = to_global_number;
    hooks.format_number_display = format_number_display;
    hooks.format_number_dialable = format_number_dialable;
    hooks.normalize_phone_number = normalize_phone_number;
    hooks.email_extension_status = email_extension_status;
    hooks.add_default_button_profiles = add_domain_button_lists;
}
