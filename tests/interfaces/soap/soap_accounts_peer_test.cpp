// Domains, accounts and extensions administered through a running daemon
// with curl posting the request files: names lower-cased, the password kept
// out of the answers, the log and the change log, no fall-back to the
// "localhost" domain, a change naming another type refused, and deletion
// with every name.
#include <gtest/gtest.h>

#include <algorithm>

#include "soap_peer.h"

namespace {
namespace interfaces_soap_soap_accounts_peer {

using namespace soap_peer;

// The rows whose column holds the value (DBSearch), ascending.
std::vector<std::string> search(const soap_daemon& d, const std::string& table,
                                const std::string& column, const std::string& value) {
    // The texts go into the XML as they are, so callers must not pass < or &.
    reply r = d.post(envelope("<sns:DBSearch><Table>" + table + "</Table><Column><Name>" + column +
                              "</Name><Value>" + value + "</Value></Column></sns:DBSearch>"));
    std::vector<std::string> rows;
    // The tag <Index> has 7 characters. In "<Index>12</Index>" at position 0 the closing tag
    // starts at 9, so 9 - 0 - 7 = 2 characters are taken. Starting again at at + 1 finds the next
    // row; without a match the list stays empty.
    for (size_t at = r.body.find("<Index>"); at != std::string::npos;
         at = r.body.find("<Index>", at + 1))
        rows.push_back(r.body.substr(at + 7, r.body.find("</Index>", at) - at - 7));
    return rows;
}

// One cell (DBGet).
std::string cell(const soap_daemon& d, const std::string& table, const std::string& row,
                 const std::string& column) {
    // Asks for one column only, so the first Value element of the answer is the cell.
    return element_text(
        d.post(envelope("<sns:DBGet><Table>" + table + "</Table><Index>" + row +
                        "</Index><Column><Name>" + column + "</Name></Column></sns:DBGet>"))
            .body,
        "Value");
}

// The account's change-log texts, oldest first.
std::vector<std::string> extlog_texts(const soap_daemon& d, const std::string& account) {
    std::vector<std::string> texts;
    // Oldest first holds because search returns the rows in ascending order and the loop keeps it.
    for (const std::string& row : search(d, "extlog", "u", account))
        texts.push_back(cell(d, "extlog", row, "m"));
    return texts;
}

bool has(const std::vector<std::string>& texts, const std::string& text) {
    return std::find(texts.begin(), texts.end(), text) != texts.end();
}

// Every reply checked here is a well-formed envelope of the operation.
reply post_request(const soap_daemon& d, const std::string& file, const std::string& response) {
    // EXPECT is used because ASSERT cannot stand in a function that returns a value. A wrong
    // answer is recorded and the reply is still handed back, so the caller has to check an index
    // it depends on.
    reply r = d.post_file(request_file(file));
    EXPECT_EQ(r.code, 200) << file;
    EXPECT_NE(r.body.find(response), std::string::npos) << file << ": " << r.body;
    EXPECT_TRUE(well_formed(r.body)) << file << ": " << r.body;
    return r;
}

// One daemon serves the whole test and the steps build on each other: the account needs the
// domain, and the changes and deletions need the account. Moving a request changes what the later
// ones find.
TEST(soap_accounts_peer, accounts_and_domains_from_request_files) {
    soap_daemon d;
    ASSERT_TRUE(d.ready);

    // The expected text stops after <Index> because the number is not known beforehand. An index
    // of 0 is what a refused request returns, so it is ruled out next.
    reply domain = post_request(d, "CreateDomain.xml", "<sns:CreateDomainResponse><Index>");
    std::string domain_id = element_text(domain.body, "Index");
    EXPECT_NE(domain_id, "0");
    // Both names are looked up in lower case and have to lead to the same domain row.
    for (const char* name : {"ex.com", "b.example"}) {
        std::vector<std::string> rows = search(d, "domain_alias", "name", name);
        ASSERT_EQ(rows.size(), 1u) << name;
        EXPECT_EQ(cell(d, "domain_alias", rows[0], "domain"), domain_id);
    }

    reply created = post_request(d, "CreateAccount.xml", "<sns:CreateAccountResponse><Index>");
    std::string account = element_text(created.body, "Index");
    ASSERT_NE(account, "0");
    // An account takes two rows: the id column of its users row holds the number of the row in
    // extensions, where the password and first name are.
    reply typed = d.post(envelope("<sns:DBGet><Table>users</Table><Index>" + account +
                                  "</Index><Column><Name>id</Name></Column></sns:DBGet>"));
    std::string typed_row = element_text(typed.body, "Value");
    reply columns = d.post(envelope("<sns:DBGet><Table>extensions</Table><Index>" + typed_row +
                                    "</Index><Column><Name>password</Name></Column><Column><Name>"
                                    "first_name</Name></Column></sns:DBGet>"));
    // The password is asked for first but comes second in the answer, so the expected text follows
    // the order of the answer. Its value is replaced by asterisks.
    EXPECT_NE(columns.body.find("<Column><Name>first_name</Name><Value>Ann</Value></Column>"
                                "<Column><Name>password</Name><Value>********</Value></Column>"),
              std::string::npos)
        << columns.body;
    // The log names the parameter and has nothing after the comma. The change log treats it
    // likewise, while first_name is written there with its value.
    EXPECT_TRUE(d.wait_log("Other parameter password, "));
    std::vector<std::string> texts = extlog_texts(d, account);
    EXPECT_TRUE(has(texts, "SOAP: Create account value first_name to Ann"));
    EXPECT_TRUE(has(texts, "SOAP: Create account value password to "));
    for (const std::string& t : texts)
        EXPECT_EQ(t.find("4711"), std::string::npos) << t;
    EXPECT_EQ(d.log().find("4711"), std::string::npos);
    // The row numbers are kept, since after the deletion they can no longer be searched for but
    // are needed to check the row files.
    std::vector<std::string> names = search(d, "user_alias", "user", account);
    ASSERT_EQ(names.size(), 2u);
    EXPECT_EQ(cell(d, "user_alias", names[0], "name"), "100");
    EXPECT_EQ(cell(d, "user_alias", names[1], "name"), "200");

    // Account 100 exists but is not of the type named in the request, so the answer is 0. The
    // proper request after it returns the index of the same account.
    reply wrong_type = post_request(d, "ModifyAccount-wrong-type.xml", "<Index>0</Index>");
    EXPECT_TRUE(d.wait_log("Could not find hunts account 100"));
    reply modified = post_request(d, "ModifyAccount.xml", "<Index>" + account + "</Index>");
    // has compares whole texts, so the expected line must match what the daemon writes letter for
    // letter.
    EXPECT_TRUE(has(extlog_texts(d, account), "SOAP: Modifz account value cfa to 555"));

    // Besides the 0 in the answer, nothing may be left behind: no name 300, and no account or name
    // under domain 1 in place of the unknown one.
    reply elsewhere = post_request(d, "CreateAccount-unknown-domain.xml", "<Index>0</Index>");
    EXPECT_TRUE(d.wait_log("Wrong domain nowhere.example"));
    EXPECT_TRUE(search(d, "user_alias", "name", "300").empty());
    EXPECT_TRUE(search(d, "users", "domain", "1").empty());
    EXPECT_TRUE(search(d, "user_alias", "domain", "1").empty());

    reply deleted = post_request(d, "DeleteAccount.xml", "<Index>" + account + "</Index>");
    // The search no longer finds the names as soon as the answer is there. The files follow later,
    // which is why they are polled with eventually.
    EXPECT_TRUE(search(d, "user_alias", "user", account).empty());
    // The row files go too, once the journal reaches them.
    for (const std::string& row : names)
        EXPECT_TRUE(eventually([&] { return d.stored("user_alias", atoi(row.c_str())).empty(); }))
            << row;
    EXPECT_TRUE(eventually([&] { return d.stored("users", atoi(account.c_str())).empty(); }));

    // The answer carries the number of the domain, yet only the name b.example goes; ex.com still
    // leads to it.
    reply alias = post_request(d, "DeleteDomain.xml", "<Index>" + domain_id + "</Index>");
    EXPECT_TRUE(search(d, "domain_alias", "name", "b.example").empty());
    EXPECT_EQ(search(d, "domain_alias", "name", "ex.com").size(), 1u);
}

TEST(soap_accounts_peer, extensions_from_request_files) {
    soap_daemon d;
    ASSERT_TRUE(d.ready);
    post_request(d, "CreateDomain.xml", "<Index>");
    // Created under the domain's alias, addressed under its name.
    reply created = post_request(d, "CreateExtension.xml", "<sns:CreateExtensionResponse><Index>");
    std::string account = element_text(created.body, "Index");
    ASSERT_NE(account, "0");
    post_request(d, "SetExtensionParameterRequest.xml", "<Ok>true</Ok>");
    // Nothing has registered with this fresh daemon, so the list is an empty element and the count
    // is 0.
    post_request(d, "GetRegistrations.xml", "<sns:GetRegResponse></sns:GetRegResponse>");
    post_request(d, "GetRegistrationCount.xml", "<RegistrationCount>0</RegistrationCount>");
    // The bare element, no envelope: its callers read it so.
    reply count = d.post_file(request_file("CountRegistrations.xml"));
    EXPECT_EQ(count.code, 200);
    EXPECT_EQ(
        count.body,
        "<sns:CountRegistrationsResponse><Result>0</Result></sns:CountRegistrationsResponse>");
    // The answer to a reset carries the name of the set operation, and callers that look for the
    // element depend on it.
    post_request(d, "ResetExtensionParameterRequest.xml",
                 "<sns:SetExtensionParameterResponse><Ok>true</Ok>");
    post_request(d, "DeleteExtension.xml", "<Ok>true</Ok>");
    // Waits until the users row file is gone, then checks that the deletion took the extension's
    // names with it.
    EXPECT_TRUE(eventually([&] { return d.stored("users", atoi(account.c_str())).empty(); }));
    EXPECT_TRUE(search(d, "user_alias", "user", account).empty());
}

}  // namespace interfaces_soap_soap_accounts_peer
}  // namespace
