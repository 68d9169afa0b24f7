// CSTA application sessions: StartApplicationSession, its timer reset and
// stop, and the removal of a session with its monitors.
#include "interfaces/cti/csta_sessions.h"

#include <map>

#include "accounts/account_lookup.h"
#include "accounts/account_names.h"
#include "base/format.h"
#include "base/log.h"
#include "base/mutex.h"
#include "base/random.h"
#include "base/timer.h"
#include "crypto/secret_match.h"
#include "interfaces/cti/csta_dispatch.h"
#include "interfaces/cti/csta_messages.h"
#include "interfaces/cti/csta_monitors.h"
#include "interfaces/cti/csta_namespaces.h"
#include "interfaces/cti/cti_hooks.h"
#include "net/black_white.h"
#include "net/ip_address.h"
#include "net/run_locks.h"

namespace {

// The CTI server's record of each session it opened: what the operations
// read, and the expiry timer. The web session map holds the same session
// at the user level; a session that left either is gone.
struct session_record {
    csta_session session;
    timeout expiry;
};
std::map<str, session_record, str_less_fn> sessions;

// At most this many sessions in all, and started on one connection (a
// second start on a connection keeps the first until it ends).
const int max_sessions = 20000;
const int max_sessions_per_connection = 8;
// The seconds a refused start holds the answer, as refused web logins do.
const int refused_start_hold = 5;
// A refused start counts fully against its source (weight in sixteenths).
const int refused_start_weight = 16;
const int level_user = 3;

void remove_session_timer(const str& session_id) {
    csta_remove_session(session_id);
}

// The duration granted: the requested seconds, at most web_timeout.
int session_duration(const str& requested) {
    int maximum = cti_hooks.web_timeout_seconds();
    if (maximum < 1) maximum = 60;
    if (str_is_empty(requested)) return maximum;
    int seconds = str_to_int(requested);
    return seconds > maximum ? maximum : seconds;
}

void arm_expiry(session_record& r, int seconds) {
    callback(r.expiry, ctrl_scheduler, time_ns_from_seconds(seconds < 0 ? 0 : seconds),
             callback_argument(remove_session_timer, r.session.id));
}

int sessions_of_connection(int connection) {
    int n = 0;
    for (auto& [id, r] : sessions)
        if (r.session.connection == connection) n++;
    return n;
}

// Reads the login of a start request.
struct start_request {
    str application_id;
    str user, password, domain;
    str duration;
    bool has_duration = false;
};

void read_login_info(const str& content, start_request& r) {
    str rest = content, name, value;
    while (csta_next_child(rest, name, value)) {
        if (str_equals_cstr(name, "username"))
            r.user = csta_text(value);
        else if (str_equals_cstr(name, "password"))
            r.password = csta_text(value);
        else if (str_equals_cstr(name, "domain"))
            r.domain = csta_text(value);
    }
}

void read_application_info(const str& content, start_request& r) {
    str rest = content, name, value;
    while (csta_next_child(rest, name, value)) {
        if (str_equals_cstr(name, "applicationid")) {
            r.application_id = csta_text(value);
        } else if (str_equals_cstr(name, "applicationspecificinfo")) {
            str login = csta_read_raw(value, "sessionlogininfo");
            read_login_info(login, r);
        }
    }
}

void read_start_request(const str& content, start_request& r) {
    str rest = content, name, value;
    while (csta_next_child(rest, name, value)) {
        if (str_equals_cstr(name, "applicationinfo")) {
            read_application_info(value, r);
        } else if (str_equals_cstr(name, "applicationid")) {
            r.application_id = csta_text(value);
        } else if (str_equals_cstr(name, "requestedsessionduration")) {
            r.duration = csta_text(value);
            r.has_duration = true;
        }
    }
}

// Records the refusal against the connection's source and holds the answer.
void refuse_start(int connection) {
    adr_port peer;
    if (cti_hooks.connection_peer(connection, peer))
        authentication_result(time_ns_now(), peer, refused_start_weight, 3, str_empty);
    cti_hooks.hold_output(connection, refused_start_hold);
}

bool login_matches(int domain, const start_request& r, int& account) {
    account = 0;
    if (domain == 0 || str_is_empty(r.user)) return false;
    account = find_account(domain, r.user);
    if (account == 0 || !is_extension(account)) return false;
    return secret_matches(get_account_setting(account, str("web_pass")), r.password);
}

}  // namespace

