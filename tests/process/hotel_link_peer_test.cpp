// The hotel link of a running daemon against a stand-in property-management
// system (tests/process/pms_stub.py, python3 asyncio): writing `uhll_adr`
// through REST connects; a check-in is acknowledged with its numbers and
// turns 201 into a guest phone, whose sipp phone is told to reload; a frame
// with a wrong check byte changes nothing; two check-outs and a check-in
// give the room its dial plan back; the room-cleaned code sends its frame;
// a restarted system gets a new connection.
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>

#include "support/free_ports.h"
#include "support/paths.h"
#include "support/shell.h"
#include "tests/process/daemon_fixture.h"

namespace {
namespace process_hotel_link_peer {

using namespace daemon_fixture;

// The frame of a text: STX, text, ETX, and the exclusive-or of text and ETX.
std::string frame(const std::string& text) {
    unsigned char check = 0x03;
    for (char c : text)
        check = static_cast<unsigned char>(check ^ static_cast<unsigned char>(c));
    return "\x02" + text + "\x03" + std::string(1, static_cast<char>(check));
}

std::string field(int number, const std::string& value) {
    char head[16];
    snprintf(head, sizeof head, "%03d%03d", number % 1000, int(value.size() % 1000));
    return head + value;
}

// The stand-in system on a port, its notes in a folder of its own.
struct pms_stub {
    work_dir folder;
    int port;
    std::unique_ptr<background_command> server;
    int sent = 0;

