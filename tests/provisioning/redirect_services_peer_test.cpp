// The redirection services against python3's xmlrpc.server over TLS (a test
// authority and server certificate made by openssl, Basic credentials
// checked): the calls of a MAC change in order, a target URL announced once
// the service took it and again after a fault, and the synchronisation's
// lists by service and domain.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "accounts/account_settings.h"
#include "accounts/account_upkeep.h"
#include "crypto/tls_client_stream.h"
#include "provisioning/redirect_services.h"
#include "store/row_query.h"
#include "support/shell.h"
#include "tests/accounts/account_fixture.h"
#include "tests/net/web_client_loop.h"
#include "tests/provisioning/redirect_service.h"
#include "tests/support/log_capture.h"

namespace {
namespace provisioning_redirect_services_peer {

const web_tls_engine tls_engine = {tls_client_open, tls_client_send, tls_client_receive,
                                   tls_client_peer_name, tls_client_close};

std::string read_text(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

int count_logged(const std::string& part) {
    int n = 0;
    for (const std::string& line : captured_log_lines())
        if (line.find(part) != std::string::npos) n++;
    return n;
}

std::string server_name(const char* url) {
    str name = redirect_server_name(str(url));
    return std::string(str_data(name), size_t(str_length(name)));
}

struct RedirectPeer : testing::Test {
    account_store store;
    int domain = make_domain("example.com");
    int other = make_domain("other.org");
    int ext40 = make_account(domain, "40", "extensions");
    int ext41 = make_account(other, "41", "extensions");
    std::string folder, calls;
    int port = 0;  // the stand-in's, once it listens
    pid_t service = 0;

    RedirectPeer() {
        logging_active = true;
        set_log_max_entries(1000);
        set_log_level(LOG_PROV, str("9"));
        restart_log_capture();
        char name[] = "/tmp/korvane-redirect-XXXXXX";
        folder = mkdtemp(name);
        calls = folder + "/calls";
        hooks.update_redirect_macs = redirect_update_macs;
        hooks.deregister_account_macs = redirect_deregister_account;
        web_tls = &tls_engine;
        // Credentials of a run of their own, so that no target URL of an
        // earlier test counts as announced.
        static int run = 0;
        user = "prov" + std::to_string(++run);
        for (const char* setting : {"provuser", "provuser2", "provuser4"})
            set_setting(setting, user.c_str());
        for (const char* setting : {"provpass", "provpass2", "provpass4"})
            set_setting(setting, "s3cret&<");
    }
    ~RedirectPeer() {
        close_web_client_queues();
        registry.redirect_services = str();
        if (service > 0) {
            kill(service, SIGTERM);
            waitpid(service, nullptr, 0);
        }
        run_command("rm -rf '" + folder + "'");
        set_log_level(LOG_PROV, str("0"));
        set_log_max_entries(0);
        logging_active = false;
    }
    std::string user;

    // Every service's endpoint is the stand-in, vouched for by a test
    // authority of its own in place of the built-in certificate.
    void start(int faults) {
        ASSERT_TRUE(make_redirect_certificates(folder, "Korvane Redirect Test CA " + user));
        std::string ca = read_text(folder + "/ca.pem");
        service = start_redirect_service(port, folder, calls, user + ":s3cret&<", faults);
        ASSERT_GT(service, 0) << "the stand-in service did not start";
        std::string url = "https://127.0.0.1:" + std::to_string(port);
        registry.redirect_services = str(("1 " + url + "/xmlrpc\n" + ca + "2 " + url + "/xmlrpc\n" +
                                          ca + "3 " + url + "/rps/xmlrpc.php\n" + ca)
                                             .c_str());
    }

    // Serves the client until the service has recorded n more calls and
    // every answer has been handled; the calls recorded since the last wait.
    std::vector<std::string> wait_calls(int n) {
        auto done = [&] {
            for (auto& [key, q] : web_queues)
                if (!q.requests.empty()) return false;
            return int(lines_of(read_text(calls)).size()) >= seen + n;
        };
        for (int i = 0; i < 1200 && !done(); i++)
            run_web_client_pass(25);
        std::vector<std::string> all = lines_of(read_text(calls));
        std::vector<std::string> fresh(all.begin() + std::min(int(all.size()), seen), all.end());
        seen = int(all.size());
        return fresh;
    }
    int seen = 0;
};

// A phone of the second service joins an extension: deregistered first,
// the domain's target announced, then registered under the server name; a
// second phone of the domain needs no announcement. The partner maker's
// phone registers with its URL directly.
TEST_F(RedirectPeer, a_mac_change_sends_its_calls_in_order) {
    start(0);
    std::string name = server_name("http://example.com");
    ASSERT_TRUE(set_account_setting(ext40, str("mac"), str("001565aabbcc")));
    EXPECT_EQ(wait_calls(3),
              std::vector<std::string>({"redirect.deRegisterDevice\t001565AABBCC",
                                        "redirect.addServer\t" + name + "\thttp://example.com",
                                        "redirect.registerDevice\t001565AABBCC\t" + name}));
    ASSERT_TRUE(set_account_setting(ext40, str("mac"), str("001565AABBCC 001565112233")));
    EXPECT_EQ(wait_calls(2),
              std::vector<std::string>({"redirect.deRegisterDevice\t001565112233",
                                        "redirect.registerDevice\t001565112233\t" + name}));
    std::string partner = std::string(partner_mac_prefix) + "0000A1";
    ASSERT_TRUE(set_account_setting(ext41, str("mac"), str(partner.c_str())));
    EXPECT_EQ(wait_calls(2), std::vector<std::string>(
                                 {"redirect.deregisterPhone\t" + partner,
                                  "redirect.registerPhone\t" + partner + "\thttp://other.org"}));
    // Leaving the list deregisters, and nothing else is sent.
    ASSERT_TRUE(set_account_setting(ext40, str("mac"), str("001565112233")));
    EXPECT_EQ(wait_calls(1), std::vector<std::string>({"redirect.deRegisterDevice\t001565AABBCC"}));
    EXPECT_EQ(count_logged("Redirect: request failed"), 0);
    for (const std::string& line : captured_log_lines())
        EXPECT_EQ(line.find("s3cret"), std::string::npos) << line;
}

// A target the service refused is announced again at the next change.
TEST_F(RedirectPeer, a_refused_announcement_is_sent_again) {
    start(1);
    std::string name = server_name("http://example.com");
    ASSERT_TRUE(set_account_setting(ext40, str("mac"), str("001FC1000001")));
    EXPECT_EQ(wait_calls(3),
              std::vector<std::string>({"redirect.deRegisterDevice\t001FC1000001",
                                        "redirect.addServer\t" + name + "\thttp://example.com",
                                        "redirect.registerDevice\t001FC1000001\t" + name}));
    EXPECT_TRUE(count_logged("Redirect: request failed with status 200") > 0);
    ASSERT_TRUE(set_account_setting(ext40, str("mac"), str("001FC1000001 001FC1000002")));
    EXPECT_EQ(wait_calls(3),
              std::vector<std::string>({"redirect.deRegisterDevice\t001FC1000002",
                                        "redirect.addServer\t" + name + "\thttp://example.com",
                                        "redirect.registerDevice\t001FC1000002\t" + name}));
    ASSERT_TRUE(set_account_setting(ext40, str("mac"),
                                    str("001FC1000001 001FC1000002 "
                                        "001FC1000003")));
    EXPECT_EQ(wait_calls(2).size(), 2u);
    // Wrong credentials: the service's 401 is logged, nothing cached.
    set_setting("provpass4", "wrong");
    ASSERT_TRUE(set_account_setting(ext40, str("mac"), str("001FC1000004")));
    std::vector<std::string> refused = wait_calls(6);
    EXPECT_EQ(refused, std::vector<std::string>(6, "401"));
    EXPECT_TRUE(count_logged("Redirect: request failed with status 401") > 0);
}

// Deleting an extension deregisters each of its phones.
TEST_F(RedirectPeer, a_deleted_extension_leaves_the_service) {
    start(0);
    std::string one = std::string(partner_mac_prefix) + "000011";
    std::string two = std::string(partner_mac_prefix) + "000012";
    ASSERT_TRUE(set_account_setting(ext41, str("mac"), str((one + " " + two).c_str())));
    EXPECT_EQ(wait_calls(4).size(), 4u);
    delete_account(ext41);
    EXPECT_EQ(wait_calls(2), std::vector<std::string>({"redirect.deregisterPhone\t" + one,
                                                       "redirect.deregisterPhone\t" + two}));
}

// The synchronisation: one list per service and domain, services first,
// then domains in id order, each service's target announced before its
// first list; no deregistration.
TEST_F(RedirectPeer, synchronisation_sends_lists_by_service_and_domain) {
    start(0);
    int ext42 = make_account(domain, "42", "extensions");
    std::string partner = std::string(partner_mac_prefix);
    ASSERT_TRUE(set_account_setting(ext42, str("mac"), str("001565000001")));
    wait_calls(3);
    // Rows written straight into the table, as a restored backup leaves them.
    auto add = [](int account, const std::string& mac) {
        int32_t row = new_row(macs, false);
        set_cell(macs, row, "adr", str(mac.c_str()), false, false);
        set_cell(macs, row, "user", str_from_int(account), true, false);
    };
    add(ext41, "001565000002");
    add(ext41, partner + "000003");
    add(ext40, partner + "000004");
    add(ext40, "AABBCCDDEEFF");
    add(ext40, "001565000005");
    sync_redirect_macs();
    std::string here = server_name("http://example.com"), there = server_name("http://other.org");
    EXPECT_EQ(wait_calls(5),
              std::vector<std::string>({
                  "redirect.registerPhoneList\t" + partner + "000004\thttp://example.com",
                  "redirect.registerPhoneList\t" + partner + "000003\thttp://other.org",
                  "redirect.registerDevices\t001565000001,001565000005\t" + here + "\t1",
                  "redirect.addServer\t" + there + "\thttp://other.org",
                  "redirect.registerDevices\t001565000002\t" + there + "\t1",
              }));
}

}  // namespace provisioning_redirect_services_peer
}  // namespace
