// Leg records through both halves of the running daemon: a sipp phone of
// extension 201 calls extension 202, whose registered sipp phone answers;
// once the call has ended both extensions hold a call list entry under the
// call's Call-ID beside the call's one `cdr` row, and no trunk leg record.
#include <gtest/gtest.h>

#include <string>

#include "support/free_ports.h"
#include "support/shell.h"
#include "tests/process/daemon_fixture.h"

namespace {
namespace process_leg_records_peer {

using namespace daemon_fixture;

TEST(leg_records_peer, answered_call_leaves_both_call_list_entries) {
    sip_daemon d("<save_registration>true</save_registration>",
                 {"<password>pw-201-secret</password>",
                  "<password>pw-202-secret</password><mb_enable>false</mb_enable>"});
    ASSERT_TRUE(d.ready) << d.log();
    auto as = [](const char* user) {
        return std::string("-key user ") + user + " -au " + user + " -ap pw-" + user + "-secret ";
    };
    // The media both phones send.
    run_command("sox -n -r 8000 -c 1 -t ul " + d.dir.path + "/tone.ul synth 2 sine 440 vol 0.5");
    int phone = free_loopback_port();
    std::string trace = d.trace_path("register", phone);
    ASSERT_EQ(run_command(d.sipp("register_refresh.xml", phone, as("202"), trace) + "; echo $?"),
              "0")
        << read_all(trace) << d.log();
    ASSERT_TRUE(eventually([&] {
        return d.rows("registrations", "sip:202@127.0.0.1:" + std::to_string(phone)) == 1;
    })) << d.log();

    std::string phone_trace = d.trace_path("answer", phone);
    background_command answering(d.sipp("uas_answer.xml", phone,
                                        as("202") + "-mp " + std::to_string(free_media_ports()),
                                        phone_trace));
    ASSERT_TRUE(eventually([&] {
        return !free_ports_detail::bindable(AF_INET, SOCK_DGRAM, phone);
    })) << read_all(phone_trace + ".errors");
    int caller = free_loopback_port();
    std::string call_trace = d.trace_path("call", caller);
    EXPECT_EQ(run_command(d.sipp("call_answered.xml", caller,
                                 as("201") + "-s 202 -aa -mp " + std::to_string(free_media_ports()),
                                 call_trace) +
                          "; echo $?"),
              "0")
        << read_all(call_trace) << d.log();
    EXPECT_TRUE(answering.ended() && answering.code == 0) << read_all(phone_trace) << d.log();

    std::string call_id = sip_call_id(read_all(call_trace));
    ASSERT_FALSE(call_id.empty());
    EXPECT_TRUE(eventually([&] { return d.rows("cdr", call_id) == 1; })) << d.log();
    // The caller's placed call and the callee's received one.
    EXPECT_TRUE(eventually([&] { return d.rows("cdre", call_id) == 2; })) << d.log();
    // The call kind cell as the row file stores it: name, length, value.
    auto kind = [](char k) { return std::string("ct\0\0\0\x01", 6) + k; };
    int placed = 0, received = 0;
    std::string all;
    for (auto& [name, row] : rows_holding(d.dir.path + "/cdre", call_id)) {
        placed += row.find(kind('d')) != std::string::npos;
        received += row.find(kind('r')) != std::string::npos;
        all += row + "\n";
    }
    EXPECT_TRUE(placed == 1 && received == 1) << all;
    EXPECT_EQ(d.rows("cdrt", call_id), 0u);
}

}  // namespace process_leg_records_peer
}  // namespace