    explicit pms_stub(int on_port) : port(on_port) { start(); }
    void start() {
        server = std::make_unique<background_command>(
            "exec python3 " + std::string(source_dir()) + "/tests/process/pms_stub.py " +
            std::to_string(port) + " " + folder.path);
    }
    void stop() { server.reset(); }
    bool listening() {
        return eventually([&] {
            return !free_ports_detail::bindable(AF_INET, SOCK_STREAM, port);
        });
    }
    int connections() const {
        return occurrences(read_all(folder.path + "/connections"), "connected");
    }
    std::string received() const { return read_all(folder.path + "/received"); }
    bool got(const std::string& bytes) const {
        return received().find(bytes) != std::string::npos;
    }
    // Hands the bytes to the system, which writes them to the exchange.
    void send(const std::string& bytes) {
        char name[32];
        snprintf(name, sizeof name, "send-%06d", ++sent);
        std::string temporary = folder.path + "/part-" + std::to_string(sent);
        write_text(temporary, bytes);
        rename(temporary.c_str(), (folder.path + "/" + name).c_str());
    }
};

// example.com with 201 (dial plan "Standard") and 202, the domain's
// "No Outbound Calls" plan, the DMM "hot" and the room-cleaned code *77.
struct hotel_daemon : sip_daemon {
    hotel_daemon()
        : sip_daemon("<pw_pass>70e76a15da00e6301ade718cc9416f79</pw_pass>"
                     "<log_event_webserver>9</log_event_webserver>",
                     {extension_columns("<password>pw-201</password><first_name>Clean</first_name>",
                                        "<dial_plan>1</dial_plan>"),
                      extension_columns("<password>pw-202</password><first_name>Other</first_name>")},
                     "<uhll_dmm>hot</uhll_dmm><code_roomcleaned>*77</code_roomcleaned>"
                     "<camp_enabled>false</camp_enabled>",
                     {{"dial_plan/1.xml", "<row><name>Standard</name><domain>1</domain></row>"},
                      {"dial_plan/2.xml",
                       "<row><name>No Outbound Calls</name><domain>1</domain></row>"},
                      {"admins/1.xml",
                       "<row><name>sysadmin</name><password>Sys-pass-91</password></row>"}}) {}
    // The answer of the system administrator's PUT of the domain's settings.
    std::string put_settings(const std::string& body) const {
        std::string file = dir.path + "/body-" + std::to_string(free_loopback_port()) + ".json";
        write_text(file, body);
        return run_command("curl -s --max-time 30 -u sysadmin:Sys-pass-91 -X PUT --data-binary @" +
                           file + " http://127.0.0.1:" + std::to_string(http) +
                           "/rest/domain/example.com/settings");
    }
    // Started, the system listening, its address written and connected to.
    bool linked(pms_stub& pms) const {
        return ready && pms.listening() &&
               put_settings("{\"uhll_adr\":\"127.0.0.1:" + std::to_string(pms.port) + "\"}") ==
                   "{}" &&
               eventually([&] { return pms.connections() == 1; });
    }
    bool row_has(const char* table, int row, const std::string& piece) const {
        return read_all(dir.path + "/" + table + "/" + std::to_string(row) + ".xml").find(piece) !=
               std::string::npos;
    }
};

TEST(hotel_link_peer, check_in_and_out_from_the_property_system) {
    hotel_daemon d;
    pms_stub pms(free_loopback_port());
    ASSERT_TRUE(d.linked(pms)) << d.log();

    // 201's phone registers and answers every NOTIFY.
    int port = free_loopback_port();
    std::string trace;
    d.run_sipp("register_answered.xml", port,
               "-key user 201 -au 201 -ap pw-201 -key domain example.com -key expires 600 "
               "-key contact '<sip:201@127.0.0.1:" + std::to_string(port) + ">'",
               d.trace_path("register", port), trace);
    ASSERT_NE(trace.find("SIP/2.0 200"), std::string::npos) << trace << d.log();
    std::string notify_trace = d.trace_path("notify", port);
    std::string answerer = d.sipp("notify_answerer.xml", port, "", notify_trace);
    answerer.replace(answerer.find(" -m 1 "), 6, " -m 20 ");
    background_command phone(answerer);
    ASSERT_TRUE(eventually([&] { return !free_ports_detail::bindable(AF_INET, SOCK_DGRAM, port); }));

    pms.send(frame("14PMS0000120345" + field(8, "Anna Maria Smith") + field(174, "201")));
    EXPECT_TRUE(eventually([&] { return pms.got(frame("45hot0000120345")); }))
        << pms.received() << d.log();
    EXPECT_TRUE(eventually([&] {
        return d.row_has("extensions", 1, "<first_name>Anna Maria</first_name>") &&
               d.row_has("extensions", 1, "<display_name>Smith</display_name>");
    })) << d.log();
    EXPECT_TRUE(eventually([&] {
        return read_all(notify_trace).find("Event: check-sync;reboot=true") != std::string::npos;
    })) << read_all(notify_trace);

    // A frame with a wrong check byte is neither acknowledged nor acted on;
    // the frame after it is.
    std::string wrong = frame("14PMS0000130345" + field(8, "Bad Guest") + field(174, "202"));
    wrong.back() = static_cast<char>(wrong.back() ^ 0x20);
    pms.send(wrong + frame("19PMS0000140345" + field(174, "202") + field(175, "12") +
                           field(144, "1")));
    EXPECT_TRUE(eventually([&] { return pms.got(frame("45hot0000140345")); })) << d.log();
    EXPECT_TRUE(eventually([&] { return d.row_has("extensions", 2, "<dnd>true</dnd>"); }));
    EXPECT_FALSE(pms.got(frame("45hot0000130345")));
    EXPECT_TRUE(d.row_has("extensions", 2, "<first_name>Other</first_name>"));
    EXPECT_TRUE(d.log_has("UHLL: Frame with a wrong check byte from domain example.com dropped"));

    // Two check-outs bar the room; the check-in after them restores its plan.
    pms.send(frame("15PMS0000150345" + field(174, "201") + field(175, "12")));
    EXPECT_TRUE(eventually([&] { return pms.got(frame("45hot0000150345")); }));
    EXPECT_TRUE(eventually([&] {
        return d.row_has("users", 1, "<dial_plan>2</dial_plan>") &&
               d.row_has("users", 1, "<prev_dial_plan>1</prev_dial_plan>");
    })) << read_all(d.dir.path + "/users/1.xml");
    pms.send(frame("15PMS0000160345" + field(174, "201") + field(175, "12")));
    EXPECT_TRUE(eventually([&] { return pms.got(frame("45hot0000160345")); }));
    pms.send(frame("14PMS0000170345" + field(8, "Jo Doe") + field(174, "201")));
    EXPECT_TRUE(eventually([&] { return pms.got(frame("45hot0000170345")); }));
    EXPECT_TRUE(eventually([&] { return d.row_has("users", 1, "<dial_plan>1</dial_plan>"); }))
        << read_all(d.dir.path + "/users/1.xml");
}

TEST(hotel_link_peer, room_cleaned_code_and_a_restarted_system) {
    hotel_daemon d;
    pms_stub pms(free_loopback_port());
    ASSERT_TRUE(d.linked(pms)) << d.log();

    // The first message the exchange originates carries sequence number 1.
    int port = free_loopback_port();
    std::string trace;
    d.run_sipp("call_ivr_key_ended.xml", port,
               "-s '*77' -key user 201 -au 201 -ap pw-201 -aa -mp " +
                   std::to_string(free_media_ports()),
               d.trace_path("caller", port), trace);
    EXPECT_TRUE(eventually([&] {
        return pms.got(frame("17hot0000019999" + field(174, "201") + field(144, "1")));
    })) << trace << pms.received() << d.log();
    EXPECT_TRUE(d.log_has("UHLL: Room cleaned message sent from domain example.com"));

    // The system goes away and comes back on its port: the link opens again.
    pms.stop();
    EXPECT_TRUE(eventually([&] { return d.log_has("UHLL: Connection to 127.0.0.1:"); }))
        << d.log();
    pms.start();
    ASSERT_TRUE(pms.listening());
    EXPECT_TRUE(within(60, [&] { return pms.connections() == 2; })) << d.log();
    pms.send(frame("99PMS0000210000"));
    EXPECT_TRUE(eventually([&] { return pms.got(frame("45hot0000210000")); })) << d.log();
}

}  // namespace process_hotel_link_peer
}  // namespace
