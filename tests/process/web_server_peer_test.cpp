// The web server of a running daemon against real clients on loopback: curl
// (keep-alive, conditional GET, Basic, 413, cookies over HTTP and HTTPS),
// python3 sockets for hostile requests, and headless chromium logging in over
// HTTPS. Each test has its own working directory, so refusals counted
// against 127.0.0.1 never reach another test.
#include <gtest/gtest.h>

#include "daemon_fixture.h"
#include "support/shell.h"

namespace {
namespace process_web_server_peer {

using namespace daemon_fixture;

// md5 of "adminpw".
const char* const admin_digest = "70e76a15da00e6301ade718cc9416f79";

// One running daemon with its own folder and ports. The constructor writes every file before it
// starts the process. dir is declared first and so destroyed last, after the destructor body has
// stopped the child that works in it.
struct web_daemon {
    work_dir dir;
    int http = free_port();
    int https = free_port();
    pid_t child = -1;

    // extra is raw XML placed as the last children of pbx-config, so a test passes whole elements,
    // as in "<web_timeout>2</web_timeout>". pw_pass takes the digest, which is why the tests log
    // in as admin with the clear text "adminpw".
    explicit web_daemon(const std::string& extra = "") {
        std::string settings =
            "<?xml version=\"1.0\"?><pbx-config><ip_http_port>127.0.0.1:" + std::to_string(http) +
            "</ip_http_port><ip_https_port>127.0.0.1:" + std::to_string(https) +
            "</ip_https_port><ip_ldap_port/><ip_ldaps_port/><ip_snmp_port/><ip_tftp_port/>"
            "<ip_dhcp_monitor/><ip_public_ip_interval/><pw_pass>" +
            admin_digest + "</pw_pass>" + extra + "</pbx-config>";
        write_text(dir.path + "/pbx.xml", settings);
        // The rows refer to each other by number: alias 40 belongs to user 1, user 1 to domain 1
        // and extension 1, and that extension holds the password. Together they make 40@localhost
        // with userpass a valid login, so a changed id has to change in each file that names it.
        write_text(dir.path + "/domains/1.xml", "<row><name>localhost</name></row>");
        write_text(dir.path + "/domain_alias/1.xml",
                   "<row><domain>1</domain><name>localhost</name></row>");
        write_text(
            dir.path + "/users/1.xml",
            "<row><alias>1</alias><domain>1</domain><type>extensions</type><id>1</id></row>");
        write_text(dir.path + "/user_alias/1.xml",
                   "<row><user>1</user><domain>1</domain><name>40</name></row>");
        write_text(dir.path + "/extensions/1.xml", "<row><web_pass>userpass</web_pass></row>");
        write_text(dir.path + "/tftp/phone.cfg", "config");
        (void)symlink((dir.path + "/pbx.xml").c_str(), (dir.path + "/tftp/link.cfg").c_str());
        child = start_foreground(dir);
        // The && stops at the first failure: without a child there is no wait for a port, and
        // HTTPS is tried once HTTP is held.
        ready = child > 0 && eventually([&] { return connection_is_held(AF_INET, http); }) &&
                eventually([&] { return connection_is_held(AF_INET, https); });
    }
    ~web_daemon() {
        if (child > 0) stop_and_wait(child);
    }
    // path begins with the slash and may carry a query. A caller whose path has a ? or & puts the
    // result in single quotes, since it ends up in a shell command.
    std::string url(const std::string& path, bool tls = false) const {
        return (tls ? "https://127.0.0.1:" + std::to_string(https)
                    : "http://127.0.0.1:" + std::to_string(http)) +
               path;
    }
    // -k accepts the daemon's certificate without a check, and 2>&1 adds the -v trace to the
    // returned text. The 30 seconds must stay above the five-second hold of a refused login, or
    // curl would give up before the 401.
    std::string curl(const std::string& arguments) const {
        return run_command("curl -sk --max-time 30 " + arguments + " 2>&1");
    }
    std::string hostile(const char* name) const {
        return run_command("python3 " + std::string(source_dir()) +
                           "/tests/process/web_peer/hostile.py " + name + " " +
                           std::to_string(http) + " 2>&1");
    }
    // A constructor can't return a failure, so it leaves the outcome here and each test asserts it
    // before the first request.
    bool ready = false;
};

TEST(web_server_peer, curl_keep_alive_conditional_get_and_limits) {
    web_daemon d;
    ASSERT_TRUE(d.ready);
    // One curl run fetches both addresses, with one -o for each body. Two separate runs could not
    // share a connection.
    std::string both = d.curl("-v -o /dev/null -o /dev/null " + d.url("/robots.txt") + " " +
                              d.url("/css/korvane.css"));
    EXPECT_NE(both.find("Re-using existing connection"), std::string::npos) << both;

    std::string first = d.curl("-D - -o /dev/null " + d.url("/favicon.ico"));
    size_t at = first.find("Last-Modified: ");
    ASSERT_NE(at, std::string::npos) << first;
    // "Last-Modified: " has 15 characters, so the value starts at at + 15 and stops before the
    // carriage return. With at = 100 and the return at 144 the length is 144 - 100 - 15 = 29, the
    // size of an HTTP date.
    std::string modified = first.substr(at + 15, first.find('\r', at) - at - 15);
    std::string again = d.curl("-o /dev/null -w '%{http_code}' -H 'If-Modified-Since: " + modified +
                               "' " + d.url("/favicon.ico"));
    EXPECT_EQ(again, "304");

    std::string big = run_command("head -c 2000000 /dev/zero > " + d.dir.path + "/big.bin; echo");
    // The body of 2,000,000 bytes is sent unchanged as a POST. Since -o drops the answer's body,
    // the output is the bare status code and can be compared whole.
    std::string too_large = d.curl("-o /dev/null -w '%{http_code}' --data-binary @" + d.dir.path +
                                   "/big.bin " + d.url("/upload.htm"));
    EXPECT_EQ(too_large, "413");
}

TEST(web_server_peer, curl_basic_refusal_after_five_seconds_and_login_cookies) {
    web_daemon d;
    ASSERT_TRUE(d.ready);
    std::string refused =
        d.curl("-o /dev/null -w '%{http_code} %{time_total}' -u 40@localhost:wrong '" +
               d.url("/usr_index.htm?auth=basic") + "'");
    // The output looks like "401 5.01": four characters of status and space, then the seconds from
    // index 4. The bound of 4.9 leaves a little room below the five seconds.
    EXPECT_EQ(refused.substr(0, 4), "401 ") << refused;
    EXPECT_GE(std::stod(refused.substr(4)), 4.9) << refused;
    std::string page =
        d.curl("-u 40@localhost:userpass '" + d.url("/usr_index.htm?auth=basic") + "'");
    EXPECT_NE(page.find("My account"), std::string::npos) << page;

    for (bool tls : {false, true}) {
        std::string login =
            d.curl("-D - -o /dev/null -d 'login=true&login_account=40&login_password=userpass' " +
                   d.url("/", tls));
        EXPECT_NE(login.find("302 Moved Temporarily"), std::string::npos) << login;
        // Over HTTP the expected text ends with the carriage return, which proves that the header
        // stops after Lax and has no Secure attribute. Over HTTPS, Secure has to follow.
        std::string attributes =
            tls ? "; Path=/; HttpOnly; SameSite=Lax; Secure" : "; Path=/; HttpOnly; SameSite=Lax\r";
        EXPECT_NE(login.find(attributes), std::string::npos) << login;
        EXPECT_NE(login.find("Location: /usr_index.htm"), std::string::npos) << login;
    }
}

TEST(web_server_peer, hostile_requests_from_python_sockets) {
    web_daemon d(
        "<web_timeout>2</web_timeout><blacklist_attempts>3</blacklist_attempts>"
        "<soap_trusted_ip>localhost</soap_trusted_ip>");
    ASSERT_TRUE(d.ready);
    // These comparisons take the script's whole output, error text included, so a Python traceback
    // fails them too. All cases share one daemon and its counters, so login_flood, which provokes
    // refusals, stays last.
    EXPECT_EQ(d.hostile("pipelining"), "pipelining: HTTP/1.1 200 Ok True True");
    EXPECT_EQ(d.hostile("slow_head"), "slow_head: True True");
    EXPECT_EQ(d.hostile("oversize"),
              "oversize: HTTP/1.1 431 Request Header Fields Too Large | "
              "HTTP/1.1 413 Request entity too large");
    EXPECT_EQ(d.hostile("dotdot"), "dotdot: True");
    EXPECT_EQ(d.hostile("crlf_reg_link"),
              "crlf_reg_link: HTTP/1.1 302 Moved Temporarily /welcome.htm True");
    EXPECT_EQ(d.hostile("soap_localhost"),
              "soap_localhost: HTTP/1.1 302 Moved Temporarily | HTTP/1.1 500 Not Implemented");
    EXPECT_EQ(d.hostile("login_flood"), "login_flood: True True HTTP/1.1 200 Ok");
}

TEST(web_server_peer, chromium_logs_in_over_https_and_out) {
    web_daemon d;
    ASSERT_TRUE(d.ready);
    struct {
        const char* account;
        const char* password;
        const char* title;
    } cases[] = {{"40", "userpass", "My account"}, {"admin", "adminpw", "System administration"}};
    // Both accounts log in to the same daemon one after the other, and the title tells which start
    // page the login led to.
    for (auto& c : cases) {
        std::string out = run_command("/usr/bin/python3 " + std::string(source_dir()) +
                                      "/tests/process/web_peer/browser.py " + d.url("/", true) +
                                      " " + c.account + " " + c.password + " 2>&1");
        EXPECT_NE(out.find(std::string("title: ") + c.title), std::string::npos) << out;
        EXPECT_NE(out.find("('session', True, True, 'Lax')"), std::string::npos) << out;
        EXPECT_NE(out.find("after logout: True"), std::string::npos) << out;
    }
}

}  // namespace process_web_server_peer
}  // namespace

