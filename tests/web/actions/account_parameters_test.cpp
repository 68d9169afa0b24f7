// One account setting from a form with its rights and change-log line,
// registrations added by hand, and speed-dial codes kept unique.
#include "web/actions/account_parameters.h"

#include "store/row_query.h"
#include "store/table.h"
#include "store/table_catalogue.h"
#include "store/table_loading.h"
#include "support/hex.h"
#include "support/log_capture.h"
#include "web/web_fixture.h"

namespace {
namespace web_actions_account_parameters {

using namespace web_test;

// Sets up two extensions in domain 1, accounts 1 ("41") and 2 ("42"), and a session that belongs
// to account 1. The session's level is left open: each test that depends on rights sets it before
// the call.
class account_parameters : public web_fixture {
  protected:
    void SetUp() override {
        web_fixture::SetUp();
        register_large_tables();
        set_cell(domains, 1, "name", str("d1.example.com"), false, false);
        for (int id : {1, 2}) {
            set_cell(users, id, "domain", str("1"), false, false);
            set_cell(users, id, "type", str("extensions"), false, false);
            set_cell(users, id, "id", str_from_int(id + 100), false, false);
            set_cell(users, id, "alias", str_from_int(id + 200), false, false);
            set_cell(user_alias, id + 200, "user", str_from_int(id), false, false);
            set_cell(user_alias, id + 200, "domain", str("1"), false, false);
            set_cell(user_alias, id + 200, "name", str_format("4%d", id), false, false);
            set_cell(extensions, id + 100, "display_name", str("Old"), false, false);
        }
        session.session_variables[str("domain")] = str("1");
        session.session_variables[str("id")] = str("1");
    }
    void TearDown() override {
        for (table* t : {&registrations, &adrbook})
            drop_all_rows(*t);
        web_fixture::TearDown();
    }
    // Gives the account's log messages as a list, so that a test can compare the whole of it and a
    // line too many fails as well as one missing.
    static std::vector<std::string> change_log(int account) {
        std::vector<std::string> out;
        for (int32_t row : select_rows(extlog, str("u"), str_from_int(account)))
            out.push_back(text_of(get(extlog, row, "m")));
        return out;
    }
    http_session session;
};

TEST_F(account_parameters, registrations_by_hand) {
    session.session_level = level_user;
    add_web_registration(session, str("https://crm.example.com/hook"), str("DIALOG"));
    // Stops the test here if no row was added, since the checks below read the first row.
    ASSERT_EQ(count_rows(registrations), 1);
    int32_t row = first(registrations);
    // The event was given as "DIALOG" and is stored in lower case. Next to it the row keeps the
    // account's name, 41, as "from" and its id, 1, as "tuser".
    EXPECT_EQ(text_of(get(registrations, row, "event")), "dialog");
    EXPECT_EQ(text_of(get(registrations, row, "from")), "41");
    EXPECT_EQ(text_of(get(registrations, row, "tuser")), "1");
    EXPECT_EQ(text_of(get(registrations, row, "contact")), "https://crm.example.com/hook");

    // With euse at "mailbox" the account gets no registration, and this is passed over without a
    // log line, unlike the two refusals below.
    set_cell(extensions, 101, "euse", str("mailbox"), false, false);
    restart_log_capture();
    add_web_registration(session, str("sip:41@192.0.2.1"), str_empty);
    EXPECT_EQ(count_rows(registrations), 1);
    EXPECT_TRUE(captured_log_lines().empty());

    session.session_variables[str("id")] = str("9");
    add_web_registration(session, str("sip:41@192.0.2.1"), str_empty);
    // The id is still the unknown 9, yet the message speaks of the domain: the domain is looked up
    // before the user.
    session.session_variables[str("domain")] = str("7");
    add_web_registration(session, str("sip:41@192.0.2.1"), str_empty);
    EXPECT_EQ(count_rows(registrations), 1);
    EXPECT_EQ(captured_log_lines(),
              (std::vector<std::string>{"Add Registration: User 9 is not in domain 1",
                                        "Add Registration: Domain 7 does not exist"}));
}

TEST_F(account_parameters, max_regs_by_level) {
    set("max_regs", "5");
    // The general limit is 5. A domain administrator may store 5 but not 6, and so may a user
    // whose domain has "-"; a domain limit of 8 lets a user store 8. level_administrator gets 99
    // through, and level_login cannot store even 1.
    struct {
        int level;
        const char* domain_limit;
        const char* value;
        const char* stored;
    } cases[] = {
        {level_domain, "", "6", "initial"}, {level_domain, "", "5", "5"},
        {level_user, "-", "5", "5"},        {level_user, "-", "6", "initial"},
        {level_user, "8", "8", "8"},        {level_administrator, "", "99", "99"},
        {level_login, "", "1", "initial"},
    };
    for (auto& k : cases) {
        // Put back before each case, so that a refused value shows as "initial" and not as what
        // the case before had stored.
        set_cell(extensions, 101, "max_regs", str("initial"), false, false);
        set_cell(domains, 1, "max_regs", str(k.domain_limit), false, false);
        session.session_level = k.level;
        // The result is true for refused values too: it tells that the call dealt with the column,
        // not that the value was stored. Only the cell shows that.
        EXPECT_TRUE(change_account_parameter(session, str("extensions"), 1, 101, str("max_regs"),
                                             str(k.value)));
        EXPECT_EQ(text_of(get(extensions, 101, "max_regs")), k.stored)
            << k.level << " " << k.domain_limit << " " << k.value;
    }
}

TEST_F(account_parameters, change_log_hides_secrets) {
    session.session_level = level_domain;
    change_account_parameter(session, str("extensions"), 1, 101, str("web_pass"), str("S3cret!x"));
    change_account_parameter(session, str("extensions"), 1, 101, str("display_name"), str("New"));
    // The same value a second time adds no line: the list below holds one entry for display_name
    // after two calls.
    change_account_parameter(session, str("extensions"), 1, 101, str("display_name"), str("New"));
    EXPECT_EQ(change_log(1),
              (std::vector<std::string>{"Change parameter web_pass to \"**********\"",
                                        "Change parameter display_name to \"New\""}));
    EXPECT_EQ(text_of(get(extensions, 101, "display_name")), "New");
}

TEST_F(account_parameters, endpoint_ids_and_ani_rights) {
    session.session_level = level_domain;
    // A posted "*" asks for a new id. The first one is kept for comparison, as the second call
    // must replace it with a different one.
    change_account_parameter(session, str("users"), 1, 1, str("epid"), str("*"));
    str first_id = get(users, 1, "epid");
    change_account_parameter(session, str("users"), 1, 1, str("epid"), str("*"));
    EXPECT_FALSE(str_is_empty(get(users, 1, "epid")));
    EXPECT_NE(text_of(get(users, 1, "epid")), text_of(first_id));
    // Account 2 is given the id that account 1 already holds; it is refused, so the cell stays
    // empty.
    change_account_parameter(session, str("users"), 2, 2, str("epid"), get(users, 1, "epid"));
    EXPECT_EQ(text_of(get(users, 2, "epid")), "");

    struct {
        int level;
        const char* setting;
        bool handled;
    } cases[] = {{level_admin, "false", false},
                 {level_domain, "true", false},
                 {level_domain, "false", true},
                 {level_user, "true", true},
                 {level_login, "true", true}};
    // The result is false for level_admin even with ani_dom_admin off, and for level_domain only
    // with it on. Users and level_login get true although the setting is on.
    for (auto& k : cases) {
        set("ani_dom_admin", k.setting);
        session.session_level = k.level;
        EXPECT_EQ(change_account_parameter(session, str("users"), 1, 1, str("ani"), str("123")),
                  k.handled)
            << k.level << " " << k.setting;
    }
    // A column or table that the call does not deal with gives false as well, here the account's
    // type and a trunk's column.
    EXPECT_FALSE(change_account_parameter(session, str("users"), 1, 1, str("type"), str("x")));
    EXPECT_FALSE(change_account_parameter(session, str("trunks"), 1, 1, str("dis"), str("x")));
}

// Three entries share code 12: row 1 is personal to user 1, row 2 has no user and so belongs to
// domain 1 as a whole, and row 3 lies in domain 2.
TEST_F(account_parameters, speed_dials_unique_in_the_domain) {
    set_cell(adrbook, 1, "domain", str("1"), false, false);
    set_cell(adrbook, 1, "user", str("1"), false, false);
    set_cell(adrbook, 1, "speed", str("12"), false, false);
    set_cell(adrbook, 2, "domain", str("1"), false, false);
    set_cell(adrbook, 2, "speed", str("12"), false, false);
    set_cell(adrbook, 3, "domain", str("2"), false, false);
    set_cell(adrbook, 3, "speed", str("12"), false, false);
    // Row 2 is the one to keep. Row 1 loses the code because it is in the same domain, and row 3
    // keeps it because another domain has codes of its own.
    clear_speed_dial_duplicates(str("1"), 2, str("12"));
    EXPECT_EQ(text_of(get(adrbook, 1, "speed")), "");
    EXPECT_EQ(text_of(get(adrbook, 2, "speed")), "12");
    EXPECT_EQ(text_of(get(adrbook, 3, "speed")), "12");
    // Returns true while row 2, the domain's entry, holds 12. For 13 below, which only personal
    // entries hold, it returns false.
    EXPECT_TRUE(claim_personal_speed_dial(str("1"), str("1"), 1, str("12")));

    set_cell(adrbook, 4, "domain", str("1"), false, false);
    set_cell(adrbook, 4, "user", str("1"), false, false);
    set_cell(adrbook, 4, "speed", str("13"), false, false);
    set_cell(adrbook, 5, "domain", str("1"), false, false);
    set_cell(adrbook, 5, "user", str("2"), false, false);
    set_cell(adrbook, 5, "speed", str("13"), false, false);
    EXPECT_FALSE(claim_personal_speed_dial(str("1"), str("1"), 1, str("13")));
    // The user's other entry gives up the code, so that 13 stands for one entry per user.
    EXPECT_EQ(text_of(get(adrbook, 4, "speed")), "");
    EXPECT_EQ(text_of(get(adrbook, 5, "speed")), "13") << "another user's entry keeps it";
    // An empty code gives false, although row 1 and by now row 4 have an empty speed too: entries
    // without a code do not clash.
    EXPECT_FALSE(claim_personal_speed_dial(str("1"), str("1"), 1, str("")));
}

}  // namespace web_actions_account_parameters
}  // namespace
