// The CSTA operations inside SOAP envelopes on call objects and accounts
// built in the store: replies and faults (each a well-formed envelope),
// device completion without a fall-back to the "localhost" domain, the
// rights of user and administrator sessions, and what each operation
// changes or posts.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "accounts/account_settings.h"
#include "interfaces/cti/csta_make_call.h"
#include "interfaces/cti/csta_soap.h"
#include "store/row_query.h"
#include "support/hex.h"
#include "support/shell.h"
#include "tests/calls/call_fixture.h"

namespace {
namespace interfaces_cti_csta_soap {

// Collects what an operation writes through its output parameters, as std::string so that EXPECT
// macros can compare and print it. The status starts at 0, so an operation that never set it would
// match neither the 200 nor the 500 the tests look for.
struct soap_reply {
    int status = 0;
    std::string reason, body;
};

// Calls an operation directly, without HTTP or an outer envelope: the content is just the elements
// inside the request. The session goes in by reference, so one object can serve several requests
// in a row.
soap_reply run(csta_soap_operation op, soap_session& s, const std::string& content) {
    soap_reply r;
    str reason, reply;
    op(s, str(content.c_str()), r.status, reason, reply);
    r.reason = text_of(reason);
    r.body = text_of(reply);
    return r;
}

// The fault's operation, or "" for an answer that is no fault.
std::string fault_of(const soap_reply& r) {
    size_t at = r.body.find("<csta:operation>");
    if (at == std::string::npos) return "";
    // Skips the 16 characters of "<csta:operation>". From
    // "<csta:operation>invalidCallID</csta:operation>" the text up to the next '<' is
    // "invalidCallID".
    at += 16;
    return r.body.substr(at, r.body.find('<', at) - at);
}

// Lets xmllint judge the text through a temporary file. Its error output is folded into the
// result, so a mere warning printed ahead of "ok" also makes the answer false. Without xmllint on
// the search path every call returns false.
bool well_formed(const std::string& xml) {
    std::string path = temp_file(xml);
    std::string out = run_command("xmllint --noout '" + path + "' 2>&1 && echo ok");
    unlink(path.c_str());
    return out == "ok";
}

// Kept outside the fixture because the starter lambdas capture nothing. It therefore outlives a
// test, and the fixture's constructor has to empty it.
std::vector<std::string> started;  // "c2d|c2d2 account user destination"

// Stands in for starting a real call: it logs the arguments in order and returns a fixed call id,
// which the MakeCall test expects to find again in the reply's callID.
str record_start(const char* kind, int account, const str& user, const str& destination) {
    started.push_back(std::string(kind) + " " + std::to_string(account) + " " + text_of(user) + " " +
                      text_of(destination));
    return str("c2d-1@example.com");
}

// The members are initialised in the order they are declared, and that order matters: the store
// has to exist before the domains, and the domains before the accounts that take their numbers.
struct CstaSoap : testing::Test {
    call_store store;
    // The second name makes this the domain in which a device given without one, such as "201", is
    // looked up.
    int domain = make_domain("example.com localhost");
    int other_domain = make_domain("other.example");
    int alice = make_account(domain, "201", "extensions");
    int bob = make_account(domain, "202", "extensions");
    // Has the same number as alice but lives in another domain, so a lookup by number that ignored
    // the domain could land on the wrong account.
    int stranger = make_account(other_domain, "201", "extensions");
    // Left as constructed, with no level and no variables set. The tests expect such a session to
    // reach devices in both domains.
    soap_session admin;  // a temporary administrator session

    CstaSoap() {
        started.clear();
        // The two starters differ only in the tag they record, "c2d" or "c2d2", which is how a
        // test sees which of them an operation chose.
        csta_call_starters.start_click_to_dial = [](int a, const str& u, const str& d) {
            return record_start("c2d", a, u, d);
        };
        csta_call_starters.start_click_to_dial2 = [](int a, const str& u, const str& d) {
            return record_start("c2d2", a, u, d);
        };
    }
    // The starters are global, so they are put back to empty; otherwise code run by later tests
    // would still call into the recorder.
    ~CstaSoap() override { csta_call_starters = {}; }

