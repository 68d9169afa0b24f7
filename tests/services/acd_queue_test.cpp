// The queued call of an agent group walked through its states: the entry
// (welcome prompt, recording notice, the call limit, anonymous callers,
// night service), waiting with its announcements and timers, ringing the
// agents, the answer (directly, after the alias announcement, after a cell
// phone's confirmation), the termination reasons, the caller's keys, the
// connected-calls limit with its retry, and the pickup of a ringing agent.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "accounts/account_settings.h"
#include "base/time_text.h"
#include "calls/call_routing.h"
#include "calls/call_segments.h"
#include "services/acd_agents.h"
#include "services/acd_call_record.h"
#include "services/acd_queue_call.h"
#include "services/orbit_handler.h"
#include "support/hex.h"
#include "tests/calls/call_fixture.h"

namespace {
namespace services_acd_queue {

struct AcdQueue : testing::Test {
    call_store store;
    int domain = make_domain("example.com");
    int group = make_account(domain, "700", "acds");
    int32_t row = str_to_int(get(users, group, "id"));
    int next_port = 40;

    AcdQueue() {
        set_log_level(LOG_APP, str("9"));
        register_call_handler("acd", acd_call_methods);
        register_call_event_methods("acd", acd_event_methods);
        call_segment_hooks.acd_segment_end = acd_segment_end;
        set("logout", "false");
        drop_all_rows(cdri);
    }
    ~AcdQueue() {
        call_segment_hooks = {};
        clear_call_event_methods();
    }
    void set(const char* column, const char* value) {
        set_cell(acds, row, column, str(value), true, false);
    }
    // An extension with one registered phone (none for an empty contact).
    int phone(const char* name, const char* contact = "sip:phone@127.0.0.1:5070") {
        int account = make_account(domain, name, "extensions");
        if (*contact) {
            int32_t r = new_row(registrations, false);
            set_cell(registrations, r, "tuser", str_from_int(account), false, false);
            set_cell(registrations, r, "fuser", str_from_int(account), false, false);
            set_cell(registrations, r, "contact", str(contact), false, false);
            set_cell(registrations, r, "callid", str(name) + str("-reg"), true, false);
        }
        return account;
    }
    // An agent with a phone, logged into the group.
    int agent(const char* name, const char* contact = "sip:phone@127.0.0.1:5070") {
        int account = phone(name, contact);
        str agents = get(acds, row, "agents");
        set_cell(acds, row, "agents",
                 str_is_empty(agents) ? str(name) : agents + str(" ") + str(name), true, false);
        return account;
    }
    // A caller on the port routed to the group.
    int32_t call_group(const char* port = "10", const char* from = nullptr) {
        std::string id = std::string("q") + port + "@host";
        int32_t call = make_call(domain, id.c_str(), "", port);
        if (from) set_cell(cobjs, call, "from", str(from), true, false);
        posted_messages::bodies().clear();
        route_call_to_destination(0, 0, call, str("700"));
        give_ports();
        return call;
    }
    void give_ports() {
        for (int32_t leg : select_all_rows(legs))
            if (get(legs, leg, "id") == "")
                set_cell(legs, leg, "id", str_from_int(next_port++), true, false);
    }
    static int32_t primary(int32_t call) { return str_to_int(get(cobjs, call, "leg")); }
    static std::string port(int32_t call) { return cell(legs, primary(call), "id"); }
    // The agent legs of the call that are not terminated.
    static std::vector<int32_t> agent_legs(int32_t call) {
        std::vector<int32_t> out;
        for (int32_t leg : select_rows(legs, str("ref"), str_from_int(call)))
            if (leg != primary(call) && get(legs, leg, "state") != "terminated") out.push_back(leg);
        return out;
    }
    static void respond(int32_t leg, int code, bool internal = false) {
        dialog_response r;
        r.call_id = get(legs, leg, "id");
        r.code = code;
        r.internally_generated = internal;
        handle_dialog_response(r);
    }
    static void fires(int32_t call, const char* name) {
        handle_dialog_timeout(str(port(call).c_str()), str(name), str());
    }
    static void prompt_ends(int32_t call) { handle_dialog_eof(str(port(call).c_str())); }
    static std::string slot(int32_t call, const char* name = "is") {
        return text_of(get(cobjs, call, name));
    }
    static bool was_posted(const std::string& line) {
        for (const std::string& l : posted_lines())
            if (l == line) return true;
        return false;
    }
    static bool posted_starting(const std::string& start) {
        for (const std::string& l : posted_lines())
            if (l.rfind(start, 0) == 0) return true;
        return false;
    }
    static std::string dump() { return testing::PrintToString(posted_lines()); }
    // The termination reasons of the call's segment records, in order.
    static std::string reasons(int32_t call) {
        std::string out;
        for (int32_t r : select_all_rows(cdri))
            if (get(cdri, r, "cid") == get(cobjs, call, "id") || !call_object_exists(call))
                if (get(cdri, r, "r") != "") out += (out.empty() ? "" : " ") + cell(cdri, r, "r");
        return out;
    }
};

// The welcome list by `wavfile0` and the recording notice; an empty list
// answers and enters the queue in the same event, with the first
// announcement after the gap's first delay.
TEST_F(AcdQueue, entry_welcome_and_recording_notice) {
    struct {
        const char* welcome;
        const char* readrec;
        const char* played;  // "" when the call enters the queue at once
    } cases[] = {
        {"$a/pb_welcome.wav", "", "audio_en/pb_welcome.wav"},
        {"$a/pb_welcome.wav", "always",
         "audio_en/pb_welcome.wav space10 audio_en/bi_recording2.wav space10 "
         "audio_en/bi_recording3.wav"},
        {"", "always", "audio_en/bi_recording2.wav space10 audio_en/bi_recording3.wav"},
        {"", "never", ""},
        {"", "", ""},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(std::string(c.welcome) + "/" + c.readrec);
        set("wavfile0", c.welcome);
        set("readrec", c.readrec);
        int32_t call = call_group();
        if (*c.played) {
            EXPECT_TRUE(was_posted(std::string("SetDialogState 10 200 Ok ") + c.played)) << dump();
            EXPECT_EQ(slot(call), "init");
        } else {
            EXPECT_TRUE(was_posted("SetDialogState 10 200 Ok")) << dump();
            // Queued and first in line: served at once, no agent to ring.
            EXPECT_EQ(slot(call), "next");
            EXPECT_TRUE(log_has("Next stage in 700 has no agents available"));
            EXPECT_TRUE(was_posted("SetDialogTimeout 10 mute 15000")) << dump();
        }
        EXPECT_EQ(cell(cobjs, call, "priority"), "1");
        EXPECT_EQ(cell(cobjs, call, "state"), "connected");  // `contyp` empty
        EXPECT_FALSE(slot(call, "i7").empty());
        end_call(call);
    }
}

// Waiting: the gap schedule, the announcements in turn with the waiting
// position, and the music fading around them.
TEST_F(AcdQueue, waiting_announcements_and_gap_schedule) {
    struct {
        const char* gap;
        const char* first;
        const char* next;
    } gaps[] = {{"", "15000", "30000"}, {"20", "10000", "20000"}, {"20 5", "5000", "20000"}};
    set("wavfile2", "$a/pb_hold_wait.wav");
    for (auto& g : gaps) {
        SCOPED_TRACE(g.gap);
        set("gap_time", g.gap);
        int32_t call = call_group();
        EXPECT_TRUE(was_posted(std::string("SetDialogTimeout 10 mute ") + g.first)) << dump();
        posted_messages::bodies().clear();
        fires(call, "mute");
        EXPECT_TRUE(was_posted("SetDialogTimeout 10 prompt 2000")) << dump();
        EXPECT_EQ(slot(call, "i1"), "2 0");
        posted_messages::bodies().clear();
        fires(call, "prompt");
        EXPECT_TRUE(was_posted("SetDialogState 10 200 Ok audio_en/pb_hold_wait.wav")) << dump();
        posted_messages::bodies().clear();
        prompt_ends(call);
        EXPECT_TRUE(was_posted(std::string("SetDialogTimeout 10 mute ") + g.next)) << dump();
        EXPECT_EQ(slot(call), "next");
        end_call(call);
    }

    // The position is told when it changed, the next file otherwise.
    set("gap_time", "");
    set("readpos", "true");
    int32_t first = call_group("10");
    int32_t second = call_group("11");
    set_cell(cobjs, first, "i7", str("1000.000"), true, false);
    set_cell(cobjs, second, "i7", str("2000.000"), true, false);
    posted_messages::bodies().clear();
    fires(second, "mute");
    EXPECT_EQ(slot(second, "i2"), "$a/pb_one_caller_ahead.wav");
    EXPECT_EQ(slot(second, "i1"), "0 1");
    fires(second, "mute");
    EXPECT_EQ(slot(second, "i2"), "$a/pb_hold_wait.wav");
    EXPECT_EQ(slot(second, "i1"), "2 1");
    // The first in line never hears a position.
    fires(first, "mute");
    EXPECT_EQ(slot(first, "i2"), "$a/pb_hold_wait.wav");
    end_call(first);
    end_call(second);
}

// The whole road: welcome, queue, an agent rung, ringing, answer, the
// hang-up with its reason.
TEST_F(AcdQueue, welcome_queue_ring_answer_hang_up) {
    int a201 = agent("201");
    set("wavfile0", "$a/pb_welcome.wav");
    set("timeout", "20");
    int32_t call = call_group();
    EXPECT_EQ(slot(call), "init");
    posted_messages::bodies().clear();
    prompt_ends(call);
    give_ports();
    ASSERT_EQ(agent_legs(call).size(), 1u) << dump();
    int32_t rung = agent_legs(call)[0];
    EXPECT_EQ(cell(legs, rung, "ext"), std::to_string(a201));
    EXPECT_EQ(slot(call), "ringing");
    EXPECT_TRUE(was_posted("SetDialogTimeout 10 user 20000")) << dump();
    EXPECT_TRUE(was_posted("SetDialogTimeout 10 mute")) << dump();
    EXPECT_TRUE(posted_starting("SetDialogState 10 200 Ok audio_en/ringback.wav")) << dump();

    respond(rung, 180);
    EXPECT_EQ(cell(cobjs, call, "state"), "alerting");
    posted_messages::bodies().clear();
    respond(rung, 200);
    EXPECT_EQ(slot(call), "connected");
    EXPECT_EQ(slot(call, "i3"), std::to_string(a201));
    EXPECT_EQ(cell(cobjs, call, "ia"), std::to_string(a201));
    EXPECT_TRUE(posted_starting("ConnectCalls")) << dump();
    EXPECT_TRUE(log_has("Connected agent 201"));
    EXPECT_EQ(cell(acds, row, "usage"), std::to_string(a201));

    // The agent hangs up: the whole call ends with "hc".
    handle_dialog_hangup(str(cell(legs, rung, "id").c_str()), str(), str());
    end_call(call);
    EXPECT_EQ(reasons(call), "hc");
}

// Why a caller left, by the state he hung up in.
TEST_F(AcdQueue, termination_reasons_by_state) {
    struct {
        const char* state;
        const char* reason;
    } cases[] = {{"init", "hw"},      {"waiting", "hw"},   {"next", "hw"}, {"ringing", "hr"},
                 {"rejecting", "hb"}, {"connected", "hc"}, {"obc", "hc"}};
    for (auto& c : cases) {
        SCOPED_TRACE(c.state);
        drop_all_rows(cdri);
        int32_t call = call_group();
        set_cell(cobjs, call, "is", str(c.state), true, false);
        handle_dialog_hangup(str(port(call).c_str()), str(), str());
        end_call(call);
        EXPECT_EQ(reasons(call), c.reason);
    }
    // An agent's leg ending while the call rings changes nothing.
    drop_all_rows(cdri);
    agent("201");
    int32_t call = call_group();
    give_ports();
    ASSERT_EQ(agent_legs(call).size(), 1u);
    handle_dialog_hangup(str(cell(legs, agent_legs(call)[0], "id").c_str()), str(), str());
    EXPECT_EQ(slot(call), "ringing");
    end_call(call);
    EXPECT_EQ(reasons(call), "");
}

// Five calls are admitted, the sixth is turned away; an unknown action
// turns it away like "reject".
TEST_F(AcdQueue, call_limit_at_entry) {
    struct {
        const char* action;
        const char* sixth;  // what the sixth caller gets
        const char* state;
    } cases[] = {
        {"reject", "SetDialogState 15 486 Busy Here", ""},
        {"play_audio", "SetDialogState 15 200 Ok audio_en/pb_busy_callback.wav", "rejecting"},
        {"queue", "SetDialogState 15 486 Busy Here", ""},
    };
    set("maxcall", "5");
    for (auto& c : cases) {
        SCOPED_TRACE(c.action);
        set("max_call_action", c.action);
        std::vector<int32_t> calls;
        for (const char* p : {"10", "11", "12", "13", "14"}) calls.push_back(call_group(p));
        EXPECT_EQ(slot(calls[0]), "next");
        for (size_t i = 1; i < calls.size(); i++) EXPECT_EQ(slot(calls[i]), "waiting");
        int32_t sixth = call_group("15");
        EXPECT_TRUE(was_posted(c.sixth)) << dump();
        EXPECT_TRUE(log_has("Maximum calls 5 reached, rejecting call"));
        if (*c.state) {
            EXPECT_EQ(slot(sixth), c.state);
            posted_messages::bodies().clear();
            prompt_ends(sixth);
            EXPECT_TRUE(was_posted("SetDialogState 15 486 Busy Here")) << dump();
        }
        calls.push_back(sixth);
        for (int32_t call : calls) end_call(call);
    }
    EXPECT_TRUE(log_has("Maximum call action queue is not known, rejecting"));
}

// More than `maxcall` connected calls stop the stage; the retry timer
// offers the call again until one of them has ended.
TEST_F(AcdQueue, connected_calls_limit_and_the_retry) {
    int a201 = agent("201");
    set("maxcall", "5");
    std::vector<int32_t> talking;
    // Five talking and the queued caller, answered on entry: six.
    for (int i = 0; i < 5; i++) {
        std::string p = std::to_string(60 + i), id = "c" + p + "@host";
        int32_t c = make_call(domain, id.c_str(), "acd", p.c_str());
        set_cell(cobjs, c, "iu", str_from_int(group), true, false);
        set_cell(cobjs, c, "is", str("connected"), true, false);
        set_call_state(c, str("connected"));
        set_call_segment(c, str("dt"));
        talking.push_back(c);
    }
    int32_t call = call_group("20");
    EXPECT_TRUE(log_has("Maximum calls 5 reached"));
    EXPECT_TRUE(was_posted("SetDialogTimeout 20 reoffer 5000")) << dump();
    EXPECT_TRUE(agent_legs(call).empty());
    std::string state = slot(call);
    posted_messages::bodies().clear();
    fires(call, "reoffer");
    EXPECT_TRUE(was_posted("SetDialogTimeout 20 reoffer 5000")) << dump();
    EXPECT_EQ(slot(call), state);

    // The ending call still counts while it ends: its end arms the retry,
    // which then finds five.
    posted_messages::bodies().clear();
    end_call(talking.back());
    talking.pop_back();
    EXPECT_TRUE(was_posted("SetDialogTimeout 20 reoffer 5000")) << dump();
    EXPECT_TRUE(agent_legs(call).empty());
    fires(call, "reoffer");
    give_ports();
    ASSERT_EQ(agent_legs(call).size(), 1u) << dump();
    EXPECT_EQ(cell(legs, agent_legs(call)[0], "ext"), std::to_string(a201));
    EXPECT_EQ(slot(call), "ringing");
    end_call(call);
    for (int32_t c : talking) end_call(c);
}

// Redirections: anonymous callers, the longest wait, the ringing time and a
// key, each with its reason; night service leaves none.
TEST_F(AcdQueue, redirections_and_their_reasons) {
    phone("300", "sip:p300@127.0.0.1:5090");
    set("acd_anonymous_dest", "300");
    int32_t call = call_group("10", "\"Anonymous\" <sip:anonymous@anonymous.invalid>");
    EXPECT_EQ(cell(cobjs, call, "type"), "attendant");
    // Kept on the call for its record, until the new service ends it.
    EXPECT_EQ(cell(cobjs, call, "tr"), "ra");
    end_call(call);

    drop_all_rows(cdri);
    set("wait_time", "2");
    set("wait_dest", "300");
    call = call_group();
    EXPECT_TRUE(was_posted("SetDialogTimeout 10 wait 2000")) << dump();
    fires(call, "wait");
    EXPECT_EQ(cell(cobjs, call, "type"), "attendant");
    EXPECT_TRUE(log_has("Caller waited too long, redirecting to 300"));
    end_call(call);
    EXPECT_EQ(reasons(call), "rw");
    set("wait_time", "");

    drop_all_rows(cdri);
    set("key3", "300");
    call = call_group();
    on_dialog_dtmf(str("10"), '5');  // no destination: only the loop counter
    EXPECT_EQ(cell(cobjs, call, "type"), "acd");
    EXPECT_EQ(cell(cobjs, call, "loop"), "0");
    on_dialog_dtmf(str("10"), '3');
    EXPECT_EQ(cell(cobjs, call, "type"), "attendant");
    end_call(call);
    EXPECT_EQ(reasons(call), "user");

    drop_all_rows(cdri);
    set("flag", "#t");
    set("night", "300");
    call = call_group();
    EXPECT_TRUE(log_has("Night service always is set. Send calls to 300"));
    EXPECT_EQ(cell(cobjs, call, "type"), "attendant");
    end_call(call);
    EXPECT_EQ(reasons(call), "");
}

// The ringing time: agents that let it ring are logged out with a login
// record, the caller goes to `redirect`.
TEST_F(AcdQueue, ringing_time_logs_out_and_redirects) {
    int a201 = agent("201");
    make_account(domain, "300", "extensions");
    set("timeout", "5");
    set("redirect", "300");
    set("logout", "");
    set("jump", "*");
    int32_t call = call_group();
    give_ports();
    ASSERT_EQ(slot(call), "ringing");
    fires(call, "user");
    EXPECT_TRUE(log_has("Logout agent 201 who did not answer the call"))
        << testing::PrintToString(captured_log_lines());
    EXPECT_FALSE(is_agent_logged_in(a201, group));
    bool logged = false;
    for (int32_t r : select_all_rows(login))
        if (cell(login, r, "e") == std::to_string(a201) && cell(login, r, "a") == "false")
            logged = true;
    EXPECT_TRUE(logged);
    end_call(call);
    EXPECT_EQ(reasons(call), "rr");
}

// The alias announcement: the other agents' legs end at the answer, the
// caller's stage and ringing timers stop, the caller is connected when the
// announcement ends.
TEST_F(AcdQueue, alias_announcement_before_the_connection) {
    agent("201");
    agent("202");
    set("speed_limit", "2");
    int32_t alias = new_row(user_alias, false);
    set_cell(user_alias, alias, "wav", str("$a/pb_welcome.wav"), true, false);
    int32_t call = call_group();
    set_cell(cobjs, call, "il", str_from_int(alias), true, false);
    give_ports();
    ASSERT_EQ(agent_legs(call).size(), 2u) << dump();
    int32_t answering = agent_legs(call)[0];
    std::string other = cell(legs, agent_legs(call)[1], "id");
    posted_messages::bodies().clear();
    respond(answering, 200);
    EXPECT_TRUE(was_posted("SetDialogState " + other + " 1487 Call Completed Elsewhere")) << dump();
    EXPECT_TRUE(was_posted("SetDialogTimeout 10 next_stage")) << dump();
    EXPECT_TRUE(was_posted("SetDialogTimeout 10 user")) << dump();
    EXPECT_EQ(slot(call, "i6"), "true");
    EXPECT_EQ(slot(call), "ringing");
    handle_dialog_eof(str(cell(legs, answering, "id").c_str()));
    EXPECT_EQ(slot(call), "connected");
    EXPECT_EQ(slot(call, "i6"), "false");
    end_call(call);
}

// A cell phone that must confirm: the prompt, other legs ended by any key,
// the connection by "1"; key strings of other lengths are logged.
TEST_F(AcdQueue, cell_phone_confirmation) {
    int a201 = agent("201");
    int32_t call = call_group();
    give_ports();
    ASSERT_EQ(agent_legs(call).size(), 1u);
    int32_t cell_leg = agent_legs(call)[0];
    int32_t other = add_leg(call, "90");
    set_cell(legs, cell_leg, "cell_leg", str("alerting"), true, false);
    set_account_setting(a201, str("cell_conn"), str("true"));
    posted_messages::bodies().clear();
    respond(cell_leg, 200);
    std::string id = cell(legs, cell_leg, "id");
    EXPECT_TRUE(was_posted("SetDialogState " + id + " 200 Ok audio_en/aa_connect_call.wav space50"))
        << dump();
    EXPECT_TRUE(was_posted("SetDialogTimeout 10 user")) << dump();
    EXPECT_EQ(slot(call), "ringing");

    dtmf_event e;
    e.call_id = str(id.c_str());
    handle_dialog_dtmf(e);  // empty key string
    EXPECT_TRUE(log_has("Received unknown DTMF"));
    on_dialog_dtmf(str(id.c_str()), '2');
    EXPECT_EQ(cell(legs, other, "state"), "terminated");
    EXPECT_EQ(slot(call), "ringing");
    on_dialog_dtmf(str(id.c_str()), '1');
    EXPECT_EQ(cell(legs, cell_leg, "cell_leg"), "confirmed");
    EXPECT_EQ(slot(call), "connected");
    EXPECT_EQ(cell(cobjs, call, "ia"), std::to_string(a201));
    end_call(call);
}

// An outside caller's keys are ignored once connected.
TEST_F(AcdQueue, keys_of_an_outside_caller_when_connected) {
    agent("201");
    set("key1", "300");
    int32_t call = call_group();
    give_ports();
    respond(agent_legs(call)[0], 200);
    ASSERT_EQ(slot(call), "connected");
    on_dialog_dtmf(str("10"), '1');
    EXPECT_TRUE(log_has("Ignoring DTMF 1 in state connected"));
    EXPECT_EQ(cell(cobjs, call, "type"), "acd");
    EXPECT_TRUE(acd_connect_prompt() == " $a/aa_connect_call.wav space50");
    end_call(call);
}

// Picking up the call that rings an agent's phone, by the agent's name.
TEST_F(AcdQueue, pickup_of_a_ringing_agent) {
    agent("201");
    int picker = make_account(domain, "205", "extensions");
    int32_t call = call_group();
    give_ports();
    ASSERT_EQ(slot(call), "ringing");
    EXPECT_EQ(directed_pickup(picker, 0, str("201"), 1), primary(call));
    // Not of another domain's agent of the same name.
    int other = make_domain("other.com");
    int stranger = make_account(other, "206", "extensions");
    EXPECT_EQ(directed_pickup(stranger, 0, str("201"), 1), 0);
    end_call(call);
}

}  // namespace services_acd_queue
}  // namespace
