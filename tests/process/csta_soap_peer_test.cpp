// CSTA over SOAP and ReferCallRequest against the running daemon: curl posts
// the request files of tests/interfaces/soap/requests/ to the web port, sipp
// phones registered with Digest ring, answer and are hung up; every reply
// passes xmllint.
#include <gtest/gtest.h>

#include <sys/socket.h>

#include <memory>
#include <string>

#include "support/free_ports.h"
#include "support/paths.h"
#include "support/shell.h"
#include "tests/process/daemon_fixture.h"

namespace {
namespace process_csta_soap_peer {

using namespace daemon_fixture;

// Extensions 201 to 203 with the SIP password pw-<number>-secret and the
// web password web-<number>-secret.
struct soap_call_daemon : sip_daemon {
    soap_call_daemon()
        : sip_daemon(
              "<save_registration>true</save_registration>"
              "<log_event_webserver>9</log_event_webserver>",
              {columns("201"), columns("202"), columns("203")},
              "<camp_enabled>false</camp_enabled>") {
        run_command("sox -n -r 8000 -c 1 -t ul " + dir.path + "/tone.ul synth 2 sine 440 vol 0.5");
    }
    static extension_columns columns(const std::string& user) {
        return extension_columns("<password>pw-" + user + "-secret</password><web_pass>web-" +
                                 user + "-secret</web_pass><mb_enable>false</mb_enable>");
    }
    static std::string credentials(const std::string& user) {
        return "-key user " + user + " -au " + user + " -ap pw-" + user + "-secret";
    }

    struct reply {
        int code = 0;
        std::string body;
    };
    // Posts the request file (its "@CALLID@" replaced) as text/xml from
    // 127.0.0.1, with the cookies of the jar when one is named.
    reply post(const std::string& request, const std::string& call_id = "",
               const std::string& jar = "") const {
        std::string text =
            read_all(std::string(source_dir()) + "/tests/interfaces/soap/requests/" + request);
        for (size_t at; (at = text.find("@CALLID@")) != std::string::npos;)
            text.replace(at, 8, call_id);
        std::string in = temp_file(text), out = in + ".reply";
        std::string code =
            run_command("curl -s --max-time 30 -o '" + out +
                        "' -w '%{http_code}' -H 'Content-Type: text/xml' " +
                        (jar.empty() ? "" : "-b '" + jar + "' ") + "--data-binary @'" + in +
                        "' 'http://127.0.0.1:" + std::to_string(http) + "/soap'");
        reply r;
        r.code = atoi(code.c_str());
        r.body = read_all(out);
        unlink(in.c_str());
        unlink(out.c_str());
        return r;
    }
    // The cookie jar of a web login of the extension.
    std::string login(const std::string& user) const {
        std::string jar = dir.path + "/cookies-" + user + ".txt";
        run_command("curl -s -c '" + jar + "' -o /dev/null -d 'login=true&login_account=" + user +
                    "@example.com" + "&login_password=web-" + user +
                    "-secret' 'http://127.0.0.1:" + std::to_string(http) + "/'");
        return jar;
    }
};

bool well_formed(const std::string& xml) {
    std::string path = temp_file(xml);
    std::string out = run_command("xmllint --noout '" + path + "' 2>&1 && echo ok");
    unlink(path.c_str());
    return out == "ok";
}

std::string element(const std::string& xml, const std::string& name) {
    size_t at = xml.find("<" + name + ">");
    if (at == std::string::npos) return "";
    at += name.size() + 2;
    return xml.substr(at, xml.find('<', at) - at);
}

// A registered phone running a scenario in the background.
struct phone {
    int port = free_loopback_port();
    std::string trace_file;
    std::unique_ptr<background_command> sipp;

