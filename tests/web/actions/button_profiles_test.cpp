// Button profiles: personal and shared saves, keys from CSV and from the
// page's fields, the domain check, choosing a profile and re-resolving keys.
#include "web/actions/button_profiles.h"

#include "store/row_query.h"
#include "store/table.h"
#include "store/table_catalogue.h"
#include "support/hex.h"
#include "support/log_capture.h"
#include "web/web_fixture.h"

namespace {
namespace web_actions_button_profiles {

using namespace web_test;

class button_profiles : public web_fixture {
  protected:
    void SetUp() override {
        web_fixture::SetUp();
        for (int d : {1, 2}) {
            set_cell(domains, d, "name", str_format("d%d.example.com", d), false, false);
            set_cell(domain_alias, d, "name", str_format("d%d.example.com", d), false, false);
            set_cell(domain_alias, d, "domain", str_from_int(d), false, false);
        }
        for (int id : {1, 2}) {
            set_cell(users, id, "domain", str("1"), false, false);
            set_cell(users, id, "type", str("extensions"), false, false);
            set_cell(users, id, "id", str_from_int(id + 100), false, false);
            set_cell(users, id, "alias", str_from_int(id + 200), false, false);
            set_cell(user_alias, id + 200, "user", str_from_int(id), false, false);
            set_cell(user_alias, id + 200, "domain", str("1"), false, false);
            set_cell(user_alias, id + 200, "name", str_format("4%d", id), false, false);
            set_cell(extensions, id + 100, "first_name", str("Ext"), false, false);
        }
        set_cell(button_lists, 5, "name", str("Shared"), false, false);
        set_cell(button_lists, 5, "domain", str("1"), false, false);
        set_cell(button_lists, 6, "name", str("Theirs"), false, false);
        set_cell(button_lists, 6, "domain", str("2"), false, false);
        set_cell(buttons, 50, "profile", str("5"), false, false);
        set_cell(buttons, 50, "number", str("1"), false, false);
        set_cell(buttons, 60, "profile", str("6"), false, false);
        set_cell(buttons, 60, "number", str("1"), false, false);
        user.session_level = level_user;
        user.session_variables[str("domain")] = str("1");
        user.session_variables[str("id")] = str("1");
        admin.session_level = level_domain;
        admin.session_variables[str("domain")] = str("1");
    }
    void TearDown() override {
        for (table* t : {&buttons, &button_lists, &registrations})
            drop_all_rows(*t);
        web_fixture::TearDown();
    }
    static str_map fields(std::initializer_list<std::pair<const char*, const char*>> list) {
        str_map m;
        for (auto& a : list)
            m[str(a.first)] = str(a.second);
        return m;
    }
    static std::vector<std::string> keys(int profile) {
        std::vector<std::string> out;
        for (int32_t b : select_rows(buttons, str("profile"), str_from_int(profile)))
            out.push_back(text_of(get(buttons, b, "number")) + ":" + text_of(get(buttons, b, "type")) + ":" +
                          text_of(get(buttons, b, "parameter")) + ":" + text_of(get(buttons, b, "user")));
        return out;
    }
    http_session user, admin;
};

TEST_F(button_profiles, users_save_into_their_personal_profile) {
    save_button_profile(user, fields({{"mode", "admin"},
                                      {"button", "5"},
                                      {"csv",
                                       "1;login;;Log in;\r\n2;blf;42;Bob;\n;blf;41;x;\n"
                                       "3;;41;x;\n4;speed;nobody;;\n"}}));
    int32_t personal = find_row(button_lists, str("user"), str("1"));
    ASSERT_NE(personal, 0);
    EXPECT_EQ(text_of(get(button_lists, personal, "domain")), "1");
    EXPECT_EQ(keys(personal),
              (std::vector<std::string>{"1:login::1", "2:blf:42:2", "4:speed:nobody:0"}));
    EXPECT_EQ(keys(5).size(), 1u) << "the shared profile is untouched";
    EXPECT_EQ(text_of(get(extensions, 101, "profile")), text_of(str_from_int(personal)));
    save_button_profile(user, fields({{"a-1", ""}}));
    EXPECT_EQ(count(extlog, str("u"), str("1"), str("m"), str("Change button profile")), 2);
    EXPECT_EQ(find_row(button_lists, str("user"), str("1")), personal);
}

TEST_F(button_profiles, administrators_stay_in_their_domain) {
    restart_log_capture();
    save_button_profile(admin, fields({{"button", "6"}, {"name", "Mine"}}));
    save_button_profile(admin, fields({{"button", "77"}, {"name", "Mine"}}));
    EXPECT_EQ(text_of(get(button_lists, 6, "name")), "Theirs");
    EXPECT_EQ(captured_log_lines(),
              (std::vector<std::string>{
                  "Could not save buttons because it affects another domain. Button domain 2, "
                  "logged in domain 1",
                  "Could not save buttons because it affects another domain. Button domain , "
                  "logged in domain 1"}));
    restart_log_capture();
    save_button_profile(admin, fields({{"button", "5"},
                                       {"a60", "9"},
                                       {"b60", "blf"},
                                       {"a50", "2"},
                                       {"b50", "blf"},
                                       {"c50", "41"},
                                       {"a0", "3"},
                                       {"b0", "speed"},
                                       {"c0", "42"}}));
    EXPECT_EQ(keys(5), (std::vector<std::string>{"2:blf:41:1", "3:speed:42:2"}));
    EXPECT_EQ(text_of(get(buttons, 60, "number")), "1");
    auto lines = captured_log_lines();
    EXPECT_NE(std::find(lines.begin(), lines.end(), "Invalid button reference"), lines.end());
    save_button_profile(admin, fields({{"button", "5"}, {"a50", ""}}));
    EXPECT_FALSE(row_exists(buttons, 50));
}

TEST_F(button_profiles, choosing_a_profile_drops_the_personal_one) {
    save_button_profile(user, fields({{"csv", "1;blf;42;;"}}));
    int32_t personal = find_row(button_lists, str("user"), str("1"));
    choose_button_profile(user, fields({{"profile", "6"}}));
    EXPECT_TRUE(row_exists(button_lists, personal)) << "another domain's profile";
    choose_button_profile(user, fields({{"profile", "5"}}));
    EXPECT_FALSE(row_exists(button_lists, personal));
    EXPECT_TRUE(keys(personal).empty());
    EXPECT_EQ(text_of(get(extensions, 101, "profile")), "5");
}

TEST_F(button_profiles, keys_follow_new_and_removed_accounts) {
    set_cell(buttons, 51, "profile", str("5"), false, false);
    set_cell(buttons, 51, "type", str("blf"), false, false);
    set_cell(buttons, 51, "parameter", str("43"), false, false);
    set_cell(buttons, 51, "user", str("0"), false, false);
    set_cell(users, 3, "domain", str("1"), false, false);
    set_cell(users, 3, "type", str("extensions"), false, false);
    set_cell(users, 3, "alias", str("203"), false, false);
    set_cell(user_alias, 203, "user", str("3"), false, false);
    set_cell(user_alias, 203, "domain", str("1"), false, false);
    set_cell(user_alias, 203, "name", str("43"), false, false);
    update_button_users(1);
    EXPECT_EQ(text_of(get(buttons, 51, "user")), "3");
    EXPECT_EQ(text_of(get(buttons, 50, "user")), "") << "no parameter: kept";
}

}  // namespace web_actions_button_profiles
}  // namespace
