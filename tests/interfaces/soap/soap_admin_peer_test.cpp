// The SOAP door of a running daemon against curl on loopback: which posts
// are admitted (by address, by "user:password" over HTTPS or from the
// loopback address), what a refused password costs its source, posts that
// are no SOAP, and the level gate of a user's session.
#include <gtest/gtest.h>

#include "soap_peer.h"

namespace {
namespace interfaces_soap_soap_admin_peer {

using namespace soap_peer;

const std::string db_index_element = "<sns:DBIndex><Table>users</Table></sns:DBIndex>";
const std::string db_index = envelope(db_index_element);

// Answered by the SOAP dispatcher: an envelope of the operation.
bool answered(const reply& r) {
    return r.code == 200 && r.body.find("DBIndexResponse") != std::string::npos;
}

TEST(soap_admission_peer, by_address_and_by_password_over_tls_or_loopback) {
    soap_daemon d("<soap_trusted_ip>localhost u:p</soap_trusted_ip>", false);
    ASSERT_FALSE(d.certify().empty());
    ASSERT_TRUE(d.start());
    reply local = d.post(db_index);
    EXPECT_TRUE(answered(local)) << local.code << " " << local.body;
    EXPECT_TRUE(well_formed(local.body)) << local.body;
    EXPECT_TRUE(d.wait_log("Receive SOAP request via HTTP interface"));
    EXPECT_TRUE(d.wait_log("SOAP: Request from IP address 127.0.0.1 without a session"));

    struct {
        const char* options;
        bool tls;
        bool admitted;
    } cases[] = {
        {"--interface 127.0.0.2", false, false},
        {"--interface 127.0.0.2 -u u:p", true, true},
        {"--interface 127.0.0.2 -u u:p", false, false},  // a password in the clear
        {"-u u:p", false, true},                         // from the loopback address
        {"--interface 127.0.0.2 -H 'Authorization: Digest dTpw'", true, false},
    };
    for (auto& k : cases) {
        reply r = d.post(db_index, k.options, "/soap", k.tls);
        EXPECT_EQ(answered(r), k.admitted) << k.options << " tls " << k.tls << ": " << r.code;
        if (!k.admitted) {
            EXPECT_NE(r.code, 200) << "page handling answers " << k.options;
        }
    }
    EXPECT_TRUE(d.wait_log("SOAP: Request from untrusted IP address 127.0.0.2"));
}

TEST(soap_admission_peer, refused_passwords_get_the_source_blocked) {
    soap_daemon d("<soap_trusted_ip>u:p</soap_trusted_ip><blacklist_attempts>3</blacklist_attempts>"
                  "<log_event_general>8</log_event_general>");
    ASSERT_TRUE(d.ready);
    // Each refusal weighs a whole failed login: three at once from one
    // source get it refused at the door, whatever it sends next.
    std::string file = d.dir + "/flood.xml";
    write_text(file, db_index);
    std::string one = "curl -sk -o /dev/null -w '%{http_code} ' --interface 127.0.0.3 -u u:wrong "
                      "-H 'Content-Type: text/xml' --data-binary @'" + file + "' '" +
                      d.url("/soap", true) + "'";
    std::string codes = run_command("(" + one + " & " + one + " & " + one + " & wait)");
    EXPECT_EQ(codes.find("200"), std::string::npos) << codes;
    EXPECT_EQ(d.post(db_index, "--interface 127.0.0.3 -u u:p", "/soap", true).code, 0);
    EXPECT_TRUE(d.wait_log("Rejecting blacklisted IP address 127.0.0.3"));
    EXPECT_TRUE(answered(d.post(db_index, "--interface 127.0.0.4 -u u:p", "/soap", true)));
}

TEST(soap_admission_peer, posts_that_are_no_soap_requests) {
    soap_daemon d("<soap_trusted_ip>localhost 10.0.0.x/8 127.0.0.0/3x 127.0.0.0/40</soap_trusted_ip>");
    ASSERT_TRUE(d.ready);
    // Phones post XML to the provisioning and tftp folders.
    for (const char* path : {"/prov/phone.xml", "/provisioning/x.xml", "/tftp/x.xml"}) {
        reply r = d.post(db_index, "", path);
        EXPECT_FALSE(answered(r)) << path << ": " << r.body;
    }
    reply get = d.post(db_index, "-X GET");
    EXPECT_FALSE(answered(get)) << get.body;
    reply soap12 = d.post(db_index, "-H 'Content-Type: application/soap+xml'");
    EXPECT_FALSE(answered(soap12)) << soap12.body;
    reply mixed = d.post(db_index, "-H 'Content-Type: Text/XML; charset=utf-8'");
    EXPECT_TRUE(answered(mixed)) << mixed.body;

    reply fault = d.post("<env:Fault xmlns:env=\"urn:x\"/>");
    EXPECT_EQ(fault.code, 500);
    EXPECT_EQ(fault.body, "");
    EXPECT_TRUE(d.wait_log("SOAP: Unrecognized type env:Fault, expect envelope"));
    reply broken = d.post("<soapenv:Envelope><soapenv:Body><DBIndex><Table>us");
    EXPECT_NE(broken.code, 0);

    // Malformed entries match nothing and are logged once.
    std::string log = d.log();
    for (const char* entry : {"10.0.0.x/8", "127.0.0.0/3x", "127.0.0.0/40"}) {
        std::string line = std::string("SOAP: Entry ") + entry + " of soap_trusted_ip";
        size_t at = log.find(line);
        EXPECT_NE(at, std::string::npos) << entry;
        EXPECT_EQ(log.find(line, at + 1), std::string::npos) << entry << " logged twice";
    }
    EXPECT_FALSE(answered(d.post(db_index, "--interface 127.0.0.2")));
}

TEST(soap_admission_peer, a_user_session_is_refused_administration) {
    soap_daemon d("", false);
    d.row("users", 1, "<alias>1</alias><domain>1</domain><type>extensions</type><id>1</id>");
    d.row("user_alias", 1, "<user>1</user><domain>1</domain><name>40</name>");
    d.row("extensions", 1, "<web_pass>userpass</web_pass>");
    ASSERT_TRUE(d.start());
    std::string jar = d.dir + "/cookies.txt";
    run_command("curl -sk -c '" + jar + "' -o /dev/null -d "
                "'login=true&login_account=40&login_password=userpass' '" + d.url("/") + "'");
    reply r = d.post(envelope("<DBSet><Table>extensions</Table><Index>1</Index><Column><Name>dnd"
                              "</Name><Value>true</Value></Column></DBSet>"),
                     "-b '" + jar + "'");
    EXPECT_EQ(r.code, 403);
    EXPECT_NE(r.body.find("<faultcode>env:Client</faultcode>"), std::string::npos) << r.body;
    EXPECT_TRUE(well_formed(r.body)) << r.body;
    EXPECT_EQ(d.stored("extensions", 1).find("dnd"), std::string::npos);
    // The temporary administrator of a trusted post without a session may.
    EXPECT_TRUE(answered(d.post(db_index)));
    EXPECT_TRUE(d.post(db_index, "-b '" + jar + "'").code == 403);
}

TEST(soap_admission_peer, the_page_action_runs_only_its_operation) {
    // md5 of "adminpw".
    soap_daemon d("<pw_pass>70e76a15da00e6301ade718cc9416f79</pw_pass>");
    ASSERT_TRUE(d.ready);
    std::string jar = d.dir + "/admin-cookies.txt";
    run_command("curl -s -c '" + jar + "' -o /dev/null -d "
                "'login=true&login_account=admin&login_password=adminpw' '" + d.url("/") + "'");
    std::string both = envelope(
        "<csta:makecall xmlns:csta=\"urn:x\"><callingDevice>40</callingDevice></csta:makecall>" +
        db_index_element);
    reply page = d.post(both, "-b '" + jar + "' -H 'Content-Type: text/plain'",
                        "/ajax.htm?action=csta&cmd=MakeCall");
    EXPECT_NE(page.code, 0);
    EXPECT_EQ(page.body.find("DBIndexResponse"), std::string::npos) << page.body;
    // It did reach the dispatcher (no SOAP post came before it).
    EXPECT_TRUE(d.wait_log("Receive SOAP request via HTTP interface"));
    // The same post as SOAP runs both, and the last answers.
    EXPECT_TRUE(answered(d.post(both, "-b '" + jar + "'")));
}

}  // namespace interfaces_soap_soap_admin_peer
}  // namespace
