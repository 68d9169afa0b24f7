// Ring tones and the copies of rendered files, through the running daemon:
// sipp phones registered with the user agents of a stored ringtones.xml
// get the header of their maker's entry on an internal call, and a phone
// fetched over HTTP with curl leaves one private copy and history line per
// account of its MAC, or its content in the log with the secrets starred.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <memory>
#include <string>
#include <vector>

#include "support/free_ports.h"
#include "support/shell.h"
#include "tests/process/daemon_fixture.h"

namespace {
namespace process_provisioning_tones_peer {

using namespace daemon_fixture;

bool has(const std::string& text, const std::string& piece) {
    return text.find(piece) != std::string::npos;
}

std::string xml_escaped(const std::string& text) {
    std::string out;
    for (char c : text) {
        if (c == '&')
            out += "&amp;";
        else if (c == '<')
            out += "&lt;";
        else if (c == '>')
            out += "&gt;";
        else
            out += c;
    }
    return out;
}

// The internal tone of the phones' makers, one entry of each kind, and one
// whose empty text sends nothing; no entry for every phone.
const char* const stored_ringtones =
    "<?xml version=\"1.0\"?>\n"
    "<ringtones>\n"
    "  <tone name=\"desk\" type=\"internal\">\n"
    "    <vendor ua=\"^snom\">&lt;http://{domain}/Bellcore-dr2&gt;</vendor>\n"
    "    <vendor type=\"call-info\" ua=\"yealink\">&lt;{from-uri}&gt;;answer-after=0</vendor>\n"
    "    <vendor type=\"Answer-Mode\" ua=\"polycom\">Auto</vendor>\n"
    "    <vendor ua=\"grandstream\"></vendor>\n"
    "  </tone>\n"
    "</ringtones>\n";

// Extension 201 calls; 202 to 206 are the phones that ring. Without
// camp-on a busy phone's caller gets 486 at once.
struct tones_daemon : sip_daemon {
    tones_daemon()
        : sip_daemon("<save_registration>true</save_registration>", extensions(),
                     "<camp_enabled>false</camp_enabled>",
                     {{"webpages/1.xml", "<row><name>ringtones.xml</name><domain></domain><user></user>"
                                         "<content>" +
                                             xml_escaped(stored_ringtones) + "</content></row>"}}) {}
    static std::vector<extension_columns> extensions() {
        std::vector<extension_columns> rows;
        for (int i = 0; i < 6; i++)
            rows.emplace_back("<password>pw-" + std::to_string(201 + i) +
                              "-secret</password><mb_enable>false</mb_enable>");
        return rows;
    }
    static std::string credentials(const std::string& user) {
        return "-key user " + user + " -au " + user + " -ap pw-" + user + "-secret";
    }
};

// A phone registered with its user agent, waiting for its call.
struct ringing_phone {
    int port = free_loopback_port();
    std::string trace_file, registered;
    std::unique_ptr<background_command> sipp;
    ringing_phone(tones_daemon& d, const std::string& user, const std::string& agent, const std::string& want) {
        trace_file = d.trace_path("ring-" + user, port);
        std::string trace;
        if (d.run_sipp("register_agent.xml", port, tones_daemon::credentials(user) + " -key agent '" + agent + "'",
                       d.trace_path("register-" + user, port), trace) != 0 ||
            !eventually([&] {
                return d.rows("registrations", "sip:" + user + "@127.0.0.1:" + std::to_string(port)) == 1;
            })) {
            registered = trace;
            return;
        }
        sipp = std::make_unique<background_command>(
            d.sipp("uas_ring_header.xml", port, "-set want '" + want + "'", trace_file));
        eventually([&] { return !free_ports_detail::bindable(AF_INET, SOCK_DGRAM, port); });
    }
    std::string trace() const { return read_all(trace_file); }
};

TEST(provisioning_tones_peer, each_maker_gets_the_header_of_its_entry) {
    tones_daemon d;
    ASSERT_TRUE(d.ready) << d.log();
    struct {
        const char* user;
        const char* agent;
        const char* header;  // the line the phone must see, "" none of the three
    } cases[] = {
        {"202", "snom320/8.7.5.35", "Alert-Info: <http://example.com/Bellcore-dr2>"},
        {"203", "Yealink SIP-T46S 66.85.0.5", "Call-Info: <sip:201@example.com>;answer-after=0"},
        {"204", "PolyCom-VVX_400-UA/5.9", "Answer-Mode: Auto"},
        {"205", "Grandstream GXP2170", ""},  // its entry's text is empty
        {"206", "Acme Phone 1.0", ""},       // no entry names it
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.user) + " " + c.agent);
        ringing_phone phone(d, c.user, c.agent, c.header);
        ASSERT_TRUE(phone.sipp) << phone.registered << d.log();
        int port = free_loopback_port();
        std::string trace;
        int code = d.run_sipp("call_refused.xml", port,
                              std::string("-s ") + c.user + " " + tones_daemon::credentials("201") +
                                  " -mp " + std::to_string(free_media_ports()),
                              d.trace_path(std::string("call-") + c.user, port), trace);
        EXPECT_EQ(code, 0) << trace << d.log();
        EXPECT_TRUE(has(trace, "SIP/2.0 486")) << trace;
        ASSERT_TRUE(phone.sipp->ended());
        EXPECT_EQ(phone.sipp->code, 0) << phone.trace();
    }
}

