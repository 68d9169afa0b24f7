// The server-bound queue: posts from any thread wake the SIP thread once per
// batch, one drain dispatches all of them in posting order, and a post made
// during the drain is seen by it.
#include "link/server_queue.h"

#include <gtest/gtest.h>
#include <poll.h>

#include <fstream>
#include <string>

#include "base/format.h"
#include <thread>
#include <vector>

#include "link/common/link_message.h"
#include "link/server_dispatch.h"
#include "support/hex.h"

namespace {
namespace link_server_queue {

std::vector<std::string> seen;

str envelope(const char* element, const char* content) {
    return str_format("<Envelope><Body><%S>%S</%S></Body></Envelope>", element, content, element);
}

void record(const link_message& m) {
    str content = link_content(m);
    seen.push_back(text_of(content));
    // A post during the drain is dispatched by the same drain.
    if (text_of(content) == "2") dravel_post(envelope("SetPcap", "late"));
}

bool woken() {
    pollfd p{server_queue_descriptor(), POLLIN, 0};
    return poll(&p, 1, 0) == 1;
}

// The writes made to the queue's descriptor since the last drain.
long wakeups() {
    std::ifstream info("/proc/self/fdinfo/" + std::to_string(server_queue_descriptor()));
    std::string line;
    while (std::getline(info, line))
        if (line.rfind("eventfd-count:", 0) == 0) return std::stol(line.substr(14), nullptr, 16);
    return -1;
}

void clear_queue() {
    while (woken())
        dravel_soap();
}

TEST(server_queue, one_drain_dispatches_all_in_order) {
    clear_queue();
    seen.clear();
    set_srv_soap_handler("SetPcap", record);
    EXPECT_FALSE(woken());
    std::thread poster([] {
        for (const char* m : {"1", "2", "3"})
            dravel_post(envelope("SetPcap", m));
    });
    poster.join();
    EXPECT_EQ(srv_queue_size(), 3);
    EXPECT_TRUE(woken());
    EXPECT_EQ(wakeups(), 1) << "one wake-up for the batch";
    dravel_soap();
    EXPECT_EQ(srv_queue_size(), 0);
    EXPECT_EQ(seen, (std::vector<std::string>{"1", "2", "3", "late"}));
    // The post made during the drain woke the SIP thread again; that drain
    // finds nothing left.
    EXPECT_TRUE(woken());
    dravel_soap();
    EXPECT_FALSE(woken());
    EXPECT_EQ(seen.size(), 4u);
    set_srv_soap_handler("SetPcap", nullptr);
}

TEST(server_queue, empty_and_unknown_texts_are_dropped) {
    clear_queue();
    seen.clear();
    set_srv_soap_handler("SetPcap", record);
    dravel_post(str());
    dravel_post(str("not xml"));
    dravel_post(envelope("SetPcap", "kept"));
    dravel_soap();
    EXPECT_EQ(seen, (std::vector<std::string>{"kept"}));
    set_srv_soap_handler("SetPcap", nullptr);
}

}  // namespace link_server_queue
}  // namespace
