// Sessions and the words of the page permissions: the empty session, domain
// access, expiry delays, login name completion, HTTP dates, and check_allow
// by level and setting.
#include "web/server/web_sessions.h"

#include "support/hex.h"
#include "web/pages/permissions.h"
#include "web/web_fixture.h"

namespace {
namespace web_server_web_sessions {

using namespace web_test;

// Checks session storage, session expiry, login name completion and the permission words against
// the global session map, settings and account tables. A connection carries only a session id, and
// the session behind that id supplies its domain and level. The tests therefore first fill the map
// or the tables, then point the connection at an id, and then ask.
class web_sessions : public web_fixture {};

TEST_F(web_sessions, lookups_expiry_and_domain_access) {
    // Writes into the session handed out for an unknown id; the next unknown id must still get an
    // empty one at login level, so the change may not stick to a shared fallback.
    get_session(str("none")).session_variables[str("x")] = str("written");
    EXPECT_TRUE(get_session(str("other")).session_variables.empty());
    EXPECT_EQ(get_session(str("other")).session_level, level_login);
    http_session s;
    s.session_level = level_domain;
    s.session_variables[str("domain")] = str("7");
    EXPECT_TRUE(may_access_domain(s, 7));
    EXPECT_FALSE(may_access_domain(s, 8));
    // Domain 0 is no wildcard: a session bound to domain 7 is refused it as well.
    EXPECT_FALSE(may_access_domain(s, 0));
    EXPECT_STREQ(session_level_name(7), "unknown");

    set("session_timeout", "0");
    http_connection& c = connect_client();
    // The 30 days (2592000 s) do not count when the session is stored, which gives about an hour;
    // they take effect at refresh_session. Both bounds leave room for seconds that pass during the
    // test.
    s.min_lifetime = 2592000;
    store_session(c, s, str("id7"));
    EXPECT_EQ(c.domain_id, 7);
    int64_t first = timeout_remaining_seconds(session_map[str("id7")].expiry_timer);
    EXPECT_TRUE(first > 3500 && first <= 3600) << first;
    refresh_session(c);
    EXPECT_GT(timeout_remaining_seconds(session_map[str("id7")].expiry_timer), 2590000);
    // Switching to an id without a session must also clear the domain taken from the old one, here
    // from 7 to 0.
    set_session_id(c, str("gone"));
    EXPECT_EQ(c.domain_id, 0);
    remove_session(str("id7"));
    EXPECT_FALSE(session_exists(str("id7")));
}

TEST_F(web_sessions, login_names_and_dates) {
    add_accounts();
    EXPECT_EQ(text_of(complete_login_name(str("40"), str("pbx.example.com"))), "40@pbx.example.com");
    EXPECT_EQ(text_of(complete_login_name(str("a@b"), str("pbx.example.com"))), "a@b");
    set_cell(user_alias, 21, "user", str("10"), false, false);
    set_cell(user_alias, 21, "domain", str("1"), false, false);
    set_cell(user_alias, 21, "name", str("+4930123456"), false, false);
    EXPECT_EQ(text_of(complete_login_name(str("+49 30 123456"), str("x"))), "40@pbx.example.com");
    // 946684800 is 10957 days of 86400 seconds after the start of 1970.
    EXPECT_EQ(text_of(http_date_of(946684800)), "Sat, 01 Jan 2000 00:00:00 GMT");
    EXPECT_EQ(get_dos_score(str("pbx.example.com")), 16);
}

TEST_F(web_sessions, permission_words_by_level_and_setting) {
    add_accounts();
    http_connection& c = connect_client();
    struct {
        int level;  // -1: no session
        const char* word;
        const char* setting;
        const char* value;
        bool allowed;
    } cases[] = {
        {0, "root", "", "", true},
        {0, "super_admin", "", "", true},
        {0, "system_admin", "", "", false},
        {1, "system_admin", "", "", true},
        {1, "super_admin", "", "", false},
        {4, "usr_change_sippass", "usr_change_sippass", "false", true},
        {3, "usr_change_sippass", "usr_change_sippass", "false", false},
        {-1, "usr_change_sippass", "usr_change_sippass", "false", false},
        {-1, "trunks", "trunk_dom_admin", "true", true},
        {2, "trunks", "trunk_dom_admin", "false", false},
        {3, "usr_change_watch", "usr_change_watch", "", false},
        {3, "usr_change_mea", "usr_change_mea", "", true},
        {-1, "linux", "", "", true},
        {-1, "windows", "", "", false},
        {0, "Root", "", "", false},
        {-1, "localhost", "", "", false},
    };
    // Settings written by one row stay for the rows after it, so a row that depends on a setting
    // has to name it itself.
    for (auto& k : cases) {
        session_map.clear();
        if (k.level >= 0) {
            http_session s;
            s.session_level = k.level;
            session_map[str("s")] = s;
        }
        // The id is set after the map is filled; for level -1 it names no session at all.
        set_session_id(c, str("s"));
        if (*k.setting) set(k.setting, k.value);
        EXPECT_EQ(check_allow(c, str(k.word), str()), k.allowed) << k.word << " " << k.level;
    }
    // The connection still has no session from the last row, where "localhost" was refused;
    // removing the domain aliases alone turns the answer round.
    drop_all_rows(domain_alias);
    EXPECT_TRUE(check_allow(c, str("localhost"), str()));
}

}  // namespace web_server_web_sessions
}  // namespace
