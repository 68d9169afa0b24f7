// Responses and hang-ups on legs, each sent by the server half's builder
// through the control-bound queue and the dispatcher: the handler dispatch
// by type word, ringback, the order of the messages on an answer, failures
// with one and with several ringing legs, monitors, and events that name no
// leg or a leg without its call object.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "calls/call_objects.h"
#include "calls/dialog_events.h"
#include "link/dialog_messages.h"
#include "support/hex.h"
#include "tests/calls/call_fixture.h"
#include "tests/link/link_loop.h"

namespace {
namespace calls_dialog_events {

// Responses and hang-ups are posted as the server half would post them, and the tests compare the
// lines the control half posts back and the leg and call rows it changes. One recorder is
// registered for each type word and notes in handled which of its methods the dispatcher chose;
// accept_answer is the reply it gives to an answer. The fixture resets both globals, since they
// outlive a test. respond and hang_up clear the posted messages, queue one event, drain it and
// return the lines of that event alone, so the order of lines can be compared exactly.
std::vector<std::string> handled;
// The lambdas of the recorder capture nothing, so a test reaches them through this global. True
// lets the normal joining of the parties go on; false stops after the caller's music is stopped.
bool accept_answer = true;

// The type is read from the call's row at the moment of the event, so the text shows which class
// the call belonged to then. A response marked as internally generated gets a suffix and would not
// match the plain texts expected below.
void record(const char* method, int32_t call, const dialog_response& r) {
    handled.push_back(std::string(method) + " " + text_of(get(cobjs, call, "type")) + " " +
                      std::to_string(r.code) + (r.internally_generated ? " internal" : ""));
}

// The methods are given by position: ringing, connected, failure, hang-up, and a last one left
// null. Which of them is used for a type word is decided by the dispatcher, not by what is
// registered here.
const call_handler_methods recorder = {
    [](int32_t call, const dialog_response& r) { record("on_ringing", call, r); },
    [](int32_t call, const dialog_response& r) {
        // The call is noted before the reply is given, so a declined answer shows up in handled
        // too.
        record("on_connected", call, r);
        return accept_answer;
    },
    [](int32_t call, const dialog_response& r) { record("on_failure", call, r); },
    [](int32_t call, int32_t leg, int32_t primary) {
        handled.push_back("on_hangup " + text_of(get(cobjs, call, "type")) + " " +
                          std::to_string(leg) + " " + std::to_string(primary));
    },
    nullptr,
};

// Words whose events partly go to the plain handling are registered as well. An R, A or F for them
// in the table below therefore means that the dispatcher passed the class by, not that no handler
// was there.
const char* const all_words[] = {"acd",  "attendant", "caller",  "conference",
                                 "extcall", "hoot",   "hunt",    "ivrnode",
                                 "mailbox", "orbit",  "srvflag", "starcode"};

struct DialogEvents : testing::Test {
    DialogEvents() {
        handled.clear();
        accept_answer = true;
        for (const char* w : all_words)
            register_call_handler(w, recorder);
    }
    call_store store;
    int domain = make_domain("example.com");

