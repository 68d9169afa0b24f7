// Ends of prompts, keys, timers, hold and codecs, each sent by the server
// half's builder through the control-bound queue: the methods of the call's
// class by primary and other leg, key sequences (cell-phone menu, recording
// codes, the cap on stored keys), the charge timer, hold with music and
// retrieve, and events that name no leg or a leg without its call object.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/time_text.h"
#include "calls/call_events.h"
#include "calls/call_objects.h"
#include "calls/call_recording.h"
#include "link/dialog_messages.h"
#include "support/hex.h"
#include "tests/calls/call_fixture.h"
#include "tests/link/link_loop.h"

namespace {
namespace calls_call_events {

std::vector<std::string> handled;
bool joins_hold = true;

std::string n(int v) {
    return std::to_string(v);
}

const call_event_methods recorder = {
    [](int32_t call) { handled.push_back("on_audio_end " + n(call)); },
    [](int32_t call, int32_t leg, const str& call_id) {
        handled.push_back("on_leg_audio_end " + n(call) + " " + n(leg) + " " + text_of(call_id));
    },
    [](int32_t call, int32_t leg, const str& key) {
        handled.push_back("on_dtmf " + n(call) + " " + n(leg) + " " + text_of(key));
    },
    [](int32_t call, const dtmf_event& event, const str& key) {
        handled.push_back("on_leg_dtmf " + n(call) + " " + text_of(event.call_id) + " " + text_of(key));
    },
    [](int32_t call, int32_t leg, const str& arg1, const str& arg2) {
        handled.push_back("on_timeout " + n(call) + " " + n(leg) + " " + text_of(arg1) + " " +
                          text_of(arg2));
    },
    [](int32_t call) {
        handled.push_back("on_hold " + n(call));
        return joins_hold;
    },
    [](int32_t, int32_t, int) { return str("rtp:239.1.2.3:5004"); },
};

std::vector<std::string> parked;

int32_t make_message(int32_t, int account, const str&, const str&) {
    int32_t row = new_row(messages, false);
    set_cell(messages, row, "user", str_from_int(account), false, false);
    set_cell(messages, row, "filename", str("recordings/msg") + str_from_int(row) + str(".wav"),
             false, false);
    return row;
}

struct CallEvents : testing::Test {
    CallEvents() {
        handled.clear();
        parked.clear();
        joins_hold = true;
        clear_call_event_methods();
        call_event_hooks = {};
        call_recording_hooks = {};
        register_call_event_methods("attendant", recorder);
        set_log_level(LOG_SIP, str("8"));
        set_log_level(LOG_APP, str("6"));
    }
    ~CallEvents() {
        clear_call_event_methods();
        call_event_hooks = {};
        call_recording_hooks = {};
    }
    call_store store;
    int domain = make_domain("example.com");
    int extension = make_account(domain, "201", "extensions");