    phone(soap_call_daemon& d, const std::string& user, const std::string& scenario) {
        trace_file = d.trace_path(scenario + "-" + user, port);
        if (!d.register_sipp_phone(user, port, soap_call_daemon::credentials(user))) return;
        sipp = std::make_unique<background_command>(d.sipp(
            scenario + ".xml", port, "-mp " + std::to_string(free_media_ports()), trace_file));
        eventually([&] { return !free_ports_detail::bindable(AF_INET, SOCK_DGRAM, port); });
    }
    bool ready() const { return sipp && !free_ports_detail::bindable(AF_INET, SOCK_DGRAM, port); }
    int finish() { return sipp && sipp->ended() ? sipp->code : -1; }
    std::string trace() const { return read_all(trace_file); }
    // Whether the phone has answered a call and got its ACK.
    bool answered() {
        return eventually([&] { return trace().find("ACK sip:") != std::string::npos; });
    }
};

// makecall rings the device's phone first and, once it answers and types
// 1, the number; a user session may not clear a call it has no leg in, and
// ClearCall with the answer's callID then sends BYE to both phones.
TEST(csta_soap_peer, make_call_rings_device_then_number_and_clear_call_ends_both) {
    soap_call_daemon d;
    ASSERT_TRUE(d.ready) << d.log();
    // The device's phone answers and types 1, which dials the number.
    phone device(d, "201", "uas_answer_key_1_info");
    phone called(d, "202", "uas_answer");
    ASSERT_TRUE(device.ready() && called.ready()) << d.log();

    auto r = d.post("makecall.xml");
    EXPECT_EQ(r.code, 200) << r.body << d.log();
    EXPECT_TRUE(well_formed(r.body)) << r.body;
    std::string call_id = element(r.body, "csta:callID");
    ASSERT_FALSE(call_id.empty()) << r.body;
    EXPECT_EQ(element(r.body, "csta:deviceID"), "201@example.com");
    ASSERT_TRUE(device.answered()) << device.trace() << d.log();
    ASSERT_TRUE(called.answered()) << called.trace() << d.log();

    auto refused = d.post("ClearCall.xml", call_id, d.login("203"));
    EXPECT_EQ(refused.code, 500) << refused.body << d.log();
    EXPECT_EQ(element(refused.body, "csta:operation"), "invalidConnectionIdentifier");
    EXPECT_TRUE(well_formed(refused.body)) << refused.body;

    auto cleared = d.post("ClearCall.xml", call_id);
    EXPECT_EQ(cleared.code, 200) << cleared.body << d.log();
    EXPECT_NE(cleared.body.find("<csta:ClearCallResponse></csta:ClearCallResponse>"),
              std::string::npos)
        << cleared.body;
    EXPECT_EQ(device.finish(), 0) << device.trace() << d.log();
    EXPECT_EQ(called.finish(), 0) << called.trace() << d.log();
    EXPECT_NE(device.trace().find("BYE sip:"), std::string::npos) << device.trace();
    EXPECT_NE(called.trace().find("BYE sip:"), std::string::npos) << called.trace();
}

// A forwarding type in the wrong letter case is a fault with HTTP 500 and
// changes nothing; forwardNoAns with three rings reads back as four (six
// seconds a ring, and one).
TEST(csta_soap_peer, set_forwarding_checks_its_type) {
    soap_call_daemon d;
    ASSERT_TRUE(d.ready) << d.log();
    auto wrong = d.post("setforwarding-lowercase.xml");
    EXPECT_EQ(wrong.code, 500) << wrong.body << d.log();
    EXPECT_EQ(element(wrong.body, "csta:operation"), "invalidForwardingType");
    EXPECT_TRUE(well_formed(wrong.body)) << wrong.body;
    EXPECT_NE(d.post("getforwarding.xml").body.find("<csta:forwardStatus>false"),
              std::string::npos);

    EXPECT_EQ(d.post("setforwarding.xml").code, 200) << d.log();
    auto list = d.post("getforwarding.xml");
    EXPECT_NE(list.body.find("<csta:forwardingType>forwardNoAns</csta:forwardingType>"
                             "<csta:forwardStatus>true</csta:forwardStatus><csta:forwardDN>300"
                             "</csta:forwardDN><csta:ringCount>4</csta:ringCount>"),
              std::string::npos)
        << list.body;
    EXPECT_TRUE(well_formed(list.body)) << list.body;
}

// 201 calls 202; ReferCallRequest for 202 hands 201 to 203: 203's phone
// gets the INVITE, 202's the BYE.
TEST(csta_soap_peer, refer_call_request_transfers_the_users_call) {
    soap_call_daemon d;
    ASSERT_TRUE(d.ready) << d.log();
    phone referrer(d, "202", "uas_answer");
    phone destination(d, "203", "uas_answer");
    ASSERT_TRUE(referrer.ready() && destination.ready()) << d.log();
    int port = free_loopback_port();
    std::string caller_trace = d.trace_path("call-201", port);
    background_command caller(d.sipp("call_answered_long.xml", port,
                                     "-s 202 " + soap_call_daemon::credentials("201") +
                                         " -aa -mp " + std::to_string(free_media_ports()),
                                     caller_trace));
    // What the caller's sipp saw and, once it has ended, its exit code.
    auto caller_state = [&] {
        return "caller " + (caller.ended(0) ? "ended with " + std::to_string(caller.code) : "running") +
               ":\n" + read_all(caller_trace) + read_all(caller_trace + ".errors");
    };
    ASSERT_TRUE(referrer.answered()) << caller_state() << referrer.trace() << d.log();

    auto r = d.post("ReferCallRequest.xml");
    EXPECT_EQ(r.code, 200) << r.body << d.log();
    EXPECT_NE(r.body.find("<sns:ReferCallResponse></sns:ReferCallResponse>"), std::string::npos)
        << r.body;
    EXPECT_TRUE(well_formed(r.body)) << r.body;
    EXPECT_EQ(referrer.finish(), 0) << referrer.trace() << d.log();
    EXPECT_NE(referrer.trace().find("BYE sip:"), std::string::npos) << referrer.trace();
    EXPECT_TRUE(destination.answered()) << destination.trace() << d.log();
    EXPECT_TRUE(caller.ended()) << caller_state() << d.log();
    EXPECT_EQ(caller.code, 0) << caller_state() << d.log();
    EXPECT_EQ(destination.finish(), 0) << destination.trace() << d.log();
}

}  // namespace process_csta_soap_peer
}  // namespace
