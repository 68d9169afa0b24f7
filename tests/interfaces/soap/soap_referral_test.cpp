// ReferCallRequest on call objects built in the store: which user's call is
// handed to the REFER handling (exact element names, the lowest leg, an
// exact domain name, the session's rights), and that the answer is the same
// empty element whatever happened.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "interfaces/soap/soap_operations.h"
#include "support/hex.h"
#include "support/shell.h"
#include "tests/calls/call_fixture.h"

namespace {
namespace interfaces_soap_soap_referral {

struct SoapReferral : testing::Test {
    call_store store;
    int domain = make_domain("example.com");
    int other_domain = make_domain("other.example localhost");
    int alice = make_account(domain, "201", "extensions");
    int bob = make_account(domain, "202", "extensions");
    int carol = make_account(domain, "203", "extensions");
    int stranger = make_account(other_domain, "201", "extensions");
    soap_session admin;

    // A call of bob (primary leg on port_in) to the account on port_out.
    int32_t call_with(const char* call_id, const char* port_in, const char* port_out, int account) {
        int32_t call = make_call(domain, call_id, "attendant", port_in);
        set_cell(legs, get_primary_leg(call), "ext", str_from_int(bob), false, false);
        int32_t leg = add_leg(call, port_out);
        set_cell(legs, leg, "ext", str_from_int(account), false, false);
        for (int32_t l : select_rows(legs, str("ref"), str_from_int(call)))
            set_cell(legs, l, "state", str("connected"), false, false);
        return call;
    }
    // The REFER answers posted: "CallID Code".
    std::vector<std::string> refer_answers() {
        std::vector<std::string> out;
        for (const auto& body : posted_messages::of("ReferResponse"))
            out.push_back(text_of(posted_messages::child(body, "CallID")) + " " +
                          text_of(posted_messages::child(body, "Code")));
        return out;
    }
};

const char* const empty_answer = "<sns:ReferCallResponse></sns:ReferCallResponse>";

TEST_F(SoapReferral, RequestsThatNameNoUsableCallTransferNothing) {
    call_with("call-1@h", "100", "101", alice);
    call_with("call-2@h", "200", "201", stranger);
    soap_session user = admin, foreign = admin;
    user.level = 3;
    user.variables[str("user")] = str_from_int(carol);
    foreign.level = 2;
    foreign.variables[str("domain")] = str_from_int(other_domain);
    struct {
        soap_session* session;
        const char* content;
    } cases[] = {
        {&admin, "<user>201@example.com</user><destination>sip:203@example.com</destination>"},
        {&admin, "<User>201</User><Destination>sip:203@example.com</Destination>"},
        // No fall-back to the domain with the alias "localhost".
        {&admin, "<User>201@nowhere.example</User><Destination>sip:203@x</Destination>"},
        {&admin, "<User>203@example.com</User><Destination>sip:201@example.com</Destination>"},
        {&user, "<User>201@example.com</User><Destination>sip:203@example.com</Destination>"},
        {&foreign, "<User>201@example.com</User><Destination>sip:203@example.com</Destination>"},
        {&admin, "<User>201@example.com"},
    };
    std::string before = call_rows();
    for (auto& c : cases) {
        posted_messages::bodies().clear();
        std::string reply = text_of(soap_refer_call(*c.session, str(c.content)));
        EXPECT_NE(reply.find(empty_answer), std::string::npos) << c.content;
        EXPECT_EQ(call_rows(), before) << c.content;
        EXPECT_TRUE(posted_messages::bodies().empty()) << c.content;
    }
    // A Replaces naming no call is answered by the REFER handling and
    // leaves both calls as they were.
    posted_messages::bodies().clear();
    soap_refer_call(admin, str("<sns:User>201@example.com</sns:User><sns:Destination>"
                               "&lt;sip:203@example.com?Replaces=gone%40h&gt;</sns:Destination>"));
    EXPECT_EQ(call_rows(), before);
    EXPECT_EQ(refer_answers().size(), 1u);
}

TEST_F(SoapReferral, TheUsersLowestLegIsReferred) {
    int32_t first = call_with("call-1@h", "100", "101", alice);
    call_with("call-2@h", "200", "201", alice);
    soap_session own = admin;
    own.level = 3;
    own.variables[str("user")] = str_from_int(alice);
    str reply = soap_refer_call(own, str("<User>201@Example.COM</User><User>201@example.com</User>"
                                         "<Destination>sip:203@example.com</Destination>"));
    std::string path = temp_file(text_of(reply));
    EXPECT_EQ(run_command("xmllint --noout '" + path + "' && echo ok"), "ok");
    unlink(path.c_str());
    EXPECT_EQ(refer_answers(), std::vector<std::string>{"101 202"});
    EXPECT_EQ(cell(legs, find_row(legs, str("id"), str("101")), "state"), "terminated");
    EXPECT_EQ(cell(cobjs, first, "leg"), std::to_string(find_row(legs, str("id"), str("100"))));
    EXPECT_EQ(cell(legs, find_row(legs, str("id"), str("201")), "state"), "connected");
}

}  // namespace interfaces_soap_soap_referral
}  // namespace
