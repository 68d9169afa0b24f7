// The auto attendant's key menu at the running daemon: a sipp phone calls
// the attendant and types RFC 2833 keys (the event files sipp ships); the
// sipp phone of the extension the keys name receives the call.
#include <gtest/gtest.h>

#include <sys/socket.h>

#include <memory>
#include <string>

#include "support/free_ports.h"
#include "support/paths.h"
#include "support/shell.h"
#include "tests/process/daemon_fixture.h"

namespace {
namespace process_attendant_keys_peer {

using namespace daemon_fixture;

std::string credentials(const std::string& user) {
    return "-key user " + user + " -au " + user + " -ap pw-" + user + "-secret";
}

// The daemon with extensions 201 and 202 (202 also answers to 12, its PIN
// is 1212) and the auto attendant 500 with the given columns of its row.
struct attendant_keys_daemon : sip_daemon {
    explicit attendant_keys_daemon(const std::string& attendant_columns,
                                   const std::string& more_202 = "")
        : sip_daemon("<save_registration>true</save_registration>",
                     {extension_columns("<password>pw-201-secret</password>"),
                      extension_columns("<password>pw-202-secret</password><mb_enable>false"
                                        "</mb_enable><mb_pin>1212</mb_pin>" +
                                        more_202)},
                     "<camp_enabled>false</camp_enabled>",
                     {{"users/3.xml",
                       "<row><alias>3</alias><domain>1</domain><type>attendants</type><id>1</id></row>"},
                      {"attendants/1.xml", "<row><verify>false</verify>" + attendant_columns + "</row>"},
                      {"user_alias/3.xml", "<row><user>3</user><domain>1</domain><name>500</name></row>"},
                      {"user_alias/4.xml", "<row><user>2</user><domain>1</domain><name>12</name></row>"}}) {
        // The tone the answering phone streams.
        if (ready)
            run_command("sox -n -r 8000 -c 1 -t ul " + dir.path + "/tone.ul synth 2 sine 440 vol 0.5");
    }
    bool register_phone(const std::string& user, int port) {
        return register_sipp_phone(user, port, credentials(user));
    }
};

// 201 calls the attendant and types 1 and 2: extension 12 (202) rings and
// answers; the caller then hangs up, and the phone sees the BYE. With the
// completion "pound" no "#" follows the keys: the three-second pause
// completes the number.
TEST(attendant_keys_peer, typed_extension_is_connected) {
    for (const char* completion : {"", "<completion>pound</completion>"}) {
        SCOPED_TRACE(completion);
        attendant_keys_daemon d(completion);
        ASSERT_TRUE(d.ready) << d.log();
        int phone_port = free_loopback_port();
        ASSERT_TRUE(d.register_phone("202", phone_port)) << d.log();
        std::string phone_trace = d.trace_path("uas_answer-202", phone_port);
        background_command phone(d.sipp("uas_answer.xml", phone_port,
                                         "-mp " + std::to_string(free_media_ports()), phone_trace));
        ASSERT_TRUE(eventually(
            [&] { return !free_ports_detail::bindable(AF_INET, SOCK_DGRAM, phone_port); }));

        std::string trace;
        int port = free_loopback_port();
        int code = d.run_sipp("call_keys.xml", port,
                              "-s 500 " + credentials("201") + " -aa -mp " +
                                  std::to_string(free_media_ports()),
                              d.trace_path("call-500", port), trace);
        EXPECT_EQ(code, 0) << trace << d.log();
        EXPECT_TRUE(eventually([&] { return phone.ended(); })) << read_all(phone_trace) << d.log();
        std::string rung = read_all(phone_trace);
        EXPECT_NE(rung.find("INVITE sip:"), std::string::npos) << rung << d.log();
        EXPECT_NE(rung.find("BYE sip:"), std::string::npos) << rung << d.log();
    }
}

// The attendant's key action "hotdesk" for the desk 201: the caller types
// 12 and the PIN of 202; the desk then names 202 and the daemon hangs up
// after its thanks. Three PIN entries ended by "#" end the call too, and
// the desk stays as it was.
TEST(attendant_keys_peer, pin_protected_action) {
    struct {
        const char* scenario;
        bool changed;
        const char* logged;
    } cases[] = {
        {"call_keys_pin.xml", true, ""},
        {"call_keys_wrong_pin.xml", false, "Attendant: 3 wrong PINs for action hotdesk from"},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.scenario);
        attendant_keys_daemon d("<action>hotdesk</action><parameter>201</parameter>");
        ASSERT_TRUE(d.ready) << d.log();
        std::string trace;
        int port = free_loopback_port();
        int code = d.run_sipp(c.scenario, port,
                              "-s 500 " + credentials("201") + " -aa -mp " +
                                  std::to_string(free_media_ports()),
                              d.trace_path("call-500", port), trace);
        // The last wrong PIN ends the call while sipp still plays that key's
        // event file, which sipp counts as a failed call: its exit code
        // tells only for the right PIN.
        if (c.changed) {
            EXPECT_EQ(code, 0) << trace << d.log();
        }
        EXPECT_NE(trace.find("BYE sip:"), std::string::npos) << trace;
        if (c.changed) {
            EXPECT_TRUE(eventually([&] { return d.rows("extensions", "<cfr>202</cfr>") == 1; }))
                << d.log();
            EXPECT_TRUE(eventually([&] { return d.rows("extlog", "Set host desking to 202") == 1; }))
                << d.log();
        } else {
            EXPECT_TRUE(eventually([&] { return d.log_has(c.logged); })) << d.log();
            EXPECT_EQ(d.rows("extensions", "<cfr>"), 0u) << d.log();
        }
    }
}

// With the call to 12 connected, "#" opens the door of 202: the web
// server behind its door address sees exactly one GET of that address.
TEST(attendant_keys_peer, door_opener) {
    int web = free_port();
    work_dir served;
    std::string log = served.path + "/http.log";
    write_text(served.path + "/open", "opened\n");
    background_command server("cd " + served.path + " && exec python3 -m http.server --bind " +
                              "127.0.0.1 " + std::to_string(web) + " 2>" + log);
    ASSERT_TRUE(eventually([&] { return connection_is_held(AF_INET, web); }));
    attendant_keys_daemon d("", "<door_url>http://127.0.0.1:" + std::to_string(web) +
                                    "/open</door_url>");
    ASSERT_TRUE(d.ready) << d.log();
    int phone_port = free_loopback_port();
    ASSERT_TRUE(d.register_phone("202", phone_port)) << d.log();
    std::string phone_trace = d.trace_path("uas_answer-202", phone_port);
    background_command phone(d.sipp("uas_answer.xml", phone_port,
                                     "-mp " + std::to_string(free_media_ports()), phone_trace));
    ASSERT_TRUE(
        eventually([&] { return !free_ports_detail::bindable(AF_INET, SOCK_DGRAM, phone_port); }));
    std::string trace;
    int port = free_loopback_port();
    int code = d.run_sipp("call_keys_door.xml", port,
                          "-s 500 " + credentials("201") + " -aa -mp " +
                              std::to_string(free_media_ports()),
                          d.trace_path("call-500", port), trace);
    EXPECT_EQ(code, 0) << trace << d.log();
    EXPECT_TRUE(eventually([&] { return d.log_has("Door was opened by 201"); })) << d.log();
    EXPECT_EQ(occurrences(read_all(log), "\"GET /open HTTP/1.1\" 200"), 1) << read_all(log);
}

}  // namespace process_attendant_keys_peer
}  // namespace
