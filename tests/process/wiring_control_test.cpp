// The control half's wiring of the call classes: every service's own
// methods, and the attendant, still on the stand-in list, keeps its own
// rather than the refusing stand-in.
#include "process/wiring_control.h"

#include <gtest/gtest.h>

#include "calls/call_events.h"
#include "calls/call_handler.h"
#include "services/acd_queue_call.h"
#include "services/attendant_setup.h"
#include "services/caller_handler.h"
#include "services/conference_handler.h"
#include "services/hoot_handler.h"
#include "services/hunt_handler.h"
#include "services/mailbox_handler.h"
#include "services/orbit_handler.h"
#include "services/srvflag_handler.h"
#include "services/starcode_handler.h"

namespace {
namespace process_wiring_control {

TEST(wiring_control, call_classes_get_their_methods_or_a_stand_in) {
    clear_call_handlers();
    clear_call_event_methods();
    wire_control_half();

    const call_handler_methods* attendant = find_call_handler(str("attendant"));
    ASSERT_NE(attendant, nullptr);
    EXPECT_EQ(attendant->on_ringing, attendant_call_methods.on_ringing);
    EXPECT_EQ(attendant->on_new_call, attendant_call_methods.on_new_call);
    const call_event_methods* events = find_call_event_methods(str("attendant"));
    ASSERT_NE(events, nullptr);
    EXPECT_EQ(events->on_hold, attendant_event_methods.on_hold);

    const call_handler_methods* mailbox = find_call_handler(str("mailbox"));
    ASSERT_NE(mailbox, nullptr);
    EXPECT_EQ(mailbox->on_new_call, mailbox_call_methods.on_new_call);
    ASSERT_NE(find_call_event_methods(str("mailbox")), nullptr);
    EXPECT_EQ(find_call_event_methods(str("mailbox"))->on_dtmf, mailbox_event_methods.on_dtmf);

    struct {
        const char* word;
        const call_handler_methods& methods;
    } features[] = {{"starcode", starcode_call_methods},
                    {"srvflag", srvflag_call_methods},
                    {"orbit", orbit_call_methods},
                    {"hunt", hunt_call_methods},
                    {"acd", acd_call_methods},
                    {"caller", caller_call_methods},
                    {"conference", conference_call_methods},
                    {"hoot", hoot_call_methods}};
    for (auto& f : features) {
        const call_handler_methods* m = find_call_handler(str(f.word));
        ASSERT_NE(m, nullptr) << f.word;
        EXPECT_EQ(m->on_new_call, f.methods.on_new_call) << f.word;
        EXPECT_NE(find_call_event_methods(str(f.word)), nullptr) << f.word;
    }
    clear_call_handlers();
    clear_call_event_methods();
}

}  // namespace process_wiring_control
}  // namespace
