// TrunkStatus as the control half reads it: every value escaped, Minor and
// Report only when not empty.
#include "link/trunk_messages.h"

#include <gtest/gtest.h>

#include <string>

#include "link/control_queue.h"

namespace {
namespace link_trunk_messages {

// Trunk states are posted with srv_post_trunk_status, taken from the control-bound queue one
// message at a time, and compared by the text between the Body tags, 10 being the length of the
// opening tag. An empty queue gives "none", which equals no expected body, so a missing post fails
// the comparison.
std::string next_body() {
    str text;
    if (!take_control_message(text)) return "none";
    std::string all(str_data(text), size_t(str_length(text)));
    size_t start = all.find("<env:Body>") + 10;
    return all.substr(start, all.find("</env:Body>") - start);
}

TEST(trunk_messages, TrunkStatusEscapesEveryValue) {
    str text;
    // The queue may still hold messages of earlier tests, which would be taken first.
    while (take_control_message(text)) {
    }
    // Between them the values contain all five characters for which XML predefines an entity.
    srv_post_trunk_status(str("7&8"), str("403 Forbidden <\"x'>"),
                          str("Registration failed, retry after 60 seconds"), str("a<b"));
    EXPECT_EQ(next_body(),
              "<sns:TrunkStatus><Trunk>7&amp;8</Trunk><Message>403 Forbidden &lt;&quot;x&apos;&gt;"
              "</Message><Minor>Registration failed, retry after 60 seconds</Minor>"
              "<Report>a&lt;b</Report></sns:TrunkStatus>");
    srv_post_trunk_status(str("7"), str("200 OK"), str(), str());
    EXPECT_EQ(next_body(),
              "<sns:TrunkStatus><Trunk>7</Trunk><Message>200 OK</Message></sns:TrunkStatus>");
}

}  // namespace link_trunk_messages
}  // namespace
