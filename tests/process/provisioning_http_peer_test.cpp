// HTTP provisioning through the running daemon, fetched with curl: the
// challenge, MAC and query credentials, wrong passwords refused and
// counted, the provisioning window of a known MAC, and the binding marks
// that hand extensions only to devices that proved themselves.
#include <gtest/gtest.h>

#include <string>

#include "base/time_text.h"
#include "base/time_values.h"
#include "support/shell.h"
#include "tests/process/daemon_fixture.h"

namespace {
namespace process_provisioning_http_peer {

using namespace daemon_fixture;

bool has(const std::string& text, const std::string& piece) {
    return text.find(piece) != std::string::npos;
}

std::string hex_time_from_now(int seconds) {
    str t = time_ns_to_hex(time_ns_now() + time_ns_from_seconds(seconds));
    return std::string(str_data(t), static_cast<size_t>(str_length(t)));
}

// Extensions 201 (MAC 0004F2AABBCC, password macpw) and 202 on the same
// phone, 203 marked "*" for the next unknown phone, 204 whose window was
// open before the start; 301 of another domain with MAC 0004F2000301.
struct prov_daemon : sip_daemon {
    explicit prov_daemon(const std::string& settings)
        : sip_daemon("<log_event_tftp>9</log_event_tftp><app_product>Korvane Test</app_product>" +
                         settings,
                     {"<password>sip-201-secret</password><mac>0004F2AABBCC</mac>",
                      "<password>sip-202-secret</password><mac>0004F2AABBCC</mac>",
                      "<password>sip-203-secret</password><mac>*</mac>",
                      "<password>sip-204-secret</password><mac>0004F2000204</mac><pnp_open>" +
                          hex_time_from_now(3600) + "</pnp_open>"},
                     "",
                     {{"macs/1.xml", "<row><adr>0004F2AABBCC</adr><user>1</user><pass>macpw</pass></row>"},
                      {"macs/2.xml", "<row><adr>0004F2AABBCC</adr><user>2</user><pass>macpw</pass></row>"},
                      {"macs/3.xml", "<row><adr>0004F2000204</adr><user>4</user><pass>p204</pass></row>"},
                      {"macs/4.xml", "<row><adr>0004F2000301</adr><user>5</user><pass>p301</pass></row>"},
                      {"domains/2.xml", "<row><name>other.com</name></row>"},
                      {"domain_alias/2.xml", "<row><domain>2</domain><name>other.com</name></row>"},
                      {"users/5.xml",
                       "<row><alias>5</alias><domain>2</domain><type>extensions</type><id>5</id></row>"},
                      {"user_alias/5.xml", "<row><user>5</user><domain>2</domain><name>301</name></row>"},
                      {"extensions/5.xml", "<row><password>sip-301-secret</password><mac>0004F2000301</mac></row>"}}) {}

    // curl's head and body of a GET of the provisioning file.
    std::string source = "127.0.0.1";
    std::string get(const std::string& file, const std::string& options = "") const {
        return run_command("curl -s -i --max-time 20 --interface " + source + " " + options + " 'http://127.0.0.1:" +
                           std::to_string(http) + "/prov/" + file + "' 2>&1");
    }
};

TEST(provisioning_http_peer, credentials_and_windows) {
    prov_daemon d("<tftp_log>false</tftp_log>");
    ASSERT_TRUE(d.ready) << d.log();

    // No credentials: the challenge with the product's realm.
    std::string answer = d.get("cfg-0004f2aabbcc.xml");
    EXPECT_TRUE(has(answer, "HTTP/1.1 401")) << answer;
    EXPECT_TRUE(has(answer, "Basic REALM=\"Korvane Test\"")) << answer;

    // The MAC's own password, as Basic credentials or as the query: both
    // accounts of the phone, the XML content type.
    for (const std::string& options :
         {std::string("-u 0004F2AABBCC:macpw"), std::string("")}) {
        std::string file = "cfg-0004f2aabbcc.xml";
        if (options.empty()) file += "?authorization=Basic%20MDAwNEYyQUFCQkNDOm1hY3B3";
        answer = d.get(file, options);
        EXPECT_TRUE(has(answer, "HTTP/1.1 200")) << answer;
        EXPECT_TRUE(has(answer, "Content-Type: text/xml")) << answer;
        EXPECT_TRUE(has(answer, "<password>sip-201-secret</password>")) << answer;
        EXPECT_TRUE(has(answer, "<password>sip-202-secret</password>")) << answer;
        EXPECT_TRUE(has(answer, "<config mac=\"0004F2AABBCC\">")) << answer;
    }

    // A "mac" query naming another domain's phone changes nothing.
    answer = d.get("cfg-0004f2aabbcc.xml?mac=0004f2000301", "-u 0004F2AABBCC:macpw");
    EXPECT_TRUE(has(answer, "HTTP/1.1 200")) << answer;
    EXPECT_FALSE(has(answer, "sip-301-secret")) << answer;

    // A start closes every window: the known MAC must authenticate.
    answer = d.get("cfg-0004f2000204.xml");
    EXPECT_TRUE(has(answer, "HTTP/1.1 401")) << answer;

    // An unknown MAC is not bound to the "*" extension without proof.
    answer = d.get("cfg-0004f2999999.xml");
    EXPECT_TRUE(has(answer, "HTTP/1.1 401")) << answer;
    EXPECT_EQ(d.rows("macs", "0004F2999999"), 0u);

    // Protocols the definition switches off, unknown and unsafe names.
    for (const char* file : {"0004f2aabbcc.cfg", "nothing.xml", "..%2fpbx.xml"}) {
        answer = d.get(file, "-u 0004F2AABBCC:macpw");
        EXPECT_TRUE(has(answer, "HTTP/1.1 404")) << file << answer;
    }

    // Anonymous files need nothing.
    answer = d.get("generic-common.txt");
    EXPECT_TRUE(has(answer, "HTTP/1.1 200")) << answer;
    EXPECT_TRUE(has(answer, "common settings")) << answer;
}

TEST(provisioning_http_peer, wrong_passwords_are_refused_and_counted) {
    prov_daemon d("<blacklist_attempts>3</blacklist_attempts><blacklist_period>60000</blacklist_period>");
    ASSERT_TRUE(d.ready) << d.log();
    d.source = "127.0.0.5";  // loopback's own address is trusted
    // Three wrong passwords at once (a MAC's, an extension's web password,
    // the domain's provisioning password), each held 5 s and counted.
    std::string answers = run_command(
        "cd " + d.dir.path + " && for u in 0004F2AABBCC:wrong 201@example.com:wrong "
        "202@example.com:nope; do curl -s -i --max-time 20 --interface 127.0.0.5 -u $u "
        "'http://127.0.0.1:" + std::to_string(d.http) + "/prov/cfg-0004f2aabbcc.xml' > \"out-${u%%:*}\" & "
        "done; wait; cat out-*");
    size_t refusals = 0;
    for (size_t at = answers.find("400 Check Authorization"); at != std::string::npos;
         at = answers.find("400 Check Authorization", at + 1))
        refusals++;
    EXPECT_EQ(refusals, 3u) << answers;
    EXPECT_FALSE(has(answers, "sip-201-secret")) << answers;
    // Now the source is refused altogether, even with the right password.
    std::string answer = d.get("cfg-0004f2aabbcc.xml", "-u 0004F2AABBCC:macpw");
    EXPECT_FALSE(has(answer, "sip-201-secret")) << answer;
    EXPECT_FALSE(has(answer, "HTTP/1.1 200")) << answer;
}

}  // namespace process_provisioning_http_peer
}  // namespace
