// The IVR node at the running daemon: a sipp phone calls the node and types
// an RFC 2833 key; the node asks a web service (a Python stand-in: no
// ready-made IVR application server exists to test against) and acts on its
// answer, or runs its own actions.
#include <gtest/gtest.h>

#include <sys/socket.h>

#include <memory>
#include <string>

#include "support/free_ports.h"
#include "support/paths.h"
#include "support/shell.h"
#include "tests/process/daemon_fixture.h"

namespace {
namespace process_ivrnode_peer {

using namespace daemon_fixture;

std::string credentials(const std::string& user) {
    return "-key user " + user + " -au " + user + " -ap pw-" + user + "-secret";
}

// The stand-in web service on a free port, logging what it receives.
struct ivr_service {
    work_dir folder;
    int port = free_port();
    background_command server;
    ivr_service(const std::string& mode, const std::string& value)
        : server("exec python3 " + std::string(source_dir()) + "/tests/process/ivr_service.py " +
                 std::to_string(port) + " " + folder.path + " " + mode + " '" + value + "'") {}
    bool ready() {
        return eventually([&] { return connection_is_held(AF_INET, port); });
    }
    std::string url(const std::string& path) const {
        return "http://127.0.0.1:" + std::to_string(port) + path;
    }
    std::string head(int n) const { return read_all(folder.path + "/" + std::to_string(n) + ".head"); }
    std::string body_path(int n) const { return folder.path + "/" + std::to_string(n) + ".body"; }
};

// The daemon with extensions 201 and 202 (202 also answers to 100) and the
// IVR node 300 with the given columns of its row.
struct ivr_daemon : sip_daemon {
    explicit ivr_daemon(const std::string& node_columns)
        : sip_daemon("<save_registration>true</save_registration>"
                     "<log_event_webclient>9</log_event_webclient>",
                     {extension_columns("<password>pw-201-secret</password>"),
                      extension_columns("<password>pw-202-secret</password><mb_enable>false"
                                        "</mb_enable>")},
                     "<camp_enabled>false</camp_enabled>",
                     {{"users/3.xml",
                       "<row><alias>3</alias><domain>1</domain><type>ivrnodes</type><id>1</id></row>"},
                      {"ivrnodes/1.xml", "<row><wavfile>$a/welcome.wav</wavfile>" + node_columns + "</row>"},
                      {"user_alias/3.xml", "<row><user>3</user><domain>1</domain><name>300</name></row>"},
                      {"user_alias/4.xml", "<row><user>2</user><domain>1</domain><name>100</name></row>"}}) {
        // The tone the answering phone streams.
        if (ready)
            run_command("sox -n -r 8000 -c 1 -t ul " + dir.path + "/tone.ul synth 2 sine 440 vol 0.5");
    }
    bool register_phone(const std::string& user, int port) {
        return register_sipp_phone(user, port, credentials(user));
    }
    // 201 calls the node and types 1 with the scenario.
    int call_node(const char* scenario, std::string& trace) {
        int port = free_loopback_port();
        return run_sipp(scenario, port,
                        "-s 300 " + credentials("201") + " -aa -mp " +
                            std::to_string(free_media_ports()),
                        trace_path("call-300", port), trace);
    }
};

// 202's phone, answering the call the node sends to 100.
struct answering_phone {
    int port = free_loopback_port();
    std::string trace;
    std::unique_ptr<background_command> phone;
    bool start(ivr_daemon& d) {
        if (!d.register_phone("202", port)) return false;
        trace = d.trace_path("uas_answer-202", port);
        phone = std::make_unique<background_command>(
            d.sipp("uas_answer.xml", port, "-mp " + std::to_string(free_media_ports()), trace));
        return eventually([&] { return !free_ports_detail::bindable(AF_INET, SOCK_DGRAM, port); });
    }
    bool rang() {
        return eventually([&] { return phone->ended(); }) &&
               read_all(trace).find("INVITE sip:") != std::string::npos;
    }
};

// The key 1 matches "!1!100!": the node posts IVRInput to the service, whose
// answer sends the call to 100, where 202's phone rings and answers.
TEST(ivrnode_peer, web_service_routes_the_call) {
    ivr_service service("destination", "100");
    ASSERT_TRUE(service.ready());
    ivr_daemon d("<match>!1!100!</match><soap_uri>" + service.url("/ivr") + "</soap_uri>");
    ASSERT_TRUE(d.ready) << d.log();
    answering_phone phone;
    ASSERT_TRUE(phone.start(d)) << d.log();
    std::string trace;
    EXPECT_EQ(d.call_node("call_ivr_key.xml", trace), 0) << trace << d.log();
    EXPECT_TRUE(phone.rang()) << read_all(phone.trace) << d.log();

    std::string head = service.head(1);
    EXPECT_EQ(head.rfind("POST /ivr HTTP/1.1\n", 0), 0u) << head;
    EXPECT_NE(head.find("SOAPAction: IvrInput"), std::string::npos) << head;
    EXPECT_NE(head.find("Content-Type: text/xml"), std::string::npos) << head;
    EXPECT_EQ(run_command("xmllint --noout " + service.body_path(1) + " 2>&1; echo $?"), "0")
        << read_all(service.body_path(1));
    std::string body = read_all(service.body_path(1));
    size_t at = 0;
    for (const char* element : {"<CallID>", "<Output>100</Output>", "<From>", "<To>", "<IpAdr>"}) {
        size_t next = body.find(element, at);
        EXPECT_NE(next, std::string::npos) << element << " " << body;
        if (next != std::string::npos) at = next;
    }
    EXPECT_NE(body.find("sip:201@example.com"), std::string::npos) << body;
    EXPECT_NE(body.find("<IpAdr>udp:127.0.0.1:"), std::string::npos) << body;
}

// An input holding "<" and "&" (the match makes "1<2&3" of the key 1) and
// the caller's name-address reach the service escaped: lxml reads them back
// as they were.
TEST(ivrnode_peer, web_service_request_escapes_its_values) {
    ivr_service service("destination", "100");
    ASSERT_TRUE(service.ready());
    ivr_daemon d("<match>!1!1&lt;2&amp;3!</match><soap_uri>" + service.url("/ivr") +
                 "</soap_uri>");
    ASSERT_TRUE(d.ready) << d.log();
    answering_phone phone;
    ASSERT_TRUE(phone.start(d)) << d.log();
    std::string trace;
    EXPECT_EQ(d.call_node("call_ivr_key.xml", trace), 0) << trace << d.log();
    EXPECT_TRUE(phone.rang()) << read_all(phone.trace) << d.log();
    EXPECT_NE(service.head(1).find("SOAPAction: IvrInput"), std::string::npos);
    std::string body = read_all(service.body_path(1));
    EXPECT_NE(body.find("<Output>1&lt;2&amp;3</Output>"), std::string::npos) << body;
    std::string script = temp_file(
        "import sys\nfrom lxml import etree\n"
        "root = etree.parse(sys.argv[1]).getroot()\n"
        "element = root.find('{http://schemas.xmlsoap.org/soap/envelope/}Body')[0]\n"
        "print(etree.QName(element).localname)\n"
        "for name in ('Output', 'From'):\n"
        "    print(element.find(name).text)\n");
    std::string read =
        run_command("/usr/bin/python3 " + script + " " + service.body_path(1) + " 2>&1");
    unlink(script.c_str());
    EXPECT_EQ(read.substr(0, read.find("\n", read.find("\n") + 1)), "IVRInput\n1<2&3") << read;
    EXPECT_NE(read.find("\n\"201\" <sip:201@example.com>"), std::string::npos) << read;
}

// A service that fails ends the call with 486 (the caller sees the BYE); a
// WavFile outside the media folders is logged, not played, and the call
// stays until the caller hangs up.
TEST(ivrnode_peer, failed_and_refused_answers) {
    struct {
        const char* mode;
        const char* value;
        const char* scenario;
        const char* logged;
    } cases[] = {
        {"status", "500", "call_ivr_key_ended.xml", "IVR Node: Received http code 500"},
        {"wav", "../x.wav", "call_ivr_key.xml",
         "IVR Node: Audio file ../x.wav is outside the media folders, not played"},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.mode);
        ivr_service service(c.mode, c.value);
        ASSERT_TRUE(service.ready());
        ivr_daemon d("<match>!1!100!</match><soap_uri>" + service.url("/ivr") + "</soap_uri>");
        ASSERT_TRUE(d.ready) << d.log();
        std::string trace;
        EXPECT_EQ(d.call_node(c.scenario, trace), 0) << trace << d.log();
        EXPECT_TRUE(eventually([&] { return d.log_has(c.logged); })) << d.log();
    }
}

// The "url" action sends the node's request template with Basic
// credentials; its plain-text answer matches an answer rule, which routes
// the call to 100.
TEST(ivrnode_peer, action_url_routes_the_call) {
    ivr_service service("text", "result: goto 100 now");
    ASSERT_TRUE(service.ready());
    ivr_daemon d("<match>!1!100!</match><soap_uri>action:url</soap_uri>"
                 "<acturl_settings>{\"url\":\"" +
                 service.url("/act?key={input}") +
                 "\",\"method\":\"GET\"}</acturl_settings>"
                 "<acturl_username>u</acturl_username><acturl_password>p</acturl_password>"
                 "<acturl_regex>!x!y! !goto ([0-9]*)!\\1!</acturl_regex>");
    ASSERT_TRUE(d.ready) << d.log();
    answering_phone phone;
    ASSERT_TRUE(phone.start(d)) << d.log();
    std::string trace;
    EXPECT_EQ(d.call_node("call_ivr_key.xml", trace), 0) << trace << d.log();
    EXPECT_TRUE(phone.rang()) << read_all(phone.trace) << d.log();
    std::string head = service.head(1);
    EXPECT_EQ(head.rfind("GET /act?key=100 HTTP/1.1\n", 0), 0u) << head;
    std::string basic =
        run_command("python3 -c 'import base64; print(base64.b64encode(b\"u:p\").decode())'");
    EXPECT_NE(head.find("Authorization: Basic " + basic), std::string::npos) << head << basic;
}

// "set" changes the caller's own extension (201) and refuses to change
// another one (202), whatever the key rule names.
TEST(ivrnode_peer, set_acts_on_the_caller_only) {
    struct {
        const char* named;
        bool changed;
    } cases[] = {{"202", false}, {"201", true}};
    for (auto& c : cases) {
        SCOPED_TRACE(c.named);
        ivr_daemon d(std::string("<match>!1!") + c.named +
                     "!</match><soap_uri>action:set?name=dnd&amp;value=true</soap_uri>");
        ASSERT_TRUE(d.ready) << d.log();
        std::string trace;
        EXPECT_EQ(d.call_node("call_ivr_key.xml", trace), 0) << trace << d.log();
        if (c.changed) {
            EXPECT_TRUE(eventually([&] { return d.rows("extensions", "<dnd>true</dnd>") == 1; }))
                << d.log();
        } else {
            EXPECT_TRUE(eventually(
                [&] { return d.log_has("IVR Node: Refused to change 202 for the caller"); }))
                << d.log();
            EXPECT_EQ(d.rows("extensions", "<dnd>true</dnd>"), 0u) << d.log();
        }
    }
}

}  // namespace process_ivrnode_peer
}  // namespace
