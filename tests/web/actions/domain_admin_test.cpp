// Domain, trunk and list administration: the domain's own rows only, the
// columns a domain administrator may set, access entries as the running
// list holds them, and copies of button lists.
#include "web/actions/domain_admin.h"

#include "net/black_white.h"
#include "store/row_query.h"
#include "store/table.h"
#include "store/table_catalogue.h"
#include "store/table_loading.h"
#include "support/hex.h"
#include "support/log_capture.h"
#include "web/actions/form_post.h"
#include "web/web_fixture.h"

namespace {
namespace web_actions_domain_admin {

using namespace web_test;

class domain_admin : public web_fixture {
  protected:
    void SetUp() override {
        web_fixture::SetUp();
        register_large_tables();
        for (int d : {1, 2}) {
            set_cell(domains, d, "name", str_format("d%d.example.com", d), false, false);
            set_cell(domain_alias, d, "name", str_format("d%d.example.com", d), false, false);
            set_cell(domain_alias, d, "domain", str_from_int(d), false, false);
        }
    }
    void TearDown() override {
        for (table* t : {&trunks, &dial_plan, &dial_plan_entry, &button_lists, &buttons, &adrbook,
                         &accesslist, &rates})
            drop_all_rows(*t);
        web_fixture::TearDown();
    }
    http_connection& post(int level, int domain, int account,
                          std::initializer_list<std::pair<const char*, const char*>> args) {
        http_connection& c = connect_client();
        http_session session;
        session.session_level = level;
        session.session_variables[str("domain")] = str_from_int(domain);
        if (account) session.session_variables[str("id")] = str_from_int(account);
        str key = str_format("s%d", ++n);
        session_map[key] = session;
        c.session_id = key;
        c.domain_id = domain;
        c.http_version = str("HTTP/1.1");
        for (auto& a : args)
            c.request_arguments[str(a.first)] = str(a.second);
        post_file(c, str("reg_index.htm"));
        return c;
    }
    int n = 0;
};

TEST_F(domain_admin, domain_settings_by_level) {
    post(level_domain, 1, 0,
         {{"editdomain", "1"},
          {"area_code", "30"},
          {"max_calls", "999"},
          {"x:max_calls", "999"},
          {"parm1", "p"},
          {"visible", "false"},
          {"name", "evil.example.com"},
          {"billing_rate", "0"}});
    EXPECT_EQ(text_of(get(domains, 1, "area_code")), "30");
    EXPECT_EQ(text_of(get(domains, 1, "max_calls")), "");
    EXPECT_EQ(text_of(get(domains, 1, "parm1")), "");
    EXPECT_EQ(text_of(get(domains, 1, "visible")), "");
    EXPECT_EQ(text_of(get(domains, 1, "name")), "d1.example.com");
    post(level_administrator, 1, 0,
         {{"editdomain", "1"}, {"parm1", "p"}, {"max_calls", "9"}, {"name", "x.example.com"}});
    EXPECT_EQ(text_of(get(domains, 1, "parm1")), "p");
    EXPECT_EQ(text_of(get(domains, 1, "max_calls")), "");
    EXPECT_EQ(text_of(get(domains, 1, "name")), "d1.example.com");
    // A user has no domain administrator's right.
    post(level_user, 1, 5, {{"editdomain", "1"}, {"area_code", "40"}});
    EXPECT_EQ(text_of(get(domains, 1, "area_code")), "30");
}

TEST_F(domain_admin, rows_of_another_domain_are_left_alone) {
    set_cell(trunks, 1, "domain", str("1"), false, false);
    set_cell(trunks, 2, "domain", str("2"), false, false);
    set_cell(dial_plan_entry, 5, "trunk", str("1"), false, false);
    set_cell(dial_plan, 3, "domain", str("2"), false, false);
    set_cell(dial_plan_entry, 6, "id", str("3"), false, false);
    set_cell(button_lists, 7, "domain", str("2"), false, false);
    restart_log_capture();
    post(level_domain, 1, 0, {{"deletetrunk", "1"}, {"trunk", "2"}});
    post(level_domain, 1, 0, {{"trunkdel", "2"}});
    post(level_domain, 1, 0, {{"dialentrydel", "6"}});
    post(level_domain, 1, 0, {{"dialplandel", "3"}});
    post(level_domain, 1, 0, {{"bd", "7"}});
    EXPECT_TRUE(row_exists(trunks, 2));
    EXPECT_TRUE(row_exists(dial_plan_entry, 6));
    EXPECT_TRUE(row_exists(dial_plan, 3));
    EXPECT_TRUE(row_exists(button_lists, 7));
    auto lines = captured_log_lines();
    for (const char* line : {"Did not delete trunk because domain is not the same",
                             "Wrong domain: Trying to delete the dialplan entry"})
        EXPECT_NE(std::find(lines.begin(), lines.end(), line), lines.end()) << line;
    post(level_domain, 1, 0, {{"deletetrunk", "1"}, {"trunk", "1"}});
    EXPECT_FALSE(row_exists(trunks, 1));
    EXPECT_FALSE(row_exists(dial_plan_entry, 5));
}

// "setrates" replaces the rates of a trunk of the domain with the text's.
TEST_F(domain_admin, rates_of_a_trunk_replaced) {
    set_cell(trunks, 1, "domain", str("1"), false, false);
    set_cell(trunks, 2, "domain", str("2"), false, false);
    set_cell(rates, 1, "trunk", str("1"), false, false);
    set_cell(rates, 1, "prefix", str("+1"), false, false);
    post(level_domain, 1, 0,
         {{"setrates", "1"}, {"trunk", "1"}, {"rates", "#Currency: EUR\r\nDE,+49,0.10\r\n"}});
    post(level_domain, 1, 0, {{"setrates", "1"}, {"trunk", "2"}, {"rates", "DE,+49,0.10\r\n"}});
    EXPECT_FALSE(row_exists(rates, 1));
    row_id_set one = select_rows(rates, str("trunk"), str("1"));
    ASSERT_EQ(one.size(), 1u);
    EXPECT_EQ(text_of(get(rates, *one.begin(), "prefix")), "+49");
    EXPECT_EQ(text_of(get(trunks, 1, "cur")), "EUR");
    EXPECT_TRUE(select_rows(rates, str("trunk"), str("2")).empty());
    EXPECT_EQ(text_of(get(trunks, 2, "cur")), "");
}

TEST_F(domain_admin, address_book_entries_by_owner) {
    set_cell(adrbook, 1, "domain", str("1"), false, false);
    set_cell(adrbook, 2, "domain", str("1"), false, false);
    set_cell(adrbook, 2, "user", str("5"), false, false);
    set_cell(adrbook, 3, "domain", str("1"), false, false);
    set_cell(adrbook, 3, "user", str("6"), false, false);
    post(level_user, 1, 5, {{"adrbookdel", "1"}});
    post(level_user, 1, 5, {{"adrbookdel", "3"}});
    post(level_user, 1, 5, {{"adrbookdel", "2"}});
    EXPECT_TRUE(row_exists(adrbook, 1)) << "a shared entry";
    EXPECT_TRUE(row_exists(adrbook, 3)) << "another user's";
    EXPECT_FALSE(row_exists(adrbook, 2));
    post(level_domain, 1, 0, {{"adrbookdel", "1"}});
    EXPECT_FALSE(row_exists(adrbook, 1));
}

TEST_F(domain_admin, access_entries_are_stored_as_the_list_holds_them) {
    struct {
        const char* ip;
        const char* mask;
        const char* stored;  // empty: nothing added
    } cases[] = {
        {"127.0.0.2", "32", "127.0.0.2"},
        {"127.0.0.3", "33", ""},
        {"2001:db8::7", "128", "[2001:db8::7]"},
        {"[2001:db9::8]", "64", "[2001:db9::8]"},
        {"2001:db8::9", "129", ""},
        {"not an address", "32", ""},
        {"127.0.0.4", "", ""},
    };
    for (auto& k : cases) {
        post(level_administrator, 0, 0,
             {{"addaccess", "1"}, {"ip", k.ip}, {"netmask", k.mask}, {"type", "false"}});
        if (*k.stored != 0) {
            EXPECT_NE(find_row(accesslist, str("adr"), str(k.stored)), 0) << k.ip;
        }
    }
    EXPECT_EQ(count_rows(accesslist), 3);
    adr_port v6;
    adr_port_init(v6, parse_ip_adr(str("2001:db8::7")), 0);
    EXPECT_EQ(bw_lookup(v6, 1), -1);
    int32_t row = find_row(accesslist, str("adr"), str("[2001:db8::7]"));
    post(level_administrator, 0, 0, {{"da", text_of(str_from_int(row)).c_str()}});
    EXPECT_EQ(bw_lookup(v6, 1), 0) << "deleting the row deletes the running entry";
    adr_port v4;
    adr_port_init(v4, parse_ip_adr(str("127.0.0.2")), 0);
    EXPECT_EQ(bw_lookup(v4, 1), -1);
    row = find_row(accesslist, str("adr"), str("127.0.0.2"));
    post(level_administrator, 0, 0, {{"da", "0"}, {"entries", text_of(str_from_int(row)).c_str()}});
    EXPECT_EQ(bw_lookup(v4, 1), 0);
    for (int32_t r : select_all_rows(accesslist))
        post(level_administrator, 0, 0, {{"da", text_of(str_from_int(r)).c_str()}});
}

TEST_F(domain_admin, button_list_copies_get_free_names) {
    set_cell(button_lists, 1, "name", str("Lobby"), false, false);
    set_cell(button_lists, 1, "domain", str("1"), false, false);
    set_cell(button_lists, 2, "name", str("Lobby (Copy)"), false, false);
    set_cell(button_lists, 2, "domain", str("2"), false, false);
    set_cell(button_lists, 3, "name", str("Lobby (Copy 2)"), false, false);
    set_cell(button_lists, 3, "domain", str("2"), false, false);
    set_cell(buttons, 10, "profile", str("1"), false, false);
    set_cell(buttons, 10, "number", str("1"), false, false);
    EXPECT_EQ(text_of(button_list_copy_name(str("Lobby"))), "Lobby (Copy 3)");
    EXPECT_EQ(text_of(button_list_copy_name(str("Desk"))), "Desk (Copy)");
    post(level_domain, 1, 0, {{"bc", "1"}});
    int32_t copy = find_row(button_lists, str("name"), str("Lobby (Copy 3)"));
    ASSERT_NE(copy, 0);
    EXPECT_EQ(text_of(get(button_lists, copy, "domain")), "1");
    EXPECT_EQ(count(buttons, str("profile"), str_from_int(copy)), 1);
    post(level_domain, 1, 0, {{"bc", "2"}});
    EXPECT_EQ(count_rows(button_lists), 4);
}

}  // namespace web_actions_domain_admin
}  // namespace
