// CSTA call control and MakeCall on call objects and legs built in the
// store: the reading of each request (element names in any case and with a
// prefix, missing elements, unknown devices, another domain's devices), the
// error each check gives with nothing changed, and what each request does to
// the legs and posts to the server half.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "interfaces/cti/csta_dispatch.h"
#include "interfaces/cti/csta_make_call.h"
#include "interfaces/cti/csta_sessions.h"
#include "support/hex.h"
#include "tests/calls/call_fixture.h"

namespace {
namespace interfaces_cti_csta_call_control {

const char* const ns323 = "http://www.ecma-international.org/standards/ecma-323/csta/ed4";

// The invoke id and root element name of a framed answer, after checking
// its length field; "bad frame" when the frame is not one.
struct answer_parts {
    std::string invoke, root, xml;
};

answer_parts read_answer(const str& frame) {
    std::string f = text_of(frame);
    answer_parts a;
    if (f.size() < 8 || f[0] != 0 || f[1] != 0 ||
        size_t((unsigned char)f[2] << 8 | (unsigned char)f[3]) != f.size()) {
        a.root = "bad frame";
        return a;
    }
    a.invoke = f.substr(4, 4);
    a.xml = f.substr(8);
    xml_node root(str(a.xml.c_str()), 1);
    a.root = text_of(root.name);
    return a;
}

// The operation of an error answer, or the root name of a positive one.
std::string outcome(const str& frame) {
    answer_parts a = read_answer(frame);
    if (a.root != "CSTAErrorCode") return a.root;
    xml_node root(str(a.xml.c_str()), 1);
    str op;
    xml_read_child_text(root, str("operation"), op);
    return text_of(op);
}

std::vector<std::string> started;  // "c2d account user destination"
const char* next_call_id = "";

str record_start(const char* kind, int account, const str& user, const str& destination) {
    started.push_back(std::string(kind) + " " + std::to_string(account) + " " + text_of(user) +
                      " " + text_of(destination));
    return str(next_call_id);
}

// Hang-ups of the attendant class: the rest of a call with three or more
// legs goes on, a two-party call ends (as the personal attendant does).
std::vector<std::string> hangups;
const call_handler_methods keeper = {
    nullptr, nullptr, nullptr,
    [](int32_t call, int32_t leg, int32_t) {
        hangups.push_back(std::to_string(leg));
        int live = 0;
        for (int32_t l : select_rows(legs, str("ref"), str_from_int(call)))
            if (!str_equals_cstr(get(legs, l, "state"), "terminated")) live++;
        if (live < 2) hangup_call(call, 486, str("Busy Here"));
    },
    nullptr,
};

struct CstaCallControl : testing::Test {
    call_store store;
    int domain = make_domain("example.com localhost");
    int other_domain = make_domain("other.example");
    int alice = make_account(domain, "201", "extensions");
    int bob = make_account(domain, "202", "extensions");
    int carol = make_account(domain, "203", "extensions");
    int stranger = make_account(other_domain, "201", "extensions");
    csta_session session;

    CstaCallControl() {
        session.domain = domain;
        session.user = alice;
        started.clear();
        hangups.clear();
        next_call_id = "c2d-1@example.com";
        csta_call_starters.start_click_to_dial = [](int a, const str& u, const str& d) {
            return record_start("c2d", a, u, d);
        };
        csta_call_starters.start_click_to_dial2 = [](int a, const str& u, const str& d) {
            return record_start("c2d2", a, u, d);
        };
        register_call_handler("attendant", keeper);
        set_log_level(LOG_WEBSERVER, str("9"));
    }
    ~CstaCallControl() override { csta_call_starters = {}; }

