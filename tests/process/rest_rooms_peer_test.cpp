// The REST room commands and account actions of a domain on a running
// daemon, against sipp phones and curl: a check-out makes the room's phone
// reload, do-not-disturb turns calls away, and a deleted account's phone
// can no longer register.
#include <gtest/gtest.h>

#include <string>

#include "support/free_ports.h"
#include "support/shell.h"
#include "tests/process/daemon_fixture.h"

namespace {
namespace process_rest_rooms_peer {

using namespace daemon_fixture;

// md5 of "adminpw".
const char* const admin_digest = "70e76a15da00e6301ade718cc9416f79";

// example.com with 201 and 202, and its administrator adm1.
struct room_daemon : sip_daemon {
    room_daemon()
        : sip_daemon("<pw_pass>" + std::string(admin_digest) + "</pw_pass>",
                     {"<password>pw-201</password><web_pass>userpw-201</web_pass>"
                      "<mb_pin>4711</mb_pin><first_name>Guest</first_name>",
                      "<password>pw-202</password>"}) {
        if (!ready) return;
        stop_and_wait(child);
        child = -1;
        write_text(dir.path + "/admins/1.xml",
                   "<row><name>adm1</name><domain>1</domain><password>adm1-pw</password></row>");
        child = start_foreground(dir);
        ready = child > 0 && eventually([&] { return connection_is_held(AF_INET, http); }) &&
                eventually([&] { return !free_ports_detail::bindable(AF_INET, SOCK_DGRAM, sip); });
    }
    // The answer of a PUT by the domain's administrator.
    std::string put(const std::string& path, const std::string& body) const {
        std::string file = dir.path + "/body-" + std::to_string(free_loopback_port()) + ".json";
        write_text(file, body);
        return run_command("curl -s --max-time 30 -u adm1:adm1-pw -X PUT --data-binary @" + file +
                           " http://127.0.0.1:" + std::to_string(http) + "/rest/domain/example.com/" +
                           path);
    }
    // Registers 201 from the port; the REGISTER's answer.
    std::string register_201(int port, const char* scenario = "register_answered.xml") const {
        std::string trace;
        run_sipp(scenario, port,
                 "-key user 201 -au 201 -ap pw-201 -key domain example.com -key expires 600 "
                 "-key contact '<sip:201@127.0.0.1:" + std::to_string(port) + ">'",
                 trace_path("register", port), trace);
        return trace;
    }
};

TEST(rest_rooms_peer, checkout_resets_the_room_and_reloads_its_phone) {
    room_daemon d;
    ASSERT_TRUE(d.ready) << d.log();
    int port = free_loopback_port();
    ASSERT_NE(d.register_201(port).find("SIP/2.0 200"), std::string::npos) << d.log();
    std::string notify_trace = d.trace_path("notify", port);
    // Each kind of check-sync comes in a dialog of its own: more than one call.
    std::string answerer = d.sipp("notify_answerer.xml", port, "", notify_trace);
    answerer.replace(answerer.find(" -m 1 "), 6, " -m 9 ");
    background_command phone(answerer);
    ASSERT_TRUE(eventually([&] { return !free_ports_detail::bindable(AF_INET, SOCK_DGRAM, port); }));
    EXPECT_EQ(d.put("room/201/checkout",
                    "{\"parameters\":[{\"name\":\"name\",\"value\":\"Smith,Jane\"},"
                    "{\"name\":\"credit\",\"value\":\"12.50\"},{\"name\":\"email\",\"value\":\"\"}]}"),
              "{\"status\":\"ok\"}");
    // The reset's own changes may tell the phone to resync first.
    EXPECT_TRUE(eventually([&] {
        std::string t = read_all(notify_trace);
        size_t at = t.find("Event: check-sync;reboot=true");
        return at != std::string::npos && t.find("SIP/2.0 200 OK", at) != std::string::npos;
    })) << read_all(notify_trace);
    // The guest's name went with the reset; the new one is set, the
    // credentials stay.
    EXPECT_TRUE(eventually([&] { return d.rows("extensions", "<display_name>Smith</display_name>") == 1; }))
        << read_all(d.dir.path + "/extensions/1.xml");
    EXPECT_EQ(d.rows("extensions", "<first_name>Jane</first_name>"), 1u);
    EXPECT_EQ(d.rows("extensions", "Guest"), 0u);
    // The account's row file is written apart from the extension's.
    EXPECT_TRUE(eventually([&] { return d.rows("users", "<credit>12.50</credit>") == 1; }));
    EXPECT_NE(d.register_201(free_loopback_port()).find("SIP/2.0 200"), std::string::npos)
        << "the SIP password was kept";
    EXPECT_NE(d.put("room/201/checkin",
                    "{\"parameters\":[{\"name\":\"dialplan\",\"value\":\"nosuch\"},"
                    "{\"name\":\"credit\",\"value\":\"1\"}]}")
                  .find("\"errors\":[{\"reason\":\"Requested dial plan not found.\"}]"),
              std::string::npos);
    EXPECT_TRUE(eventually([&] { return d.rows("users", "<credit>13.50</credit>") == 1; }));
}

TEST(rest_rooms_peer, do_not_disturb_turns_calls_away) {
    room_daemon d;
    ASSERT_TRUE(d.ready) << d.log();
    int port = free_loopback_port();
    ASSERT_NE(d.register_201(port).find("SIP/2.0 200"), std::string::npos) << d.log();
    EXPECT_EQ(d.put("room/201/setdnd", "{}"), "{\"status\":\"ok\"}");
    EXPECT_EQ(d.put("room/999/setdnd", "{}"),
              "{\"status\":\"failed\", \"errors\":[{\"reason\":\"User not found.\"}]}");
    EXPECT_EQ(d.put("room/201/reboot", "{}"),
              "{\"status\":\"failed\", \"errors\":[{\"reason\":\"Command not found.\"}]}");
    EXPECT_EQ(d.put("room/201/setwakeup", "{\"wakeuptime\":5}"),
              "{\"status\":\"failed\", \"errors\":[{\"reason\":\"Could not find wakeuptime.\"}]}");
    std::string trace;
    int caller = free_loopback_port();
    d.run_sipp("call_refused.xml", caller,
               "-s 201 -key user 202 -au 202 -ap pw-202 -mp " + std::to_string(free_media_ports()),
               d.trace_path("caller", caller), trace);
    // The busy treatment: the call goes to the mailbox, which answers, and
    // not to the phone (whose registration has no one behind it to answer).
    EXPECT_EQ(trace.find("SIP/2.0 180"), std::string::npos) << trace;
    EXPECT_TRUE(trace.find("SIP/2.0 486") != std::string::npos ||
                trace.find("SIP/2.0 200") != std::string::npos)
        << trace << d.log();
    EXPECT_TRUE(eventually([&] { return d.rows("extlog", "Set DND to true") == 1; }));
}

TEST(rest_rooms_peer, deleted_account_registers_no_more) {
    room_daemon d;
    ASSERT_TRUE(d.ready) << d.log();
    ASSERT_NE(d.register_201(free_loopback_port()).find("SIP/2.0 200"), std::string::npos) << d.log();
    EXPECT_EQ(d.put("domain_action",
                    "{\"type\":\"accounts\",\"action\":\"delete_selected\",\"selected\":\"201\"}"),
              "{}");
    EXPECT_TRUE(eventually([&] { return d.rows("user_alias", "<name>201</name>") == 0; }));
    std::string trace = d.register_201(free_loopback_port());
    EXPECT_TRUE(trace.find("SIP/2.0 ") != std::string::npos) << d.log();
    EXPECT_EQ(trace.find("SIP/2.0 200"), std::string::npos) << trace;
}

}  // namespace process_rest_rooms_peer
}  // namespace