namespace {
namespace process_web_server_peer {

using namespace daemon_fixture;

TEST(web_server_peer, chromium_shows_a_refused_login_and_the_page_refuses_other_frames) {
    web_daemon d;
    ASSERT_TRUE(d.ready);
    std::string out = run_command("/usr/bin/python3 " + std::string(source_dir()) +
                                  "/tests/process/web_peer/refused_login.py " + d.url("/") +
                                  " 2>&1");
    EXPECT_NE(out.find("before: False"), std::string::npos) << out;
    EXPECT_NE(out.find("message: True The account name or the password was not accepted."),
              std::string::npos)
        << out;
    // The plain file is the control: it shows that framing works in this browser, so the False for
    // the page means a refusal and not a frame that failed to load.
    EXPECT_NE(out.find("plain file framed: True"), std::string::npos) << out;
    EXPECT_NE(out.find("page framed: False"), std::string::npos) << out;
}

// Session resumption on the HTTPS port, the bound of a handshake, clients
// that read to the end, and TLS 1.0 as the setting allows it.
TEST(web_server_peer, tls_resumption_handshake_bound_and_closing_clients) {
    web_daemon d;
    ASSERT_TRUE(d.ready);
    std::string port = std::to_string(d.https);
    // -reconnect makes s_client connect five more times with the session of the first connection,
    // hence the five "Reused" lines expected below. The echo ends its input so that it exits.
    std::string resumed = run_command("echo | timeout 60 openssl s_client -connect 127.0.0.1:" +
                                      port + " -tls1_2 -reconnect 2>&1");
    int reused = 0;
    for (size_t at = resumed.find("Reused, TLSv1.2"); at != std::string::npos;
         at = resumed.find("Reused, TLSv1.2", at + 1))
        reused++;
    EXPECT_EQ(reused, 5) << resumed;
    std::string names = run_command("echo | timeout 20 openssl s_client -connect 127.0.0.1:" +
                                    port + " -tls1_2 2>/dev/null | openssl x509 -noout -ext "
                                           "subjectAltName 2>&1");
    EXPECT_NE(names.find("DNS:localhost"), std::string::npos) << names;
    EXPECT_NE(names.find("IP Address:127.0.0.1"), std::string::npos) << names;

    // hostile() passes the HTTP port, so this case builds its own command with the HTTPS port. The
    // check below compares the first 22 characters and leaves the rest of the line open.
    std::string half = run_command("python3 " + std::string(source_dir()) +
                                   "/tests/process/web_peer/hostile.py half_hello " + port + " 2>&1");
    EXPECT_EQ(half.substr(0, 22), "half_hello: True True ") << half;
    EXPECT_EQ(d.hostile("close_after_answer"), "close_after_answer: True");
    EXPECT_NE(d.curl("-o /dev/null -w '%{http_code}' " + d.url("/robots.txt", true)).find("200"),
              std::string::npos);
    // This daemon has no tls_allow_tls10 element, so the default is what gets tested. Security
    // level 0 is for the client: a recent OpenSSL would otherwise refuse TLS 1.0 by itself.
    std::string tls10 = "echo | timeout 20 openssl s_client -connect 127.0.0.1:" + port +
                        " -tls1 -cipher 'DEFAULT:@SECLEVEL=0' 2>&1";
    EXPECT_NE(run_command(tls10).find("Cipher is AES"), std::string::npos);
}

TEST(web_server_peer, tls10_can_be_turned_off) {
    web_daemon d("<tls_allow_tls10>false</tls_allow_tls10>");
    ASSERT_TRUE(d.ready);
    std::string port = std::to_string(d.https);
    std::string tls10 = run_command("echo | timeout 20 openssl s_client -connect 127.0.0.1:" +
                                    port + " -tls1 -cipher 'DEFAULT:@SECLEVEL=0' 2>&1");
    EXPECT_EQ(tls10.find("Cipher is AES"), std::string::npos) << tls10;
    // The alert is what s_client reports when the other side rejects the version, so the refusal
    // comes from the daemon and not from the client's own limits. The TLS 1.2 connection after it
    // shows that the port still serves newer clients.
    EXPECT_NE(tls10.find("alert protocol version"), std::string::npos) << tls10;
    EXPECT_NE(run_command("echo | timeout 20 openssl s_client -connect 127.0.0.1:" + port +
                          " -tls1_2 2>&1")
                  .find("Protocol  : TLSv1.2"),
              std::string::npos);
}

}  // namespace process_web_server_peer
}  // namespace
