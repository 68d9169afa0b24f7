// The form post dispatch: the rights of each session level, the order of the
// action words, image buttons, the words that end the search, the page
// served afterwards, and the cross-site rule in front of every action.
#include "web/actions/form_post.h"


#include "store/table.h"
#include "store/table_catalogue.h"
#include "support/hex.h"
#include "support/log_capture.h"
#include "web/actions/action_hooks.h"
#include "web/actions/form_tests.h"
#include "web/server/web_hooks.h"
#include "web/web_fixture.h"

namespace {
namespace web_actions_form_post {

using namespace web_test;

// Each test builds a connection with session_of, fills its fields with with_args, sends it through
// post and then reads the captured log, the session variables or the tables. Sessions live in
// session_map and not in the connection, which holds just the key, so what an action stores is
// read back through the map.
class form_post : public web_fixture {
  protected:
    // The tables and the hook are global and outlive the test object, so rows or a hook left
    // behind would reach the next test. The base class is torn down last, after the rows are gone.
    void TearDown() override {
        for (table* t : {&mohs, &dial_plan, &button_lists})
            drop_all_rows(*t);
        web_hooks.form_post = nullptr;
        web_fixture::TearDown();
    }

    // A connection with a session of the level in the domain (0 for none).
    http_connection& session_of(int level, int domain, const char* key) {
        // The session is stored in session_map under the key and the connection is tied to it by
        // session_id. Calling this again with the same key replaces the earlier session, variables
        // included, so a test that needs two sessions at once must use two keys.
        http_connection& c = connect_client();
        http_session session;
        session.session_level = level;
        // With domain 0 the variable "domain" stays unset, while domain_id on the connection still
        // becomes 0.
        if (domain != 0) session.session_variables[str("domain")] = str_from_int(domain);
        session_map[str(key)] = session;
        c.session_id = str(key);
        c.domain_id = domain;
        c.http_version = str("HTTP/1.1");
        return c;
    }
    // Fills the connection's arguments as if a form had been parsed. If a name is given twice, the
    // later value wins.
    static void with_args(http_connection& c,
                          std::initializer_list<std::pair<const char*, const char*>> args) {
        // The old fields go first, so one connection can post several forms in a row without an
        // action word of the last form running again.
        c.request_arguments.clear();
        for (auto& a : args)
            c.request_arguments[str(a.first)] = str(a.second);
    }
    // A variable that was never set reads as empty text, just like one that was cleared, so "" in
    // a check covers both.
    static std::string variable(http_connection& c, const char* name) {
        return text_of(session_map[c.session_id].session_variables[str(name)]);
    }
    // The line with the client's address after "from " written as ADDR.
    static std::string without_address(std::string line) {
        size_t at = line.find("from ");
        if (at == std::string::npos) return line;
        // The address starts 5 characters after the match, the length of "from ". The scan takes
        // digits and dots, so it covers IPv4 addresses and stops at the first other character.
        size_t start = at + 5, end = start;
        while (end < line.size() && (isdigit((unsigned char)line[end]) || line[end] == '.')) end++;
        // At least one digit or dot with a space after it is required. Otherwise "from " was
        // ordinary text, or the line ended there, and nothing is replaced.
        if (end == start || end >= line.size() || line[end] != ' ') return line;
        return line.replace(start, end - start, "ADDR");
    }
    // The web actions logged by the last post, in order.
    static std::vector<std::string> actions_logged() {
        // Keeps the lines that begin with "Web action ", since rfind with position 0 can match
        // nowhere but at the start. Whatever else the server logs during the post does not disturb
        // the comparison.
        std::vector<std::string> out;
        for (const std::string& line : captured_log_lines())
            if (line.rfind("Web action ", 0) == 0) out.push_back(without_address(line));
        return out;
    }
    // Calls post_file directly, so method, headers and arguments are exactly what the test put on
    // the connection; no request text is parsed on the way.
    std::string post(http_connection& c, const char* page) {
        // Capture restarts here so that actions_logged sees this post alone and not the ones
        // before it.
        restart_log_capture();
        post_file(c, str(page));
        return received(c);
    }
};

TEST_F(form_post, rights_of_each_level_and_setting) {
    // Gives the order of the columns in expected. The array got below is filled in the same order
    // and compared index by index, so a new right must be added at the same place in all three.
    enum { trunks, plans, accounts, own_rows, admin };
    struct {
        int level;
        const char* setting;  // trunk_dom_admin, dp_dom_admin and ac_dom_admin
        bool expected[5];
    } cases[] = {
        {level_administrator, "false", {true, true, true, true, true}},
        {level_admin, "false", {true, true, true, true, true}},
        {level_domain, "true", {true, true, true, true, false}},
        {level_domain, "", {true, true, true, true, false}},
        {level_domain, "false", {false, false, false, false, false}},
        {level_user, "true", {false, false, false, true, false}},
        {level_user, "false", {false, false, false, false, false}},
        {level_login, "true", {false, false, false, false, false}},
    };
    // The counter makes a separate session key for each row, so no case works on the session of
    // another.
    int n = 0;
    for (auto& k : cases) {
        // All three settings get the same value, so one row checks three rights at once. The rows
        // show that "false" takes the rights from domain administrators and users but not from the
        // two administrator levels, and that an empty setting counts as granted for a domain
        // administrator.
        for (const char* name : {"trunk_dom_admin", "dp_dom_admin", "ac_dom_admin"})
            set(name, k.setting);
        std::string key = "session" + std::to_string(n++);
        http_connection& c = session_of(k.level, 1, key.c_str());
        // The order here must follow the enum. For a user with the settings at "true" the result
        // is {false, false, false, true, false}: own rows and nothing more.
        bool got[5] = {may_change_trunks(c), may_change_dial_plans(c), may_act_on_accounts(c),
                       may_act_on_own_rows(c), has_admin_level(c)};
        for (int i = 0; i < 5; i++)
            EXPECT_EQ(got[i], k.expected[i])
                << "level " << k.level << " '" << k.setting << "' test " << i;
    }
    // This connection is given no session. The settings are all "true" at this point, the other
    // two left so by the last row of the table, so the refusals below come from the lack of a
    // session and not from a setting.
    http_connection& none = connect_client();
    set("ac_dom_admin", "true");
    EXPECT_FALSE(may_act_on_own_rows(none));
    EXPECT_FALSE(may_change_trunks(none));
    EXPECT_FALSE(has_admin_level(none));
}

TEST_F(form_post, pressed_and_given_fields) {
    http_connection& c = session_of(level_user, 1, "fields");
    // A browser sends an image button as name.x and name.y, the position of the click, and not as
    // the plain name. "dialplandel" comes with .x alone to show that one coordinate is enough.
    with_args(c, {{"restart.x", "12"}, {"restart.y", "4"}, {"dialplandel.x", "3"}, {"empty", ""}});
    EXPECT_TRUE(form_button_pressed(c.request_arguments, "restart"));
    EXPECT_TRUE(form_button_pressed(c.request_arguments, "dialplandel"));
    // The two tests differ here: a click position makes a button pressed but does not give the
    // field a value. Dispatch rows that ask for a value therefore do not react to an image button.
    EXPECT_FALSE(form_has_value(c, "dialplandel"));
    // A field that is present but empty counts as neither pressed nor given.
    EXPECT_FALSE(form_button_pressed(c.request_arguments, "empty"));
    EXPECT_FALSE(form_has_value(c, "empty"));
    // Names are compared with their case, so "Restart" does not find "restart.x".
    EXPECT_FALSE(form_button_pressed(c.request_arguments, "Restart"));
    EXPECT_FALSE(file_access_enabled(c, str("/etc/passwd")));
}

TEST_F(form_post, first_word_present_and_allowed_runs_alone) {
    struct {
        int level;
        // The braces that initialise this member in place keep the list's elements alive as long
        // as the table. Copying a row out would copy the list but not extend the life of its
        // elements, so the loop below takes the rows by reference.
        std::initializer_list<std::pair<const char*, const char*>> args;
        // Compared as a whole, so an extra line, a missing one or a changed order fails the case.
        // A refusal is logged as well, which makes the passed-over words visible.
        std::vector<std::string> logged;
        const char* search;  // the session variable "search" afterwards
    } cases[] = {
        // Both words of an administrator: only the first.
        {level_administrator,
         {{"save", "1"}, {"savetar", "1"}},
         {"Web action save for administrator"},
         ""},
        // Refused words are passed over; a later one still runs.
        {level_domain,
         {{"save", "1"}, {"upload", "1"}, {"searchadrbook", "1"}, {"search", "ab"}},
         {"Web action save from ADDR refused: needs administrator level",
          "Web action upload from ADDR refused: needs administrator level",
          "Web action searchadrbook for domain"},
         "ab"},
        // An image button's click position counts for "pressed" rows only.
        {level_administrator,
         {{"restart.x", "7"}, {"restart.y", "9"}},
         {"Web action restart for administrator"},
         ""},
        {level_administrator,
         {{"dialplandel.x", "7"}, {"searchadrbook", "1"}, {"search", "cd"}},
         {"Web action searchadrbook for administrator"},
         "cd"},
        // "write_file" does nothing and ends the search.
        {level_administrator,
         {{"write_file", "x"}, {"edit_texts", "1"}, {"editmode", "true"}},
         {"Web action write_file for administrator"},
         ""},
        // A given "delete_call" stops the words below it.
        {level_administrator,
         {{"delete_call", "5"}, {"delete_selected", "1"}, {"edit_texts", "1"}},
         {"Web action delete_call for administrator"},
         ""},
        // A user may not change dial plans; the search goes on.
        {level_user,
         {{"adddialplan", "1"}, {"name", "p"}},
         {"Web action adddialplan from ADDR refused: needs the dial plan right"},
         ""},
    };
    int n = 0;
    for (auto& k : cases) {
        // A session per case keeps a "search" stored by one case from being read as the result of
        // the next.
        std::string key = "order" + std::to_string(n++);
        http_connection& c = session_of(k.level, 1, key.c_str());
        with_args(c, k.args);
        std::string answer = post(c, "welcome.htm");
        // The page is served with 200 whether the action ran, was refused or ended the search,
        // because a refusal shows in the log and not in the status.
        EXPECT_EQ(status_of(answer), "HTTP/1.1 200 Ok") << key;
        EXPECT_EQ(actions_logged(), k.logged) << key;
        // Shows that the action took effect and was not merely logged: "ab" arrives although
        // "save" and "upload" were refused before it.
        EXPECT_EQ(variable(c, "search"), k.search) << key;
        // The "write_file" case posts editmode=true together with "edit_texts". An empty variable
        // afterwards agrees with the log that the search had ended before that word.
        EXPECT_EQ(variable(c, "editmode"), "") << key;
    }
}

TEST_F(form_post, no_session_runs_nothing_and_gets_the_page) {
    http_connection& c = connect_client();
    // Set by hand because no request line is parsed here; session_of does the same for the other
    // tests.
    c.http_version = str("HTTP/1.1");
    with_args(c, {{"searchadrbook", "1"}, {"search", "x"}});
    std::string answer = post(c, "welcome.htm");
    EXPECT_EQ(status_of(answer), "HTTP/1.1 200 Ok");
    // The list is empty altogether: without a session there is not even a refusal line.
    EXPECT_TRUE(actions_logged().empty());
}

TEST_F(form_post, an_empty_page_serves_the_session_link) {
    http_connection& c = session_of(level_user, 1, "link");
    // The link names a page that does not exist, so a 404 for the empty page name proves that the
    // link was followed. With the same session the named page below still gives 200, so a link
    // does not override a page that was asked for.
    session_map[c.session_id].session_variables[str("reg_link")] = str("no_such_page.htm");
    with_args(c, {{"searchadrbook", "1"}});
    EXPECT_EQ(status_of(post(c, "")), "HTTP/1.1 404 Not Found");
    EXPECT_EQ(status_of(post(c, "welcome.htm")), "HTTP/1.1 200 Ok");
}

TEST_F(form_post, music_on_hold_form_and_dial_plans_of_the_domain) {
    // Row 3 gets a value in each column that is later looked for in the session, so a form filled
    // from the wrong row or column would show.
    set_cell(mohs, 3, "name", str("Jazz"), false, false);
    set_cell(mohs, 3, "type", str("wav"), false, false);
    set_cell(mohs, 3, "file", str("jazz.wav"), false, false);
    set_cell(mohs, 3, "domain", str("1"), false, false);
    set_cell(dial_plan, 4, "domain", str("1"), false, false);
    set_cell(dial_plan, 5, "domain", str("2"), false, false);
    http_connection& c = session_of(level_administrator, 1, "moh");
    // "editmoh" with a row number copies that row into the session variables from which the form
    // is filled: 3 gives moh_id "3", moh_name "Jazz" and moh_file "jazz.wav".
    with_args(c, {{"editmoh", "3"}});
    post(c, "welcome.htm");
    EXPECT_EQ(variable(c, "moh_id"), "3");
    EXPECT_EQ(variable(c, "moh_name"), "Jazz");
    EXPECT_EQ(variable(c, "moh_file"), "jazz.wav");
    // "newmoh" must empty what "editmoh" left in the same session, or the new entry would open
    // with the old row's number and name.
    with_args(c, {{"newmoh", "1"}});
    post(c, "welcome.htm");
    EXPECT_EQ(variable(c, "moh_id"), "");
    EXPECT_EQ(variable(c, "moh_name"), "");

    http_connection& d = session_of(level_domain, 1, "plans");
    // Plan 4 belongs to domain 1, the domain of this session, so the choice is accepted and
    // becomes the value that the bad choices below must leave alone.
    with_args(d, {{"dialplanedit", "4"}});
    post(d, "welcome.htm");
    EXPECT_EQ(variable(d, "dialplan"), "4");
    // Plan 5 belongs to domain 2, row 77 does not exist, and "-1" and "4x" are not row numbers.
    // None may replace the stored "4"; text saved unchecked would show up as "4x".
    for (const char* other : {"5", "77", "-1", "4x"}) {
        with_args(d, {{"dialplanedit", other}});
        post(d, "welcome.htm");
        EXPECT_EQ(variable(d, "dialplan"), "4") << other;
    }
}

TEST_F(form_post, button_lists_only_from_a_domain_administrator) {
    http_connection& user = session_of(level_user, 1, "user");
    with_args(user, {{"addbutton", "1"}, {"name", "Lobby"}});
    post(user, "reg_index.htm");
    EXPECT_EQ(count_rows(button_lists), 0);
    // This session has the right level but administers domain 2, so the action has to compare the
    // session's domain with that of the connection; the level alone is not enough.
    http_connection& other = session_of(level_domain, 2, "other");
    other.domain_id = 1;  // a connection bound to a domain the session does not administer
    with_args(other, {{"addbutton", "1"}, {"name", "Lobby"}});
    post(other, "reg_index.htm");
    EXPECT_EQ(count_rows(button_lists), 0);
    http_connection& boss = session_of(level_domain, 1, "boss");
    with_args(boss, {{"addbutton", "1"}, {"name", "Lobby"}});
    post(boss, "reg_index.htm");
    // Exactly one row after three equal posts: the two refused ones left nothing behind, and the
    // domain administrator's post added one.
    ASSERT_EQ(count_rows(button_lists), 1);
}

TEST_F(form_post, no_action_runs_for_a_request_from_another_site) {
    // Here the request is read from text, and the server reaches the actions through this hook.
    // TearDown clears it again.
    web_hooks.form_post = post_file;
    // The key must equal the session value in the Cookie header below, since that is how the
    // request names this session.
    http_connection& c = session_of(level_administrator, 1, "abcdefghij0123456789");
    std::string form = "searchadrbook=1&search=evil";
    // Builds the same request each time with another Origin, so the differing answers can come
    // from nothing else. Content-Length is taken from the form itself and stays right if the form
    // is changed.
    auto request = [&](const std::string& origin) {
        return "POST /reg_index.htm HTTP/1.1\r\nHost: pbx.example.com\r\nCookie: "
               "session=abcdefghij0123456789\r\nOrigin: " +
               origin + "\r\nContent-Type: application/x-www-form-urlencoded\r\nContent-Length: " +
               std::to_string(form.size()) + "\r\n\r\n" + form;
    };
    str key("abcdefghij0123456789");
    EXPECT_EQ(status_of(ask(c, request("http://evil.example"))), "HTTP/1.1 403 Permission Denied");
    // The status alone would not show whether the action ran before the refusal, so the variable
    // is checked too.
    EXPECT_EQ(text_of(session_map[key].session_variables[str("search")]), "");
    // The origin now names the same host as the Host header, and the form is accepted on the same
    // connection.
    std::string answer = ask(c, request("http://pbx.example.com"));
    EXPECT_EQ(status_of(answer), "HTTP/1.1 200 Ok") << answer;
    // The counterpart of the empty check above: the same form does store its text once it is
    // allowed, so the earlier result was no accident.
    EXPECT_EQ(text_of(session_map[key].session_variables[str("search")]), "evil");
}

}  // namespace web_actions_form_post
}  // namespace