// Extensions 201 and 202 on the phone 0004F2AABBCC (password macpw); the
// domain's device administration login.
struct copies_daemon : sip_daemon {
    explicit copies_daemon(const std::string& tftp_log)
        : sip_daemon("<log_event_tftp>9</log_event_tftp><tftp_log>" + tftp_log + "</tftp_log>",
                     {"<password>sip-201-secret</password><mac>0004F2AABBCC</mac>",
                      "<password>sip-202-secret</password><mac>0004F2AABBCC</mac>"},
                     "<prov_user>deviceadmin</prov_user><prov_pass>device-admin-secret</prov_pass>",
                     {{"macs/1.xml", "<row><adr>0004F2AABBCC</adr><user>1</user><pass>macpw</pass></row>"},
                      {"macs/2.xml", "<row><adr>0004F2AABBCC</adr><user>2</user><pass>macpw</pass></row>"}}) {}
    // Fetches the phone's file into body.xml of the working directory; curl's status.
    std::string fetch() const {
        return run_command("cd " + dir.path + " && curl -s -o body.xml -w '%{http_code}' --max-time 20 "
                           "-u 0004F2AABBCC:macpw 'http://127.0.0.1:" + std::to_string(http) +
                           "/prov/cfg-0004f2aabbcc.xml' 2>&1");
    }
};

int mode_of(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? int(st.st_mode & 07777) : -1;
}

// The text with every digit written as 9.
std::string digits_as_nines(std::string text) {
    for (char& c : text)
        if (c >= '0' && c <= '9') c = '9';
    return text;
}

TEST(provisioning_tones_peer, every_account_of_the_mac_gets_a_private_copy_and_history) {
    copies_daemon d("true");
    ASSERT_TRUE(d.ready) << d.log();
    ASSERT_EQ(d.fetch(), "200") << d.log();
    std::string body = read_all(d.dir.path + "/body.xml");
    ASSERT_TRUE(has(body, "<password>sip-201-secret</password>")) << body;
    ASSERT_TRUE(has(body, "admin-pass=\"device-admin-secret\"")) << body;

    std::string generated = d.dir.path + "/generated";
    for (const std::string& folder : {generated, generated + "/example.com"})
        EXPECT_EQ(mode_of(folder), 0700) << folder;
    for (const char* user : {"201", "202"}) {
        SCOPED_TRACE(user);
        std::string folder = generated + "/example.com/" + user;
        EXPECT_EQ(mode_of(folder), 0700);
        // The copy is the body that was sent, with the first account's credentials.
        EXPECT_EQ(read_all(folder + "/cfg-0004f2aabbcc.xml"), body);
        EXPECT_EQ(mode_of(folder + "/cfg-0004f2aabbcc.xml"), 0600);
        std::string history = read_all(folder + "/history.txt");
        EXPECT_EQ(digits_as_nines(history),
                  "9999-99-99 99:99:99: 999.9.9.9 generic_phone.xml cfg-9999f9aabbcc.xml\r\n")
            << history;
        EXPECT_TRUE(has(history, ": 127.0.0.1 generic_phone.xml cfg-0004f2aabbcc.xml\r\n")) << history;
        EXPECT_EQ(mode_of(folder + "/history.txt"), 0600);
    }
    // Copies are kept instead of logging the content: no secret in the log.
    std::string log = d.log();
    EXPECT_TRUE(has(log, "PnP: Using the credentials of 201@example.com for file generic_phone.xml")) << log;
    for (const char* secret : {"sip-201-secret", "sip-202-secret", "device-admin-secret", "macpw"})
        EXPECT_FALSE(has(log, secret)) << secret << "\n" << log;

    // A second fetch rewrites the copies and adds one line each.
    ASSERT_EQ(d.fetch(), "200") << d.log();
    for (const char* user : {"201", "202"})
        EXPECT_EQ(occurrences(read_all(generated + "/example.com/" + user + "/history.txt"), "\r\n"), 2) << user;
}

TEST(provisioning_tones_peer, without_copies_the_logged_content_stars_the_secrets) {
    copies_daemon d("false");
    ASSERT_TRUE(d.ready) << d.log();
    ASSERT_EQ(d.fetch(), "200") << d.log();
    std::string body = read_all(d.dir.path + "/body.xml");
    ASSERT_TRUE(has(body, "<password>sip-202-secret</password>")) << body;
    EXPECT_EQ(mode_of(d.dir.path + "/generated"), -1);
    std::string log;
    ASSERT_TRUE(eventually([&] {
        log = d.log();
        return has(log, "Generated PnP file:");
    })) << log;
    EXPECT_TRUE(has(log, "<password>********</password>")) << log;
    EXPECT_TRUE(has(log, "admin-user=\"deviceadmin\" admin-pass=\"********\"")) << log;
    for (const char* secret : {"sip-201-secret", "sip-202-secret", "device-admin-secret", "macpw"})
        EXPECT_FALSE(has(log, secret)) << secret << "\n" << log;
}

}  // namespace process_provisioning_tones_peer
}  // namespace
