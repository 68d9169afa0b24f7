// Credit and agents over SOAP: sums on an account's or a domain's balance,
// the refusals that leave balances alone, and agent log-in and log-out with
// the group's rules and the session's right on the agent.
#include <gtest/gtest.h>

#include "accounts/account_lookup.h"
#include "services/acd_agents.h"
#include "tests/interfaces/soap/soap_store_fixture.h"

namespace {
namespace interfaces_soap_soap_credit {

struct SoapCredit : testing::Test, soap_store {
    int domain = make_domain("a.example");
    int other = make_domain("b.example localhost");
    int ext40 = make_account(domain, "40", "extensions");
    int ext41 = make_account(domain, "41", "extensions");
    int group = make_account(domain, "600", "acds");
    int32_t group_row = str_to_int(get(users, group, "id"));

    SoapCredit() {
        set_cell(acds, group_row, "jump", str("4*"), true, false);
        set_cell(acds, group_row, "agents", str_empty, true, false);
    }
    std::string agents() { return cell(acds, group_row, "agents"); }
};

TEST_F(SoapCredit, add_credit_sums_the_balance) {
    struct {
        const char* before;
        const char* amount;
        const char* after;
    } sums[] = {{"10.75", "2.5", "13.25"}, {"", "5", "5"}, {"1.5", "0.05", "1.55"}};
    for (auto& c : sums) {
        set_cell(users, ext40, "credit", str(c.before), true, false);
        str reply =
            soap_add_credit(admin, str_format("<Extension>40</Extension><Domain>a.example</Domain>"
                                              "<Amount>%S</Amount>",
                                              c.amount));
        EXPECT_EQ(xmllint_check(reply), "ok");
        EXPECT_EQ(reply_child(reply, "Ok"), "true") << c.amount;
        EXPECT_EQ(reply_child(reply, "CreditBalance"), c.after) << c.amount;
        EXPECT_EQ(cell(users, ext40, "credit"), c.after) << c.amount;
    }

    // Without an extension the domain's balance moves, no account's.
    set_cell(domains, domain, "credit", str("100"), true, false);
    str reply = soap_add_credit(admin, str("<Domain>a.example</Domain><Amount>0.5</Amount>"));
    EXPECT_EQ(reply_child(reply, "CreditBalance"), "100.5");
    EXPECT_EQ(cell(domains, domain, "credit"), "100.5");
    EXPECT_EQ(cell(users, ext40, "credit"), "1.55");
}

TEST_F(SoapCredit, add_credit_refusals_leave_balances_alone) {
    set_cell(users, ext40, "credit", str("7"), true, false);
    set_cell(users, ext41, "disabled", str("true"), true, false);
    set_cell(domains, other, "credit", str("3"), true, false);
    struct {
        const char* content;
        const char* log;
    } cases[] = {
        {"<Extension>40</Extension><Domain>a.example</Domain>", "Invalid SOAP message"},
        {"<Extension>40</Extension><Amount>1</Amount>", "Invalid SOAP message"},
        {"<Amount>1</Amount><Domain>nowhere.example</Domain>",
         "Wrong domain name (nowhere.example)"},
        {"<Extension>41</Extension><Domain>a.example</Domain><Amount>1</Amount>",
         "User (41) not found"},
        {"<Extension>40</Extension><Domain>a.example</Domain><Amount>lots</Amount>",
         "Invalid SOAP message"},
    };
    for (auto& c : cases) {
        restart_log_capture();
        str reply = soap_add_credit(admin, str(c.content));
        EXPECT_EQ(reply_child(reply, "Ok"), "false") << c.content;
        EXPECT_EQ(reply_child(reply, "CreditBalance"), "-") << c.content;
        EXPECT_TRUE(logged(c.log)) << c.content;
    }
    EXPECT_EQ(cell(users, ext40, "credit"), "7");
    EXPECT_EQ(cell(users, ext41, "credit"), "");
    EXPECT_EQ(cell(domains, other, "credit"), "3");  // the "localhost" domain
}

TEST_F(SoapCredit, agent_login_and_logout_follow_the_group_rules) {
    auto login = [&](const char* agent, const char* acd = "600") {
        return reply_child(
            soap_agent_login(admin, str_format("<Agent>%S</Agent><Domain>a.example</Domain>"
                                               "<Acd>%S</Acd>",
                                               agent, acd)),
            "Ok");
    };
    auto logout = [&](const char* agent) {
        str reply = soap_agent_logout(
            admin, str_format("<Agent>%S</Agent><Domain>a.example</Domain><Acd>600</Acd>", agent));
        EXPECT_EQ(xmllint_check(reply), "ok");
        return reply_child(reply, "Ok");
    };
    EXPECT_EQ(login("40"), "true");
    EXPECT_EQ(agents(), "40");
    EXPECT_EQ(cell(users, ext40, "acdani"), std::to_string(group));
    EXPECT_EQ(login("40"), "true");  // already in: the list stays
    EXPECT_EQ(agents(), "40");
    EXPECT_EQ(login("41"), "true");
    EXPECT_TRUE(is_agent_logged_in(ext41, group));

    // Two agents logged in and a minimum of two: neither may leave.
    set_cell(acds, group_row, "minstaff", str("2"), true, false);
    EXPECT_EQ(logout("41"), "false");
    EXPECT_TRUE(is_agent_logged_in(ext41, group));
    set_cell(acds, group_row, "minstaff", str("1"), true, false);
    EXPECT_EQ(logout("41"), "true");
    EXPECT_FALSE(is_agent_logged_in(ext41, group));
    EXPECT_EQ(logout("41"), "false");  // not logged in

    struct {
        const char* agent;
        const char* acd;
        const char* log;
    } refused[] = {
        {"99", "600", "User (99) not found"},
        {"41", "40", "ACD (40) not found"},  // an extension is no group
        {"41", "601", "ACD (601) not found"},
    };
    for (auto& c : refused) {
        restart_log_capture();
        EXPECT_EQ(login(c.agent, c.acd), "false") << c.acd;
        EXPECT_TRUE(logged(c.log)) << c.log;
    }
    restart_log_capture();
    str reply = soap_agent_login(admin, str("<Agent>41</Agent><Domain>nowhere.example</Domain>"
                                            "<Acd>600</Acd>"));
    EXPECT_EQ(reply_child(reply, "Ok"), "false");
    EXPECT_TRUE(logged("Wrong domain name (nowhere.example)"));
    reply = soap_agent_login(admin, str("<Agent>41</Agent><Acd>600</Acd>"));
    EXPECT_EQ(reply_child(reply, "Ok"), "false");
    EXPECT_EQ(agents(), "40");
}

TEST_F(SoapCredit, agent_operations_act_only_within_the_sessions_rights) {
    const char* request = "<Agent>41</Agent><Domain>a.example</Domain><Acd>600</Acd>";
    soap_session own;  // a user session of the agent itself
    own.level = 3;
    own.variables[str("user")] = str_from_int(ext41);
    own.variables[str("domain")] = str_from_int(domain);
    soap_session neighbour = own;  // another user of the domain
    neighbour.variables[str("user")] = str_from_int(ext40);
    soap_session foreign_admin;  // the administrator of another domain
    foreign_admin.level = 2;
    foreign_admin.variables[str("domain")] = str_from_int(other);
    soap_session domain_admin = foreign_admin;
    domain_admin.variables[str("domain")] = str_from_int(domain);

    EXPECT_EQ(reply_child(soap_agent_login(neighbour, str(request)), "Ok"), "false");
    EXPECT_EQ(reply_child(soap_agent_login(foreign_admin, str(request)), "Ok"), "false");
    EXPECT_FALSE(is_agent_logged_in(ext41, group));
    EXPECT_EQ(reply_child(soap_agent_login(own, str(request)), "Ok"), "true");
    EXPECT_TRUE(is_agent_logged_in(ext41, group));
    EXPECT_EQ(reply_child(soap_agent_logout(neighbour, str(request)), "Ok"), "false");
    EXPECT_TRUE(is_agent_logged_in(ext41, group));
    EXPECT_EQ(reply_child(soap_agent_logout(domain_admin, str(request)), "Ok"), "true");
    EXPECT_FALSE(is_agent_logged_in(ext41, group));
}

}  // namespace interfaces_soap_soap_credit
}  // namespace
