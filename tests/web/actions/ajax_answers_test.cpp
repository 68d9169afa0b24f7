// AJAX answers: checks and suggestions escaped, the dial plan test's first
// matching entry, and the page editor's level rules.
#include "web/actions/ajax_answers.h"

#include "store/table.h"
#include "store/table_catalogue.h"
#include "store/table_loading.h"
#include "support/hex.h"
#include "support/shell.h"
#include "web/actions/action_hooks.h"
#include "web/web_fixture.h"

namespace {
namespace web_actions_ajax_answers {

using namespace web_test;

class ajax_answers : public web_fixture {
  protected:
    void SetUp() override {
        web_fixture::SetUp();
        register_large_tables();
        set_cell(domains, 1, "name", str("d1.example.com"), false, false);
        account(1, "40", "extensions", "");
        account(2, "41", "extensions", "true");
        account(3, "flag", "srvflags", "");
        set_cell(extensions, 101, "first_name", str("Ann <&>"), false, false);
        set_cell(extensions, 101, "display_name", str("Lee & Co"), false, false);
        // The dial plans' own forms are not built here: patterns and
        // replacements are taken as they stand.
        web_action_hooks.make_dialplan_regex = [](const str& p) { return p; };
        web_action_hooks.make_dialplan_replacement = [](const str& r) { return r; };
    }
    void TearDown() override {
        web_action_hooks.make_dialplan_regex = nullptr;
        web_action_hooks.make_dialplan_replacement = nullptr;
        for (table* t : {&dial_plan, &dial_plan_entry, &trunks, &adrbook})
            drop_all_rows(*t);
        web_fixture::TearDown();
    }
    static void account(int id, const char* name, const char* type, const char* disabled) {
        set_cell(users, id, "domain", str("1"), false, false);
        set_cell(users, id, "type", str(type), false, false);
        set_cell(users, id, "id", str_from_int(id + 100), false, false);
        set_cell(users, id, "alias", str_from_int(id + 200), false, false);
        set_cell(users, id, "disabled", str(disabled), false, false);
        set_cell(user_alias, id + 200, "user", str_from_int(id), false, false);
        set_cell(user_alias, id + 200, "domain", str("1"), false, false);
        set_cell(user_alias, id + 200, "name", str(name), false, false);
        set_cell(user_alias, id + 200, "display", str(name), false, false);
    }
};

TEST_F(ajax_answers, checks_and_suggestions) {
    EXPECT_EQ(text_of(ajax_verify_agents(str("40 999 41"), 1)),
              "<?xml version=\"1.0\"?>\r\n<params><code>404</code><explanation>Not Found"
              "</explanation><extension>999</extension></params>\r\n");
    EXPECT_NE(text_of(ajax_verify_extension(str(" 40 "), 1)).find("Already Exists"), std::string::npos);
    EXPECT_NE(text_of(ajax_verify_extension(str("41"), 1)).find("Not Found"), std::string::npos)
        << "a disabled account is missing";
    EXPECT_NE(text_of(ajax_verify_service_flag(str("flag"), 1)).find("<code>200</code>"),
              std::string::npos);
    EXPECT_EQ(text_of(ajax_suggest_type("extensions", str("4"), 1)),
              "<?xml version=\"1.0\"?>\r\n<ResultSet><L><N>40</N><F>Ann &lt;&amp;&gt;</F><D>Lee "
              "&amp; Co</D></L></ResultSet>\r\n");
    EXPECT_NE(text_of(ajax_suggest_accounts(str("ann"), 1)).find("<T>extensions</T>"), std::string::npos);
    EXPECT_EQ(text_of(ajax_get_user_id(1, str("41"))), "2");
    EXPECT_EQ(text_of(ajax_get_user_type(1, str("flag"))), "srvflags");
    EXPECT_EQ(text_of(ajax_get_user_id(1, str("nobody"))), "");
    set_cell(adrbook, 1, "domain", str("1"), false, false);
    set_cell(adrbook, 1, "speed", str("*5"), false, false);
    set_cell(adrbook, 2, "domain", str("1"), false, false);
    set_cell(adrbook, 2, "speed", str("12"), false, false);
    EXPECT_EQ(text_of(ajax_suggest_speed(str("8"), 1)), text_of(ajax_suggest_speed(str("*"), 1)));
    EXPECT_NE(text_of(ajax_suggest_speed(str("8"), 1)).find("<code>*5</code>"), std::string::npos);
}

TEST_F(ajax_answers, dial_plan_test_takes_the_first_entry_that_rewrites) {
    set_cell(dial_plan, 3, "name", str("local"), false, false);
    set_cell(dial_plan, 3, "domain", str("1"), false, false);
    set_cell(dial_plan, 4, "name", str("theirs"), false, false);
    set_cell(dial_plan, 4, "domain", str("2"), false, false);
    set_cell(trunks, 7, "name", str("Carrier <A&B>"), false, false);
    set_cell(trunks, 8, "name", str("off"), false, false);
    set_cell(trunks, 8, "dis", str("true"), false, false);
    struct {
        int row;
        const char* pref;
        const char* trunk;
        const char* pattern;
        const char* dis;
    } entries[] = {{10, "5", "7", "^(9[0-9]*)@", ""},
                   {11, "1", "7", "^(1[0-9]*)@", "true"},
                   {12, "1", "8", "^(2[0-9]*)@", ""},
                   {13, "3", "7", "^(1[0-9]*)@", ""}};
    for (auto& k : entries) {
        set_cell(dial_plan_entry, k.row, "id", str("3"), false, false);
        set_cell(dial_plan_entry, k.row, "preference", str(k.pref), false, false);
        set_cell(dial_plan_entry, k.row, "trunk", str(k.trunk), false, false);
        set_cell(dial_plan_entry, k.row, "pattern", str(k.pattern), false, false);
        set_cell(dial_plan_entry, k.row, "replacement", str("\\1&x"), false, false);
        set_cell(dial_plan_entry, k.row, "dis", str(k.dis), false, false);
    }
    const std::string head = "<?xml version=\"1.0\"?>\r\n<ResultSet>";
    EXPECT_EQ(text_of(dialplan_test(1, str("local"), str("123"))),
              head +
                  "<output>123&amp;x</output><trunk>Carrier &lt;A&amp;B&gt;</trunk><pref>3</pref>"
                  "</ResultSet>\r\n");
    EXPECT_EQ(text_of(dialplan_test(1, str("local"), str("234"))),
              head + "<output></output></ResultSet>\r\n");
    EXPECT_EQ(text_of(dialplan_test(1, str("local"), str("777"))), head + "</ResultSet>\r\n");
    EXPECT_EQ(text_of(dialplan_test(1, str("theirs"), str("123"))), head + "</ResultSet>\r\n");
}

TEST_F(ajax_answers, page_editor_loads_by_level) {
    EXPECT_EQ(text_of(load_template(1, 0, str("x.htm"), false, level_user, 1, false)), "");
    EXPECT_EQ(text_of(load_template(2, 0, str("x.htm"), false, level_domain, 1, false)), "");
    EXPECT_EQ(text_of(load_template(0, 0, str("x.htm"), false, level_domain, 1, false)), "");
    EXPECT_EQ(text_of(load_template(0, 0, str("no_such_page.htm"), false, level_admin, 0, false)),
              "<?xml version=\"1.0\"?>\r\n<resultSet></resultSet>\r\n");
    EXPECT_EQ(text_of(load_translation(str("reg_index.htm"), false, str("en"), level_domain)), "");
}

}  // namespace web_actions_ajax_answers
}  // namespace
