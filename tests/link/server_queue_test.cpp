// The server-bound queue: posts from any thread, one drain dispatches all of
// them in posting order, and a post made during the drain is seen by it.
#include "link/server_queue.h"

#include <gtest/gtest.h>

#include <string>

#include "base/format.h"
#include <thread>
#include <vector>

#include "base/timer.h"
#include "link/server_dispatch.h"

namespace {

std::vector<std::string> seen;

std::string text(const str& s) {
    return std::string(str_data(s), size_t(str_length(s)));
}

str envelope(const char* element, const char* content) {
    return str_format("<Envelope><Body><%S>%S</%S></Body></Envelope>", element, content, element);
}

void record(const str& content) {
    seen.push_back(text(content));
    // A post during the drain is dispatched by the same drain.
    if (text(content) == "2") dravel_post(envelope("SetPcap", "late"));
}

void clear_timers() {
    while (scheduler_size(sip_timer_scheduler) > 0)
        next(sip_timer_scheduler);
}

TEST(server_queue, one_drain_dispatches_all_in_order) {
    clear_timers();
    seen.clear();
    set_srv_soap_handler("SetPcap", record);
    std::thread poster([] {
        for (const char* m : {"1", "2", "3"})
            dravel_post(envelope("SetPcap", m));
    });
    poster.join();
    EXPECT_EQ(srv_queue_size(), 3);
    EXPECT_EQ(scheduler_size(sip_timer_scheduler), 1) << "one drain armed";
    next(sip_timer_scheduler);
    EXPECT_EQ(srv_queue_size(), 0);
    EXPECT_EQ(seen, (std::vector<std::string>{"1", "2", "3", "late"}));
    // The re-armed drain finds nothing left.
    clear_timers();
    EXPECT_EQ(seen.size(), 4u);
    set_srv_soap_handler("SetPcap", nullptr);
}

TEST(server_queue, empty_and_unknown_texts_are_dropped) {
    clear_timers();
    seen.clear();
    set_srv_soap_handler("SetPcap", record);
    dravel_post(str());
    dravel_post(str("not xml"));
    dravel_post(envelope("SetPcap", "kept"));
    next(sip_timer_scheduler);
    EXPECT_EQ(seen, (std::vector<std::string>{"kept"}));
    set_srv_soap_handler("SetPcap", nullptr);
}

}  // namespace
