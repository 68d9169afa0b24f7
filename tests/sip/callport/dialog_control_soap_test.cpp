// The control half's dialog control messages through the server half's
// dispatcher: SetDialogState, SetDialogTimeout, ClearDialogTimeout,
// SendReinvite, SendNotifyTalk, SendRefer, ReferResponse, DeleteCallPort,
// Reset, SetPcap, MoveIVR and SendAOC.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "base/callback.h"
#include "base/log.h"
#include "base/timer.h"
#include "sip/callport/dialog_control_soap.h"
#include "sip/registrar/registrar_dialog.h"
#include "sip/transaction/pending_packet.h"
#include "sip/transport/sip_connection.h"
#include "sip/trunk/srvtrunk.h"
#include "support/free_ports.h"
#include "support/log_capture.h"
#include "tests/sip/callport/port_support.h"

namespace {
namespace sip_callport_dialog_control_soap {

using strings = std::vector<std::string>;

std::string n(int number) {
    return std::to_string(number);
}

// The dialog control handlers with the media side recording; logging on.
struct control_test {
    // Declared first, so it is constructed before the constructor body replaces the hooks and
    // destroyed after the destructor body has put the log settings back.
    port_test_state state;
    // Read during member initialisation, which runs before the constructor body turns logging on,
    // so this is the value from before the test.
    bool saved_logging = logging_active;
    const int categories[4] = {LOG_SIP, LOG_GENERAL, LOG_SOAP, LOG_MEDIA};
    int saved_levels[4] = {};