bool csta_find_session(const str& session_id, csta_session& out) {
    if (str_is_empty(session_id)) return false;
    auto it = sessions.find(session_id);
    if (it == sessions.end()) return false;
    if (!cti_hooks.session_exists(session_id)) return false;
    out = it->second.session;
    return true;
}

int csta_session_count() {
    return int(sessions.size());
}

void csta_start_application_session(const str& header, const str& content, str& answer,
                                    csta_request_extra& extra) {
    mutex_must_own(ctrl_run_mutex, "csta_start_application_session", 1);
    start_request r;
    read_start_request(content, r);
    // An unknown domain is refused: no fall-back to another domain.
    int domain = find_domain_exact(r.domain);
    str invoke = csta_invoke_id(header);
    str requested = r.has_duration ? r.duration : str();
    log_format_domain(domain, LOG_WEBSERVER, 8,
                      "CSTA: StartApplicationSession Request from %m@%m, App id=%m, invoke "
                      "id=%m, timeout=%m",
                      r.user, r.domain, r.application_id, invoke, requested);
    int account = 0;
    bool ok = login_matches(domain, r, account);
    if (ok && (int(sessions.size()) >= max_sessions ||
               sessions_of_connection(extra.connection) >= max_sessions_per_connection)) {
        log_format_domain(domain, LOG_WEBSERVER, 5,
                          "CSTA: StartApplicationSession Request from %m@%m refused, too many "
                          "sessions",
                          r.user, r.domain);
        answer = csta_error_reply(header, "serverResourcesBusy");
        return;
    }
    if (!ok) {
        log_format_domain(domain, LOG_WEBSERVER, 5,
                          "CSTA: StartApplicationSession Request failed for %m@%m, App id=%m, "
                          "invoke id=%m, timeout=%m",
                          r.user, r.domain, r.application_id, invoke, requested);
        refuse_start(extra.connection);
        answer = csta_error_reply(header, "serverResourcesBusy");
        return;
    }
    adr_port peer;
    if (cti_hooks.connection_peer(extra.connection, peer))
        authentication_result(time_ns_now(), peer, 0, 3, str_empty);
    str id = random_token(20);
    session_record& rec = sessions[id];
    rec.session.id = id;
    rec.session.domain = domain;
    rec.session.user = account;
    rec.session.login_name = get_account_address(account);
    rec.session.appid = r.application_id;
    rec.session.connection = extra.connection;
    str_map variables;
    variables[str("domain")] = str_from_int(domain);
    variables[str("login_domain")] = str_from_int(domain);
    variables[str("login_name")] = rec.session.login_name;
    variables[str("user")] = str_from_int(account);
    variables[str("id")] = str_from_int(account);
    variables[str("login_id")] = str_from_int(account);
    variables[str("tcp_socket")] = str_from_int(extra.connection);
    variables[str("appid")] = r.application_id;
    cti_hooks.create_session(id, level_user, variables);
    cti_hooks.set_connection_session(extra.connection, id);
    int duration = session_duration(requested);
    arm_expiry(rec, duration);
    answer = csta_frame(invoke,
                        str_format(CSTA_XML_DECLARATION
                                   "<StartApplicationSessionPosResponse xmlns=\"" CSTA_NS354
                                   "\" xmlns:xsi=\"" CSTA_NS_XSI
                                   "\"><sessionID>%m</sessionID><actualProtocolVersion>%m"
                                   "</actualProtocolVersion><actualSessionDuration>%d"
                                   "</actualSessionDuration></StartApplicationSessionPosResponse>",
                                   id, str(csta_ns323), duration));
}

