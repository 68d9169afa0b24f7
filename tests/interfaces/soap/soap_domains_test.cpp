// Registration counts over the whole system, a domain or an account, and
// domains created with their aliases and columns and deleted whole or by
// one alias.
#include <gtest/gtest.h>

#include "accounts/account_lookup.h"
#include "support/hex.h"
#include "tests/interfaces/soap/account_ops_fixture.h"

namespace {
namespace interfaces_soap_soap_domains {

struct SoapDomains : testing::Test {
    soap_account_store s;
    int localhost = make_domain("localhost");
    int home = make_domain("example.com");
};

TEST_F(SoapDomains, CountRegistrationsAnswersTheBareElement) {
    int ext = make_account(home, "100", "extensions");
    int there = make_account(localhost, "100", "extensions");
    auto add = [](int account, int domain, const char* event) {
        int32_t row = new_row(registrations, true);
        set_cell(registrations, row, "fuser", str_from_int(account), false, false);
        set_cell(registrations, row, "domain", str_from_int(domain), false, false);
        set_cell(registrations, row, "event", str(event), true, false);
    };
    add(ext, home, "");
    add(ext, home, "");
    add(ext, home, "presence");
    add(there, localhost, "");
    struct {
        const char* content;
        const char* result;  // "-": no Result element
    } cases[] = {
        {"", "3"},
        {"<User>100</User>", "3"},
        {"<Domain>EXAMPLE.com</Domain>", "2"},
        {"<User>100</User><Domain>example.com</Domain>", "2"},
        {"<User>101</User><Domain>example.com</Domain>", "-"},
        // No fall-back to the "localhost" domain.
        {"<Domain>nowhere.example</Domain>", "-"},
        {"<User>100</User><Domain>nowhere.example</Domain>", "-"},
    };
    for (auto& c : cases) {
        str answer = soap_count_registrations(s.admin, str(c.content));
        EXPECT_EQ(answer_child(answer, "Result"), c.result) << c.content;
        std::string expected =
            c.result[0] == '-' ? std::string() : "<Result>" + std::string(c.result) + "</Result>";
        EXPECT_EQ(text_of(answer), "<sns:CountRegistrationsResponse>" + expected +
                                    "</sns:CountRegistrationsResponse>");
    }
}

TEST_F(SoapDomains, CreateLowerCasesNamesAndSetsColumns) {
    posted_messages& posted = s.store.posted;
    posted.clear();
    str answer =
        soap_create_domain(s.admin, str("<Name>Ex.COM</Name><alias>b.example  C.Example</alias>"
                                        "<max_calls>7</max_calls><email_pass>Mail-0815</email_pass>"
                                        "<colour>red</colour>"));
    EXPECT_EQ(xmllint_check(answer), "ok");
    int domain = answer_index(answer);
    ASSERT_NE(domain, 0);
    EXPECT_EQ(cell(domains, domain, "name"), "ex.com");
    std::vector<std::string> names;
    for (int32_t row : select_rows(domain_alias, str("domain"), str_from_int(domain)))
        names.push_back(cell(domain_alias, row, "name"));
    EXPECT_EQ(names, (std::vector<std::string>{"ex.com", "b.example", "c.example"}));
    EXPECT_EQ(cell(domains, domain, "max_calls"), "7");
    EXPECT_TRUE(was_logged("Other parameter max_calls, 7"));
    EXPECT_TRUE(was_logged("Other parameter email_pass, "));
    EXPECT_TRUE(was_logged("Unknown parameter colour"));
    for (const std::string& line : captured_log_lines())
        EXPECT_EQ(line.find("Mail-0815"), std::string::npos) << line;
    EXPECT_FALSE(posted.of("ReplicateDomains").empty());

    struct {
        const char* content;
        const char* log;
    } refused[] = {
        {"<Name>b.example</Name>", "domain b.example creation failed"},
        {"<Name>bad..name</Name>", "domain bad..name creation failed"},
        {"<alias>d.example</alias>", "Invalid SOAP message"},
    };
    for (auto& c : refused) {
        restart_log_capture();
        int before = count_rows(domains);
        EXPECT_EQ(answer_index(soap_create_domain(s.admin, str(c.content))), 0) << c.content;
        EXPECT_TRUE(was_logged(c.log)) << c.log;
        EXPECT_EQ(count_rows(domains), before);
    }
}

TEST_F(SoapDomains, DeleteTakesOneAliasOrTheWholeDomain) {
    int two = make_domain("one.example two.example");
    int ext = make_account(two, "100", "extensions");
    struct {
        const char* content;
        int index;
    } cases[] = {
        {"<Name>ONE.example</Name>", 0},  // names exactly as stored
        {"<Name>nowhere.example</Name>", 0},
        {"<alias>true</alias>", 0},
        {"<Name>one.example</Name><alias>true</alias>", two},
    };
    for (auto& c : cases) {
        str answer = soap_delete_domain(s.admin, str(c.content));
        EXPECT_EQ(answer_index(answer), c.index) << c.content;
        EXPECT_EQ(xmllint_check(answer), "ok");
    }
    // The named alias was the domain's name: the other one takes its place.
    EXPECT_EQ(cell(domains, two, "name"), "two.example");
    EXPECT_EQ(find_domain_exact(str("one.example")), 0);
    EXPECT_TRUE(row_exists(users, ext));

    int three = make_domain("x.example y.example");
    EXPECT_EQ(answer_index(soap_delete_domain(s.admin, str("<Name>y.example</Name>"))), three);
    EXPECT_FALSE(row_exists(domains, three));
    EXPECT_EQ(find_domain_exact(str("x.example")), 0);
    EXPECT_TRUE(row_exists(domains, home));
    EXPECT_TRUE(row_exists(domains, localhost));
}

}  // namespace interfaces_soap_soap_domains
}  // namespace
