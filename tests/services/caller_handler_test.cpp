// Calls the exchange places itself: click-to-dial rings the requester's own
// phone, dials the destination after key 1 or at once, ends the call with
// 486 when nothing rings or the only leg fails, and the handler writes back
// only the slots it changed.
#include "services/caller_handler.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/calls/call_fixture.h"

namespace {

struct Caller : testing::Test {
    call_store store;
    int domain = make_domain("example.com");
    int next_port = 20;

    Caller() {
        set_log_level(LOG_APP, str("9"));
        register_call_handler("caller", caller_call_methods);
        register_call_event_methods("caller", caller_event_methods);
        posted_messages::bodies().clear();
    }
    ~Caller() { clear_call_event_methods(); }

    // An extension with one phone registered (none for an empty contact).
    int extension(const char* name, const char* contact = "sip:phone@127.0.0.1:5070") {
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
    // The legs the server half has not named yet get their ports.
    void give_ports() {
        for (int32_t leg : select_all_rows(legs))
            if (get(legs, leg, "id") == "")
                set_cell(legs, leg, "id", str_from_int(next_port++), true, false);
    }
    static int32_t call_of(const str& id) { return find_row(cobjs, str("id"), id); }
    static std::vector<int32_t> legs_of(int32_t call) {
        std::vector<int32_t> out;
        for (int32_t leg : select_rows(legs, str("ref"), str_from_int(call)))
            out.push_back(leg);
        return out;
    }
    static void respond(int32_t leg, int code, const char* reason = "") {
        dialog_response r;
        r.call_id = get(legs, leg, "id");
        r.code = code;
        r.explanation = str(reason);
        handle_dialog_response(r);
    }
    static bool was_posted(const std::string& line) {
        for (const std::string& l : posted_lines())
            if (l == line) return true;
        return false;
    }
    static std::string slot(int32_t call, const char* column) {
        return text(get(cobjs, call, column));
    }
};

// The requester's phone rings with the destination shown as the caller;
// its answer plays the announcement with the time-out armed, and key 1
// dials the destination.
TEST_F(Caller, click_to_dial_rings_the_user_then_key_one_dials) {
    int alice = extension("201");
    extension("202", "sip:other@127.0.0.1:5071");
    str id = start_click_to_dial(alice, str("201"), str("202"));
    ASSERT_FALSE(str_is_empty(id));
    int32_t call = call_of(id);
    ASSERT_NE(call, 0);
    EXPECT_EQ(slot(call, "type"), "caller");
    EXPECT_EQ(slot(call, "is"), "c2d");
    EXPECT_EQ(slot(call, "i1"), std::to_string(alice));
    EXPECT_EQ(slot(call, "i2"), "20");
    EXPECT_EQ(slot(call, "i3"), "202");
    EXPECT_EQ(slot(call, "i4"), "201");
    EXPECT_EQ(slot(call, "from"), "<sip:201@example.com>");
    EXPECT_EQ(slot(call, "to"), "<sip:202@example.com>");
    std::vector<int32_t> rung = legs_of(call);
    ASSERT_EQ(rung.size(), 1u);
    EXPECT_EQ(text(get(legs, rung[0], "inbound")), "true");
    // The rung phone shows the other party as the caller.
    EXPECT_NE(text(get(legs, rung[0], "from")).find("202@"), std::string::npos);

    give_ports();
    std::string port = text(get(legs, rung[0], "id"));
    posted_messages::bodies().clear();
    respond(rung[0], 200, "OK");
    EXPECT_EQ(slot(call, "leg"), std::to_string(rung[0]));
    EXPECT_EQ(slot(call, "state"), "connected");
    EXPECT_TRUE(was_posted("SetDialogTimeout " + port + " c2d 20000"));
    bool announced = false;
    for (const std::string& l : posted_lines())
        if (l.rfind("SetDialogState " + port + " 200 Ok", 0) == 0 &&
            l.find("aa_clickdial.wav") != std::string::npos &&
            l.find("bi_press_1.wav") != std::string::npos)
            announced = true;
    EXPECT_TRUE(announced);

    // A two-key text is only logged; another single key changes nothing.
    handle_dialog_dtmf(dtmf_event{str(port.c_str()), str("12")});
    EXPECT_TRUE(log_has("Caller: Received unknown DTMF 12"));
    handle_dialog_dtmf(dtmf_event{str(port.c_str()), str("5")});
    EXPECT_EQ(legs_of(call).size(), 1u);
    EXPECT_EQ(slot(call, "type"), "caller");

    posted_messages::bodies().clear();
    handle_dialog_dtmf(dtmf_event{str(port.c_str()), str("1")});
    EXPECT_TRUE(was_posted("ClearDialogTimeout " + port));
    // The destination's own service has the call now.
    EXPECT_EQ(slot(call, "type"), "attendant");
    EXPECT_EQ(slot(call, "is"), "c2d");
    end_call(call);
}

// An answer on one of the user's phones cancels the others as completed
// elsewhere; their ends leave the call up.
TEST_F(Caller, answer_cancels_the_other_phones) {
    int alice = extension("201");
    int32_t r = new_row(registrations, false);
    set_cell(registrations, r, "tuser", str_from_int(alice), false, false);
    set_cell(registrations, r, "fuser", str_from_int(alice), false, false);
    set_cell(registrations, r, "contact", str("sip:desk@127.0.0.1:5072"), false, false);
    set_cell(registrations, r, "callid", str("201-desk"), true, false);
    int32_t call = call_of(start_click_to_dial(alice, str("201"), str("202")));
    give_ports();
    std::vector<int32_t> rung = legs_of(call);
    ASSERT_EQ(rung.size(), 2u);
    posted_messages::bodies().clear();
    respond(rung[0], 200, "OK");
    std::string other = text(get(legs, rung[1], "id"));
    EXPECT_TRUE(was_posted("SetDialogState " + other + " 1487 Request Terminated"));
    posted_messages::bodies().clear();
    handle_dialog_hangup(str(other.c_str()), str(), str());
    EXPECT_FALSE(was_posted("SetDialogState " + text(get(legs, rung[0], "id")) + " 486 Busy Here"));
    EXPECT_TRUE(call_object_exists(call));
    EXPECT_EQ(slot(call, "state"), "connected");
    end_call(call);
}

// The second form dials the destination as soon as the user answers.
TEST_F(Caller, click_to_dial_second_form_dials_at_once) {
    int alice = extension("201");
    extension("202", "sip:other@127.0.0.1:5071");
    str id = start_click_to_dial2(alice, str("201"), str("202"));
    int32_t call = call_of(id);
    ASSERT_NE(call, 0);
    EXPECT_EQ(slot(call, "is"), "c2d2");
    give_ports();
    int32_t first = legs_of(call)[0];
    posted_messages::bodies().clear();
    respond(first, 200, "OK");
    EXPECT_EQ(slot(call, "type"), "attendant");
    for (const std::string& l : posted_lines())
        EXPECT_EQ(l.find("aa_clickdial.wav"), std::string::npos) << l;
    end_call(call);
}

// Nothing to ring ends the call at once and returns no id; the only leg
// refused ends the call with 486.
TEST_F(Caller, failures_end_the_call_with_busy_here) {
    int nobody = extension("203", "");
    for (bool second : {false, true}) {
        restart_log_capture();
        str id = second ? start_click_to_dial2(nobody, str("203"), str("202"))
                        : start_click_to_dial(nobody, str("203"), str("202"));
        EXPECT_TRUE(str_is_empty(id));
        EXPECT_TRUE(log_has(second ? "c2d2: create call failed" : "c2d: create call failed"));
        EXPECT_EQ(select_all_rows(cobjs).size(), 0u);
    }

    int alice = extension("201");
    int32_t call = call_of(start_click_to_dial(alice, str("201"), str("202")));
    ASSERT_NE(call, 0);
    give_ports();
    int32_t leg = legs_of(call)[0];
    posted_messages::bodies().clear();
    respond(leg, 486, "Busy Here");
    EXPECT_TRUE(log_has("Caller: Called party rejected or did not press any DTMF after connecting"));
    EXPECT_TRUE(was_posted("SetDialogState " + text(get(legs, leg, "id")) + " 486 Busy Here"));
    end_call(call);
}

// The time-out without a key ends the call.
TEST_F(Caller, no_key_in_time_hangs_up) {
    int alice = extension("201");
    int32_t call = call_of(start_click_to_dial(alice, str("201"), str("202")));
    give_ports();
    int32_t leg = legs_of(call)[0];
    respond(leg, 200, "OK");
    posted_messages::bodies().clear();
    handle_dialog_timeout(get(legs, leg, "id"), str("c2d"), str());
    EXPECT_TRUE(log_has("Caller: No answer from called party, hanging up"));
    EXPECT_TRUE(was_posted("SetDialogState " + text(get(legs, leg, "id")) + " 486 Busy Here"));
    end_call(call);
}

// Only changed slots are written back, and nothing once the call object
// went to another service.
TEST_F(Caller, destructor_writes_back_changed_slots_only) {
    int alice = extension("201");
    int32_t call = 0;
    {
        caller_handler h = caller_handler::create(alice, str("<sip:201@example.com>"),
                                                  str("<sip:202@example.com>"));
        call = h.cobj;
        h.kind = str("c2d");
        h.seconds = 30;
    }
    EXPECT_EQ(slot(call, "is"), "c2d");
    EXPECT_EQ(slot(call, "i2"), "30");
    EXPECT_EQ(slot(call, "i1"), std::to_string(alice));
    set_cell(cobjs, call, "i3", str("kept"), true, false);
    {
        caller_handler h(call, 0);
        EXPECT_EQ(text(h.second_party), "kept");
        h.second_party = str("lost");
        h.cobj = 0;
    }
    EXPECT_EQ(slot(call, "i3"), "kept");
    end_call(call);
}

}  // namespace