void csta_reset_application_session_timer(const str& header, const str& content, str& answer,
                                          csta_request_extra& extra) {
    mutex_must_own(ctrl_run_mutex, "csta_reset_application_session_timer", 1);
    str id, duration;
    bool has_duration = false;
    str rest = content, name, value;
    while (csta_next_child(rest, name, value)) {
        if (str_equals_cstr(name, "sessionid")) {
            id = csta_text(value);
        } else if (str_equals_cstr(name, "requestedsessionduration")) {
            duration = csta_text(value);
            has_duration = true;
        }
    }
    str invoke = csta_invoke_id(header);
    // Only the connection's own session is renewed.
    auto it = sessions.find(id);
    if (!extra.session || !str_equals(id, extra.session->id) || it == sessions.end() ||
        !cti_hooks.session_exists(id)) {
        log_format(LOG_WEBSERVER, 8,
                   "CSTA: ResetApplicationSessionTimer Request from invoke id=%m, session id=%m "
                   "not found",
                   invoke, id);
        answer = csta_error_reply(header, "invalidSessionID");
        return;
    }
    log_format_domain(it->second.session.domain, LOG_WEBSERVER, 8,
                      "CSTA: ResetApplicationSessionTimer Request from invoke id=%m, session "
                      "id=%m",
                      invoke, id);
    int seconds = session_duration(has_duration ? duration : str());
    clear(it->second.expiry);
    arm_expiry(it->second, seconds);
    answer =
        csta_frame(invoke, str_format(CSTA_XML_DECLARATION
                                      "<ResetApplicationSessionTimerPosResponse xmlns=\"" CSTA_NS354
                                      "\" xmlns:xsi=\"" CSTA_NS_XSI
                                      "\"><actualSessionDuration>%d</actualSessionDuration>"
                                      "</ResetApplicationSessionTimerPosResponse>",
                                      seconds));
}

void csta_stop_application_session(const str& header, const str& content, str& answer,
                                   csta_request_extra& extra) {
    mutex_must_own(ctrl_run_mutex, "csta_stop_application_session", 1);
    str id = csta_read_element(content, "sessionid");
    str invoke = csta_invoke_id(header);
    log_format(LOG_WEBSERVER, 8,
               "CSTA: StopApplicaitonSession Request from invoke id=%m, session id %m", invoke, id);
    // Another connection's session is not this client's to end.
    if (!extra.session || !str_equals(id, extra.session->id)) {
        answer = csta_error_reply(header, "invalidSessionID");
        return;
    }
    csta_remove_session(id);
    answer = csta_frame(
        invoke, str(CSTA_XML_DECLARATION "<StopApplicationSessionPosResponse xmlns=\"" CSTA_NS354
                                         "\" xmlns:xsi=\"" CSTA_NS_XSI "\" />"));
}

void csta_remove_session(const str& session_id) {
    mutex_must_own(ctrl_run_mutex, "csta_remove_session", 1);
    int before = csta_monitor_count();
    csta_delete_session_monitors(session_id);
    if (csta_monitor_count() < before)
        log_format(LOG_WEBSERVER, 8, "CSTA: Deleted session map entry for %m", session_id);
    else
        log_format(LOG_WEBSERVER, 5, "CSTA: Could not find session map entry for %m", session_id);
    auto it = sessions.find(session_id);
    int domain = it == sessions.end() ? 0 : it->second.session.domain;
    // The record (and its timer) goes first: this may run from that timer,
    // whose call the scheduler has already copied.
    if (it != sessions.end()) sessions.erase(it);
    if (cti_hooks.session_exists(session_id)) {
        log_format_domain(domain, LOG_WEBSERVER, 8, "CSTA: Remove HTTP session %m", session_id);
        cti_hooks.erase_session(session_id);
    } else {
        log_format(LOG_WEBSERVER, 8, "CSTA: Invalid session id=%m", session_id);
    }
}
