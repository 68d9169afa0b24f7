// Dial plan saves from pasted text and from the page's fields, and trunk
// saves, each kept to the session's domain.
#include "web/actions/dial_plan_forms.h"

#include "store/row_query.h"
#include "store/table.h"
#include "store/table_catalogue.h"
#include "support/hex.h"
#include "support/log_capture.h"
#include "web/web_fixture.h"

namespace {
namespace web_actions_dial_plan_forms {

using namespace web_test;

class dial_plan_forms : public web_fixture {
  protected:
    void SetUp() override {
        web_fixture::SetUp();
        set_cell(dial_plan, 3, "domain", str("1"), false, false);
        set_cell(dial_plan, 3, "name", str("local"), false, false);
        set_cell(dial_plan, 4, "domain", str("2"), false, false);
        struct {
            int id;
            const char* name;
            const char* domain;
            const char* global;
        } t[] = {{1, "mine", "1", ""},
                 {2, "shared", "2", "true"},
                 {3, "private", "2", "false"},
                 {4, "unset", "2", ""}};
        for (auto& k : t) {
            set_cell(trunks, k.id, "name", str(k.name), false, false);
            set_cell(trunks, k.id, "domain", str(k.domain), false, false);
            set_cell(trunks, k.id, "global", str(k.global), false, false);
        }
        set_cell(users, 9, "domain", str("1"), false, false);
        set_cell(users, 8, "domain", str("2"), false, false);
        session.session_level = level_domain;
        session.session_variables[str("domain")] = str("1");
        session.session_variables[str("dialplan")] = str("3");
    }
    void TearDown() override {
        for (table* t : {&dial_plan, &dial_plan_entry, &trunks})
            drop_all_rows(*t);
        web_fixture::TearDown();
    }
    static str_map fields(std::initializer_list<std::pair<const char*, const char*>> list) {
        str_map m;
        for (auto& a : list)
            m[str(a.first)] = str(a.second);
        return m;
    }
    static std::vector<std::string> entries() {
        std::vector<std::string> out;
        for (int32_t e : select_rows(dial_plan_entry, str("id"), str("3")))
            out.push_back(text_of(get(dial_plan_entry, e, "preference")) + ";" +
                          text_of(get(dial_plan_entry, e, "trunk")) + ";" +
                          text_of(get(dial_plan_entry, e, "pattern")) + ";" +
                          text_of(get(dial_plan_entry, e, "sf")));
        return out;
    }
    http_session session;
};

TEST_F(dial_plan_forms, pasted_entries_use_trunks_the_domain_may_use) {
    save_dial_plan_form(session,
                        fields({{"name", "renamed"},
                                {"global", "true"},
                                {"csv",
                                 "1;mine;;9*;;9;\n2;-;;0*;\n3;shared;;1*;;8;\n"
                                 "4;private;;2*\n5;unset;;3*\n6;nosuch;;4*\n"
                                 "\n7;mine\n"}}),
                        false);
    EXPECT_EQ(entries(), (std::vector<std::string>{"1;1;9*;9", "2;-;0*;", "3;2;1*;"}));
    EXPECT_EQ(text_of(get(dial_plan, 3, "name")), "renamed");
    EXPECT_EQ(text_of(get(dial_plan, 3, "global")), "") << "only administrators set it";
    save_dial_plan_form(session, fields({{"global", "true"}}), true);
    EXPECT_EQ(text_of(get(dial_plan, 3, "global")), "true");
    save_dial_plan_form(session, fields({{"csv", ";;;\n"}}), false);
    EXPECT_TRUE(entries().empty());
}

TEST_F(dial_plan_forms, page_fields_keep_to_the_session_plan) {
    set_cell(dial_plan_entry, 20, "id", str("4"), false, false);
    set_cell(dial_plan_entry, 20, "pattern", str("x"), false, false);
    restart_log_capture();
    save_dial_plan_form(session,
                        fields({{"dpz0", ""},
                                {"dpa0", "1"},
                                {"dpb0", "1"},
                                {"dpc0", "9*"},
                                {"dpe0", "on"},
                                {"dpz1", "20"},
                                {"dpa1", "1"},
                                {"dpb1", "1"},
                                {"dpc1", "8*"},
                                {"dpz2", "0"},
                                {"dpa2", "2"},
                                {"dpb2", "3"},
                                {"dpc2", "7*"},
                                {"dpz4", "0"},
                                {"dpa4", "3"},
                                {"dpb4", "1"},
                                {"dpc4", "6*"}}),
                        false);
    EXPECT_EQ(entries(), (std::vector<std::string>{"1;1;9*;"}));
    EXPECT_EQ(text_of(get(dial_plan_entry, 20, "pattern")), "x");
    int32_t entry = first_where(dial_plan_entry, str("id"), str("3"));
    EXPECT_EQ(text_of(get(dial_plan_entry, entry, "cmc")), "c");
    EXPECT_EQ(
        captured_log_lines(),
        (std::vector<std::string>{"Received inconsistent input for dial plan, not writing it"}));
    // Clearing the pattern deletes the entry.
    save_dial_plan_form(
        session,
        fields(
            {{"dpz0", text_of(str_from_int(entry)).c_str()}, {"dpa0", "1"}, {"dpb0", "1"}, {"dpc0", ""}}),
        false);
    EXPECT_TRUE(entries().empty());
}

TEST_F(dial_plan_forms, plans_and_trunks_of_other_domains_are_refused) {
    restart_log_capture();
    save_dial_plan_form(session, fields({{"dialplan", "4"}, {"name", "x"}}), true);
    session.session_variables[str("dialplan")] = str("");
    save_dial_plan_form(session, fields({{"name", "x"}}), true);
    save_trunk_form(session, fields({{"trunk", "2"}, {"text", "Name: x"}}));
    save_trunk_form(session, fields({{"trunk", "99"}, {"text", "Name: x"}}));
    EXPECT_EQ(text_of(get(dial_plan, 4, "name")), "");
    EXPECT_EQ(text_of(get(trunks, 2, "name")), "shared");
    EXPECT_EQ(captured_log_lines(),
              (std::vector<std::string>{
                  "Could not save dial plan because it affects another domain",
                  "Could not save dial plan because some issue in the session. Please try it "
                  "later...",
                  // The second refusal is folded into the first as a repeat.
                  "Could not save trunk because it affects another domain"}));
}

}  // namespace web_actions_dial_plan_forms
}  // namespace
