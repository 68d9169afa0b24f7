// Accounts from the creation form, imports and changes from delimited
// texts, and address-book entries with their speed dials.
#include "web/actions/account_import.h"

#include "accounts/account_lookup.h"
#include "store/row_query.h"
#include "store/table.h"
#include "store/table_catalogue.h"
#include "store/table_loading.h"
#include "support/hex.h"
#include "support/log_capture.h"
#include "web/web_fixture.h"

namespace {
namespace web_actions_account_import {

using namespace web_test;

// Gives each of two domains a dial plan of its own, "local" (row 3) in domain 1 and "theirs" (row
// 4) in domain 2. The session is a domain administrator's in domain 1, so the tests can tell names
// within its reach from foreign ones.
class account_import : public web_fixture {
  protected:
    void SetUp() override {
        web_fixture::SetUp();
        register_large_tables();
        for (int d : {1, 2}) {
            set_cell(domains, d, "name", str_format("d%d.example.com", d), false, false);
            set_cell(domain_alias, d, "name", str_format("d%d.example.com", d), false, false);
            set_cell(domain_alias, d, "domain", str_from_int(d), false, false);
        }
        set_cell(domains, 1, "welcome_email", str("false"), false, false);
        set_cell(dial_plan, 3, "name", str("local"), false, false);
        set_cell(dial_plan, 3, "domain", str("1"), false, false);
        set_cell(dial_plan, 4, "name", str("theirs"), false, false);
        set_cell(dial_plan, 4, "domain", str("2"), false, false);
        session.session_level = level_domain;
        session.session_variables[str("domain")] = str("1");
    }
    void TearDown() override {
        // The tests fill these tables through the imports and forms; entries left over would upset
        // row counts and lookups such as first(adrbook).
        for (table* t : {&adrbook, &dial_plan, &hunts, &locations, &button_lists})
            drop_all_rows(*t);
        web_fixture::TearDown();
    }
    // An account that does not exist gives "(none)", so a missing account cannot pass for one
    // whose setting is empty.
    static std::string setting(int domain, const char* name, const char* column) {
        int account = find_account(domain, str(name));
        if (account == 0) return "(none)";
        return text_of(get_account_setting(account, str(column)));
    }
    // Reads the account's own users row, where setting() asks get_account_setting. "(none)" again
    // stands for no such account.
    static std::string users_column(int domain, const char* name, const char* column) {
        int account = find_account(domain, str(name));
        return account == 0 ? "(none)" : text_of(get(users, account, column));
    }
    http_session session;
};

TEST_F(account_import, lines_create_accounts_and_refuse_foreign_names) {
    restart_log_capture();
    // As python's csv module writes it: CR LF, quotes where needed.
    int created =
        import_accounts_csv(str("alias; type ;first_name;display_name;dial_plan;domain;id\r\n"
                                "200 sales;extensions;Ann;\"Lee; Jr\";local;2;99\r\n"
                                "201;extensions;Bob;Ray;nosuchplan;;\r\n"
                                "202;extensions;Cy;Fox;theirs;;\r\n"
                                ";extensions;No;Name;;;\r\n"
                                "\r\n"
                                "203;hunts;;;;;\r\n"),
                            session);
    EXPECT_EQ(created, 3);
    // "200 sales" is one account with two names: the first name is found under "sales", the
    // display name under "200". The quotes keep the semicolon in "Lee; Jr" from splitting the
    // field.
    EXPECT_EQ(setting(1, "sales", "first_name"), "Ann");
    EXPECT_EQ(setting(1, "200", "display_name"), "Lee; Jr");
    EXPECT_EQ(users_column(1, "200", "dial_plan"), "3");
    EXPECT_EQ(users_column(1, "200", "domain"), "1") << "the header's domain is not taken";
    // The id column is passed over like the domain, so a text cannot pick the row an account
    // points to.
    EXPECT_NE(users_column(1, "200", "id"), "99");
    EXPECT_FALSE(users_column(1, "200", "epid").empty());
    // An unknown plan name gives plan 0 and the account is still created, whereas a plan of
    // another domain refuses the whole line.
    EXPECT_EQ(users_column(1, "201", "dial_plan"), "0");
    EXPECT_EQ(users_column(1, "202", "type"), "(none)") << "another domain's dial plan";
    EXPECT_EQ(users_column(1, "203", "type"), "hunts");
    // The users row must point to an existing hunts row: an import creates the entry in the table
    // of the account's type as well.
    EXPECT_TRUE(row_exists(hunts, str_to_int(get(users, find_account(1, str("203")), "id"))));
    std::vector<std::string> skipped;
    // rfind with position 0 matches at the start only, which makes this a prefix test.
    for (const std::string& l : captured_log_lines())
        if (l.rfind("Account import line", 0) == 0) skipped.push_back(l);
    EXPECT_EQ(skipped, (std::vector<std::string>{
                           "Account import line 4 skipped: the dial plan is of another domain",
                           "Account import line 5 skipped: no type or no name"}));
}

TEST_F(account_import, changes_reach_only_accounts_of_their_type) {
    import_accounts_csv(str("alias;type;first_name\n300;extensions;Old\n301;hunts;\n"), session);
    // Restarted after the import, so that the lines checked below come from the change alone.
    restart_log_capture();
    modify_accounts_csv(str("alias;type;first_name;web_pass;dial_plan\n"
                            "300 999;extensions;New;N3w-Pass!;local\n"
                            "301;extensions;Hunt;;\n"),
                        session);
    // The line names "300 999": 300 is changed although 999 does not exist, and the missing one is
    // reported by itself.
    EXPECT_EQ(setting(1, "300", "first_name"), "New");
    EXPECT_EQ(setting(1, "300", "web_pass"), "N3w-Pass!");
    EXPECT_EQ(users_column(1, "300", "dial_plan"), "3");
    int account = find_account(1, str("300"));
    EXPECT_EQ(count(extlog, str("u"), str_from_int(account), str("m"),
                    str("Change parameter web_pass to \"**********\"")),
              1);
    auto lines = captured_log_lines();
    EXPECT_NE(std::find(lines.begin(), lines.end(),
                        "Account 999 not found in domain d1.example.com for the update"),
              lines.end());
    // A header whose type has a blank in front: the change finds no type.
    modify_accounts_csv(str("alias; type;first_name\n300;extensions;Again\n"), session);
    // The import test above has blanks around "type" in its header and still creates accounts; the
    // change is stricter and leaves "New" in place.
    EXPECT_EQ(setting(1, "300", "first_name"), "New");
}

TEST_F(account_import, creation_form_modes) {
    http_connection& c = connect_client();
    c.domain_id = 1;
    account_inputs list;
    list.type = str("hunts");
    // A slash joins further names to the same account and blanks separate accounts: this makes
    // 700, also called sales, and 701.
    list.account_names = str("700/sales  701");
    add_accounts(c, session, list);
    int first = find_account(1, str("700"));
    // Must hold before the next check: if neither name existed, both lookups would give 0 and
    // compare equal.
    ASSERT_NE(first, 0);
    EXPECT_EQ(find_account(1, str("sales")), first);
    EXPECT_NE(find_account(1, str("701")), 0);

    account_inputs ext;
    ext.type = str("extensions");
    ext.extension_names = str("710");
    ext.pnp = str("perm");
    ext.password = str("Sip-Pass-1234");
    ext.dial_plan = str("4");  // another domain's
    add_accounts(c, session, ext);
    // "perm" without a MAC address stores "*" as the address; with one, as for 711 below, that
    // address is stored.
    EXPECT_EQ(setting(1, "710", "mac"), "*");
    EXPECT_EQ(setting(1, "710", "pnp_open"), "");
    // Here a foreign dial plan is left out and the account is created all the same, unlike an
    // import line, which is refused.
    EXPECT_EQ(users_column(1, "710", "dial_plan"), "");

    set("pnp_open_on_creation", "true");
    // The inputs are used again: type, pnp and password carry over from 710, and the name, MAC
    // address and dial plan are replaced.
    ext.extension_names = str("711");
    ext.mac = str("000413aabbcc");
    ext.dial_plan = str("3");
    add_accounts(c, session, ext);
    // The address was entered in lower case and is stored in upper case.
    EXPECT_EQ(setting(1, "711", "mac"), "000413AABBCC");
    EXPECT_NE(setting(1, "711", "pnp_open"), "");
    EXPECT_EQ(users_column(1, "711", "dial_plan"), "3");
}

TEST_F(account_import, address_book_entries_and_speed_dials) {
    http_connection& c = connect_client();
    http_session user;
    user.session_level = level_user;
    user.session_variables[str("id")] = str("5");
    // save_adrbook_entry gets only the connection, so the user's level and id must be found
    // through the session map under the connection's session id.
    session_map[str("u")] = user;
    c.session_id = str("u");
    // The flag true makes an entry of the whole domain, with no user; false, as further down,
    // makes one for the session's account 5.
    save_adrbook_entry(c, 1, true, str(""), str("(978) 555-1234"), str(""), str("Main"),
                       str("Desk"), str(""), str(""), str(""), str("12"));
    int32_t shared = first(adrbook);
    EXPECT_EQ(text_of(get(adrbook, shared, "user")), "");
    EXPECT_EQ(text_of(get(adrbook, shared, "display_number")), "(978) 555-1234");
    // The number to dial keeps only the digits of "(978) 555-1234", while display_number keeps the
    // text as typed.
    EXPECT_EQ(text_of(get(adrbook, shared, "number")), "9785551234");
    save_adrbook_entry(c, 1, false, str("0"), str("201"), str(""), str("Own"), str(""), str(""),
                       str(""), str(""), str("12"));
    int32_t own = last_row(adrbook);
    EXPECT_EQ(text_of(get(adrbook, own, "user")), "5");
    EXPECT_EQ(text_of(get(adrbook, own, "speed")), "") << "the domain's entry holds 12";
    // Rows of another owner or domain are left alone.
    save_adrbook_entry(c, 2, false, str_from_int(own), str("999"), str(""), str(""), str(""),
                       str(""), str(""), str(""), str(""));
    save_adrbook_entry(c, 1, false, str_from_int(shared), str("999"), str(""), str(""), str(""),
                       str(""), str(""), str(""), str(""));
    EXPECT_EQ(text_of(get(adrbook, own, "number")), "201");
    EXPECT_EQ(text_of(get(adrbook, shared, "display_number")), "(978) 555-1234");
    // The two refused edits must not have turned into new entries either.
    EXPECT_EQ(count_rows(adrbook), 2);
}

}  // namespace web_actions_account_import
}  // namespace
