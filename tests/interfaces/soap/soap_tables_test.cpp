// Table access over SOAP: DBSet writes, deletes and pushes a new extension
// password; DBGet reads named columns, masks secrets and writes nothing;
// DBSearch walks both ways with skip and max; DBIndex tells the next id.
// MACs and alias rows go through the account model.
#include <gtest/gtest.h>

#include "accounts/account_settings.h"
#include "store/row_query.h"
#include "tests/interfaces/soap/soap_fixture.h"

namespace {
namespace interfaces_soap_soap_tables {

using namespace soap_fixture;

// Builds DBSet, DBGet, DBSearch and DBIndex bodies as plain strings, hands each to run_body, and
// checks the reply envelope against the rows read back and the messages collected in posted. A
// DBSet reply carries the index even when nothing was written, so the tests judge a write by
// reading the row afterwards. Accounts span several tables: the row in users points to its
// extension through "id" and to its primary name through "alias", and the tests follow these cells
// instead of assuming equal numbers.
struct SoapTables : testing::Test, account_store {};

// Copies by pointer and length, so the result does not depend on a terminating zero.
std::string cell_text(const str& s) {
    return std::string(str_data(s), size_t(str_length(s)));
}

// The value goes in without escaping: "n3w<&" reaches the operation as those five raw characters.
// DBSearch takes the same element as a criterion.
std::string column(const char* name, const char* value) {
    return std::string("<Column><Name>") + name + "</Name><Value>" + value + "</Value></Column>";
}

// A null index leaves the Index element out, which asks for a new row; an index with empty columns
// asks for deletion.
std::string db_set(const char* table, const char* index, const std::string& columns) {
    return std::string("<DBSet><Table>") + table + "</Table>" +
           (index ? std::string("<Index>") + index + "</Index>" : "") + columns + "</DBSet>";
}

// Names keep the order given here, so a test can ask out of order and see that the reply is
// sorted.
std::string db_get(const char* table, int index, const std::vector<const char*>& names) {
    std::string out = std::string("<DBGet><Table>") + table + "</Table><Index>" +
                      std::to_string(index) + "</Index>";
    for (const char* n : names) out += std::string("<Column><Name>") + n + "</Name></Column>";
    return out + "</DBGet>";
}

TEST_F(SoapTables, set_creates_changes_and_deletes_rows) {
    // Read before the request, because creating the row may move it; the new row must not fall
    // below it.
    int32_t next = domains.next_id;
    answer a = run_body(db_set("domains", nullptr,
                               column("name", "a.example") + column("mb_size", "30")));
    EXPECT_TRUE(well_formed(a.reply)) << a.reply;
    int32_t row = std::stoi(element_text(a.reply, "Index"));
    EXPECT_GE(row, next);
    EXPECT_EQ(cell(domains, row, "name"), "a.example");
    EXPECT_EQ(cell(domains, row, "mb_size"), "30");

    // The second member is the Index expected in the reply: a refused request gets back the index
    // it sent, even "-3", and "0" when it sent none. With neither index nor columns there is
    // nothing to create.
    struct {
        std::string request;
        std::string index;
    } cases[] = {
        // A capital letter makes another column or table: nothing is set.
        {db_set("domains", std::to_string(row).c_str(), column("Name", "x")), std::to_string(row)},
        {db_set("Domains", std::to_string(row).c_str(), column("name", "x")), std::to_string(row)},
        {db_set("certificates", "1", column("name", "x")), "1"},
        {db_set("recs", "1", ""), "1"},
        {db_set("domains", nullptr, ""), "0"},
        {db_set("domains", "-3", column("name", "x")), "-3"},
    };
    for (auto& k : cases) {
        answer b = run_body(k.request);
        EXPECT_EQ(element_text(b.reply, "Index"), k.index) << k.request;
        // Checked after each case, so a write that slipped through is reported with the request
        // that caused it.
        EXPECT_EQ(cell(domains, row, "name"), "a.example") << k.request;
    }
    // The index without a single column deletes the row, and the reply still names it.
    answer d = run_body(db_set("domains", std::to_string(row).c_str(), ""));
    EXPECT_EQ(element_text(d.reply, "Index"), std::to_string(row));
    EXPECT_FALSE(row_exists(domains, row));
}

TEST_F(SoapTables, a_new_extension_password_reaches_its_registrations) {
    int domain = make_domain("p.example");
    int account = make_account(domain, "40", "extensions");
    // The account number counts rows of users; the extension has its own row number, kept in the
    // "id" cell.
    int row = std::stoi(cell(users, account, "id"));
    // Ties a registration to the account through fuser; its callid is what the pushed message must
    // carry as ID.
    set_cell(registrations, 1, "fuser", str_from_int(account), true, false);
    set_cell(registrations, 1, "callid", str("reg-1"), true, false);
    // A password column sent for the users table must push nothing; the same column on extensions
    // does.
    run_body(db_set("users", std::to_string(account).c_str(), column("password", "other")));
    EXPECT_TRUE(posted.of("SetPassword").empty());
    run_body(db_set("extensions", std::to_string(row).c_str(), column("password", "n3w<&")));
    auto pushed = posted.of("SetPassword");
    // Asserted rather than expected, since pushed[0] is read next.
    ASSERT_EQ(pushed.size(), 1u);
    EXPECT_EQ(cell_text(posted_messages::child(pushed[0], "ID")), "reg-1");
    EXPECT_EQ(cell_text(posted_messages::child(pushed[0], "Password")), "n3w<&");
}

TEST_F(SoapTables, secrets_read_as_the_mask_which_written_back_changes_nothing) {
    int domain = make_domain("m.example");
    int account = make_account(domain, "41", "extensions");
    int row = std::stoi(cell(users, account, "id"));
    set_cell(extensions, row, "password", str("sip<pw"), true, false);
    set_cell(extensions, row, "mb_pin", str("1234"), true, false);
    set_cell(extensions, row, "first_name", str("A<B"), true, false);
    // Asks out of order and for a column that does not exist; the reply is sorted by name and
    // leaves "nocolumn" out.
    answer a = run_body(db_get("extensions", row, {"password", "mb_pin", "first_name", "nocolumn"}));
    EXPECT_TRUE(well_formed(a.reply)) << a.reply;
    EXPECT_NE(a.reply.find("<sns:DBGetResponse><Column><Name>first_name</Name><Value>A&lt;B</Value>"
                           "</Column><Column><Name>mb_pin</Name><Value>********</Value></Column>"
                           "<Column><Name>password</Name><Value>********</Value></Column>"
                           "</sns:DBGetResponse>"),
              std::string::npos)
        << a.reply;
    // The first three characters of the stored password are enough to catch it raw as "sip<pw" or
    // escaped as "sip&lt;pw".
    EXPECT_EQ(a.reply.find("sip"), std::string::npos);
    // The mask is skipped column by column: first_name in the same request is still changed to
    // "C".
    run_body(db_set("extensions", std::to_string(row).c_str(),
                    column("password", "********") + column("mb_pin", "********") +
                        column("first_name", "C")));
    EXPECT_EQ(cell(extensions, row, "password"), "sip<pw");
    EXPECT_EQ(cell(extensions, row, "mb_pin"), "1234");
    EXPECT_EQ(cell(extensions, row, "first_name"), "C");
    // A password sent as the mask is not a new password, so the registrations hear nothing.
    EXPECT_TRUE(posted.of("SetPassword").empty());
    // A switch named like a PIN is no secret.
    int domain_row = domain;
    set_cell(domains, domain_row, "mb_enter_pin", str("false"), true, false);
    // The test sets no prov_pin itself, yet it reads as the mask, while mb_enter_pin shows its
    // real value.
    EXPECT_NE(run_body(db_get("domains", domain_row, {"mb_enter_pin", "prov_pin"})).reply.find(
                  "<Value>false</Value></Column><Column><Name>prov_pin</Name><Value>********"),
              std::string::npos);
    // The certificates are neither read nor counted.
    set_cell(certificates, 1, "name", str("server"), true, false);
    // Row 1 does have a name, so the missing Column comes from the table being closed, not from an
    // empty row.
    EXPECT_EQ(run_body(db_get("certificates", 1, {"name"})).reply.find("<Column>"),
              std::string::npos);
    EXPECT_EQ(run_body("<DBIndex><Table>certificates</Table></DBIndex>").reply.find("<Index>"),
              std::string::npos);
}

TEST_F(SoapTables, get_reads_in_name_order_and_writes_nothing) {
    int domain = make_domain("g.example");
    int trunk = make_trunk(domain, "carrier");
    // Making the trunk may already have posted a setup, so the count before the read is compared
    // instead of expecting zero.
    size_t setups = posted.setup_trunks().size();
    answer a = run_body(db_get("trunks", trunk, {"name", "domain"}));
    EXPECT_NE(a.reply.find("<Column><Name>domain</Name><Value>" + std::to_string(domain) +
                           "</Value></Column><Column><Name>name</Name><Value>carrier</Value>"),
              std::string::npos)
        << a.reply;
    EXPECT_EQ(posted.setup_trunks().size(), setups);
    // Row 0 and a row that does not exist answer with an empty response element, not with an
    // error.
    for (int row : {0, 999999}) {
        answer b = run_body(db_get("trunks", row, {"name"}));
        EXPECT_NE(b.reply.find("<sns:DBGetResponse></sns:DBGetResponse>"), std::string::npos)
            << b.reply;
    }
}

TEST_F(SoapTables, search_walks_with_skip_max_and_direction) {
    // Rows 1, 3, 5, 7, 9 get "odd" and rows 2, 4, 6, 8, 10 get "even".
    for (int row = 1; row <= 10; row++)
        set_cell(hoots, row, "mode", str(row % 2 ? "odd" : "even"), true, false);
    // Skip counts matches, not rows: skipping 1 among the even rows drops 2 and leaves 4 6 8 10.
    // Back walks from the end, so Max 2 picks the odd rows 9 and 7; only the lower-case "true"
    // turns the walk, and "True" gives 1 3 from the front. Max 0 means no results, not unlimited
    // ones.
    struct {
        std::string request;
        std::string found;
    } cases[] = {
        {"<Skip>3</Skip><Max>2</Max>", "4 5"},
        {"<Back>true</Back><Max>2</Max>" + column("mode", "odd"), "7 9"},
        {"<Back>True</Back><Max>2</Max>" + column("mode", "odd"), "1 3"},
        {"<Skip>1</Skip>" + column("mode", "even"), "4 6 8 10"},
        {"<Max>0</Max>", ""},
        {column("mode", "odd") + column("a", "") + column("b", "") + column("c", ""), ""},
        {column("mode", "none"), ""},
    };
    for (auto& k : cases) {
        answer a = run_body("<DBSearch><Table>hoots</Table>" + k.request + "</DBSearch>");
        EXPECT_EQ(indexes(a.reply), k.found) << k.request;
        EXPECT_TRUE(well_formed(a.reply)) << a.reply;
    }
    // Row 10 is the highest, so an answer of 12 shows that the table's own counter is read, not
    // the last row plus one.
    hoots.next_id = 12;
    EXPECT_EQ(element_text(run_body("<DBIndex><Table>hoots</Table></DBIndex>").reply, "Index"),
              "12");
}

TEST_F(SoapTables, macs_and_alias_rows_go_through_the_account_model) {
    int domain = make_domain("mac.example");
    int other_domain = make_domain("other.example");
    int first = make_account(domain, "50", "extensions");
    // The blank separates two names of one account: "51" is the primary, "sales" the next in line.
    int second = make_account(domain, "51 sales", "extensions");
    int third = make_account(other_domain, "52", "extensions");
    int row1 = std::stoi(cell(users, first, "id"));
    int row3 = std::stoi(cell(users, third, "id"));
    run_body(db_set("extensions", std::to_string(row1).c_str(), column("mac", "00:04:13:aa:bb:cc")));
    // The MAC is stored without colons and in capitals, and the macs table gets a row that points
    // to the account.
    EXPECT_EQ(cell(extensions, row1, "mac"), "000413AABBCC");
    EXPECT_EQ(count(macs, str("user"), str_from_int(first)), 1);
    // The MAC of an extension of another domain is refused.
    run_body(db_set("extensions", std::to_string(row3).c_str(),
                    column("mac", "000413AABBCC") + column("first_name", "B")));
    EXPECT_EQ(count(macs, str("user"), str_from_int(third)), 0);
    EXPECT_EQ(cell(extensions, row3, "mac"), "");
    EXPECT_EQ(cell(extensions, row3, "first_name"), "B");

    // The primary name goes and the next takes its place; the last name
    // takes the account with it.
    int32_t primary = std::stoi(cell(users, second, "alias"));
    run_body(db_set("user_alias", std::to_string(primary).c_str(), ""));
    EXPECT_FALSE(row_exists(user_alias, primary));
    // The alias cell is read again because the account must now point to the row of "sales"; the
    // old number names a deleted row.
    int32_t next = std::stoi(cell(users, second, "alias"));
    EXPECT_NE(next, primary);
    EXPECT_EQ(cell(user_alias, next, "name"), "sales");
    run_body(db_set("user_alias", std::to_string(next).c_str(), ""));
    EXPECT_FALSE(row_exists(users, second));
}

}  // namespace interfaces_soap_soap_tables
}  // namespace
