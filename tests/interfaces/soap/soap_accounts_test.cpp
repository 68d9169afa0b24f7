// Accounts of every type created, changed and deleted: names and typed rows,
// columns of users, of the typed row and extension settings with their
// change log, the type a change must name, and deletion with all names.
#include <gtest/gtest.h>

#include <algorithm>

#include "accounts/account_lookup.h"
#include "accounts/account_settings.h"
#include "store/row_files.h"
#include "tests/interfaces/soap/account_ops_fixture.h"

namespace {
namespace interfaces_soap_soap_accounts {

// Calls the SOAP operations that create, modify and delete accounts as plain functions and then
// reads the store and the captured log to see what they did. The fixture makes two domains; its
// helpers wrap their arguments into requests for example.com, sent with the administrator session
// of the shared store. Each test creates its accounts first and takes their indexes from the
// answers, where a refused request shows index 0. Later requests then address the account by name,
// while the checks use the index and the typed row it leads to.
struct SoapAccounts : testing::Test {
    // Members are initialised in the order they are declared, so the store is set up before the
    // two make_domain calls below it run; keep it first.
    soap_account_store s;
    int localhost = make_domain("localhost");
    int home = make_domain("example.com");

    // The text in more lands behind the Name element as it is, so it must itself be a run of
    // complete elements. Several names go into one Name element, separated by spaces.
    str create(const char* type, const char* names, const char* more = "") {
        return soap_create_account(
            s.admin, str_format("<Domain>example.com</Domain><Type>%S</Type><Name>%S</Name>%S",
                                type, names, more));
    }
    str modify(const char* type, const char* name, const char* more) {
        return soap_modify_account(
            s.admin, str_format("<Domain>example.com</Domain><Type>%S</Type><Name>%S</Name>%S",
                                type, name, more));
    }
};

TEST_F(SoapAccounts, CreateMakesTheAccountWithItsNamesAndColumns) {
    // The type is accepted in any letter case. The four extra elements take different ways:
    // password and dnd become settings of the extension, email_cdr is a column of the users row,
    // and colour belongs to neither and is only logged.
    str answer = create("Extensions", "100 200",
                        "<password>Pw-4711</password><email_cdr>cdr@example.com</email_cdr>"
                        "<dnd>true</dnd><colour>red</colour>");
    EXPECT_EQ(xmllint_check(answer), "ok");
    int ext = answer_index(answer);
    ASSERT_NE(ext, 0);
    EXPECT_EQ(find_account(home, str("100")), ext);
    EXPECT_EQ(find_account(home, str("200")), ext);
    // Both names find the account, but the first one given, 100, is the name it goes by.
    EXPECT_EQ(get_account_user(ext), str("100"));
    EXPECT_EQ(get_account_setting(ext, str("password")), str("Pw-4711"));
    EXPECT_EQ(get_account_setting(ext, str("dnd")), str("true"));
    EXPECT_EQ(cell(users, ext, "email_cdr"), "cdr@example.com");
    // Sorted because the order of the change log is not part of the check. Exactly two entries are
    // expected, so email_cdr must not add one, and the password entry stops before its value.
    std::vector<std::string> texts = extlog_texts(ext);
    std::sort(texts.begin(), texts.end());
    EXPECT_EQ(texts, (std::vector<std::string>{"SOAP: Create account value dnd to true",
                                               "SOAP: Create account value password to "}));
    EXPECT_TRUE(was_logged("Other parameter email_cdr, cdr@example.com"));
    EXPECT_TRUE(was_logged("Other parameter password, "));
    EXPECT_TRUE(was_logged("Unknown parameter colour"));
    // Searches the whole captured log, so the password must not slip out through some other line
    // either.
    for (const std::string& line : captured_log_lines())
        EXPECT_EQ(line.find("Pw-4711"), std::string::npos) << line;

    // Another type: its columns go straight into its typed row, with no
    // change-log entry; the row is stored even when nothing is set in it.
    int hunt =
        answer_index(create("hunts", "300", "<st1_ext>100</st1_ext><email_cdr>h@x</email_cdr>"));
    ASSERT_NE(hunt, 0);
    // The account index addresses the users row, whose id column holds the number of the row in
    // the table of its type. The two numbers must not be mixed up when reading cells.
    int32_t hunt_row = str_to_int(get(users, hunt, "id"));
    EXPECT_EQ(cell(hunts, hunt_row, "st1_ext"), "100");
    EXPECT_EQ(cell(users, hunt, "email_cdr"), "h@x");
    EXPECT_TRUE(extlog_texts(hunt).empty());
    int orbit = answer_index(create("orbits", "400"));
    ASSERT_NE(orbit, 0);
    std::vector<int32_t> stored = list_row_ids(orbits);
    EXPECT_NE(std::find(stored.begin(), stored.end(), str_to_int(get(users, orbit, "id"))),
              stored.end());

    // Name 200 is the second name of the extension made above, which shows that every name of an
    // account blocks a new one, not just the first. The last request lacks its Type.
    struct {
        const char* content;
        const char* log;
    } refused[] = {
        {"<Domain>example.com</Domain><Type>hunts</Type><Name>200</Name>",
         "User already exists 200"},
        {"<Domain>example.com</Domain><Type>colines</Type><Name>500</Name>",
         "User already exists 500"},
        {"<Domain>nowhere.example</Domain><Type>hunts</Type><Name>500</Name>",
         "Wrong domain nowhere.example"},
        {"<Domain>example.com</Domain><Name>500</Name>", "Invalid SOAP message"},
    };
    for (auto& c : refused) {
        restart_log_capture();
        // Counted anew for each request, so an account row left behind by a refusal shows up at
        // the request that caused it.
        int before = count_rows(users);
        EXPECT_EQ(answer_index(soap_create_account(s.admin, str(c.content))), 0) << c.content;
        EXPECT_TRUE(was_logged(c.log)) << c.log;
        EXPECT_EQ(count_rows(users), before) << c.content;
    }
    // A request for an unknown domain must not end up in the localhost domain instead.
    EXPECT_EQ(find_account(localhost, str("500")), 0);
}

TEST_F(SoapAccounts, ModifyChangesOnlyTheAccountsOwnRow) {
    int ext = answer_index(create("extensions", "100"));
    int hunt = answer_index(create("hunts", "300"));
    int32_t hunt_row = str_to_int(get(users, hunt, "id"));

    str answer =
        modify("EXTENSIONS", "100", "<mb_pin>2468</mb_pin><cfa>200</cfa><visible>false</visible>");
    EXPECT_EQ(answer_index(answer), ext);
    EXPECT_EQ(xmllint_check(answer), "ok");
    // Settings of the extension and columns of users can be mixed in one request. Only the two
    // settings reach the change log, and the entry for mb_pin leaves out its value.
    EXPECT_EQ(get_account_setting(ext, str("mb_pin")), str("2468"));
    EXPECT_EQ(get_account_setting(ext, str("cfa")), str("200"));
    EXPECT_EQ(cell(users, ext, "visible"), "false");
    std::vector<std::string> texts = extlog_texts(ext);
    std::sort(texts.begin(), texts.end());
    EXPECT_EQ(texts, (std::vector<std::string>{"SOAP: Modifz account value cfa to 200",
                                               "SOAP: Modifz account value mb_pin to "}));

    // The expected index tells a refusal from a partly ignored request: the last case still
    // answers with the account, because an unknown element is logged and skipped and does not make
    // the request fail.
    struct {
        const char* type;
        const char* name;
        const char* more;
        int index;
        const char* log;
    } refused[] = {
        // A type other than the account's own writes nothing.
        {"hunts", "100", "<st1_ext>999</st1_ext>", 0, "Could not find hunts account 100"},
        {"extensions", "300", "<cfa>999</cfa>", 0, "Could not find extensions account 300"},
        {"hunts", "301", "<st1_ext>999</st1_ext>", 0, "Could not find user 301"},
        // The account's type, typed row and names stay the account model's.
        {"hunts", "300", "<id>1</id><alias>9</alias>", hunt, "Unknown parameter alias"},
    };
    for (auto& c : refused) {
        restart_log_capture();
        EXPECT_EQ(answer_index(modify(c.type, c.name, c.more)), c.index) << c.type << c.name;
        EXPECT_TRUE(was_logged(c.log)) << c.log;
    }
    // The value 999 sent under the wrong type must have reached neither account: cfa keeps the 200
    // set earlier and st1_ext stays unset.
    EXPECT_EQ(get_account_setting(ext, str("cfa")), str("200"));
    EXPECT_EQ(cell(hunts, hunt_row, "st1_ext"), "");
    EXPECT_EQ(cell(users, hunt, "type"), "hunts");
    EXPECT_EQ(get(users, hunt, "id"), str_from_int(hunt_row));
    EXPECT_EQ(get_account_user(hunt), str("300"));
}

TEST_F(SoapAccounts, DeleteRemovesEveryName) {
    int ext = answer_index(create("extensions", "100 200 alice"));
    // Read before the deletion, since afterwards the users row that leads to the typed row is
    // gone.
    int32_t typed_row = str_to_int(get(users, ext, "id"));
    // Names are compared with their letter case, unlike types: ALICE does not find alice.
    struct {
        const char* content;
        int index;
        const char* log;
    } refused[] = {
        {"<Domain>example.com</Domain><Type>extensions</Type><Name>ALICE</Name>", 0,
         "Could not find user ALICE"},
        {"<Domain>nowhere.example</Domain><Type>extensions</Type><Name>100</Name>", 0,
         "Wrong domain nowhere.example"},
        {"<Domain>example.com</Domain><Type>extensions</Type>", 0, "Invalid SOAP message"},
    };
    for (auto& c : refused) {
        restart_log_capture();
        EXPECT_EQ(answer_index(soap_delete_account(s.admin, str(c.content))), c.index);
        EXPECT_TRUE(was_logged(c.log)) << c.log;
    }
    EXPECT_TRUE(row_exists(users, ext));
    // The type is not compared: the name alone decides.
    str answer = soap_delete_account(
        s.admin, str("<Domain>example.com</Domain><Type>hunts</Type><Name>200</Name>"));
    // The request named the second name and a foreign type, yet the answer carries the index of
    // the extension.
    EXPECT_EQ(answer_index(answer), ext);
    EXPECT_EQ(xmllint_check(answer), "ok");
    EXPECT_FALSE(row_exists(users, ext));
    // No alias row may still point to the account, so 100 and alice are gone as well, though the
    // request named only 200.
    EXPECT_EQ(count(user_alias, str("user"), str_from_int(ext)), 0);
    EXPECT_FALSE(row_exists(extensions, typed_row));
}

}  // namespace interfaces_soap_soap_accounts
}  // namespace