    // The port is that of the leg that responds, and redirect is the text of its Contact. The
    // messages are cleared first so that those posted while the call was set up are not returned.
    std::vector<std::string> respond(int port, int code, const char* explanation,
                                     const char* redirect = "") {
        posted_messages::bodies().clear();
        srv_post_dialog_response(port, code, str(explanation), 1, str("INVITE"), str("sendrecv"),
                                 str(redirect), true);
        drain_control_half();
        return posted_lines();
    }
    std::vector<std::string> hang_up(int port, const char* report = "") {
        posted_messages::bodies().clear();
        srv_post_dialog_hangup(port, str("bye"), str(report));
        drain_control_half();
        return posted_lines();
    }
};

bool has_line_starting(const std::vector<std::string>& lines, const std::string& start) {
    for (const std::string& l : lines)
        if (l.compare(0, start.size(), start) == 0) return true;
    return false;
}

// Per word and event: M the class's method, R ringback, A plain answer,
// F plain failure, H call hung up, - nothing.
TEST_F(DialogEvents, TypeWordsSelectTheirMethods) {
    struct {
        const char* type;
        const char* steps;  // ringing, 2xx, failure, hang-up
    } cases[] = {
        {"acd", "MMMM"},       {"attendant", "MMMM"}, {"caller", "-MMH"},
        {"conference", "RAFM"}, {"extcall", "MMMM"},  {"hoot", "MMMM"},
        {"hunt", "MMMM"},      {"ivrnode", "RAFH"},   {"mailbox", "RAFM"},
        {"orbit", "RAFM"},     {"srvflag", "RAFH"},   {"starcode", "RAFM"},
        {"", "RAFH"},          {"Attendant", "RAFH"}, {"unknown", "RAFH"},
    };
    accept_answer = false;
    for (auto& c : cases) {
        std::string seen;
        for (int event = 0; event < 4; event++) {
            handled.clear();
            // A fresh call is made for each event because an event changes the states of its legs,
            // which would alter how the next one is handled.
            int32_t call = make_call(domain, "w@host", c.type, "10");
            add_leg(call, "11");
            std::vector<std::string> lines;
            if (event == 0) lines = respond(11, 180, "Ringing");
            if (event == 1) lines = respond(11, 200, "OK");
            if (event == 2) lines = respond(11, 486, "Nope");
            if (event == 3) lines = hang_up(11);
            char step = '-';
            // The class's method is looked for first, so a posted line is judged only when no
            // method ran.
            if (!handled.empty())
                step = 'M';
            else if (event == 0 && has_line_starting(lines, "SetDialogState 10 18"))
                step = 'R';
            else if (event == 1 && has_line_starting(lines, "ConnectCalls 11 10"))
                step = 'A';
            else if (event == 2 && has_line_starting(lines, "SetDialogState 10 486 Nope"))
                step = 'F';
            else if (event == 3 && has_line_starting(lines, "SetDialogState 10 486 Busy Here"))
                step = 'H';
            seen += step;
            // The clean-up posts the same line that marks H, but lines was filled before it.
            // Removing the legs afterwards frees ports 10 and 11 for the next event.
            hangup_call(call, 486, str("Busy Here"));
            for (int32_t leg : select_rows(legs, str("ref"), str_from_int(call)))
                remove_leg(call, leg, str(), str());
        }
        EXPECT_EQ(seen, c.steps) << c.type;
    }
}

// The code sent to the caller never follows the code received: 181 comes out as 180 or 183. For an
// extension's leg the global setting decides; for a trunk's leg the trunk's own column wins over
// it, as the last two cases show with opposite values.
TEST_F(DialogEvents, RingingPlaysRingbackWithTheRingingCode) {
    int trunk = make_trunk(domain, "carrier");
    int caller = make_account(domain, "201", "extensions");
    struct {
        const char* setting;
        const char* trunk_ring180;  // nullptr: the caller is an extension's leg
        const char* expected;
    } cases[] = {
        {"false", nullptr, "SetDialogState 10 183 Session Progress"},
        {"true", nullptr, "SetDialogState 10 180 Ringing"},
        {"false", "true", "SetDialogState 10 180 Ringing"},
        {"true", "false", "SetDialogState 10 183 Session Progress"},
    };
    for (auto& c : cases) {
        set_setting("ring180", c.setting);
        int32_t call = make_call(domain, "ring@host", "", "10");
        int32_t primary = get_primary_leg(call);
        if (c.trunk_ring180) {
            set_cell(legs, primary, "trunk", str_from_int(trunk), false, false);
            set_cell(trunks, trunk, "ring180", str(c.trunk_ring180), true, false);
        } else {
            set_cell(legs, primary, "ext", str_from_int(caller), false, false);
        }
        int32_t leg = add_leg(call, "11");
        // Codes below 180 are no ringing: nothing is posted and the leg's state stays empty.
        EXPECT_TRUE(respond(11, 100, "Trying").empty());
        EXPECT_TRUE(respond(11, 179, "Queued").empty());
        EXPECT_EQ(cell(legs, leg, "state"), "");
        std::vector<std::string> lines = respond(11, 181, "Forwarded");
        // This must stop the test when it fails, because both lines are indexed below.
        ASSERT_EQ(lines.size(), 2u);
        EXPECT_EQ(lines[0], "SetMohFile 10 -512");
        EXPECT_EQ(lines[1].substr(0, std::string(c.expected).size()), c.expected);
        EXPECT_NE(lines[1].find("ringback.wav"), std::string::npos) << lines[1];
        EXPECT_EQ(cell(legs, leg, "state"), "alerting");
        // The two legs get different states: the called one is alerting, while the caller's is in
        // ringback.
        EXPECT_EQ(cell(legs, primary, "state"), "ringback");
        hangup_call(call, 486, str("Busy Here"));
        for (int32_t l : select_rows(legs, str("ref"), str_from_int(call)))
            remove_leg(call, l, str(), str());
    }
}

TEST_F(DialogEvents, AnswerCancelsTheOthersAndJoinsTheParties) {
    int caller = make_account(domain, "201", "extensions");
    // The limit is kept in seconds; the last line of the answer below arms it as 3600000
    // milliseconds on the caller's port.
    set_cell(users, caller, "max_call_duration", str("3600"), true, false);
    int32_t call = make_call(domain, "ans@host", "attendant", "10");
    int32_t primary = get_primary_leg(call);
    set_cell(legs, primary, "ext", str_from_int(caller), false, false);
    int32_t answering = add_leg(call, "11");
    int32_t second = add_leg(call, "12");
    add_leg(call, "13");
    // This leg alone has sec set, and its Contact names tls; its source comes out as tls, those of
    // the other legs as udp.
    set_cell(legs, second, "sec", str("true"), false, false);

    // The attendant declines: nothing but the music stop.
    accept_answer = false;
    EXPECT_EQ(respond(12, 200, "OK", "<sip:202@Phone.Example.com:5062;transport=tls>"),
              std::vector<std::string>({"SetMohFile 10 -512"}));
    // Connect time and source are stored even though the class declines, and the host is written
    // in lower case.
    EXPECT_EQ(cell(legs, second, "source"), "tls:phone.example.com:5062");
    EXPECT_FALSE(cell(legs, second, "connect").empty());

    accept_answer = true;
    handled.clear();
    // The other legs are cancelled before the final states go out, both parties get 200 before
    // they are connected, and the duration timer comes last. The caller's music is stopped twice:
    // once for the answer itself, as in the declined case, and once when the two parties are
    // joined. Leg 12 is cancelled although it answered earlier, because that answer was declined.
    EXPECT_EQ(respond(11, 200, "OK", "<sip:202@192.0.2.7:5060>"),
              std::vector<std::string>({"SetMohFile 10 -512", "ClearDialogTimeout 10",
                                        "SetDialogState 12 1487 Request Terminated",
                                        "SetDialogState 13 1487 Request Terminated",
                                        "SetMohFile 11 -512", "SetMohFile 10 -512",
                                        "SetDialogState 11 200 Ok", "SetDialogState 10 200 Ok",
                                        "ConnectCalls 11 10",
                                        "SetDialogTimeout 10 max_call_duration 3600000"}));
    // The list was emptied after the declined answer, so the single entry belongs to port 11.
    EXPECT_EQ(handled, std::vector<std::string>({"on_connected attendant 200"}));
    EXPECT_EQ(cell(legs, answering, "source"), "udp:192.0.2.7:5060");
    EXPECT_EQ(cell(legs, answering, "state"), "connected");
    EXPECT_EQ(cell(legs, primary, "state"), "connected");
    EXPECT_EQ(cell(legs, second, "state"), "terminated");

    // A Contact that is no URI gives no host and port.
    int32_t plain = make_call(domain, "plain@host", "", "20");
    int32_t leg = add_leg(plain, "21");
    respond(21, 200, "OK", "<sip:a b@[bad>");
    // The answer still goes through; only the host and port parts of the source stay empty.
    EXPECT_EQ(cell(legs, leg, "source"), "udp::");
    EXPECT_EQ(cell(cobjs, plain, "type"), "");
    EXPECT_EQ(cell(legs, leg, "state"), "connected");
}

TEST_F(DialogEvents, TrunkAndHuntAnswers) {
    int group = make_account(domain, "300", "hunts");
    int32_t call = make_call(domain, "hunt@host", "hunt", "10");
    set_cell(cobjs, call, "iu", str_from_int(group), false, false);
    // Both calls of this test get the same serving cells, so what remains after the answer depends
    // on the type alone: the hunt keeps il, the trunk call loses both.
    set_cell(cobjs, call, "il", str("9"), false, false);
    add_leg(call, "11");
    add_leg(call, "12");
    // No duration timer follows the connection, since the caller's leg was given no account with a
    // limit.
    EXPECT_EQ(respond(11, 200, "OK"),
              std::vector<std::string>({"SetMohFile 10 -512", "ClearDialogTimeout 10",
                                        "SetDialogState 12 1487 Request Terminated",
                                        "SetMohFile 11 -512", "SetMohFile 10 -512",
                                        "SetDialogState 11 200 Ok", "SetDialogState 10 200 Ok",
                                        "ConnectCalls 11 10"}));
    EXPECT_EQ(cell(cobjs, call, "il"), "9");

    // A trunk call keeps its type but loses its serving account.
    int32_t trunk_call = make_call(domain, "ext@host", "extcall", "20");
    set_cell(cobjs, trunk_call, "iu", str_from_int(group), false, false);
    set_cell(cobjs, trunk_call, "il", str("9"), false, false);
    add_leg(trunk_call, "21");
    std::vector<std::string> lines = respond(21, 200, "OK");
    EXPECT_EQ(lines.back(), "ConnectCalls 21 20");
    EXPECT_EQ(cell(cobjs, trunk_call, "type"), "extcall");
    EXPECT_EQ(cell(cobjs, trunk_call, "iu"), "");
    EXPECT_EQ(cell(cobjs, trunk_call, "il"), "");
}

// With a single called leg the failure reaches the caller with its own code and text, before the
// failed leg is closed. With a second leg still open the caller is told nothing, and the failed
// leg gets 486 Busy Here instead of the 603 it sent.
TEST_F(DialogEvents, FailurePassedOnOnlyWhenNothingElseRings) {
    int32_t call = make_call(domain, "f1@host", "", "10");
    add_leg(call, "11");
    EXPECT_EQ(respond(11, 486, "Nope"), std::vector<std::string>({"SetDialogState 10 486 Nope",
                                                                  "SetDialogState 11 486 Nope"}));
    int32_t forked = make_call(domain, "f2@host", "", "20");
    int32_t failed = add_leg(forked, "21");
    int32_t ringing = add_leg(forked, "22");
    EXPECT_EQ(respond(21, 603, "Decline"),
              std::vector<std::string>({"SetDialogState 21 486 Busy Here"}));
    EXPECT_EQ(cell(legs, failed, "state"), "terminated");
    EXPECT_EQ(cell(legs, ringing, "state"), "");
    EXPECT_EQ(cell(legs, get_primary_leg(forked), "state"), "");
}

TEST_F(DialogEvents, EventsThatNameNoUsableLegChangeNothing) {
    set_log_level(LOG_SIP, str("9"));
    int32_t call = make_call(domain, "p@host", "attendant", "10");
    int32_t leg = add_leg(call, "11");
    restart_log_capture();
    // Port 10 does exist, but it is the caller's own leg, and responses are handled only for
    // called legs.
    EXPECT_TRUE(respond(10, 486, "Nope").empty());
    EXPECT_TRUE(log_has("Received response for primary call"));
    EXPECT_TRUE(respond(99, 200, "OK").empty());
    EXPECT_TRUE(log_has("Response: Call 99 not found"));
    EXPECT_TRUE(hang_up(98).empty());
    EXPECT_TRUE(log_has("Hangup: Call 98 not found"));

    // A leg whose call object is gone.
    int32_t stray = new_leg(false, str("30"), str("s@host"), str("a"), str("b"), 4321, 0, false);
    EXPECT_TRUE(respond(30, 200, "OK").empty());
    EXPECT_TRUE(log_has("Response: Call 30 has no call object"));
    // Both cells stay empty, so the call object is looked for before anything is stored on the
    // leg. A declined answer, in contrast, does store them.
    EXPECT_EQ(cell(legs, stray, "connect"), "");
    EXPECT_EQ(cell(legs, stray, "source"), "");

    // A leg already hung up by the control half ignores responses.
    hangup_leg(call, leg, 486, str("Busy Here"));
    EXPECT_TRUE(respond(11, 200, "OK").empty());
    EXPECT_EQ(cell(legs, leg, "connect"), "");
    // An attendant call hands each of its events to the class, so an empty list shows that none of
    // the events above got that far.
    EXPECT_TRUE(handled.empty());
    EXPECT_TRUE(call_object_exists(call));
}

TEST_F(DialogEvents, HangUpsRemoveLegsAndEndTheCall) {
    int32_t call = make_call(domain, "bye@host", "attendant", "10");
    int32_t primary = get_primary_leg(call);
    int32_t other = add_leg(call, "11");

    // The far end of a ringing leg hangs up: the class hears it.
    int32_t third = add_leg(call, "12");
    // Nothing is posted because the recorder takes over the hang-up and posts nothing itself; the
    // call goes on with its two other legs.
    EXPECT_TRUE(hang_up(12).empty());
    EXPECT_EQ(handled, std::vector<std::string>({"on_hangup attendant " + std::to_string(third) +
                                                 " " + std::to_string(primary)}));
    EXPECT_FALSE(leg_exists(third));

    // Legs the control half hung up are only removed; the last one ends the
    // call object with its record.
    handled.clear();
    // This ends the dialogs but leaves the leg rows in place. They go one by one as the server
    // half reports each hang-up, and the class is not told of those.
    hangup_call(call, 486, str("Busy Here"));
    EXPECT_TRUE(hang_up(11, "VQSessionReport: CallTerm").empty());
    EXPECT_FALSE(leg_exists(other));
    // One leg is still left here, so the call object has to stay until the hang-up of port 10.
    EXPECT_TRUE(call_object_exists(call));
    EXPECT_TRUE(hang_up(10).empty());
    EXPECT_TRUE(handled.empty());
    EXPECT_FALSE(call_object_exists(call));
    // The call leaves exactly one record under its name, although two legs reported their end.
    EXPECT_EQ(count(cdr, str("i"), str("bye@host")), 1);
}

TEST_F(DialogEvents, HangUpPostsNothingToTheLegWhoseDialogEnded) {
    // A class without its own hang-up: call control ends the call with 486.
    // The leg whose dialog ended has no port any more; only the other leg
    // is sent its final state.
    int32_t call = make_call(domain, "gone@host", "", "10");
    add_leg(call, "11");
    std::vector<std::string> lines = hang_up(10);
    // The whole list is compared, so a line sent to port 10 would fail the test as well.
    EXPECT_EQ(lines, std::vector<std::string>({"SetDialogState 11 486 Busy Here"}));
}

TEST_F(DialogEvents, MonitorsFollowTheLegTheyWatch) {
    int32_t watched = make_call(domain, "w@host", "", "10");
    int32_t watched_other = add_leg(watched, "11");
    int32_t monitor_call = make_call(domain, "m@host", "", "20");
    int32_t monitor = get_primary_leg(monitor_call);
    // The listener cell holds the row id of the watched leg, not its port. The monitor is the
    // primary leg of a call of its own, so ending it means ending that other call.
    set_cell(legs, monitor, "listener", str_from_int(watched_other), false, false);
    set_cell(legs, monitor, "tap", str("listen"), false, false);

    // The watched leg ends: the monitor's call is hung up first.
    std::vector<std::string> lines = hang_up(11);
    ASSERT_GE(lines.size(), 2u);
    // The order matters: the monitor on port 20 is ended before the watched call's remaining party
    // on port 10. More lines may follow, hence the check for at least two.
    EXPECT_EQ(lines[0], "SetDialogState 20 486 Busy Here");
    EXPECT_EQ(lines[1], "SetDialogState 10 486 Busy Here");

    // The listening leg ends: the port it heard stops sending to it.
    int32_t heard_call = make_call(domain, "h@host", "", "30");
    int32_t listener_call = make_call(domain, "l@host", "", "40");
    int32_t listener = add_leg(listener_call, "41");
    // Here the roles are turned round: the leg that ends is the one listening, and it listens to
    // the primary leg on port 30.
    set_cell(legs, listener, "listener", str_from_int(get_primary_leg(heard_call)), false, false);
    set_cell(legs, listener, "tap", str("listen"), false, false);
    lines = hang_up(41);
    ASSERT_FALSE(lines.empty());
    // The message names the port that was heard first and the listening port second.
    EXPECT_EQ(lines[0], "SetListener 30 41");
}

}  // namespace calls_dialog_events
}  // namespace