    template <class F>
    std::vector<std::string> send(F post) {
        store.posted.clear();
        handled.clear();
        post();
        drain_control_half();
        return posted_lines();
    }
    void key(int port, char k) {
        send([&] { srv_post_dialog_dtmf(port, k); });
    }
    // The leg's last key lies ms before now.
    static void last_key_ago(int32_t leg, int ms) {
        set_cell(legs, leg, "stamp", time_ns_to_hex(time_ns_now() - time_ns_from_ms(ms)), false,
                 false);
    }
};

TEST_F(CallEvents, EventsReachTheMethodsByLeg) {
    EXPECT_FALSE(register_call_event_methods("Attendant", recorder));
    EXPECT_FALSE(register_call_event_methods("", recorder));
    call_event_methods only_prompts = {};
    only_prompts.on_audio_end = recorder.on_audio_end;
    register_call_event_methods("conference", only_prompts);

    struct {
        const char* type;
        int event;  // 0 prompt end, 1 key, 2 timer
        int port;
        const char* expected;  // with C the call and L the leg; "" nothing
    } cases[] = {
        {"attendant", 0, 10, "on_audio_end C"},
        {"attendant", 0, 11, "on_leg_audio_end C L 11"},
        {"attendant", 1, 10, "on_dtmf C L 5"},
        {"attendant", 1, 11, "on_leg_dtmf C 11 5"},
        {"attendant", 2, 10, "on_timeout C L t1 x"},
        {"attendant", 2, 11, "on_timeout C L t1 x"},
        {"conference", 0, 10, "on_audio_end C"},
        {"conference", 0, 11, ""},
        {"conference", 1, 10, ""},
        {"conference", 2, 10, ""},
        {"ivrnode", 0, 10, ""},
        {"", 1, 10, ""},
    };
    for (auto& c : cases) {
        int32_t call = make_call(domain, "ev@host", c.type, "10");
        int32_t other = add_leg(call, "11");
        int32_t leg = c.port == 10 ? get_primary_leg(call) : other;
        send([&] {
            if (c.event == 0) srv_post_dialog_eof(c.port, str("a.wav"));
            if (c.event == 1) srv_post_dialog_dtmf(c.port, '5');
            if (c.event == 2) srv_post_dialog_timout_report(c.port, str("t1"), str("x"));
        });
        std::string expected = c.expected;
        for (auto [mark, value] : {std::pair{'C', call}, std::pair{'L', leg}}) {
            size_t at = expected.find(mark);
            if (at != std::string::npos) expected.replace(at, 1, n(value));
        }
        EXPECT_EQ(handled, expected.empty() ? std::vector<std::string>()
                                            : std::vector<std::string>({expected}))
            << c.type << " " << c.event << " " << c.port;
        end_call(call);
    }
}

TEST_F(CallEvents, EventsWithoutTheirLegChangeNothing) {
    int32_t orphan = new_leg(true, str("12"), str("orphan@host"), str(), str(), 999, 0, false);
    set_cell(legs, orphan, "ext", str_from_int(extension), false, false);
    struct {
        const char* word;
        void (*post)(int port);
    } events[] = {
        {"EOF", [](int port) { srv_post_dialog_eof(port, str("a.wav")); }},
        {"DTMF", [](int port) { srv_post_dialog_dtmf(port, '1'); }},
        {"Timeout", [](int port) { srv_post_dialog_timout_report(port, str("tocrg"), str("true")); }},
        {"Hold", [](int port) { srv_post_dialog_hold(port, str("sendonly")); }},
        {"set codec", [](int port) { srv_post_rtp_send_codec(port, str("PCMA")); }},
    };
    for (auto& e : events) {
        for (int port : {99, 12}) {
            EXPECT_TRUE(send([&] { e.post(port); }).empty()) << e.word;
            EXPECT_TRUE(handled.empty());
            std::string line = std::string(e.word) + ": Call " + n(port) +
                               (port == 99 ? " not found" : " has no call object");
            EXPECT_TRUE(log_has(line)) << line;
        }
    }
    for (const char* column : {"stamp", "last", "state", "codec"})
        EXPECT_EQ(cell(legs, orphan, column), "") << column;
}

TEST_F(CallEvents, KeyGapDecidesTheSequence) {
    int32_t call = make_call(domain, "gap@host", "attendant", "10");
    int32_t leg = get_primary_leg(call);
    time_ns now = time_ns_now();
    EXPECT_TRUE(dtmf_gap_elapsed(leg, 2000, now));
    for (auto [ago, elapsed] : {std::pair{1999, false}, std::pair{2000, true}, std::pair{0, false}}) {
        set_cell(legs, leg, "stamp", time_ns_to_hex(now - time_ns_from_ms(ago)), false, false);
        EXPECT_EQ(dtmf_gap_elapsed(leg, 2000, now), elapsed) << ago;
    }
}

TEST_F(CallEvents, DoubleHashOnACellPhoneLegParksTheOtherParty) {
    call_event_hooks.park_call = [](int account, int32_t call, int32_t other, int32_t leg) {
        parked.push_back("park " + n(account) + " " + n(call) + " " + n(other) + " " + n(leg));
    };
    call_event_hooks.start_cell_phone_menu = [](int domain_id, int32_t call, int32_t leg) {
        parked.push_back("menu " + n(domain_id) + " " + n(call) + " " + n(leg));
    };
    struct {
        int gap_ms;
        bool extension_leg;
        bool parks;
    } cases[] = {{1500, true, true}, {2500, true, false}, {1500, false, false}};
    for (auto& c : cases) {
        parked.clear();
        int32_t call = make_call(domain, "cell@host", "attendant", "10");
        int32_t cell_leg = get_primary_leg(call);
        int32_t other = add_leg(call, "11");
        set_cell(legs, cell_leg, "cell_leg", str("connected"), false, false);
        if (c.extension_leg) set_cell(legs, cell_leg, "ext", str_from_int(extension), false, false);
        key(10, '#');
        std::vector<std::string> first = handled;
        last_key_ago(cell_leg, c.gap_ms);
        key(10, '#');
        EXPECT_EQ(first, std::vector<std::string>({"on_dtmf " + n(call) + " " + n(cell_leg) + " #"}));
        if (c.parks) {
            EXPECT_TRUE(handled.empty());
            EXPECT_EQ(parked, std::vector<std::string>(
                                  {"park " + n(extension) + " " + n(call) + " " + n(other) + " " +
                                       n(cell_leg),
                                   "menu " + n(domain) + " " + n(call) + " " + n(cell_leg)}));
        } else {
            EXPECT_EQ(handled.size(), 1u) << c.gap_ms;
            EXPECT_TRUE(parked.empty());
        }
        end_call(call);
    }
}

TEST_F(CallEvents, RecordingCodesAndTheCapOnStoredKeys) {
    call_recording_hooks.create_message = make_message;
    set_cell(domains, domain, "record_start", str("*1"), false, false);
    set_cell(domains, domain, "record_end", str("*21"), true, false);
    int32_t call = make_call(domain, "codes@host", "attendant", "10");
    int32_t leg = get_primary_leg(call);
    set_cell(legs, leg, "ext", str_from_int(extension), false, false);
    auto recorders = [] { return posted_messages::of("SetRecording").size(); };

    // "1" alone starts nothing; "*" then "1" in time does, and both keys
    // still reach the handler.
    key(10, '1');
    EXPECT_EQ(recorders(), 0u);
    last_key_ago(leg, 2500);
    key(10, '*');
    key(10, '1');
    EXPECT_EQ(recorders(), 1u);
    EXPECT_EQ(handled, std::vector<std::string>({"on_dtmf " + n(call) + " " + n(leg) + " 1"}));
    EXPECT_EQ(cell(legs, leg, "rm"), "adhoc");
    EXPECT_TRUE(log_has("Received DTMF, call type attendant"));
    for (const std::string& line : captured_log_lines())
        EXPECT_EQ(line.find("DTMF 1"), std::string::npos) << line;

    last_key_ago(leg, 2500);
    for (char k : {'*', '2', '1'})
        key(10, k);
    EXPECT_EQ(recorders(), 1u);
    EXPECT_EQ(cell(legs, leg, "rm"), "");

    // A long run of quick keys keeps only as many as the longest code.
    for (int i = 0; i < 40; i++)
        key(10, char('0' + i % 10));
    EXPECT_EQ(cell(legs, leg, "last"), "789");
}

TEST_F(CallEvents, ChargeTimerChargesAndReachesNoHandler) {
    int32_t call = make_call(domain, "tick@host", "attendant", "10");
    int32_t leg = get_primary_leg(call);
    set_cell(users, extension, "credit", str("5"), true, false);
    const char* columns[][2] = {{"cp", "0.10 EUR"}, {"cd", "60"}, {"cc", "0.30"}};
    for (auto& c : columns)
        set_cell(legs, leg, c[0], str(c[1]), false, false);
    set_cell(legs, leg, "cu", str_from_int(extension), false, false);
    send([] { srv_post_dialog_timout_report(10, str("tocrg"), str("false")); });
    EXPECT_TRUE(handled.empty());
    EXPECT_EQ(cell(legs, leg, "cc"), "0.40");
    EXPECT_EQ(cell(users, extension, "credit"), "5");
    send([] { srv_post_dialog_timout_report(10, str("tocrg"), str("true")); });
    EXPECT_EQ(cell(legs, leg, "cc"), "0.50");
    EXPECT_EQ(cell(users, extension, "credit"), "4.90");
    EXPECT_TRUE(handled.empty());
}

TEST_F(CallEvents, HoldWithMusicAndRetrieve) {
    int32_t call = make_call(domain, "hold@host", "attendant", "10");
    int32_t holding = get_primary_leg(call);
    int32_t other = add_leg(call, "11");
    std::vector<std::string> lines = send([] { srv_post_dialog_hold(10, str("sendonly")); });
    EXPECT_EQ(handled, std::vector<std::string>({"on_hold " + n(call)}));
    EXPECT_EQ(lines, std::vector<std::string>({"SetMohFile 11 rtp:239.1.2.3:5004 4",
                                               "SetDialogState 10 200 Ok",
                                               "SetDialogState 11 200 Ok"}));
    EXPECT_EQ(cell(legs, holding, "state"), "holding");
    EXPECT_EQ(cell(legs, other, "state"), "onhold");
    EXPECT_EQ(text_of(posted_messages::child(posted_messages::of("SetMohFile")[0], "MOHDestination")),
              "65536");
    std::string started = cell(cobjs, call, "hs");
    EXPECT_FALSE(started.empty());

    // A repeated hold offer keeps the start of the hold.
    set_cell(cobjs, call, "hs", time_ms_format(time_ms_now() - 5000), false, false);
    started = cell(cobjs, call, "hs");
    send([] { srv_post_dialog_hold(10, str("inactive")); });
    EXPECT_EQ(cell(cobjs, call, "hs"), started);

    set_cell(cobjs, call, "dh", str("1000"), false, false);
    lines = send([] { srv_post_dialog_hold(10, str("sendrecv")); });
    EXPECT_EQ(lines, std::vector<std::string>({"SetMohFile 10 -512", "SetMohFile 11 -512",
                                               "SetDialogState 10 200 Ok",
                                               "SetDialogState 11 200 Ok", "ConnectCalls 10 11"}));
    EXPECT_EQ(cell(legs, holding, "state"), "connected");
    EXPECT_EQ(cell(legs, other, "state"), "connected");
    EXPECT_EQ(cell(cobjs, call, "hs"), "");
    int held = std::stoi(cell(cobjs, call, "dh"));
    EXPECT_GE(held, 6000);
    EXPECT_LT(held, 60000);
}

TEST_F(CallEvents, HoldDirectionsAndClassesThatKeepOut) {
    struct {
        const char* type;
        bool joins;
        const char* state;
        const char* leg_state;
        size_t messages;
    } cases[] = {
        {"attendant", false, "recvonly", "holding", 0},
        {"attendant", true, "inactive", "holding", 3},
        {"attendant", true, "", "connected", 5},
        {"attendant", true, "junk", "connected", 5},
        {"mailbox", true, "sendonly", "holding", 0},
    };
    for (auto& c : cases) {
        joins_hold = c.joins;
        int32_t call = make_call(domain, "dir@host", c.type, "10");
        int32_t other = add_leg(call, "11");
        std::vector<std::string> lines = send([&] { srv_post_dialog_hold(10, str(c.state)); });
        EXPECT_EQ(cell(legs, get_primary_leg(call), "state"), c.leg_state) << c.state;
        EXPECT_EQ(lines.size(), c.messages) << c.type << " " << c.state;
        EXPECT_EQ(cell(legs, other, "state"),
                  c.messages == 0 ? "" : c.messages == 3 ? "onhold" : "connected");
        end_call(call);
    }
    // The domain's music for a class without a source of its own.
    clear_call_event_methods();
    call_event_methods holds = {};
    holds.on_hold = [](int32_t) { return true; };
    register_call_event_methods("hunt", holds);
    int32_t call = make_call(domain, "moh@host", "hunt", "10");
    add_leg(call, "11");
    std::vector<std::string> lines = send([] { srv_post_dialog_hold(10, str("sendonly")); });
    ASSERT_FALSE(lines.empty());
    EXPECT_NE(lines[0].find("moh.wav"), std::string::npos) << lines[0];
}

TEST_F(CallEvents, HoldFromATrunkIsIgnored) {
    int trunk = make_trunk(domain, "carrier");
    int32_t call = make_call(domain, "trunk@host", "attendant", "10");
    int32_t leg = get_primary_leg(call);
    set_cell(legs, leg, "trunk", str_from_int(trunk), false, false);
    EXPECT_TRUE(send([] { srv_post_dialog_hold(10, str("sendonly")); }).empty());
    handle_dialog_hold(str("10"), str("recvonly"));
    EXPECT_TRUE(handled.empty());
    EXPECT_TRUE(log_has("Call hold from trunk"));
    EXPECT_EQ(cell(legs, leg, "state"), "");
    EXPECT_EQ(cell(cobjs, call, "hs"), "");
}

TEST_F(CallEvents, SendingCodecIsStored) {
    int32_t call = make_call(domain, "codec@host", "attendant", "10");
    send([] { srv_post_rtp_send_codec(10, str("G722")); });
    EXPECT_EQ(cell(legs, get_primary_leg(call), "codec"), "G722");
    EXPECT_TRUE(log_has("set codec: codec G722 is set to call-leg 10"));
}

}  // namespace calls_call_events
}  // namespace
