// The redirection services' pieces that need no service: which service a
// MAC has, the XML-RPC bodies byte for byte with hostile texts escaped, the
// reading of answers, the target address and the replacement setting, and
// the requests that must never leave.
#include "provisioning/redirect_services.h"

#include <gtest/gtest.h>

#include "net/web_client.h"
#include "store/row_query.h"
#include "store/settings_registry.h"
#include "store/table.h"
#include "store/table_catalogue.h"
#include "tests/accounts/account_fixture.h"
#include "tests/support/log_capture.h"

namespace {
namespace provisioning_redirect_services {

// The copy takes the length from the text itself, not from a terminating zero, so a zero byte
// inside a body would show up as a difference instead of cutting the comparison short.
std::string s(const str& t) {
    return std::string(str_data(t), static_cast<size_t>(str_length(t)));
}

// A match anywhere in a captured line counts, so callers pass only the stable middle of a message.
// For the checks that nothing was logged, a shorter part is the stricter one.
bool logged(const std::string& part) {
    for (const std::string& line : captured_log_lines())
        if (line.find(part) != std::string::npos) return true;
    return false;
}

// Members are built in the order they are declared, so the store exists before make_domain adds a
// row to it. The registry, the web queues and the log settings are globals that outlive the
// fixture, which is why the destructor puts them back by hand.
struct RedirectServices : testing::Test {
    account_store store;
    int domain = make_domain("example.com");
    // The level is raised first and the capture restarted last, so the lines a test inspects come
    // from its own calls and not from the set-up.
    RedirectServices() {
        logging_active = true;
        set_log_max_entries(100);
        set_log_level(LOG_PROV, str("9"));
        restart_log_capture();
    }
    // A replacement setting or a queue left over from one test would change the endpoints of the
    // next, or make its check for empty queues fail.
    ~RedirectServices() {
        registry.redirect_services = str();
        web_queues.clear();
        set_log_level(LOG_PROV, str("0"));
        set_log_max_entries(0);
        logging_active = false;
    }
};

// A match needs both a known prefix and the full length of twelve: 0015651 has seven characters
// and 00156512AB345 has thirteen, and both give 0. The prefix 001565 holds digits only, so
// 00156512ab34 still belongs to service 2, while 00156aAB1234 differs in its sixth character and
// belongs to none.
TEST(RedirectServiceForMac, prefixes_decide_exactly) {
    struct {
        const char* mac;
        int service;
    } cases[] = {
        {"00156512AB34", 2},  {"001FC1000001", 3}, {"00268B000001", 4}, {"0015651", 0},
        {"00156512AB345", 0}, {"00156512ab34", 2}, {"00156aAB1234", 0}, {"", 0},
        {"AABBCCDDEEFF", 0},
    };
    for (auto& c : cases)
        EXPECT_EQ(redirect_service_for_mac(str(c.mac)), c.service) << c.mac;
    // The prefix is read from its constant, so the test follows a change of its value as long as
    // six more digits make it a full MAC.
    str partner = str(partner_mac_prefix) + str("A1B2C3");
    EXPECT_EQ(redirect_service_for_mac(partner), 1);
    // Case matters: the MAC lists upper-case their fields before this test.
    EXPECT_EQ(redirect_service_for_mac(str("001fc1000001")), 0);
}

// The bodies as the services read them, CR LF throughout, with every
// inserted text escaped.
TEST(RedirectBodies, forms_of_both_families) {
    // This text holds the five characters XML reserves, so one case covers each of the escapes
    // &lt; &amp; &apos; &quot; and &gt;.
    str hostile("<a&'\">");
    // Service 1 takes the Phone method names and a declaration without an encoding, while services
    // 2, 3 and 4 take the Device names and declare UTF-8. The list forms differ in layout too:
    // service 1 keeps array and data on one line, and the register list of the others ends with a
    // third parameter, 1. An empty list still produces the data element, so the document stays
    // well formed.
    struct {
        str body;
        const char* expected;
    } cases[] = {
        {redirect_register_body(1, str("AABBCCDDEEFF"), str("http://x/?a=1&b=<2>")),
         "<?xml version='1.0'?>\r\n<methodCall>\r\n<methodName>redirect.registerPhone</methodName>"
         "\r\n<params>\r\n<param>\r\n<value><string>AABBCCDDEEFF</string></value>\r\n</param>\r\n"
         "<param>\r\n<value><string>http://x/?a=1&amp;b=&lt;2&gt;</string></value>\r\n</param>\r\n"
         "</params>\r\n</methodCall>\r\n"},
        {redirect_register_body(2, hostile, str("abc")),
         "<?xml version='1.0' encoding='UTF-8'?>\r\n<methodCall>\r\n<methodName>"
         "redirect.registerDevice</methodName>\r\n<params>\r\n<param>\r\n<value><string>"
         "&lt;a&amp;&apos;&quot;&gt;</string></value>\r\n</param>\r\n<param>\r\n<value><string>abc"
         "</string></value>\r\n</param>\r\n</params>\r\n</methodCall>\r\n"},
        {redirect_deregister_body(1, str("M")),
         "<?xml version='1.0'?>\r\n<methodCall>\r\n<methodName>redirect.deregisterPhone"
         "</methodName>\r\n<params>\r\n<param>\r\n<value><string>M</string></value>\r\n</param>\r\n"
         "</params>\r\n</methodCall>\r\n"},
        {redirect_deregister_body(3, str("M")),
         "<?xml version='1.0' encoding='UTF-8'?>\r\n<methodCall>\r\n<methodName>"
         "redirect.deRegisterDevice</methodName>\r\n<params>\r\n<param>\r\n<value><string>M"
         "</string></value>\r\n</param>\r\n</params>\r\n</methodCall>\r\n"},
        {redirect_register_list_body(1, redirect_list_item(str("A<")), str("u")),
         "<?xml version='1.0'?>\r\n<methodCall>\r\n<methodName>redirect.registerPhoneList"
         "</methodName>\r\n<params>\r\n<param>\r\n<value><array><data>\r\n<value><string>A&lt;"
         "</string></value>\r\n</data></array></value>\r\n</param>\r\n<param>\r\n<value><string>u"
         "</string></value>\r\n</param>\r\n</params>\r\n</methodCall>\r\n"},
        {redirect_register_list_body(2, redirect_list_item(str("B")), str("n")),
         "<?xml version='1.0' encoding='UTF-8'?>\r\n<methodCall>\r\n<methodName>"
         "redirect.registerDevices</methodName>\r\n<params>\r\n<param>\r\n<value>\r\n<array>\r\n"
         "<data>\r\n<value><string>B</string></value>\r\n</data>\r\n</array>\r\n</value>\r\n"
         "</param>\r\n<param>\r\n<value><string>n</string></value>\r\n</param>\r\n<param>\r\n"
         "<value><string>1</string></value>\r\n</param>\r\n</params>\r\n</methodCall>\r\n"},
        {redirect_deregister_list_body(1, str()),
         "<?xml version='1.0'?>\r\n<methodCall>\r\n<methodName>redirect.deregisterPhoneList"
         "</methodName>\r\n<params>\r\n<param>\r\n<value><array><data>\r\n</data></array></value>"
         "\r\n</param>\r\n</params>\r\n</methodCall>\r\n"},
        {redirect_deregister_list_body(4, str()),
         "<?xml version='1.0' encoding='UTF-8'?>\r\n<methodCall>\r\n<methodName>"
         "redirect.deRegisterDevices</methodName>\r\n<params>\r\n<param>\r\n<value>\r\n<array>\r\n"
         "<data>\r\n</data>\r\n</array>\r\n</value>\r\n</param>\r\n</params>\r\n</methodCall>\r\n"},
        {redirect_add_server_body(str("0123"), str("http://a&b")),
         "<?xml version='1.0' encoding='UTF-8'?>\r\n<methodCall>\r\n<methodName>redirect.addServer"
         "</methodName>\r\n<params>\r\n<param>\r\n<value>\r\n<string>0123</string>\r\n</value>\r\n"
         "</param>\r\n<param>\r\n<value>\r\n<string>http://a&amp;b</string>\r\n</value>\r\n"
         "</param>\r\n</params>\r\n</methodCall>\r\n"},
    };
    // Whole bodies are compared, so a lost CR or a moved line break fails here even where an XML
    // parser would see no difference.
    for (auto& c : cases)
        EXPECT_EQ(s(c.body), c.expected);
    // The first 20 hex digits of the URL's MD5.
    EXPECT_EQ(s(redirect_server_name(str("http://example.com"))), "a9b9f04336ce0181a08e");
}

// Acceptance takes a status of success and a methodResponse that contains params. Status 204
// passes with the good body, and 500 fails with the very same one.
TEST(RedirectAnswers, only_a_response_with_parameters_is_success) {
    // Line breaks stand between the elements, so the reader has to step over white space on its
    // way from methodResponse to params.
    const char* good =
        "<?xml version='1.0'?>\n<methodResponse>\n<params>\n<param>\n<value><boolean>1</boolean>"
        "</value>\n</param>\n</params>\n</methodResponse>\n";
    // An XML-RPC fault travels with status 200, so the status alone can't tell a refusal from a
    // success and the body has to be read.
    const char* fault =
        "<?xml version='1.0'?>\n<methodResponse>\n<fault>\n<value><struct><member><name>faultCode"
        "</name><value><int>1</int></value></member></struct></value>\n</fault>\n"
        "</methodResponse>\n";
    // The last row accepts an empty params element, so its presence decides and the value inside
    // is not needed. The row before it has the same opening tags but never closes them, and is
    // refused as broken XML.
    struct {
        int code;
        const char* body;
        bool accepted;
    } cases[] = {
        {200, good, true},
        {204, good, true},
        {200, fault, false},
        {500, good, false},
        {404, "", false},
        {408, "", false},
        {200, "", false},
        {200, "not xml at all", false},
        {200, "<html><body>ok</body></html>", false},
        {200, "<methodResponse></methodResponse>", false},
        {200, "<methodResponse><params>", false},
        {200, "<?xml version='1.0'?><methodResponse><params/></methodResponse>", true},
    };
    // Many rows share status 200, so a failure prints the body along with the code to show which
    // row it was.
    for (auto& c : cases)
        EXPECT_EQ(redirect_answer_accepted(c.code, str(c.body)), c.accepted)
            << c.code << " " << c.body;
}

TEST_F(RedirectServices, target_follows_the_two_settings) {
    EXPECT_EQ(s(redirect_target_url(domain)), "http://example.com");
    set_setting("provredirect", "https://prov.example.net/x");
    EXPECT_EQ(s(redirect_target_url(domain)), "https://prov.example.net/x");
    // The setting provredirect is still in place here, so getting the domain's name back shows
    // that provision_domain_name wins over it.
    set_setting("provision_domain_name", "true");
    EXPECT_EQ(s(redirect_target_url(domain)), "http://example.com");
}

TEST_F(RedirectServices, replacements_change_only_the_services_they_name) {
    // The lines end in LF here and are expected back with CR LF, so the reader rebuilds the
    // certificate line by line instead of copying it.
    const char* pem = "-----BEGIN CERTIFICATE-----\nAAAA\n-----END CERTIFICATE-----\n";
    // An entry is a line with the service number and its URL, and a certificate may follow it. The
    // certificate of service 2 ends where the entry of service 4 begins, and service 4 has none.
    registry.redirect_services =
        str("2 https://127.0.0.1:4443/xmlrpc\n") + str(pem) + str("4 https://127.0.0.1:4444/rps\n");
    str url, certificate;
    ASSERT_TRUE(read_redirect_replacement(registry.redirect_services, 2, url, certificate));
    EXPECT_EQ(s(url), "https://127.0.0.1:4443/xmlrpc");
    EXPECT_EQ(s(certificate),
              "-----BEGIN CERTIFICATE-----\r\nAAAA\r\n-----END CERTIFICATE-----\r\n");
    // Both results are reused from the call before. The certificate must come back empty although
    // it still held the text of service 2, so the reader has to clear it and not merely leave it
    // alone.
    ASSERT_TRUE(read_redirect_replacement(registry.redirect_services, 4, url, certificate));
    EXPECT_EQ(s(url), "https://127.0.0.1:4444/rps");
    EXPECT_EQ(s(certificate), "");
    // Service 1 has no entry, which is reported by the return value, so callers must check that
    // before they use the two texts.
    EXPECT_FALSE(read_redirect_replacement(registry.redirect_services, 1, url, certificate));
    // Replacing the URL leaves the credentials alone: the endpoint of service 2 joins the URL from
    // the registry with the user from the ordinary settings.
    set_setting("provuser2", "u");
    set_setting("provpass2", "p");
    EXPECT_EQ(s(redirect_service_endpoint(2).url), "https://127.0.0.1:4443/xmlrpc");
    EXPECT_EQ(s(redirect_service_endpoint(2).user), "u");
    // Service 3 has no entry in the setting, so it keeps its built-in URL although its neighbours
    // 2 and 4 are replaced.
    EXPECT_EQ(s(redirect_service_endpoint(3).url), "https://rps.htek.com/rps/xmlrpc.php");
}

// No credentials: nothing is sent and nothing logged. Service 4's plain
// HTTP endpoint never carries the credentials: logged, not sent.
TEST_F(RedirectServices, requests_that_must_not_leave) {
    // The prefix belongs to service 4, but it is written with a small b, so it matches only after
    // the list has been upper-cased.
    redirect_update_macs(domain, str("00268b000001"), true);
    EXPECT_TRUE(web_queues.empty());
    EXPECT_FALSE(logged("Prov request"));
    // Service 4 reads its credentials from the settings numbered 3: once these two are set, the
    // same call no longer ends silently but reaches the check for plain HTTP.
    set_setting("provuser3", "user");
    set_setting("provpass3", "secret");
    redirect_update_macs(domain, str("00268b000001"), true);
    // Empty queues alone would not tell this refusal from the missing credentials above, so the
    // warning is checked as well.
    EXPECT_TRUE(web_queues.empty());
    EXPECT_FALSE(logged("Prov request"));
    EXPECT_TRUE(
        logged("Redirect: credentials are not sent over plain HTTP, request to "
               "http://rps.escene.cn/rps/xmlrpc.php skipped"));
    // The password is searched for in each captured line, at the high log level the fixture sets,
    // so a message that printed the credentials would be noticed.
    for (const std::string& line : captured_log_lines())
        EXPECT_EQ(line.find("secret"), std::string::npos) << line;
}

}  // namespace provisioning_redirect_services
}  // namespace

namespace {
namespace provisioning_redirect_services {

// The built-in authority of a service is stored once; the plain-HTTP
// service has none.
TEST_F(RedirectServices, built_in_certificates_are_stored_once) {
    // The counts below need an empty table, and rows from elsewhere would also make the check on
    // the first row meaningless.
    drop_all_rows(certificates);
    ensure_redirect_certificate(4);
    // A result of 0 from first stands for an empty table, so nothing was stored for service 4.
    EXPECT_EQ(first(certificates), 0);
    // The second call has to find the row of the first one. Without that look-up the count would
    // be 2.
    for (int i = 0; i < 2; i++) ensure_redirect_certificate(2);
    EXPECT_EQ(count(certificates, str("subject"), str("DigiCert High Assurance EV Root CA")), 1);
    // Only one row exists at this point, so the first row is the one just stored.
    EXPECT_EQ(s(get(certificates, first(certificates), "type")), "server");
    ensure_redirect_certificate(1);
    ensure_redirect_certificate(3);
    EXPECT_EQ(count(certificates, str("subject"), str("GlobalSign Root CA")), 1);
    drop_all_rows(certificates);
}

}  // namespace provisioning_redirect_services
}  // namespace