    // A level 3 session is bound to one account. Both variables hold row numbers as text, not the
    // names "201" or "example.com".
    soap_session user_session(int account) {
        soap_session s;
        s.level = 3;
        s.variables[str("user")] = str_from_int(account);
        s.variables[str("domain")] = str_from_int(get_account_domain(account));
        return s;
    }
    // A level 2 session carries a domain but no user, and the tests expect it to act on the
    // accounts of that domain alone.
    soap_session domain_session(int d) {
        soap_session s;
        s.level = 2;
        s.variables[str("domain")] = str_from_int(d);
        return s;
    }
    // "call-1@h": bob's primary leg on port 100, alice's on 101, connected.
    int32_t talking() {
        // make_call also creates the primary leg, on port 100. The "ext" cell ties a leg to an
        // account by its number, and it is what makes bob and alice parties to the call.
        int32_t call = make_call(domain, "call-1@h", "attendant", "100");
        set_cell(legs, get_primary_leg(call), "ext", str_from_int(bob), false, false);
        int32_t a = add_leg(call, "101");
        set_cell(legs, a, "ext", str_from_int(alice), false, false);
        for (int32_t leg : select_rows(legs, str("ref"), str_from_int(call)))
            set_cell(legs, leg, "state", str("connected"), false, false);
        return call;
    }
    // Finds a leg by its port, which the legs table keeps in the column "id", so the caller needs
    // no row number.
    std::string state_of(const char* port) {
        return cell(legs, find_row(legs, str("id"), str(port)), "state");
    }
    std::string setting(int account, const char* column) {
        return text_of(get_account_setting(account, str(column)));
    }
};

TEST_F(CstaSoap, SettingOperationsResolveTheDeviceWithoutFallingBackToLocalhost) {
    // Both accounts numbered 201 have the setting on and bob's stays unset, so the "false"
    // expected for 202 shows that the answer is read from the account named.
    set_account_setting(alice, str("dnd"), str("true"));
    set_account_setting(stranger, str("dnd"), str("true"));
    struct {
        const char* device;
        int status;
        const char* reason;
        const char* answer;  // doNotDisturbOn, or the fault
    } cases[] = {
        {"201", 200, "Ok", "true"},  // the domain with the alias "localhost"
        {"201@", 200, "Ok", "true"},
        {"201@EXAMPLE.com", 200, "Ok", "true"},
        {"202@example.com", 200, "Ok", "false"},
        {"201@other.example", 200, "Ok", "true"},
        // A domain of no name of its own is not taken for "localhost".
        {"201@nowhere.example", 500, "invalidDeviceID", "invalidDeviceID"},
        {"299@example.com", 500, "invalidDeviceID", "invalidDeviceID"},
        {"", 500, "invalidDeviceID", "invalidDeviceID"},
    };
    for (auto& c : cases) {
        soap_reply r = run(csta_soap_get_do_not_disturb, admin,
                           std::string("<csta:device>") + c.device + "</csta:device>");
        EXPECT_EQ(r.status, c.status) << c.device;
        EXPECT_EQ(r.reason, c.reason) << c.device;
        if (c.status == 200) {
            // The search text runs from the opening response tag through the closing value tag, so
            // a right value inside another element would not pass.
            EXPECT_NE(
                r.body.find(std::string("<csta:GetDoNotDisturbResponse><csta:doNotDisturbOn>") +
                            c.answer + "</csta:doNotDisturbOn>"),
                std::string::npos)
                << c.device;
        } else {
            EXPECT_EQ(fault_of(r), c.answer) << c.device;
        }
        EXPECT_TRUE(well_formed(r.body)) << r.body;
        EXPECT_EQ(r.body.substr(r.body.size() - 2), "\r\n");
    }
}

// Each row sends three requests, one that writes a setting, one that reads and one that starts a
// call, so that a right checked in one operation but forgotten in another shows up.
TEST_F(CstaSoap, SessionsActOnlyOnTheDevicesTheyMay) {
    // bob's session shares alice's domain but not her account, and is refused; the level 2 session
    // of her domain is allowed. The foreign domain session appears twice, refused for alice and
    // accepted for the stranger with the same number.
    soap_session own = user_session(alice), other_user = user_session(bob),
                 own_domain = domain_session(domain), foreign_domain = domain_session(other_domain);
    struct {
        soap_session* session;
        const char* device;
        bool allowed;
    } cases[] = {
        {&own, "201@example.com", true},
        {&other_user, "201@example.com", false},
        {&own_domain, "201@example.com", true},
        {&foreign_domain, "201@example.com", false},
        {&foreign_domain, "201@other.example", true},
        {&admin, "201@other.example", true},
    };
    for (auto& c : cases) {
        std::string device = std::string("<device>") + c.device + "</device>";
        soap_reply r = run(csta_soap_set_do_not_disturb, *c.session,
                           device + "<doNotDisturbOn>true</doNotDisturbOn>");
        EXPECT_EQ(r.status, c.allowed ? 200 : 500) << c.device;
        if (!c.allowed) {
            // The fault is read for the first request only; the forwarding and call requests below
            // are judged by their status.
            EXPECT_EQ(fault_of(r), "privilegeViolation") << c.device;
        }
        soap_reply g = run(csta_soap_get_forwarding, *c.session, device);
        EXPECT_EQ(g.status, c.allowed ? 200 : 500) << c.device;
        // Number 300 belongs to no account here. The right to the calling device decides the
        // outcome, not whether the destination exists.
        soap_reply m = run(csta_soap_make_call, *c.session,
                           std::string("<callingDevice>") + c.device +
                               "</callingDevice><calledDirectoryNumber>300"
                               "</calledDirectoryNumber>");
        EXPECT_EQ(m.status, c.allowed ? 200 : 500) << c.device;
        // Refused requests change and start nothing.
        if (!c.allowed) {
            // Both refused rows name alice's device, so looking at her setting is enough.
            EXPECT_EQ(setting(alice, "dnd"), "") << c.device;
            EXPECT_TRUE(started.empty()) << c.device;
        }
        // Undoes what an allowed row did before the next one runs. The first row turns alice's
        // setting on, and the second expects it to be empty; without this reset it would fail
        // although its own request was refused.
        set_account_setting(alice, str("dnd"), str());
        set_account_setting(stranger, str("dnd"), str());
        started.clear();
    }
}

TEST_F(CstaSoap, ForwardingListsAndSettings) {
    // In the first row cfa and cfb are both set, yet only the immediate forward is listed. In the
    // second a timeout of 20 seconds is reported as 4 rings. With nothing set the list is not
    // empty: it holds one item with status false and neither type nor number.
    struct {
        const char *cfa, *cfb, *cfn, *timeout;
        const char* items;
    } lists[] = {
        {"300", "301", "", "",
         "<csta:forwardListItem><csta:forwardingType>forwardImmediate"
         "</csta:forwardingType><csta:forwardStatus>true</csta:forwardStatus>"
         "<csta:forwardDN>300</csta:forwardDN></csta:forwardListItem>"},
        {"", "", "300", "20",
         "<csta:forwardListItem><csta:forwardingType>forwardNoAns"
         "</csta:forwardingType><csta:forwardStatus>true</csta:forwardStatus>"
         "<csta:forwardDN>300</csta:forwardDN><csta:ringCount>4"
         "</csta:ringCount></csta:forwardListItem>"},
        {"", "", "", "",
         "<csta:forwardListItem><csta:forwardStatus>false</csta:forwardStatus>"
         "</csta:forwardListItem>"},
    };
    // Every row writes all four settings, empty ones included, so nothing of the row before can
    // leak into the next list.
    for (auto& l : lists) {
        set_account_setting(alice, str("cfa"), str(l.cfa));
        set_account_setting(alice, str("cfb"), str(l.cfb));
        set_account_setting(alice, str("cfn"), str(l.cfn));
        set_account_setting(alice, str("cfn_timeout"), str(l.timeout));
        soap_reply r = run(csta_soap_get_forwarding, admin, "<device>201</device>");
        EXPECT_EQ(r.status, 200);
        // The match includes the closing tags of the list and the response, so a further item
        // after the expected one, such as one for cfb, makes it fail.
        EXPECT_NE(r.body.find(std::string("<csta:GetForwardingResponse><csta:forwardingList>") +
                              l.items + "</csta:forwardingList></csta:GetForwardingResponse>"),
                  std::string::npos)
            << r.body;
        EXPECT_TRUE(well_formed(r.body)) << r.body;
    }

    soap_session s = user_session(alice);
    // The name the change is logged under; it comes back below in the log row's column "w".
    s.variables[str("login_name")] = str("201@example.com");
    // The number is sent with an XML entity and has to be decoded before it is stored: "3&amp;4"
    // becomes "3&4" in both the setting and the log text.
    soap_reply r = run(csta_soap_set_forwarding, s,
                       "<device>201@example.com</device><forwardingType>forwardNoAns"
                       "</forwardingType><activateForward>true</activateForward>"
                       "<forwardDN>3&amp;4</forwardDN><ringCount>3</ringCount>");
    EXPECT_EQ(r.status, 200);
    EXPECT_NE(r.body.find("<csta:SetForwardingResponse></csta:SetForwardingResponse>"),
              std::string::npos);
    EXPECT_EQ(setting(alice, "cfn"), "3&4");
    // Three rings are stored as 18 seconds, six for each ring.
    EXPECT_EQ(setting(alice, "cfn_timeout"), "18");
    int32_t entry = find_row(extlog, str("u"), str_from_int(alice));
    EXPECT_EQ(cell(extlog, entry, "m"), "Call forward on timeout set to 3&4 after 18 seconds");
    EXPECT_EQ(cell(extlog, entry, "w"), "201@example.com");

    // The type is compared letter for letter; a wrong one changes nothing.
    std::string before = setting(alice, "cfa");
    r = run(csta_soap_set_forwarding, admin,
            "<device>201</device><forwardingType>forwardimmediate</forwardingType>"
            "<activateForward>true</activateForward><forwardDN>999</forwardDN>");
    EXPECT_EQ(r.status, 500);
    EXPECT_EQ(r.reason, "invalidForwardingType");
    EXPECT_EQ(fault_of(r), "invalidForwardingType");
    // The last row of the list above left cfa empty. It is the setting behind forwardImmediate, so
    // 999 would show up here if the misspelt type were accepted.
    EXPECT_EQ(setting(alice, "cfa"), before);
    EXPECT_TRUE(well_formed(r.body)) << r.body;
}

TEST_F(CstaSoap, MakeCallCompletesTheDeviceAndItsNumber) {
    // An empty destination is refused before any starter runs, as the record checked further down
    // begins with the next request. The reason here is the general HTTP text, and only the fault
    // names the cause.
    soap_reply r = run(csta_soap_make_call, admin,
                       "<callingDevice>201</callingDevice><calledDirectoryNumber>"
                       "</calledDirectoryNumber>");
    EXPECT_EQ(r.status, 500);
    EXPECT_EQ(r.reason, "Internal Server Error");
    EXPECT_EQ(fault_of(r), "invalidCalledDeviceID");

    // autoOriginate with doNotPrompt selects the second starter. The reply repeats the device as
    // the request spelt it, capital letter included, while the starter gets the bare number 201.
    r = run(csta_soap_make_call, admin,
            "<callingDevice>201@Example.com</callingDevice><calledDirectoryNumber>202"
            "</calledDirectoryNumber><autoOriginate>doNotPrompt</autoOriginate>");
    EXPECT_EQ(r.status, 200);
    EXPECT_NE(r.body.find("<csta:MakeCallResponse><csta:callingDevice><csta:callID>"
                          "c2d-1@example.com</csta:callID><csta:deviceID>201@Example.com"
                          "</csta:deviceID></csta:callingDevice></csta:MakeCallResponse>"),
              std::string::npos)
        << r.body;
    EXPECT_TRUE(well_formed(r.body)) << r.body;
    r = run(csta_soap_make_call, admin,
            "<callingDevice>201</callingDevice><calledDirectoryNumber>202"
            "</calledDirectoryNumber>");
    EXPECT_EQ(r.status, 200);
    // A device sent without a domain is answered with "localhost" appended, although the account's
    // domain is also called example.com.
    EXPECT_NE(r.body.find("<csta:deviceID>201@localhost</csta:deviceID>"), std::string::npos);
    EXPECT_EQ(started, (std::vector<std::string>{"c2d2 " + std::to_string(alice) + " 201 202",
                                                 "c2d " + std::to_string(alice) + " 201 202"}));

    // No call started is no success.
    csta_call_starters.start_click_to_dial = nullptr;
    // Without autoOriginate the request goes to the starter just removed, so no call id comes back
    // and the operation has to answer with a fault.
    r = run(csta_soap_make_call, admin,
            "<callingDevice>201</callingDevice><calledDirectoryNumber>202"
            "</calledDirectoryNumber>");
    EXPECT_EQ(r.status, 500);
    EXPECT_EQ(fault_of(r), "invalidDeviceState");
}

TEST_F(CstaSoap, ClearCallEndsEveryLegOfACallTheSessionMayTouch) {
    talking();
    // Drops whatever building the call posted, so that the messages checked below come from the
    // clear operations alone.
    posted_messages::bodies().clear();
    // A snapshot of the call tables as text. Comparing it after all the refusals catches a change
    // to any cell it shows, not just to the leg states.
    std::string before = call_rows();
    soap_session outsider = user_session(stranger), foreign = domain_session(other_domain);
    for (soap_session* s : {&outsider, &foreign}) {
        soap_reply r = run(csta_soap_clear_call, *s, "<callToBeCleared>call-1@h</callToBeCleared>");
        // A session without rights gets the same fault as one that names an unknown call, so the
        // answer does not reveal that the call exists.
        EXPECT_EQ(r.status, 500);
        EXPECT_EQ(fault_of(r), "invalidConnectionIdentifier");
    }
    soap_reply r = run(csta_soap_clear_call, admin, "<callToBeCleared>nothing@h</callToBeCleared>");
    EXPECT_EQ(fault_of(r), "invalidConnectionIdentifier");
    EXPECT_EQ(call_rows(), before);
    EXPECT_TRUE(posted_messages::bodies().empty());

    // bob takes part only through his own leg, on port 100, yet his request ends alice's leg as
    // well.
    soap_session party = user_session(bob);
    r = run(csta_soap_clear_call, party, "<callToBeCleared>call-1@h</callToBeCleared>");
    EXPECT_EQ(r.status, 200);
    EXPECT_NE(r.body.find("<csta:ClearCallResponse></csta:ClearCallResponse>"), std::string::npos);
    EXPECT_EQ(state_of("100"), "terminated");
    EXPECT_EQ(state_of("101"), "terminated");
    std::vector<std::string> ends;
    // Keeps only the lines that begin with SetDialogState, because ending a call may post other
    // messages too. The order is kept, so port 100 has to be told before port 101.
    for (const std::string& line : posted_lines())
        if (line.rfind("SetDialogState", 0) == 0) ends.push_back(line);
    EXPECT_EQ(ends, (std::vector<std::string>{"SetDialogState 100 486 Busy Here",
                                              "SetDialogState 101 486 Busy Here"}));
}

TEST_F(CstaSoap, TransferCallHandsTheCallToTheStayingParty) {
    int32_t call = make_call(domain, "call-1@h", "attendant", "100");
    int32_t own = get_primary_leg(call);
    set_cell(legs, own, "ext", str_from_int(alice), false, false);
    std::string request =
        "<callID>call-1@h</callID><deviceID>201</deviceID><domain>example.com</domain>"
        "<transferredTo>203</transferredTo>";
    // The first refusal has the same content as the request above. It fails only because the call
    // has a single leg, so nobody would stay on it; the same text succeeds once bob's leg is
    // added. An unknown domain is reported as a wrong call id, not as a wrong device.
    struct {
        const char* content;
        const char* fault;
    } refusals[] = {
        {"<callID>call-1@h</callID><deviceID>201</deviceID><domain>example.com</domain>"
         "<transferredTo>203</transferredTo>",
         "invalidCalledDeviceID"},  // only the device's own leg
        {"<callID>call-1@h</callID><deviceID>201@example.com</deviceID>", "invalidCalledDeviceID"},
        {"<callID>call-2@h</callID><deviceID>201@example.com</deviceID>"
         "<transferredTo>203</transferredTo>",
         "invalidCallID"},
        {"<callID>call-1@h</callID><deviceID>201@nowhere.example</deviceID>"
         "<transferredTo>203</transferredTo>",
         "invalidCallID"},
    };
    std::string before = call_rows();
    for (auto& c : refusals) {
        soap_reply r = run(csta_soap_transfer_call, admin, c.content);
        EXPECT_EQ(r.status, 500) << c.content;
        EXPECT_EQ(fault_of(r), c.fault) << c.content;
        EXPECT_EQ(call_rows(), before) << c.content;
    }
    // bob becomes a party to the call here and is still refused, because the device that would
    // hand it over is alice's.
    soap_session outsider = user_session(bob);
    int32_t staying = add_leg(call, "101");
    set_cell(legs, staying, "ext", str_from_int(bob), false, false);
    // Taken again because adding bob's leg changed the rows; the earlier snapshot would no longer
    // match.
    before = call_rows();
    EXPECT_EQ(fault_of(run(csta_soap_transfer_call, outsider, request)), "privilegeViolation");
    EXPECT_EQ(call_rows(), before);

    soap_reply r = run(csta_soap_transfer_call, admin, request);
    EXPECT_EQ(r.status, 200);
    EXPECT_NE(r.body.find("<csta:TransferCallResponse><csta:transferredCall>call-1@h-out"
                          "</csta:transferredCall></csta:TransferCallResponse>"),
              std::string::npos)
        << r.body;
    // The call's "leg" cell has moved from alice's leg to bob's. Hers ends, while for his the test
    // asks only that it has not ended and leaves the exact state open.
    EXPECT_EQ(cell(cobjs, call, "leg"), std::to_string(staying));
    EXPECT_EQ(state_of("100"), "terminated");
    EXPECT_NE(state_of("101"), "terminated");
}

TEST_F(CstaSoap, DirectedPickupDialsThePickupCodeForTheRequestingDevice) {
    // The code is stored on the domain of the requesting device. It goes straight in front of the
    // ringing number: "*87" and "202" give the destination "*87202" expected at the end.
    set_cell(domains, domain, "code_pickup", str("*87"), false, false);
    soap_session other_user = user_session(bob);
    struct {
        soap_session* session;
        const char* device;
        const char* fault;
    } cases[] = {
        {&admin, "299@example.com", "invalidCalledDeviceID"},
        {&admin, "201@nowhere.example", "invalidCalledDeviceID"},
        {&other_user, "201@example.com", "privilegeViolation"},
    };
    // An unknown number and an unknown domain give the same fault; only an existing device the
    // session may not use gives privilegeViolation.
    for (auto& c : cases) {
        soap_reply r = run(csta_soap_directed_pickup, *c.session,
                           std::string("<requestingDevice>") + c.device +
                               "</requestingDevice><ringingUser>202</ringingUser>");
        EXPECT_EQ(r.status, 500) << c.device;
        EXPECT_EQ(fault_of(r), c.fault) << c.device;
    }
    EXPECT_TRUE(started.empty());
    soap_session own = user_session(alice);
    // The call to be picked up is named "x", which matches nothing in the store, and the request
    // still succeeds: the ringing user alone decides what is dialled. The call goes through the
    // second starter although no autoOriginate is sent.
    soap_reply r = run(csta_soap_directed_pickup, own,
                       "<callToBePickedUp>x</callToBePickedUp><requestingDevice>201@example.com"
                       "</requestingDevice><ringingUser>202</ringingUser>");
    EXPECT_EQ(r.status, 200);
    EXPECT_NE(r.body.find("<csta:DirectedPickupCallResponse></csta:DirectedPickupCallResponse>"),
              std::string::npos);
    EXPECT_EQ(started, std::vector<std::string>{"c2d2 " + std::to_string(alice) + " 201 *87202"});
}

}  // namespace interfaces_cti_csta_soap
}  // namespace