    // A call "call-1@h" of type attendant: bob's inbound primary leg on
    // port 100, alice's leg on 101, both connected; more legs by add.
    int32_t talking() {
        int32_t call = make_call(domain, "call-1@h", "attendant", "100");
        set_cell(legs, get_primary_leg(call), "ext", str_from_int(bob), false, false);
        int32_t a = add_leg(call, "101");
        set_cell(legs, a, "ext", str_from_int(alice), false, false);
        for (int32_t leg : select_rows(legs, str("ref"), str_from_int(call)))
            set_cell(legs, leg, "state", str("connected"), false, false);
        return call;
    }
    int32_t leg_on(const char* port) { return find_row(legs, str("id"), str(port)); }
    std::string state_of(const char* port) { return cell(legs, leg_on(port), "state"); }
    void register_phone(int account) {
        int32_t r = new_row(registrations, false);
        set_cell(registrations, r, "tuser", str_from_int(account), false, false);
        set_cell(registrations, r, "fuser", str_from_int(account), false, false);
        set_cell(registrations, r, "contact", str("sip:201@192.0.2.9"), false, false);
        set_cell(registrations, r, "callid", str("reg-201"), false, false);
    }
};

str header(const char* invoke) {
    return str("\0\0\0\0", 4) + str(invoke);
}

std::string run(csta_request_handler handler, const std::string& content, const csta_session& s) {
    str answer;
    csta_request_extra extra;
    extra.session = &s;
    handler(header("0042"), str(content.c_str()), answer, extra);
    answer_parts a = read_answer(answer);
    EXPECT_EQ(a.invoke, "0042") << content;
    return outcome(answer);
}

std::string connection(const char* element, const char* call_id, const char* device) {
    return std::string("<") + element + "><callID>" + call_id + "</callID><deviceID>" + device +
           "</deviceID></" + element + ">";
}

TEST_F(CstaCallControl, HoldCallReadsItsConnectionByTheRulesAndRefusesBadDevices) {
    talking();
    set_cell(users, carol, "dialog_subscribe", str("202"), true, false);
    int32_t call2 = make_call(domain, "call-2@h", "attendant", "300");
    set_cell(legs, add_leg(call2, "301"), "ext", str_from_int(carol), false, false);
    int32_t call3 = make_call(other_domain, "call-3@h", "attendant", "400");
    set_cell(legs, add_leg(call3, "401"), "ext", str_from_int(stranger), false, false);
    struct {
        const char* content;
        const char* expected;
    } cases[] = {
        // Prefixed and mixed-case element names, unknown elements skipped.
        {"<csta:CallToBeHeld><csta:callID>call-1@h</csta:callID><csta:DEVICEID>201@example.com"
         "</csta:DEVICEID><x>y</x></csta:CallToBeHeld>",
         "HoldCallResponse"},
        // The later of two elements wins.
        {"<callToBeHeld><callID>call-2@h</callID><deviceID>201@example.com</deviceID>"
         "</callToBeHeld><callToBeHeld><callID>call-1@h</callID><deviceID>201@example.com"
         "</deviceID></callToBeHeld>",
         "HoldCallResponse"},
        {"", "invalidCallID"},
        {"<callToBeHeld><callID>call-1@h</callID></callToBeHeld>", "invalidCallID"},
        {"<callToBeHeld><deviceID>201@example.com</deviceID></callToBeHeld>", "invalidCallID"},
        {"<callToBeHeld><callID>call-1@h</callID><deviceID>299@example.com</deviceID>"
         "</callToBeHeld>",
         "invalidCallID"},
        {"<callToBeHeld><callID>nothing@h</callID><deviceID>201@example.com</deviceID>"
         "</callToBeHeld>",
         "invalidCallID"},
        // Bob has a leg in call-1@h, none in call-2@h.
        {"<callToBeHeld><callID>call-2@h</callID><deviceID>202@example.com</deviceID>"
         "</callToBeHeld>",
         "invalidCallID"},
        // Carol's watch list admits 202 only; another domain's extension is
        // refused whether or not its call exists.
        {"<callToBeHeld><callID>call-2@h</callID><deviceID>203@example.com</deviceID>"
         "</callToBeHeld>",
         "privilegeViolation"},
        {"<callToBeHeld><callID>call-3@h</callID><deviceID>201@other.example</deviceID>"
         "</callToBeHeld>",
         "privilegeViolation"},
        {"<callToBeHeld><callID>nothing@h</callID><deviceID>201@other.example</deviceID>"
         "</callToBeHeld>",
         "privilegeViolation"},
        // Markup that does not parse names nothing.
        {"<callToBeHeld><callID>call-1@h", "invalidCallID"},
    };
    for (auto& c : cases) {
        for (int32_t leg : select_all_rows(legs))
            set_cell(legs, leg, "state", str("connected"), false, false);
        EXPECT_EQ(run(csta_hold_call, c.content, session), c.expected) << c.content;
        bool done = std::string(c.expected) == "HoldCallResponse";
        EXPECT_EQ(state_of("101"), done ? "holding" : "connected") << c.content;
        EXPECT_EQ(state_of("301"), "connected") << c.content;
        EXPECT_EQ(state_of("401"), "connected") << c.content;
    }
}

TEST_F(CstaCallControl, ErrorsOfEveryRequestChangeNothing) {
    talking();
    auto conn = [](const char* element, const char* device) {
        return connection(element, "call-1@h", device);
    };
    struct {
        csta_request_handler handler;
        std::string content;
        const char* expected;
    } cases[] = {
        {csta_answer_call, conn("callToBeAnswered", "299@example.com"), "invalidDeviceID"},
        {csta_answer_call, "", "invalidDeviceID"},
        {csta_answer_call, conn("callToBeAnswered", "201@other.example"), "privilegeViolation"},
        {csta_clear_connection, conn("connectionToBeCleared", "299@example.com"), "invalidCallID"},
        {csta_clear_connection, conn("connectionToBeCleared", "203@example.com"), "invalidCallID"},
        {csta_retrieve_call, conn("callToBeRetrieved", "201@other.example"),
         "privilegeViolation"},
        {csta_alternate_call,
         conn("activeCall", "299@example.com") + conn("heldCall", "201@example.com"),
         "invalidDeviceID"},
        {csta_alternate_call,
         conn("activeCall", "201@example.com") + conn("heldCall", "299@example.com"),
         "invalidCallID"},
        {csta_alternate_call,
         conn("activeCall", "201@example.com") + conn("heldCall", "201@other.example"),
         "privilegeViolation"},
        {csta_alternate_call, conn("activeCall", "201@example.com"), "invalidCallID"},
        {csta_reconnect_call, conn("heldCall", "201@example.com"), "invalidCallID"},
        {csta_reconnect_call,
         conn("activeCall", "201@other.example") + conn("heldCall", "201@example.com"),
         "privilegeViolation"},
        {csta_transfer_call, conn("activeCall", "201@example.com"), "invalidCallID"},
        {csta_transfer_call,
         conn("activeCall", "201@example.com") + conn("heldCall", "202@example.com"),
         "serviceNotSupported"},
        {csta_deflect_call, conn("callToBeDiverted", "201@example.com"), "invalidCalledDeviceID"},
        {csta_deflect_call,
         conn("callToBeDiverted", "201@other.example") + "<newDestination>203</newDestination>",
         "privilegeViolation"},
        {csta_single_step_transfer_call,
         conn("activeCall", "201@example.com") + "<transferredTo></transferredTo>",
         "invalidCalledDeviceID"},
        {csta_single_step_transfer_call,
         connection("activeCall", "nothing@h", "201@example.com") +
             "<transferredTo>203</transferredTo>",
         "invalidCallID"},
        {csta_consultation_call, conn("existingCall", "201@example.com"),
         "invalidCalledDeviceID"},
        {csta_consultation_call,
         conn("existingCall", "201@other.example") + "<consultedDevice>203</consultedDevice>",
         "privilegeViolation"},
    };
    std::string before = call_rows();
    for (auto& c : cases) {
        posted_messages::bodies().clear();
        EXPECT_EQ(run(c.handler, c.content, session), c.expected) << c.content;
        EXPECT_EQ(call_rows(), before) << c.content;
        EXPECT_TRUE(posted_messages::bodies().empty()) << c.content;
    }
    EXPECT_TRUE(started.empty());
    EXPECT_TRUE(log_has("CSTA: Attended transfer not supported yet"));

    str answer;
    csta_request_extra extra;
    for (auto handler : {csta_generate_digits, csta_directed_pickup_call, csta_unsupported_request}) {
        handler(header("0012"), str("<callID>x</callID>"), answer, extra);
        EXPECT_EQ(outcome(answer), "serviceNotSupported");
        answer_parts a = read_answer(answer);
        EXPECT_EQ(a.invoke, "0012");
        EXPECT_NE(a.xml.find(std::string("xmlns=\"") + ns323 + "\""), std::string::npos);
    }
}

TEST_F(CstaCallControl, AnswerHoldRetrieveAndAlternateActOnTheDevicesLeg) {
    talking();
    std::string alice_conn = connection("callToBeAnswered", "call-1@h", "201@example.com");
    EXPECT_EQ(run(csta_answer_call, alice_conn, session), "AnswerCallResponse");
    auto talks = posted_messages::of("SendNotifyTalk");
    ASSERT_EQ(talks.size(), 1u);
    EXPECT_EQ(text_of(posted_messages::child(talks[0], "CallID")), "101");
    EXPECT_EQ(text_of(posted_messages::child(talks[0], "Event")), "talk");

    std::string held = connection("callToBeHeld", "call-1@h", "201@example.com");
    EXPECT_EQ(run(csta_hold_call, held, session), "HoldCallResponse");
    EXPECT_EQ(state_of("101"), "holding");
    EXPECT_FALSE(cell(cobjs, str_to_int(get(legs, leg_on("101"), "ref")), "hs").empty());
    // HoldCall on a held leg takes it back; RetrieveCall on a leg that is
    // not held still runs the retrieve.
    EXPECT_EQ(run(csta_hold_call, held, session), "HoldCallResponse");
    EXPECT_EQ(state_of("101"), "connected");
    EXPECT_EQ(run(csta_retrieve_call, connection("callToBeRetrieved", "call-1@h", "201@example.com"),
                  session),
              "RetrieveCallResponse");
    EXPECT_EQ(state_of("101"), "connected");

    // Alternate: the active call is held, the held one taken back.
    int32_t call2 = make_call(domain, "call-2@h", "attendant", "300");
    int32_t second = add_leg(call2, "301");
    set_cell(legs, second, "ext", str_from_int(alice), false, false);
    set_cell(legs, second, "state", str("holding"), false, false);
    EXPECT_EQ(run(csta_alternate_call,
                  connection("activeCall", "call-1@h", "201@example.com") +
                      connection("heldCall", "call-2@h", "201@example.com"),
                  session),
              "AlternateCallResponse");
    EXPECT_EQ(state_of("101"), "holding");
    EXPECT_EQ(state_of("301"), "connected");
}

TEST_F(CstaCallControl, ClearConnectionLetsOnlyTheNamedDeviceGo) {
    int32_t call = talking();
    set_cell(legs, add_leg(call, "102"), "ext", str_from_int(carol), false, false);
    set_cell(legs, leg_on("102"), "state", str("connected"), false, false);
    EXPECT_EQ(run(csta_clear_connection,
                  connection("connectionToBeCleared", "call-1@h", "203@example.com"), session),
              "ClearConnectionResponse");
    EXPECT_EQ(state_of("102"), "terminated");
    EXPECT_EQ(state_of("100"), "connected");
    EXPECT_EQ(state_of("101"), "connected");
    EXPECT_EQ(hangups, std::vector<std::string>{std::to_string(leg_on("102"))});
    std::vector<std::string> ends;
    for (const std::string& line : posted_lines())
        if (line.rfind("SetDialogState", 0) == 0) ends.push_back(line);
    EXPECT_EQ(ends, std::vector<std::string>{"SetDialogState 102 486 Busy Here"});

    // In a two-party call the handler ends the rest as a phone's hang-up
    // would; ReconnectCall clears the same way and retrieves the held call.
    int32_t call2 = make_call(domain, "call-2@h", "attendant", "300");
    int32_t held = add_leg(call2, "301");
    set_cell(legs, held, "ext", str_from_int(alice), false, false);
    set_cell(legs, held, "state", str("holding"), false, false);
    EXPECT_EQ(run(csta_reconnect_call,
                  connection("activeCall", "call-1@h", "201@example.com") +
                      connection("heldCall", "call-2@h", "201@example.com"),
                  session),
              "ReconnectCallResponse");
    EXPECT_EQ(state_of("101"), "terminated");
    EXPECT_EQ(state_of("100"), "terminated");
    EXPECT_EQ(state_of("301"), "connected");
}

TEST_F(CstaCallControl, DeflectAndSingleStepTransferHandTheCallToTheOtherParty) {
    int32_t call = talking();
    EXPECT_EQ(run(csta_deflect_call,
                  connection("callToBeDiverted", "call-1@h", "201@example.com") +
                      "<newDestination>203</newDestination>",
                  session),
              "DeflectCallResponse");
    int32_t bob_leg = leg_on("100");
    EXPECT_EQ(cell(cobjs, call, "leg"), std::to_string(bob_leg));
    EXPECT_EQ(cell(legs, leg_on("101"), "reason"), "redirected");
    EXPECT_EQ(cell(legs, leg_on("101"), "redirect"), "203");
    EXPECT_EQ(state_of("101"), "terminated");

    int32_t call2 = make_call(domain, "call-2@h", "attendant", "300");
    set_cell(legs, get_primary_leg(call2), "ext", str_from_int(bob), false, false);
    int32_t a = add_leg(call2, "301");
    set_cell(legs, a, "ext", str_from_int(alice), false, false);
    EXPECT_EQ(run(csta_single_step_transfer_call,
                  connection("activeCall", "call-2@h", "201@example.com") +
                      "<transferredTo>203</transferredTo>",
                  session),
              "SingleStepTransferCallResponse");
    EXPECT_NE(cell(legs, a, "reason"), "redirected");
    EXPECT_EQ(state_of("301"), "terminated");
}

TEST_F(CstaCallControl, ConsultationCallPutsTheCallBackWhenTheSecondCannotStart) {
    talking();
    std::string request = connection("existingCall", "call-1@h", "201@example.com") +
                          "<consultedDevice>2&amp;03</consultedDevice>";
    next_call_id = "";
    EXPECT_EQ(run(csta_consultation_call, request, session), "invalidDeviceState");
    EXPECT_EQ(state_of("101"), "connected");
    EXPECT_TRUE(log_has("could not start the call"));

    next_call_id = "c<1>";
    str answer;
    csta_request_extra extra;
    extra.session = &session;
    csta_consultation_call(header("0001"), str(request.c_str()), answer, extra);
    answer_parts a = read_answer(answer);
    EXPECT_EQ(a.root, "ConsultationCallResponse");
    EXPECT_NE(a.xml.find("<initiatedCall><callID>c&lt;1&gt;</callID><deviceID>201@example.com"
                         "</deviceID></initiatedCall>"),
              std::string::npos);
    EXPECT_EQ(state_of("101"), "holding");
    EXPECT_EQ(started.back(), "c2d2 " + std::to_string(alice) + " 201 2&03");
}

TEST_F(CstaCallControl, MakeCallReadsItsDeviceAndStartsTheVariantAsked) {
    register_phone(alice);
    set_cell(users, carol, "dialog_subscribe", str("202"), true, false);
    register_phone(carol);
    struct {
        const char* content;
        const char* expected;
        const char* start;  // the call started, "" for none
    } cases[] = {
        {"<callingDevice>201@example.com</callingDevice>"
         "<calledDirectoryNumber>202</calledDirectoryNumber>",
         "MakeCallResponse", "c2d 201 202"},
        {"<csta:CALLINGDEVICE>201</csta:CALLINGDEVICE><calledDirectoryNumber>202"
         "</calledDirectoryNumber><autoOriginate>doNotPrompt</autoOriginate>",
         "MakeCallResponse", "c2d2 201 202"},
        {"<callingDevice>201@</callingDevice><calledDirectoryNumber>202</calledDirectoryNumber>"
         "<autoOriginate>DONOTPROMPT</autoOriginate>",
         "MakeCallResponse", "c2d2 201 202"},
        {"<callingDevice>201</callingDevice><calledDirectoryNumber>202</calledDirectoryNumber>"
         "<autoOriginate>prompt</autoOriginate>",
         "MakeCallResponse", "c2d 201 202"},
        {"<calledDirectoryNumber>202</calledDirectoryNumber>", "invalidDeviceID", ""},
        {"<callingDevice>299</callingDevice><calledDirectoryNumber>202</calledDirectoryNumber>",
         "invalidDeviceID", ""},
        {"<callingDevice>201@other.example</callingDevice>"
         "<calledDirectoryNumber>202</calledDirectoryNumber>",
         "privilegeViolation", ""},
        {"<callingDevice>203</callingDevice><calledDirectoryNumber>202</calledDirectoryNumber>",
         "privilegeViolation", ""},
        {"<callingDevice>201</callingDevice>", "invalidCalledDeviceID", ""},
        // Bob has no registration.
        {"<callingDevice>202</callingDevice><calledDirectoryNumber>201</calledDirectoryNumber>",
         "invalidDeviceState", ""},
    };
    csta_session bobs = session;
    bobs.user = bob;
    for (auto& c : cases) {
        started.clear();
        EXPECT_EQ(run(csta_make_call, c.content, session), c.expected) << c.content;
        if (*c.start) {
            ASSERT_EQ(started.size(), 1u) << c.content;
            std::string kind(c.start, std::string(c.start).find(' '));
            EXPECT_EQ(started[0], kind + " " + std::to_string(alice) + " 201 202") << c.content;
        } else {
            EXPECT_TRUE(started.empty()) << c.content;
        }
    }
    // Carol's list admits bob.
    EXPECT_EQ(run(csta_make_call,
                  "<callingDevice>203</callingDevice><calledDirectoryNumber>202"
                  "</calledDirectoryNumber>",
                  bobs),
              "MakeCallResponse");

    // The answer carries the new call's id and the device as received,
    // both escaped; a call that cannot start is refused, never answered
    // with an empty callID.
    next_call_id = "id&1";
    str answer;
    csta_request_extra extra;
    extra.session = &session;
    csta_make_call(header("0003"),
                   str("<callingDevice>201</callingDevice><calledDirectoryNumber>202"
                       "</calledDirectoryNumber>"),
                   answer, extra);
    answer_parts a = read_answer(answer);
    EXPECT_EQ(a.xml, std::string("<?xml version=\"1.0\" encoding=\"UTF-8\"?><MakeCallResponse "
                                 "xmlns=\"") +
                         ns323 +
                         "\"><callingDevice><callID>id&amp;1</callID><deviceID>201</deviceID>"
                         "</callingDevice></MakeCallResponse>\r\n");
    next_call_id = "";
    EXPECT_EQ(run(csta_make_call,
                  "<callingDevice>201</callingDevice><calledDirectoryNumber>2&lt;02"
                  "</calledDirectoryNumber>",
                  session),
              "invalidDeviceState");
    EXPECT_TRUE(log_has("CSTA: MakeCall from 201 to 2&lt;02 could not start the call"));
    csta_call_starters = {};
    EXPECT_EQ(run(csta_make_call,
                  "<callingDevice>201</callingDevice><calledDirectoryNumber>202"
                  "</calledDirectoryNumber>",
                  session),
              "invalidDeviceState");
}

}  // namespace interfaces_cti_csta_call_control
}  // namespace
