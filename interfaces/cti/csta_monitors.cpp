// CSTA monitors: MonitorStart and MonitorStop, the permission rule and the
// monitor table's look-ups.
#include "interfaces/cti/csta_monitors.h"

#include "accounts/account_lookup.h"
#include "accounts/account_names.h"
#include "base/format.h"
#include "base/log.h"
#include "base/mutex.h"
#include "calls/registrar_decisions.h"
#include "interfaces/cti/csta_dispatch.h"
#include "interfaces/cti/csta_messages.h"
#include "interfaces/cti/csta_namespaces.h"
#include "interfaces/cti/csta_sessions.h"
#include "net/run_locks.h"
#include "store/row_query.h"
#include "store/table.h"

table csta_sessions(false);

void csta_init_monitors() {
    add_column(csta_sessions, str("i"), true, false);
    add_column(csta_sessions, str("d"), true, false);
}

bool csta_may_watch(const csta_session& session, int account) {
    if (account == 0 || session.user == 0) return false;
    if (get_account_domain(account) != session.domain) return false;
    return may_watch_dialog(account, session.user);
}

int csta_check_device(const csta_session& session, const str& device, const char*& error) {
    int account = csta_device_account(device);
    if (account == 0) {
        error = "invalidDeviceID";
        return 0;
    }
    if (!csta_may_watch(session, account)) {
        log_format_domain(get_account_domain(account), LOG_APP, 6,
                          "CSTA: %m has no permission for %m", session.login_name, device);
        error = "privilegeViolation";
        return account;
    }
    error = "";
    return account;
}

std::vector<int32_t> csta_device_monitors(const str& device) {
    std::vector<int32_t> out;
    if (str_is_empty(device)) return out;
    for (int32_t id : select_rows(csta_sessions, str("d"), device))
        out.push_back(id);
    return out;
}

str csta_monitor_session(int32_t monitor) {
    return get(csta_sessions, monitor, "i");
}

int csta_monitor_count() {
    return count_rows(csta_sessions);
}

int32_t csta_find_device_monitor(const str& device) {
    return find_row(csta_sessions, str("d"), device);
}

void csta_delete_session_monitors(const str& session_id) {
    if (str_is_empty(session_id)) return;
    delete_rows(csta_sessions, str("i"), session_id);
}

str csta_session_list_cells() {
    mutex_must_own(ctrl_run_mutex, "csta_session_list_cells", 1);
    str out;
    for (int32_t id = first(csta_sessions); id; id = next_row(csta_sessions, id))
        str_append(out, str_format("<td>%d</td><td>%m</td>", id, get(csta_sessions, id, "d")));
    return out;
}

void csta_monitor_start(const str& header, const str& content, str& answer,
                        csta_request_extra& extra) {
    mutex_must_own(ctrl_run_mutex, "csta_monitor_start", 1);
    str device = csta_read_element(csta_read_raw(content, "monitorobject"), "deviceobject");
    int account = csta_device_account(device);
    if (account == 0) {
        log_format(LOG_WEBSERVER, 6,
                   "CSTA: Monitor Start Request failed for device obj=%m, need user@domain",
                   device);
        answer = csta_error_reply(header, "invalidMonitorObject");
        return;
    }
    device = get_account_address(account);
    const csta_session& s = *extra.session;
    if (!csta_may_watch(s, account)) {
        int domain = get_account_domain(account);
        log_format_domain(domain, LOG_APP, 6,
                          "CSTA: MonitorStart request failed because %m does not have permission "
                          "to monitor %m",
                          s.login_name, device);
        answer = csta_error_reply(header, "privilegeViolation");
        return;
    }
    delete_rows(csta_sessions, str("d"), device, str("i"), s.id);
    int32_t id = new_row(csta_sessions, false);
    set_cell(csta_sessions, id, "i", s.id, false, false);
    set_cell(csta_sessions, id, "d", device, false, false);
    answer = csta_frame(
        csta_invoke_id(header),
        str_format(CSTA_XML_DECLARATION "<MonitorStartResponse xmlns=\"" CSTA_NS354
                                        "\" xmlns:xsi=\"" CSTA_NS_XSI
                                        "\"><monitorCrossRefID>%d</monitorCrossRefID>"
                                        "<actualMonitorMediaClass><voice>true</voice><im>true</im>"
                                        "</actualMonitorMediaClass></MonitorStartResponse>",
                   id));
}

void csta_monitor_stop(const str& header, const str& content, str& answer,
                       csta_request_extra& extra) {
    mutex_must_own(ctrl_run_mutex, "csta_monitor_stop", 1);
    str text = csta_read_element(content, "monitorcrossrefid");
    int32_t id = str_to_int(text);
    // Only a monitor of the connection's own session stops.
    if (id <= 0 || !row_exists(csta_sessions, id) ||
        !str_equals(get(csta_sessions, id, "i"), extra.session->id)) {
        answer = csta_error_reply(header, "invalidMonitorCrossRefID");
        return;
    }
    delete_row(csta_sessions, id);
    answer = csta_frame(csta_invoke_id(header),
                        str(CSTA_XML_DECLARATION "<MonitorStopResponse xmlns=\"" CSTA_NS354
                                                 "\" xmlns:xsi=\"" CSTA_NS_XSI "\" />"));
}