    // Replaces the media hooks by recorders. Each one turns its call into a line of text that
    // take_events() hands back in order, so a test compares one list to check both what the media
    // side was asked to do and in which sequence.
    control_test() {
        // An empty file list still leaves a line, "play " with its trailing blank. The expected
        // lists of the SetDialogState tests rely on that when no PlayFile is sent.
        call_port_hooks.set_play_file = [](call_port&, const str& files, bool cache) {
            note("play " + port_text(files) + (cache ? " cached" : ""));
        };
        call_port_hooks.start_sending = [](call_port&) { note("start_sending"); };
        call_port_hooks.clear_port_groups = [] { note("groups cleared"); };
        // Unlike the other recorders this one must also change the port: MoveIvrTest reads
        // group_id back from the port that took the prompts.
        call_port_hooks.set_port_group = [](call_port& port, unsigned group) {
            port.group_id = group;
            note("group " + std::to_string(group));
        };
        call_port_hooks.start_capture = [](call_port&, const str& file) {
            note("capture " + port_text(file));
        };
        logging_active = true;
        for (int i = 0; i < 4; i++) {
            // The old level has to be read before the next line overwrites it. The same index
            // links categories and saved_levels here and in the destructor.
            saved_levels[i] = get_log_level(categories[i]);
            set_log_level(categories[i], str("9"));
        }
        set_log_max_entries(-1);
        // Last step of the set-up, so that logged() sees only lines written from here on.
        restart_log_capture();
    }
    ~control_test() {
        for (int i = 0; i < 4; i++)
            set_log_level(categories[i], str_from_int(saved_levels[i]));
        // Restored after the levels, so logging stays on while they are being set back.
        logging_active = saved_logging;
    }
};

// Looks for part anywhere inside a captured line. An empty part would match the first line
// whatever it says, so rows without a log text have to skip this check.
bool logged(const std::string& part) {
    for (const std::string& line : captured_log_lines())
        if (line.find(part) != std::string::npos) return true;
    return false;
}

// A port in use under the Call-ID, with a dialog (a route set, and our tag
// known to the caller) unless told otherwise; incoming, its caller's INVITE with a PCMU offer open, state
// code 0.
int dialog_port(const char* call_id, bool with_dialog = true) {
    // The returned number is the port's slot. Messages may name the port either by this number or
    // by its Call-ID, and the tests below use both.
    int number = allocate_call_port(str(call_id), str(port_tag));
    call_port& port = get_call_port(number);
    setup_call_port(port, str(call_id));
    port.incoming = 1;
    // Without a dialog neither the route set nor tag_sent is filled in. PortWithoutADialog uses
    // this to show that a final code then erases the port instead of answering the INVITE.
    if (with_dialog) {
        port.route_sets[str(caller_tag)].hops.emplace_back(str("<sip:a@192.0.2.10>"));
        port.tag_sent = 1;
    }
    // PCMU, payload type 0, is the one codec on offer, which is why codec_report() can name
    // PCMU/8000 as a constant.
    const char* offer =
        "v=0\r\no=alice 1 1 IN IP4 192.0.2.10\r\ns=-\r\nc=IN IP4 192.0.2.10\r\nt=0 0\r\n"
        "m=audio 4000 RTP/AVP 0\r\na=rtpmap:0 PCMU/8000\r\n";
    port.received_invite = caller_request("INVITE", 1, "", offer, call_id);
    // Our tag must be in the To address before the next line copies it, or port.from would lack
    // it. The port sees the dialog from its own side, so the caller's To becomes its from and the
    // caller's From its to.
    sip_address_set_tag(port.received_invite.to, str(port_tag));
    port.from = port.received_invite.to;
    port.to = port.received_invite.from;
    // Runs the offer through the port's SDP handling, so that a later answer has a codec to choose
    // from.
    process_port_sdp(port, port.received_invite);
    drain();  // the CSeqSet of the new dialog
    return number;
}

// The seconds of the port's maximum-duration timer, 0 when it is not armed.
int duration_of(call_port& port) {
    if (!timeout_is_armed(port.duration_timer)) return 0;
    // Rounds up, so the few milliseconds that pass between arming and reading do not matter: with
    // 29990 ms left, (29990 + 999) / 1000 still gives 30, and exactly 30000 gives 30 as well.
    return int((timeout_remaining_ms(port.duration_timer) + 999) / 1000);
}

// The send codec the port chose and reported.
std::string codec_report(int number) {
    return "RtpSendCodec Call-ID=" + n(number) + " Codec=PCMU/8000";
}

// Puts children in as they stand. A caller passes nested elements directly and has to escape
// anything that is meant to arrive as text.
std::string element(const std::string& name, const std::string& children) {
    return "<sns:" + name + ">" + children + "</sns:" + name + ">";
}

// SetDialogState --------------------------------------------------------

TEST(SetDialogStateTest, NoPortOrAFreeSlot) {
    // What happens without a port depends on the code. The final codes 486 and 603 are answered
    // with a DialogHangup so that the control half can drop its call, while 180 is only logged.
    // For 302 no log text is given, so that row checks just that nothing is posted and nothing
    // happens on the media side. The last row names slot 77 by number while that slot is free.
    const struct {
        const char* identifier;  // as sent, escaped
        int code;
        const char* log;
        const char* posted;
    } cases[] = {
        {"a&amp;b&lt;c&gt;", 486, "Cannot terminate non-existing call port (call-id=a&b<c>)",
         "<sns:DialogHangup><Call-ID>a&amp;b&lt;c&gt;</Call-ID><Reason>nomedia</Reason>"
         "</sns:DialogHangup>"},
        {"gone@pbx", 180, "Not setting dialog state of non-existing call port (call-id=gone@pbx)",
         "none"},
        {"gone@pbx", 302, "", "none"},
        {"77", 603, "Cannot terminate non-existing call port (call-id=77)",
         "<sns:DialogHangup><Call-ID>77</Call-ID><Reason>nomedia</Reason></sns:DialogHangup>"},
    };
    for (const auto& c : cases) {
        // A new fixture for each row restarts the log capture, so a line logged for an earlier row
        // cannot satisfy a later one.
        control_test t;
        dispatch_message(element("SetDialogState", std::string("<CallID>") + c.identifier +
                                                       "</CallID><StateCode>" + n(c.code) +
                                                       "</StateCode>"));
        // The identifier is unescaped on the way in, as the log text shows, and has to be escaped
        // again in the reply. body_of_next() gives "none" when nothing was posted.
        EXPECT_EQ(body_of_next(), c.posted) << c.code;
        if (*c.log) {
            EXPECT_TRUE(logged(c.log)) << c.log;
        }
        EXPECT_TRUE(take_events().empty()) << c.code;
        // Checked for every row, because a message for a port that does not exist must not bring
        // one into use.
        EXPECT_TRUE(is_port_free(get_call_port(77)));
    }
}

TEST(SetDialogStateTest, PortWithoutADialog) {
    // A final code ends a port that has no dialog, while a provisional one leaves it alone. The 0
    // in "erase 0" only holds a place, since the slot is not known until the port has been
    // allocated.
    const struct {
        int code;
        strings events;
        bool freed;
    } cases[] = {
        {480, {"DialogHangup bye", "group 0", "erase 0"}, true},
        {180, {}, false},
    };
    for (const auto& c : cases) {
        control_test t;
        int number = dialog_port("early@pbx", false);
        // Throws away what setting up the port recorded, so the comparison below covers the
        // message alone.
        take_events();
        dispatch_message(element("SetDialogState", "<CallID>" + n(number) + "</CallID><StateCode>" +
                                                       n(c.code) + "</StateCode>"));
        strings expected = c.events;
        // Fills the real slot number into the last expected event. The row without events has no
        // last element and must be skipped.
        if (!expected.empty()) expected.back() = "erase " + n(number);
        EXPECT_EQ(take_events(), expected) << c.code;
        EXPECT_EQ(is_port_free(get_call_port(number)), c.freed);
        // No SIP response in either case, although the caller's INVITE is held: this port has no
        // dialog to answer in.
        EXPECT_TRUE(take_responses().empty());
    }
}

TEST(SetDialogStateTest, PortWithADialog) {
    // The first row sets every option, and the others show what a missing or odd element means. Of
    // the four files in PlayFile, the two that lead outside the media folders are left out and the
    // other two keep their order. 2147483655 is 2^31 + 7, too large for a signed 32-bit number, so
    // the group must be handled as unsigned.
    const struct {
        const char* name;
        std::string children;
        strings events;  // before the state change's own events
        // A Duration of 30 gives 30 and a Duration of 0 leaves the timer unarmed. Without the
        // element the timer is armed with 600.
        int duration;    // of the maximum-duration timer, 0 unarmed
        int ring_180;    // starts at 1
        // "old" means the picture set before the message is still there, either because no Picture
        // was sent or because the one sent held a line break and was dropped.
        const char* picture;
    } cases[] = {
        {"everything",
         "<PlayFile>$a/one.wav ../../etc/shadow /etc/x $a/two.wav</PlayFile>"
         "<PlayLoop>True</PlayLoop><PlayAlert>TRUE</PlayAlert><Cache>true</Cache>"
         "<ConfDest>5</ConfDest><Duration>30</Duration><Picture>http://p/x.png</Picture>"
         "<Ring180>false</Ring180><Moderator>true</Moderator><Pcap>true</Pcap>",
         {"play $a/one.wav $a/two.wav cached", "group 5"},
         30,
         0,
         "http://p/x.png"},
        {"nothing but the code", "", {"play ", "group 0"}, 600, 1, "old"},
        // A schedule's mix lies above every account id.
        {"schedule mix", "<ConfDest>2147483655</ConfDest>", {"play ", "group 2147483655"}, 600, 1,
         "old"},
        {"duration 0, empty group, picture with a line break",
         "<Duration>0</Duration><ConfDest></ConfDest><Picture>x\r\nContact: y</Picture>"
         "<Ring180>TRUE</Ring180>",
         {"play ", "group 0"},
         0,
         1,
         "old"},
    };
    for (const auto& c : cases) {
        control_test t;
        int number = dialog_port("in-1@pbx");
        call_port& port = get_call_port(number);
        // These starting values differ from what a fresh port would show, so the test can tell a
        // setting that was left alone from one that was written. Group 9, for example, has to give
        // way to "group 0" when ConfDest is missing or empty.
        port.ring_180 = 1;
        port.picture = str("old");
        port.group_id = 9;
        dispatch_message(element("SetDialogState", "<CallID>in-1@pbx</CallID>" + c.children +
                                                       "<StateCode>180</StateCode>"
                                                       "<StateReason>Ringing</StateReason>"));
        // The ringing goes out and the port chooses its send codec.
        strings expected = c.events;
        // The codec is reported only in the row that turns ring_180 off. While it stays 1, the 180
        // goes out without a codec report.
        if (!c.ring_180) expected.push_back(codec_report(number));
        expected.push_back("start_sending");
        EXPECT_EQ(take_events(), expected) << c.name;
        EXPECT_EQ(take_responses(), strings({"180 INVITE"})) << c.name;
        EXPECT_EQ(duration_of(port), c.duration) << c.name;
        EXPECT_EQ(port.dialog_active, 1) << c.name;
        EXPECT_EQ(port.state_code, 180) << c.name;
        EXPECT_EQ(port_text(port.state_reason), "Ringing") << c.name;
        EXPECT_EQ(port.ring_180, c.ring_180) << c.name;
        EXPECT_EQ(port_text(port.picture), c.picture) << c.name;
        // The three flags are expected only in the first row, and a message without their elements
        // must leave them false. The row is recognised by its name, so renaming it there means
        // changing this line too.
        bool all = std::string(c.name) == "everything";
        EXPECT_EQ(port.play_loop, all) << c.name;
        EXPECT_EQ(port.play_alert, all) << c.name;
        EXPECT_EQ(port.moderator, all) << c.name;
    }
}

TEST(SetDialogStateTest, AnswerAndHangUp) {
    // 1487 stands for 487 with a mark: the response and the stored state code are 487, and the
    // extra 1000 only sets completed_elsewhere.
    const struct {
        int code;
        bool answered;
        const char* response;
        int state_code;
    } cases[] = {
        {200, true, "200 INVITE", 200},
        {486, false, "486 INVITE", 486},
        {1487, false, "487 INVITE", 487},
    };
    for (const auto& c : cases) {
        control_test t;
        int number = dialog_port("in-2@pbx");
        dispatch_message(element("SetDialogState", "<CallID>" + n(number) + "</CallID><StateCode>" +
                                                       n(c.code) + "</StateCode>"));
        // Answered with the codec chosen, or hung up with the final code.
        strings events = {"play ", "group 0"};
        if (c.answered) events.push_back(codec_report(number));
        events.push_back("start_sending");
        EXPECT_EQ(take_events(), events) << c.code;
        EXPECT_EQ(take_responses(), strings({c.response})) << c.code;
        call_port& port = get_call_port(number);
        EXPECT_EQ(port.state_code, c.state_code);
        EXPECT_EQ(port.completed_elsewhere, c.code > 1000);
        // Hanging up starts the clean-up but does not free the port at once, so its fields can
        // still be read here.
        EXPECT_EQ(port.cleanup_started, !c.answered);
        // No Duration was sent, so the timer has its 600 seconds, after a hang-up as well as after
        // an answer.
        EXPECT_EQ(duration_of(port), 600);
    }
}

TEST(SetDialogStateTest, MalformedNumbersDropTheMessage) {
    // Each entry fails in its own way: a letter O in place of a zero, two numbers in one element,
    // a value beyond 32 bits, hexadecimal, a negative group, and 4294967301, which is 2^32 + 5 and
    // would turn into group 5 if it were cut to 32 bits.
    const char* const bad[] = {
        "<StateCode>18O</StateCode>", "<StateCode>200 1</StateCode>",
        "<Duration>99999999999</Duration>", "<Duration>0x10</Duration>",
        "<ConfDest>-1</ConfDest>", "<ConfDest>4294967301</ConfDest>",
    };
    for (const char* children : bad) {
        control_test t;
        int number = dialog_port("in-3@pbx");
        // A valid StateCode of 200 always comes first. Carrying out the good part of the message
        // would therefore answer the call and show up in the checks below.
        dispatch_message(element("SetDialogState", "<CallID>in-3@pbx</CallID>"
                                                   "<StateCode>200</StateCode>" +
                                                       std::string(children)));
        // The whole message is dropped: the numbers have to be checked before the first change, or
        // a bad Duration would leave a half-applied state behind.
        EXPECT_TRUE(take_events().empty()) << children;
        EXPECT_EQ(get_call_port(number).state_code, 0) << children;
        EXPECT_EQ(get_call_port(number).dialog_active, 0) << children;
        EXPECT_TRUE(logged("SetDialogState: ")) << children;
        EXPECT_EQ(body_of_next(), "none");
    }
}

TEST(SetDialogStateTest, HostileTextStaysAValue) {
    control_test t;
    int number = dialog_port("in-4@pbx");
    // Escaped markup is text: no Reset runs, the reason is stored as sent.
    dispatch_message(element("SetDialogState",
                             "<CallID>in-4@pbx</CallID><StateCode> 183 </StateCode>"
                             "<StateReason>&lt;/StateReason&gt;&lt;sns:Reset/&gt;</StateReason>"));
    // A Reset would have freed the port, so its still being in use shows that the text inside
    // StateReason was not run as a message.
    EXPECT_FALSE(is_port_free(get_call_port(number)));
    EXPECT_EQ(port_text(get_call_port(number).state_reason), "</StateReason><sns:Reset/>");
    // The blanks around 183 in the message are accepted, unlike the blank inside "200 1" in the
    // test above.
    EXPECT_EQ(get_call_port(number).state_code, 183);
    // A reason phrase with a line break would add header lines: dropped.
    int other = dialog_port("in-5@pbx");
    dispatch_message(element("SetDialogState", "<CallID>in-5@pbx</CallID><StateCode>180"
                                               "</StateCode><StateReason>Ringing\r\nX: 1"
                                               "</StateReason>"));
    // Only the reason is lost. The state change itself still takes place, as the next check shows.
    EXPECT_EQ(port_text(get_call_port(other).state_reason), "");
    EXPECT_EQ(get_call_port(other).state_code, 180);
}

// Named time-outs ---------------------------------------------------------

// Runs the time-out's callback as the scheduler would.
void fire(call_port& port, const char* name) {
    auto it = port.dialog_timeouts.find(str(name));
    // A failed ASSERT returns from this function only, and the calling test goes on. It also
    // requires the function to return void.
    ASSERT_NE(it, port.dialog_timeouts.end()) << name;
    // A copy is needed because the callback removes its own entry from dialog_timeouts, which
    // would destroy the object that is being called.
    callback_argument call = it->second.call;
    call_callback(call);
}

std::string timeout_message(int number, const std::string& children) {
    return element("SetDialogTimeout", "<CallID>" + n(number) + "</CallID>" + children);
}

TEST(DialogTimeoutTest, ArmedReArmedFiredOnce) {
    control_test t;
    int number = dialog_port("in-6@pbx");
    call_port& port = get_call_port(number);
    for (int i = 0; i < 2; i++)
        dispatch_message(timeout_message(number, "<Arg1>menu&amp;1</Arg1><Arg2>a&lt;b</Arg2>"
                                                 "<Expires>1500</Expires>"));
    // Arg1 is the key, so the second message re-arms the first time-out instead of adding another.
    ASSERT_EQ(port.dialog_timeouts.size(), 1u);
    // This reference points into the map and is no longer valid once the callback below has
    // removed the entry, so nothing after that call may use it.
    timeout& menu = port.dialog_timeouts.begin()->second;
    EXPECT_TRUE(timeout_is_armed(menu));
    // The lower bound leaves half a second for a slow run. The upper bound is the full Expires
    // value, which is in milliseconds.
    EXPECT_GT(timeout_remaining_ms(menu), 1000);
    EXPECT_LE(timeout_remaining_ms(menu), 1500);
    // Kept as a copy so that it can be called twice, the second time when its entry is already
    // gone.
    callback_argument call = menu.call;
    call_callback(call);
    // Arg1 and Arg2 come back as they were given, escaped again for the message.
    EXPECT_EQ(body_of_next(), "<sns:DialogTimoutReport><Call-ID>" + n(number) +
                                  "</Call-ID><Arg1>menu&amp;1</Arg1><Arg2>a&lt;b</Arg2>"
                                  "</sns:DialogTimoutReport>");
    EXPECT_TRUE(port.dialog_timeouts.empty());
    // Fired again (or after a cancel): nothing is reported.
    call_callback(call);
    // The callback has to look its entry up each time and do nothing if it is missing. A callback
    // that was already on its way when the time-out was cancelled then reports nothing.
    EXPECT_EQ(body_of_next(), "none");
}

TEST(DialogTimeoutTest, StickyAndClear) {
    control_test t;
    int number = dialog_port("in-7@pbx");
    call_port& port = get_call_port(number);
    // Three time-outs, of which only the first becomes sticky. The value has to be exactly "true"
    // here: "True" does not count, although SetDialogState accepts it for PlayLoop.
    dispatch_message(timeout_message(number, "<Arg1>keep</Arg1><Expires>9000</Expires>"
                                             "<Sticky>true</Sticky>"));
    dispatch_message(timeout_message(number, "<Arg1>capital</Arg1><Expires>9000</Expires>"
                                             "<Sticky>True</Sticky>"));
    dispatch_message(timeout_message(number, "<Arg1>plain</Arg1><Expires>0</Expires>"));
    EXPECT_TRUE(logged("Sticky timeout keep"));
    // dialog_timeout_names holds just the sticky names, which is how ClearDialogTimeout can tell
    // what to keep.
    EXPECT_EQ(port.dialog_timeout_names, str_set({str("keep")}));
    // Re-armed without Sticky, it stays sticky.
    dispatch_message(timeout_message(number, "<Arg1>keep</Arg1><Expires>9000</Expires>"));
    // Removes "capital" and "plain" and keeps "keep", with its timer still running.
    dispatch_message(element("ClearDialogTimeout", "<CallID>in-7@pbx</CallID>"));
    ASSERT_EQ(port.dialog_timeouts.size(), 1u);
    EXPECT_EQ(port_text(port.dialog_timeouts.begin()->first), "keep");
    EXPECT_TRUE(timeout_is_armed(port.dialog_timeouts.begin()->second));
    // Without Expires the time-out and its sticky mark go.
    dispatch_message(timeout_message(number, "<Arg1>keep</Arg1><Expires></Expires>"));
    EXPECT_TRUE(port.dialog_timeouts.empty());
    EXPECT_TRUE(port.dialog_timeout_names.empty());
    // Removing a time-out, by either message, does not report it as expired.
    EXPECT_EQ(body_of_next(), "none");
}

TEST(DialogTimeoutTest, BadNumbersAndUnknownPortsChangeNothing) {
    control_test t;
    int number = dialog_port("in-8@pbx");
    // The next slot, wrapping to 0 after the last one. It is free because this test has allocated
    // only one port.
    int free_slot = (number + 1) % call_port_count;
    const struct {
        std::string message;
        const char* log;
    } cases[] = {
        {timeout_message(number, "<Arg1>x</Arg1><Expires>1.5</Expires>"),
         "SetDialogTimeout: Expires is not a valid number"},
        {timeout_message(number, "<Arg1>x</Arg1><Expires>-</Expires>"),
         "SetDialogTimeout: Expires is not a valid number"},
        {timeout_message(free_slot, "<Arg1>x</Arg1><Expires>10</Expires>"),
         "is not in use"},
        {element("SetDialogTimeout", "<CallID>nobody</CallID><Arg1>x</Arg1><Expires>1</Expires>"),
         "lookup_index error"},
        {element("ClearDialogTimeout", "<CallID>" + n(free_slot) + "</CallID>"), "is not in use"},
    };
    for (const auto& c : cases) {
        // All rows share one fixture, and two of them expect the same words, "is not in use".
        // Without a restart the line of the earlier row would satisfy the later one.
        restart_log_capture();
        dispatch_message(c.message);
        // Both slots are checked, so a time-out filed under the wrong port would be noticed too.
        EXPECT_TRUE(get_call_port(number).dialog_timeouts.empty()) << c.message;
        EXPECT_TRUE(get_call_port(free_slot).dialog_timeouts.empty()) << c.message;
        EXPECT_TRUE(logged(c.log)) << c.message;
    }
}

// Re-INVITE, REFER -------------------------------------------------------

TEST(SendReinviteTest, OnlyWhenBothSidesAnswered) {
    // The re-INVITE needs state code 200 on both ports and exactly one target in send_to. Every
    // row after the first breaks one of these conditions.
    const struct {
        const char* name;
        int state;
        std::vector<int> targets;  // 0: the other port
        int other_state;
        bool sent;
    } cases[] = {
        {"both answered", 200, {0}, 200, true},  // the other side offers anew
        {"this side ringing", 180, {0}, 200, false},
        {"other side ringing", 200, {0}, 183, false},
        {"sends into two ports", 200, {0, 1}, 200, false},
        {"sends into none", 200, {}, 200, false},
    };
    for (const auto& c : cases) {
        control_test t;
        // Port d is there only to serve as the second target. It gets the same state as b, so in
        // the row with two targets the number of targets is the only thing that is wrong.
        int a = dialog_port("a@pbx"), b = dialog_port("b@pbx"), d = dialog_port("d@pbx");
        get_call_port(a).state_code = c.state;
        get_call_port(b).state_code = c.other_state;
        get_call_port(d).state_code = c.other_state;
        for (int target : c.targets)
            get_call_port(a).send_to.insert(target == 0 ? b : d);
        // This side's offer is answered, both INVITEs acknowledged.
        get_call_port(a).sdp_state = 5;
        for (int p : {a, b, d})
            sip_message_clear(get_call_port(p).received_invite);
        take_events();
        // The packets sent so far belong to the set-up and would otherwise be counted below.
        sent_packets.clear();
        dispatch_message(element("SendReinvite", "<CallID>a@pbx</CallID>"));
        strings expected;
        // The message names a, but the INVITE is expected from b, the port that a sends into.
        if (c.sent) expected.push_back("INVITE from " + n(b));
        strings sent;
        // Responses are passed over, and call_port_index tells which port sent the request.
        for (const sip_message& m : sent_packets)
            if (m.request) sent.push_back(port_text(m.method) + " from " + n(m.call_port_index));
        EXPECT_EQ(sent, expected) << c.name;
        // The two ports are linked only when the re-INVITE goes out. Otherwise other_port stays at
        // -1, meaning none.
        EXPECT_EQ(get_call_port(a).other_port, c.sent ? b : -1) << c.name;
    }
}

// The phone is told to answer or hold inside its dialog; an event that
// would add header lines, and a port not in use, send nothing.
TEST(SendNotifyTalkTest, TheEventGoesInsideTheDialog) {
    control_test t;
    dialog_port("talk@pbx");
    sent_packets.clear();
    dispatch_message(element("SendNotifyTalk", "<CallID>talk@pbx</CallID><Event>hold</Event>"));
    // Must be an ASSERT, because the lines after it read the first element.
    ASSERT_EQ(sent_packets.size(), 1u);
    EXPECT_EQ(port_text(sent_packets[0].method), "NOTIFY");
    EXPECT_EQ(port_text(sip_message_get_header(sent_packets[0], "Event")), "hold");
    sent_packets.clear();
    // None of the three may send a packet, so one check after the loop is enough. The first has a
    // line break in the event, the second has no event, and the third names an unknown call.
    for (const char* children : {"<CallID>talk@pbx</CallID><Event>talk\r\nX-Forged: 1</Event>",
                                 "<CallID>talk@pbx</CallID>",
                                 "<CallID>nobody</CallID><Event>talk</Event>"})
        dispatch_message(element("SendNotifyTalk", children));
    EXPECT_TRUE(sent_packets.empty());
    EXPECT_TRUE(logged("SendNotifyTalk: an empty event or one with a line break, dropped"));
}

struct registration_fixture {
    // Puts one registration into the global table, filed under its own Call-ID. SendRefer finds it
    // by that name and sends to its contact.
    registration_fixture() {
        auto d = std::make_unique<registrar_dialog>();
        d->call_id = str("reg-1@phone");
        d->contact = str("<sip:alice@192.0.2.10:5060>");
        // std::move is only a cast here, so d still points to the dialog when its call_id is read
        // for the key. The pointer changes hands in the assignment itself.
        reg_ins[d->call_id] = std::move(d);
    }
    // reg_ins outlives the test, so it has to be emptied here. Tests declare this object after
    // control_test, which means it is destroyed first.
    ~registration_fixture() { clear_registrar_dialogs(); }
};

std::string refer_message(const std::string& to, const char* registration = "reg-1@phone") {
    // The target goes in as given, so callers escape angle brackets themselves. The CallID is
    // fixed at 3 so that SentThroughTheRegistration can check that it does not become the Call-ID
    // of the REFER.
    return element("SendRefer", std::string("<CallID>3</CallID>"
                                            "<From>&quot;A &amp; B&quot; &lt;sip:100@pbx.test&gt;"
                                            "</From><To>") +
                                    to + "</To><Registration>" + registration +
                                    "</Registration><URI>sip:x</URI>");
}

TEST(SendReferTest, SentThroughTheRegistration) {
    control_test t;
    registration_fixture registration;
    dispatch_message(refer_message("&lt;sip:200@pbx.test?Replaces=a%3Bb&gt;"));
    dispatch_message(refer_message("sip:300@pbx.test"));
    // Both packets are needed: the first is examined in detail, the second only for its Call-ID.
    ASSERT_EQ(sent_packets.size(), 2u);
    sip_message& refer = sent_packets[0];
    EXPECT_EQ(port_text(refer.method), "REFER");
    EXPECT_EQ(port_text(refer.cseq_method), "REFER");
    // The request goes to the contact of the registration. The To of the message ends up in the
    // Refer-To header instead.
    EXPECT_EQ(port_text(uri_print(refer.request_uri)), "sip:alice@192.0.2.10:5060");
    EXPECT_EQ(port_text(sip_message_get_header(refer, "Refer-To")),
              "<sip:200@pbx.test?Replaces=a%3Bb>");
    // The From of the message fills both From and To of the REFER. From gets a new tag and To has
    // none, because the request starts outside any dialog.
    EXPECT_EQ(port_text(sip_address_display(refer.from)), "A & B");
    EXPECT_FALSE(str_is_empty(sip_address_get_tag(refer.from)));
    EXPECT_TRUE(str_is_empty(sip_address_get_tag(refer.to)));
    EXPECT_EQ(port_text(uri_print(sip_address_uri(refer.to))), "sip:100@pbx.test");
    // At the point where sent_packets records the message, the Contact still contains its
    // {x-pre-...} placeholders.
    EXPECT_EQ(port_text(sip_address_print(refer.contact.at(0))),
              "<sip:{x-pre-adr}:{x-pre-port};transport={x-pre-trans}>");
    // Each REFER is a call of its own, never named after a port.
    std::string first = port_text(refer.call_id), second = port_text(sent_packets[1].call_id);
    EXPECT_NE(first, second);
    EXPECT_NE(first, "3");
    EXPECT_GT(first.size(), 16u);
}

TEST(SendReferTest, NothingSent) {
    const struct {
        const char* name;
        std::string message;
    } cases[] = {
        {"unknown registration", refer_message("sip:300@pbx.test", "other@phone")},
        {"line break in the target", refer_message("sip:300@pbx.test\r\nContact: &lt;sip:x&gt;")},
    };
    for (const auto& c : cases) {
        control_test t;
        // The registration exists in both rows, so the first one fails because of the name it asks
        // for and not because the table is empty.
        registration_fixture registration;
        dispatch_message(c.message);
        EXPECT_TRUE(sent_packets.empty()) << c.name;
    }
}

TEST(ReferResponseTest, AnswersTheHeldRefer) {
    // The CSeq has to match that of the held REFER, 5. A leading blank is accepted, but "5a" and
    // "-5" are not numbers here and 42 is no SIP status. In those cases the REFER stays
    // unanswered.
    const struct {
        const char* name;
        std::string children;
        std::vector<std::string> responses;
    } cases[] = {
        {"no code answers 200", "<CSeq>5</CSeq>", {"200 REFER"}},
        {"code and reason", "<CSeq> 5</CSeq><Code>603</Code><Explanation>No &amp; no</Explanation>",
         {"603 REFER"}},
        {"another CSeq", "<CSeq>6</CSeq><Code>202</Code>", {}},
        {"code out of range", "<CSeq>5</CSeq><Code>42</Code>", {}},
        {"malformed CSeq", "<CSeq>5a</CSeq>", {}},
        {"negative CSeq", "<CSeq>-5</CSeq>", {}},
    };
    for (const auto& c : cases) {
        control_test t;
        int number = dialog_port("call-1@192.0.2.10");
        // Replaces whatever request the port holds by a REFER with CSeq 5, which is the one the
        // rows refer to.
        get_call_port(number).received_request = caller_request("REFER", 5);
        dispatch_message(element("ReferResponse", "<CallID>" + n(number) + "</CallID>" +
                                                      c.children));
        EXPECT_EQ(take_responses(), c.responses) << c.name;
    }
    control_test t;
    dispatch_message(element("ReferResponse", "<CallID>nobody</CallID><CSeq>5</CSeq>"));
    EXPECT_TRUE(logged("ReferResponse: Can't find Call-ID nobody"));
    EXPECT_TRUE(take_responses().empty());
}

// Ports deleted, reset ---------------------------------------------------

TEST(DeleteCallPortTest, OnlyAPortInUse) {
    // N is replaced by the slot of the port in use and F by a free slot. "N1" adds a digit, so
    // port 3 becomes 31, a different port that is not in use. Blanks around the number are
    // accepted.
    const struct {
        const char* index;  // "N": the port in use
        bool erased;
    } cases[] = {
        {"N", true}, {" N ", true}, {"512", false}, {"-1", false},
        {"", false}, {"abc", false}, {"N1", false}, {"F", false},
    };
    for (const auto& c : cases) {
        control_test t;
        int number = dialog_port("del@pbx");
        int free_slot = (number + 1) % call_port_count;
        std::string index = c.index;
        // Replaces each N in turn. The loop ends because the replacement consists of digits and
        // can never bring in a new N.
        for (size_t at; (at = index.find('N')) != std::string::npos;)
            index.replace(at, 1, n(number));
        if (index == "F") index = n(free_slot);
        take_events();
        dispatch_message(element("DeleteCallPort", "<Index>" + index + "</Index>"));
        // The port leaves its group before it is erased.
        strings ended = {"group 0", "erase " + n(number)};
        EXPECT_EQ(take_events(), c.erased ? ended : strings{}) << c.index;
        EXPECT_EQ(is_port_free(get_call_port(number)), c.erased) << c.index;
    }
}

// A resolver that never calls back. A packet that waits for its next hop therefore stays pending
// until something else removes it.
void no_targets_yet(const sip_message&, uint64_t, sip_targets_ready) {}

TEST(ResetTest, EverythingOfTheServerHalfGoes) {
    control_test t;
    // One port with a dialog and one without. Reset answers the held INVITE of both, whereas
    // SetDialogState in PortWithoutADialog sends no response.
    int a = dialog_port("a@pbx"), b = dialog_port("b@pbx", false);
    registration_fixture registration;
    // From here on each global table gets an entry, because finding a table empty after the Reset
    // proves nothing unless it was filled before.
    ipadr2regs.emplace(str("udp:192.0.2.10:5060"), str("reg-1@phone"));
    take_srvtrunk(str("carrier"));
    next_hop_resolver = no_targets_yet;
    sip_message options(str("OPTIONS"), sip_address(str("<sip:a@pbx>;tag=1")),
                        sip_address(str("<sip:b@example.test>")), str("opt@pbx"), str());
    uri_set(options.request_uri, str("sip:b@example.test"));
    send_pending_packet(options);
    // The usual resolver goes back at once. The packet has already been handed to the silent one,
    // and the Reset should run with the normal one.
    next_hop_resolver = resolve_next_hop;
    adr_port peer;
    adr_port_init(peer, parse_ip_adr(str("127.0.0.1")), free_loopback_port());
    ASSERT_NE(open_sip_connection(peer, 2, str()), nullptr);
    // Preconditions for the final checks: one packet is waiting and one connection exists before
    // the Reset.
    ASSERT_EQ(pending_packets_size(), 1);
    ASSERT_EQ(sip_connections_size(), 1);
    take_events();

    dispatch_message("<sns:Reset/>");

    // Each port hangs up (its caller's INVITE gets 480) and ends.
    EXPECT_EQ(take_responses(), strings({"480 INVITE", "480 INVITE"}));
    // The ports end in slot order, each leaving its group before it is erased. The groups are
    // cleared once, after the last port is gone.
    EXPECT_EQ(take_events(),
              strings({"group 0", "erase " + n(a), "group 0", "erase " + n(b), "groups cleared"}));
    for (int number = 0; number < call_port_count; number++)
        EXPECT_TRUE(is_port_free(get_call_port(number))) << number;
    EXPECT_EQ(call_port_map_size(), 0);
    EXPECT_TRUE(reg_ins.empty());
    EXPECT_TRUE(ipadr2regs.empty());
    EXPECT_EQ(find_srvtrunk(str("carrier")), nullptr);
    EXPECT_EQ(pending_packets_size(), 0);
    EXPECT_EQ(sip_connections_size(), 0);
}

// Capture, prompts moved, advice of charge -------------------------------

TEST(SetPcapTest, FileNamesStayInTheMediaFolders) {
    // PORT stands for the slot in hexadecimal, which is added to the name together with a second
    // extension, so two ports given the same name write different files. Port 10 would get
    // "-000A.pcap". Names that climb out of the folder or start at the root are dropped.
    const struct {
        const char* name;  // as sent
        strings events;
    } cases[] = {
        {"pcap/20261217-101010-a.pcap", {"capture pcap/20261217-101010-a.pcap-PORT.pcap"}},
        {"", {}},  // no capture running: nothing to stop
        {"../../etc/cron.d/x", {}},
        {"pcap/../../x", {}},
        {"/tmp/x", {}},
    };
    for (const auto& c : cases) {
        control_test t;
        int number = dialog_port("cap@pbx");
        take_events();
        dispatch_message(element("SetPcap", "<CallID>cap@pbx</CallID><Pcap>" +
                                                std::string(c.name) + "</Pcap>"));
        strings expected = c.events;
        // Capitals, as the server half's formatting writes hex digits.
        char hex[8];
        // At least four digits, filled up with zeros. The buffer has room for seven digits and the
        // terminating null.
        snprintf(hex, sizeof hex, "%04X", unsigned(number));
        // Every expected event must contain PORT: if it were missing, find() would return npos and
        // replace() would throw. Rows without events skip the loop.
        for (std::string& e : expected)
            e.replace(e.find("PORT"), 4, hex);
        EXPECT_EQ(take_events(), expected) << c.name;
    }
    control_test t;
    dispatch_message(element("SetPcap", "<CallID>nobody</CallID><Pcap>pcap/x</Pcap>"));
    EXPECT_TRUE(take_events().empty());
}

TEST(MoveIvrTest, TheOtherPortTakesThePromptsAndTimeOuts) {
    control_test t;
    int from = dialog_port("from@pbx"), to = dialog_port("to@pbx");
    call_port& giver = get_call_port(from);
    giver.play_file = str("$a/menu.wav");
    giver.group_id = 4;
    // Five seconds is far longer than the test runs, so the time-out cannot expire by itself
    // before it is moved and fired by hand.
    dispatch_message(timeout_message(from, "<Arg1>menu</Arg1><Arg2>2</Arg2>"
                                           "<Expires>5000</Expires>"));
    take_events();
    dispatch_message(element("MoveIVR", "<From>" + n(from) + "</From><To>" + n(to) + "</To>"));
    call_port& taker = get_call_port(to);
    EXPECT_EQ(port_text(taker.play_file), "$a/menu.wav");
    EXPECT_EQ(taker.group_id, 4u);
    // The group is the only thing that reaches the media side. The prompt list moves without a new
    // "play" event.
    EXPECT_EQ(take_events(), strings({"group 4"}));
    // The moved time-out reports the port that took it.
    fire(taker, "menu");
    // The time-out carries the port it reports for, so moving the map entry alone would not be
    // enough: the report would still name the port that gave it away.
    EXPECT_EQ(body_of_next(), "<sns:DialogTimoutReport><Call-ID>" + n(to) +
                                  "</Call-ID><Arg1>menu</Arg1><Arg2>2</Arg2>"
                                  "</sns:DialogTimoutReport>");
}

TEST(MoveIvrTest, NothingMovesBetweenPortsNotInUse) {
    control_test t;
    // A missing To names port 0, which must be free: the allocation goes
    // past it first, wherever earlier tests left it.
    for (int taken = -1; taken != 0;) {
        // Each round takes a slot and frees it at once, so the ports never fill up. The loop ends
        // when slot 0 has been handed out, and the next allocation then starts behind it.
        taken = allocate_call_port(str("cursor@pbx"), str());
        // Ends the test if no slot is to be had, before a negative number reaches free_port().
        ASSERT_GE(taken, 0);
        free_port(taken);
    }
    int from = dialog_port("from@pbx");
    int free_slot = (from + 1) % call_port_count;
    get_call_port(from).play_file = str("$a/menu.wav");
    // The To is in turn a free slot, 512, missing, and a number followed by a letter. In each case
    // the prompts have to stay where they are.
    const std::string cases[] = {
        "<From>" + n(from) + "</From><To>" + n(free_slot) + "</To>",
        "<From>" + n(from) + "</From><To>512</To>",
        "<From>" + n(from) + "</From>",
        "<From>" + n(from) + "</From><To>" + n(free_slot) + "x</To>",
    };
    for (const std::string& children : cases) {
        dispatch_message(element("MoveIVR", children));
        EXPECT_TRUE(str_is_empty(get_call_port(free_slot).play_file)) << children;
        EXPECT_TRUE(take_events().empty()) << children;
    }
}

TEST(SendAocTest, TheDocumentGoesByInfo) {
    control_test t;
    dialog_port("aoc@pbx");
    sent_packets.clear();
    // One level of escaping is taken off on the way: "&lt;aoc&gt;" becomes "<aoc>" and "&amp;"
    // becomes "&", and the result is the body that is sent.
    dispatch_message(element("SendAOC", "<CallID>aoc@pbx</CallID>"
                                        "<AOC>&lt;aoc&gt;&lt;charge a=\"1&amp;2\"/&gt;&lt;/aoc&gt;"
                                        "</AOC>"));
    ASSERT_EQ(sent_packets.size(), 1u);
    EXPECT_EQ(port_text(sent_packets[0].method), "INFO");
    EXPECT_EQ(port_text(sent_packets[0].content_type), "application/vnd.etsi.aoc+xml");
    EXPECT_EQ(port_text(sent_packets[0].bodies.at(0)), "<aoc><charge a=\"1&2\"/></aoc>");
    sent_packets.clear();
    dispatch_message(element("SendAOC", "<CallID>nobody</CallID><AOC>x</AOC>"));
    EXPECT_TRUE(sent_packets.empty());
}

}  // namespace sip_callport_dialog_control_soap
}  // namespace
