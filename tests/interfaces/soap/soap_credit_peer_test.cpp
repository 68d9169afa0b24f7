// Credit and agents over SOAP at the running daemon: AddCredit raises the
// extension's stored balance, AgentLogin and AgentLogout put the extension
// into the agent group's list and take it out again.
#include <gtest/gtest.h>

#include "tests/interfaces/soap/soap_sip_daemon.h"

namespace {
namespace interfaces_soap_soap_credit_peer {

using namespace soap_sip;

TEST(soap_credit_peer, credit_and_agent_state_change_at_the_daemon) {
    sip_daemon d("", {"<num_acds>0</num_acds>"},
                 {{"users", 1,
                   "<alias>1</alias><domain>1</domain><type>extensions</type><id>1</id>"
                   "<credit>10.75</credit>"},
                  {"users", 2, "<alias>2</alias><domain>1</domain><type>acds</type><id>1</id>"},
                  {"user_alias", 2, "<user>2</user><domain>1</domain><name>600</name>"},
                  {"acds", 1,
                   "<name>Support</name><jump>2*</jump><agents></agents><minstaff>0</minstaff>"}});
    ASSERT_TRUE(d.ready) << d.log();

    reply r = d.post(request("AddCredit"));
    EXPECT_EQ(r.code, 200);
    EXPECT_TRUE(well_formed(r.body)) << r.body;
    EXPECT_EQ(element_text(r.body, "Ok"), "true") << r.body << d.log();
    EXPECT_EQ(element_text(r.body, "CreditBalance"), "13.25") << r.body;
    EXPECT_TRUE(eventually([&] { return d.rows("users", "<credit>13.25</credit>") == 1; }));

    r = d.post(request("AgentLogin"));
    EXPECT_TRUE(well_formed(r.body)) << r.body;
    EXPECT_EQ(element_text(r.body, "Ok"), "true") << r.body << d.log();
    EXPECT_TRUE(eventually([&] { return d.rows("acds", "<agents>201</agents>") == 1; })) << d.log();
    EXPECT_TRUE(d.log_has("Agent 201")) << d.log();

    r = d.post(request("AgentLogout"));
    EXPECT_TRUE(well_formed(r.body)) << r.body;
    EXPECT_EQ(element_text(r.body, "Ok"), "true") << r.body << d.log();
    EXPECT_TRUE(eventually([&] { return d.rows("acds", "<agents>201</agents>") == 0; })) << d.log();
    r = d.post(request("AgentLogout"));  // not logged in any more
    EXPECT_EQ(element_text(r.body, "Ok"), "false") << r.body;
}

}  // namespace interfaces_soap_soap_credit_peer
}  // namespace
