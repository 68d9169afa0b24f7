// The handler convention: registration under the type words, the slots a
// handler writes back, a class that has not registered, and call control
// reached through the link as start-up connects it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "calls/call_handler.h"
#include "calls/call_objects.h"
#include "link/dialog_messages.h"
#include "support/hex.h"
#include "tests/calls/call_fixture.h"
#include "tests/link/link_loop.h"

namespace {
namespace calls_call_handler {

struct CallHandlers : testing::Test {
    call_store store;
    int domain = make_domain("example.com");
};

TEST_F(CallHandlers, OnlyTableWordsRegister) {
    call_handler_methods none = {};
    EXPECT_FALSE(register_call_handler("Attendant", none));
    EXPECT_FALSE(register_call_handler("", none));
    EXPECT_EQ(find_call_handler(str("attendant")), nullptr);
    EXPECT_TRUE(register_call_handler("attendant", none));
    EXPECT_NE(find_call_handler(str("attendant")), nullptr);
    EXPECT_EQ(find_call_handler(str("attendant ")), nullptr);
    EXPECT_EQ(find_call_handler_word(str("nothing")), nullptr);
    clear_call_handlers();
    EXPECT_EQ(find_call_handler(str("attendant")), nullptr);
}

TEST_F(CallHandlers, SlotsAreWrittenBackWhenChanged) {
    int32_t call = make_call(domain, "s@host", "hunt", "10");
    set_cell(cobjs, call, "i3", str("keep"), false, false);
    set_cell(cobjs, call, "i8", str("old"), false, false);
    {
        call_handler_slots slots(call);
        EXPECT_EQ(text_of(*slots.slot("i3")), "keep");
        EXPECT_EQ(slots.slot("type"), nullptr);
        *slots.slot("i8") = str("new");
        *slots.slot("ia") = str("7");
        // Another writer changes an unchanged slot meanwhile: it stays.
        set_cell(cobjs, call, "i3", str("other"), false, false);
    }
    EXPECT_EQ(cell(cobjs, call, "i8"), "new");
    EXPECT_EQ(cell(cobjs, call, "ia"), "7");
    EXPECT_EQ(cell(cobjs, call, "i3"), "other");

    // The call object ended during the event: nothing is written.
    {
        call_handler_slots slots(call);
        *slots.slot("is") = str("late");
        delete_row(cobjs, call);
    }
    EXPECT_FALSE(row_exists(cobjs, call));
}

TEST_F(CallHandlers, ClassThatRegisteredNothingIsServedAsNoClass) {
    int32_t call = make_call(domain, "r@host", "attendant", "10");
    add_leg(call, "11");
    posted_messages::bodies().clear();
    srv_post_dialog_response(11, 180, str("Ringing"), 1, str("INVITE"), str(), str(), false);
    drain_control_half();
    EXPECT_EQ(posted_lines(), std::vector<std::string>({"SetMohFile 10 -512",
                                                        "SetDialogState 10 183 Session Progress "
                                                        "audio_en/ringback.wav"}));
    // Nor does routing hand it anywhere.
    new_call_request request;
    hand_call_to_handler(call, request);
    EXPECT_EQ(posted_lines().size(), 2u);
}

TEST_F(CallHandlers, LinkMessagesReachCallControl) {
    // An outbound leg gets its port from UpdateCID, then its answer.
    int32_t call = make_call(domain, "link@host", "", "10");
    int32_t leg = new_leg(false, str(), str("out-1@host"), str("a"), str("b"), call, 0, false);
    srv_post_update_cid(str("out-1@host"), str("15"));
    drain_control_half();
    EXPECT_EQ(cell(legs, leg, "id"), "15");
    posted_messages::bodies().clear();
    srv_post_dialog_response(15, 200, str("OK"), 1, str("INVITE"), str(), str(), true);
    drain_control_half();
    EXPECT_EQ(posted_lines().back(), "ConnectCalls 15 10");
    EXPECT_EQ(cell(legs, leg, "state"), "connected");
    EXPECT_EQ(cell(cobjs, call, "state"), "idle");

    // DialogEND hangs the whole call up.
    posted_messages::bodies().clear();
    srv_post_dialog_end(15);
    drain_control_half();
    EXPECT_EQ(posted_lines(), std::vector<std::string>({"SetDialogState 10 486 Busy Here",
                                                        "SetDialogState 15 486 Busy Here"}));
    srv_post_dialog_hangup(15, str("bye"), str());
    srv_post_dialog_hangup(10, str("bye"), str());
    drain_control_half();
    EXPECT_FALSE(call_object_exists(call));
    EXPECT_EQ(count(cdr, str("i"), str("link@host")), 1);
}

}  // namespace calls_call_handler
}  // namespace
