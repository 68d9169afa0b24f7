#include "interfaces/connectors/activesync_records.h"

#include "accounts/account_lookup.h"
#include "base/format.h"
#include "base/mutex.h"
#include "interfaces/connectors/activesync_client.h"
#include "net/run_locks.h"
#include "store/row_query.h"
#include "store/table_catalogue.h"

std::map<str, activesync_session, str_less_fn> activesync_sessions;

bool activesync_session_is_valid(const activesync_session& s) {
    return s.marker == activesync_valid_marker;
}

str update_object(const activesync_session& s) {
    mutex_must_own(ctrl_run_mutex, "update_object", 1);
    str key = s.domain + str(":") + s.account;
    activesync_sessions[key] = s;
    return key;
}

activesync_session get_cmd_object(const str& key) {
    mutex_must_own(ctrl_run_mutex, "get_cmd_object", 1);
    auto found = activesync_sessions.find(key);
    return found == activesync_sessions.end() ? activesync_session() : found->second;
}

void activesync_setup(activesync_session& s, const str& domain, const str& account,
                      const str& user, const str& password, const str& server,
                      bool check_cert, bool calendar, const str& room, const str& minutes) {
    s.domain = domain;
    s.account = account;
    s.user = user;
    s.password = password;
    s.retry_count = 0;
    s.marker = activesync_valid_marker;
    s.calendar = calendar ? 1 : 0;
    s.folder_type = str("9");
    s.room = room;
    s.check_cert = check_cert ? 1 : 0;
    s.interval = uint32_t(str_to_int(str_is_number(minutes) ? minutes : str("0"))) * 60u;
    s.version_header = str("MS-ASProtocolVersion: 14.0\r\n");
    if (s.elapsed <= 59) {
        update_object(s);
        return;
    }
    s.elapsed = 0;
    if (!str_is_empty(server)) {
        s.server_url = server;
        activesync_folder_sync(s);
    } else {
        s.server_url = str("http://autodiscover.") + str_field(user, 1, '@') +
                       str("/autodiscover/autodiscover.xml");
        activesync_discover(s, false);
    }
}

void activesync_setup_account(int domain_id, int account_id) {
    int row = get_extension_id(account_id);
    if (row <= 0) return;
    auto column = [&](const char* name) { return get(extensions, row, name); };
    activesync_session s = get_cmd_object(str_format("%d:%d", domain_id, account_id));
    if (!activesync_session_is_valid(s)) s = activesync_session();
    activesync_setup(s, str_from_int(domain_id), str_from_int(account_id),
                     column("actsync_username"), column("actsync_password"),
                     column("actsync_address"), str_ne_cstr(column("actsync_cert"), "false"),
                     str_equals_cstr(column("actsync_calendar"), "true"), column("actsync_room"),
                     column("actsync_timer"));
}

void activesync_timer_sync(int seconds) {
    mutex_must_own(ctrl_run_mutex, "activesync_timer_sync", 1);
    // A pass may store records as it starts; the keys are taken first so
    // that the walk never meets a changed map.
    std::vector<str> keys;
    for (auto& entry : activesync_sessions)
        keys.push_back(entry.first);
    for (const str& key : keys) {
        activesync_session s = get_cmd_object(key);
        if (!activesync_session_is_valid(s)) continue;
        s.elapsed += uint32_t(seconds > 0 ? seconds : 0);
        if (s.interval != 0 && s.elapsed >= s.interval) {
            s.folder_type = str("9");
            s.elapsed = 0;
            activesync_folder_sync(s);
        } else {
            update_object(s);
        }
    }
}

void activesync_forget_account(int account_id) {
    str account = str_from_int(account_id);
    for (auto i = activesync_sessions.begin(); i != activesync_sessions.end();) {
        if (str_equals(i->second.account, account))
            i = activesync_sessions.erase(i);
        else
            ++i;
    }
}
