// Actions for the session's account: only its own messages, registrations
// and locations of its domain; calls of other domains stay up.
#include "web/actions/session_actions.h"

#include "accounts/account_hooks.h"
#include "store/row_query.h"
#include "store/table.h"
#include "store/table_catalogue.h"
#include "support/hex.h"
#include "support/log_capture.h"
#include "web/actions/form_post.h"
#include "web/web_fixture.h"

namespace {
namespace web_actions_session_actions {

using namespace web_test;

// Hook calls in the order they were made, shared with the captureless lambdas in SetUp, which also
// empties it before each test.
std::vector<std::string> calls_made;

// Posts forms as a plain user, account 1 of domain 1, and checks what the handlers did for that
// account alone. user_post() builds the connection and session and runs post_file. Effects then
// show up in four places: the tables, the session variables read by variable(), the captured log
// and the hook calls in calls_made.
class session_actions : public web_fixture {
  protected:
    void SetUp() override {
        web_fixture::SetUp();
        calls_made.clear();
        hooks.erase_message = [](int id) { calls_made.push_back("erase " + std::to_string(id)); };
        hooks.update_mwi_state = [](int a) { calls_made.push_back("mwi " + std::to_string(a)); };
        set_cell(domains, 1, "name", str("d1.example.com"), false, false);
        set_cell(users, 1, "domain", str("1"), false, false);
        set_cell(users, 1, "type", str("extensions"), false, false);
        set_cell(users, 1, "id", str("101"), false, false);
        // The extension lists queues 8000 and 8001, but only 8000 exists as an account, namely
        // number 2 reached through alias row 202.
        set_cell(extensions, 101, "showacd", str("8000 8001"), false, false);
        set_cell(users, 2, "domain", str("1"), false, false);
        set_cell(users, 2, "type", str("acds"), false, false);
        set_cell(users, 2, "alias", str("202"), false, false);
        set_cell(user_alias, 202, "user", str("2"), false, false);
        set_cell(user_alias, 202, "domain", str("1"), false, false);
        set_cell(user_alias, 202, "name", str("8000"), false, false);
    }
    void TearDown() override {
        for (table* t : {&messages, &locations, &cobjs, &registrations})
            drop_all_rows(*t);
        reset_account_hooks();
        web_fixture::TearDown();
    }
    // Each call has a new connection and a new session, u1, u2 and so on, so session variables do
    // not carry over from one post to the next while table changes do. The connection is returned
    // so that variable() can find its session.
    http_connection& user_post(std::initializer_list<std::pair<const char*, const char*>> args) {
        http_connection& c = connect_client();
        http_session session;
        session.session_level = level_user;
        session.session_variables[str("domain")] = str("1");
        session.session_variables[str("id")] = str("1");
        str key = str_format("u%d", ++n);
        session_map[key] = session;
        c.session_id = key;
        c.domain_id = 1;
        c.account_id = 1;
        c.http_version = str("HTTP/1.1");
        for (auto& a : args)
            c.request_arguments[str(a.first)] = str(a.second);
        post_file(c, str("reg_index.htm"));
        return c;
    }
    static std::string variable(http_connection& c, const char* name) {
        // Indexing creates a missing entry, so a variable that was never set reads as empty text
        // and does not fail.
        return text_of(session_map[c.session_id].session_variables[str(name)]);
    }
    int n = 0;
};

TEST_F(session_actions, messages_queues_and_locations_of_the_account) {
    set_cell(messages, 5, "user", str("1"), false, false);
    set_cell(messages, 6, "user", str("2"), false, false);
    // The foreign message is posted first. Since calls_made is compared as a whole after both
    // posts, any hook call caused by message 6 would show up in front.
    user_post({{"msgdel", "6"}});
    user_post({{"msgdel", "5"}});
    EXPECT_EQ(calls_made, (std::vector<std::string>{"erase 5", "mwi 1"}));

    // The session keeps the account number behind the queue name: 8000 leads over alias row 202 to
    // account 2.
    http_connection& c = user_post({{"sq", "8000"}});
    EXPECT_EQ(variable(c, "queue"), "2");
    // 8002 is not among the queues shown to the extension, so the variable stays empty; the fresh
    // session rules out a leftover 2.
    http_connection& d = user_post({{"sq", "8002"}});
    EXPECT_EQ(variable(d, "queue"), "");

    set_cell(locations, 3, "domain", str("1"), false, false);
    set_cell(locations, 4, "domain", str("2"), false, false);
    // Location 4 is in domain 2, so the user's cell stays empty. Only location 3, in the user's
    // own domain, is stored.
    user_post({{"setloc", "1"}, {"location", "4"}});
    EXPECT_EQ(text_of(get(users, 1, "location")), "");
    user_post({{"setloc", "1"}, {"location", "3"}});
    EXPECT_EQ(text_of(get(users, 1, "location")), "3");

    restart_log_capture();
    // Three additions with one success: the second repeats token tok1 and is refused with the name
    // of the first, the third has a token but no name.
    user_post({{"addloc", "1"}, {"mode", "user"}, {"name", "Desk"}, {"tvalue", "tok1"}});
    user_post({{"addloc", "1"}, {"mode", "user"}, {"name", "Again"}, {"tvalue", "tok1"}});
    user_post({{"addloc", "1"}, {"mode", "user"}, {"name", ""}, {"tvalue", "tok2"}});
    int32_t added = find_row(locations, str("tvalue"), str("tok1"));
    // Row 0 stands for not found, so the test has to stop here before it reads cells of that row.
    ASSERT_NE(added, 0);
    EXPECT_EQ(text_of(get(locations, added, "user")), "1");
    EXPECT_EQ(text_of(get(locations, added, "domain")), "1");
    auto lines = captured_log_lines();
    EXPECT_NE(std::find(lines.begin(), lines.end(),
                        "The location with token value tok1 is already found, existing name Desk"),
              lines.end());
    EXPECT_NE(std::find(lines.begin(), lines.end(), "Location name or token value can't be empty"),
              lines.end());
}

TEST_F(session_actions, calls_and_phones_of_other_domains_are_left_alone) {
    int32_t call = new_row(cobjs, false);
    ASSERT_GT(call, 0);
    set_cell(cobjs, call, "domain", str("2"), false, false);
    // The text made from the call number is a temporary that lives until the end of this
    // statement. Keeping its c_str() in a variable beforehand would leave a dangling pointer.
    user_post({{"delete_call", text_of(str_from_int(call)).c_str()}});
    EXPECT_TRUE(row_exists(cobjs, call));
    // The registration belongs to account 2, not to the account of the session, so the request
    // must not lead to a NOTIFY in the log.
    set_cell(registrations, 4, "tuser", str("2"), false, false);
    restart_log_capture();
    user_post({{"checksync", "4"}});
    for (const std::string& l : captured_log_lines())
        EXPECT_EQ(l.find("NOTIFY"), std::string::npos) << l;
}

}  // namespace web_actions_session_actions
}  // namespace