namespace {
namespace web_actions_form_post {

// An account name is deleted only by a POST of a session that reaches the
// account's domain; opening a page with "delalias" deletes nothing.
TEST_F(form_post, account_names_deleted_by_post_in_the_own_domain_only) {
    for (int d : {1, 2}) set_cell(domains, d, "name", str(d == 1 ? "a.test" : "b.test"), false, false);
    // The account and both its names lie in domain 2, so a session of domain 1 must not reach
    // them.
    int32_t account = new_row(users, false);
    set_cell(users, account, "domain", str("2"), false, false);
    // Two names are made so that one is left after the deletion and the account has a reason to
    // stay.
    int32_t names[2];
    for (int32_t& n : names) {
        n = new_row(user_alias, false);
        set_cell(user_alias, n, "user", str_from_int(account), false, false);
        set_cell(user_alias, n, "domain", str("2"), false, false);
    }
    // The account refers to the very name that is deleted, which is the harder case than removing
    // its other name.
    set_cell(users, account, "alias", str_from_int(names[0]), false, false);
    std::string first_name = std::to_string(names[0]);
    // The first two rows are each wrong in one point, the domain or the method. The row that
    // deletes must come last, because the others check that the name still exists.
    const struct {
        int domain;
        const char* method;
        bool deleted;
    } cases[] = {{1, "POST", false}, {2, "GET", false}, {2, "POST", true}};
    for (auto& t : cases) {
        // The method doubles as the session key, so the third case replaces the first one's "POST"
        // session with one of domain 2.
        http_connection& c = session_of(level_domain, t.domain, t.method);
        // The helper post calls post_file for a GET as well; what tells the two apart is the
        // method at the start of these headers.
        c.request_headers = str(t.method) + str(" /dom_accounts.htm HTTP/1.1\r\n");
        with_args(c, {{"delalias", first_name.c_str()}});
        post(c, "welcome.htm");
        EXPECT_EQ(!row_exists(user_alias, names[0]), t.deleted) << t.domain << " " << t.method;
    }
    EXPECT_TRUE(row_exists(users, account));  // its other name is left
    // TearDown of this class does not list these three tables, so the test empties them itself.
    for (table* t : {&users, &user_alias, &domains})
        drop_all_rows(*t);
}

}  // namespace web_actions_form_post
}  // namespace

namespace {
namespace web_actions_form_post {

// At namespace scope because the hook below is a lambda that captures nothing and can still reach
// it.
int syncs = 0;

TEST_F(form_post, syncmacs_synchronises_for_administrators_only) {
    web_action_hooks.sync_redirect_macs = [] { syncs++; };
    syncs = 0;
    http_connection& d = session_of(level_domain, 1, "sync-domain");
    with_args(d, {{"syncmacs", "1"}});
    post(d, "welcome.htm");
    // A domain administrator's post must not reach the hook at all.
    EXPECT_EQ(syncs, 0);
    http_connection& c = session_of(level_admin, 1, "sync-admin");
    with_args(c, {{"syncmacs", "1"}});
    post(c, "welcome.htm");
    // Exactly one call: the refused post counted nothing, and the allowed one did not run twice.
    EXPECT_EQ(syncs, 1);
    // TearDown does not reset this hook, so it is cleared here before another test can post
    // "syncmacs" into this counter.
    web_action_hooks.sync_redirect_macs = nullptr;
}

}  // namespace web_actions_form_post
}  // namespace
