// Notices of voicemail, agent groups, conferences and call features, and the
// removal of conference schedules.
#include "services/service_notices.h"

#include "accounts/account_lookup.h"
#include "accounts/owned_files.h"
#include "base/format.h"
#include "link/control/writers_registrar.h"
#include "net/web_client.h"
#include "store/table.h"
#include "store/table_catalogue.h"

std::deque<str> service_notices;

namespace {

void keep(const str& notice) {
    service_notices.push_back(notice);
    if (service_notices.size() > 256) service_notices.pop_front();
}

void ignore_notify_reply(const str&, const str&, const str&, int, const str&,
                         const http_header_list&) {}

}  // namespace

void send_account_notify(int account_id, int registration_id, const str& event,
                         const str& content_type, const str& body) {
    keep(str_format("send_account_notify %d %d %s", account_id, registration_id, event));
    if (registration_id > 0)
        send_registration_notify(get_account_domain(account_id), registration_id, event,
                                 content_type, body);
}

void send_registration_notify(int domain, int registration_id, const str& event,
                              const str& content_type, const str& body) {
    if (!row_exists(registrations, registration_id)) return;
    str contact = get(registrations, registration_id, "contact");
    int colon = str_find(contact, str(":"));
    str scheme = str_lower(colon < 0 ? str() : str_left(contact, colon));
    if (str_equals_cstr(scheme, "soap") || str_equals_cstr(scheme, "soaps")) return;
    if (str_equals_cstr(scheme, "http") || str_equals_cstr(scheme, "https")) {
        str url_scheme, address, path;
        split_url(contact, url_scheme, address, path);
        str headers = str_is_empty(content_type)
                          ? str()
                          : str_format("Content-Type: %s\r\n", content_type);
        start_web_request(domain, str_empty, url_scheme, address, path, str("POST"), body, headers,
                          ignore_notify_reply);
        return;
    }
    ctrl_post_send_notify(get(registrations, registration_id, "callid"), event, content_type, body);
}

void erase_message(int message_id) {
    keep(str_format("erase_message %d", message_id));
}

void update_mwi_state(int account_id) {
    keep(str_format("update_mwi_state %d", account_id));
}

void notify_mwi(int account_id, int registration_id) {
    keep(str_format("notify_mwi %d %d", account_id, registration_id));
}

void notify_xml_mwi(int account_id, int registration_id) {
    keep(str_format("notify_xml_mwi %d %d", account_id, registration_id));
}

void notify_feature_events(int account_id, bool dnd, bool cfa, bool cfb, bool cfn,
                           int registration_id) {
    keep(str_format("notify_feature_events %d %d%d%d%d %d", account_id, dnd, cfa, cfb, cfn,
                    registration_id));
}

void agent_login_all(int account_id) {
    keep(str_format("agent_login_all %d", account_id));
}

void agent_logout_all(int account_id) {
    keep(str_format("agent_logout_all %d", account_id));
}

void record_agent_login_all(int account_id, const str& reason, bool logged_in) {
    keep(str_format("record_agent_login_all %d %s %d", account_id, reason, logged_in));
}

void delete_conference_schedule(int schedule_id) {
    if (!row_exists(schedules, schedule_id)) return;
    remove_owned_file(get(schedules, schedule_id, "record"), recordings_folder, true);
    unschedule_call(str_to_int(get(schedules, schedule_id, "id")), str("conf_join"), schedule_id);
    delete_row(schedules, schedule_id);
}

void schedule_call(time_ms, int account_id, const str& kind, const str& parameter, int id) {
    keep(str_format("schedule_call %d %s %s %d", account_id, kind, parameter, id));
}

void unschedule_call(int account_id, const str& kind, int id) {
    keep(str_format("unschedule_call %d %s %d", account_id, kind, id));
}

str get_service_flag_state(int account_id) {
    if (!str_equals_cstr(get(users, account_id, "type"), "srvflags")) return str_false;
    str state = get(srvflags, str_to_int(get(users, account_id, "id")), "state");
    return str_equals_cstr(state, "true") ? str_true : str_false;
}

time_ms next_time_of_day(const str&, const str&) {
    return 0;
}
