// NOTIFYs to one registration of an account: by the scheme of its contact,
// sent in the subscription's dialog, posted over HTTP, or dropped.
#include <gtest/gtest.h>

#include <string>

#include "net/web_client.h"
#include "services/service_notices.h"
#include "support/hex.h"
#include "tests/calls/call_fixture.h"

namespace {
namespace services_service_notices {

struct ServiceNotices : testing::Test {
    call_store store;
    int domain = make_domain("example.com");
    int account = make_account(domain, "40", "extensions");

    int32_t subscription(const char* contact) {
        int32_t r = new_row(registrations, false);
        set_cell(registrations, r, "contact", str(contact), false, false);
        set_cell(registrations, r, "callid", str("sub-") + str_from_int(r), false, false);
        return r;
    }
};

TEST_F(ServiceNotices, the_contact_scheme_picks_the_way) {
    web_queues.clear();
    int32_t sip = subscription("<sip:40@127.0.0.1:5062>");
    int32_t soap = subscription("soap://127.0.0.1/x");
    int32_t http = subscription("http://127.0.0.1:9/notify");
    for (int32_t r : {sip, soap, http})
        send_account_notify(account, r, str("dialog"), str("application/dialog-info+xml"),
                            str("<x/>"));
    send_account_notify(account, 0, str("dialog"), str("application/dialog-info+xml"), str("<x/>"));
    auto notifies = posted_messages::of("SendNotify");
    ASSERT_EQ(notifies.size(), 1u);
    EXPECT_EQ(text_of(posted_messages::child(notifies[0], "CallID")), "sub-" + std::to_string(sip));
    EXPECT_EQ(text_of(posted_messages::child(notifies[0], "Event")), "dialog");
    EXPECT_EQ(text_of(posted_messages::child(notifies[0], "Body")), "<x/>");
    // The http contact got a POST of its own.
    EXPECT_EQ(web_queues.size(), 1u);
    web_queues.clear();
}

}  // namespace services_service_notices
}  // namespace
