// The redirection services through the running daemon: an administrator's
// synchronisation (POST rest/system/syncwexo) reaches the stand-in service
// over HTTPS, trusted through the replaced certificate, with one list per
// domain after the announcement of its target.
#include <gtest/gtest.h>

#include <string>

#include "support/shell.h"
#include "tests/process/daemon_fixture.h"
#include "tests/provisioning/redirect_service.h"

namespace {
namespace process_redirect_services_peer {

using namespace daemon_fixture;

// The daemon's configuration takes this digest, while curl below logs in with the plain password,
// so the two must be changed together.
const char* const admin_digest = "70e76a15da00e6301ade718cc9416f79";  // "adminpw"

TEST(redirect_services_peer, synchronisation_through_rest) {
    work_dir service_dir;
    ASSERT_TRUE(make_redirect_certificates(service_dir.path, "Korvane Redirect Daemon Test CA"));
    // Passed in as 0 and read back after the start, because the daemon's configuration needs the
    // service's actual port in its URL.
    int port = 0;
    std::string calls = service_dir.path + "/calls";
    pid_t service = start_redirect_service(port, service_dir.path, calls, "rps:s3cret", 0);
    // Stops before a zero or negative pid could reach the kill at the end, where it would address
    // a whole group of processes.
    ASSERT_GT(service, 0);
    std::string ca = read_all(service_dir.path + "/ca.pem");
    {
        // Account 1 owns two addresses, in the first and third rows of macs, and account 2 owns
        // one with another prefix that the expected list leaves out.
        sip_daemon d(
            "<log_event_tftp>9</log_event_tftp><log_event_webclient>9</log_event_webclient>"
            "<pw_pass>" +
                std::string(admin_digest) +
                "</pw_pass><provuser2>rps</provuser2><provpass2>s3cret</provpass2>"
                "<redirect_services>2 https://127.0.0.1:" +
                std::to_string(port) + "/xmlrpc\n" + ca + "</redirect_services>",
            {"<mac>001565000001 001565000002</mac>", "<mac>0004F2000001</mac>"}, "",
            {{"macs/1.xml", "<row><adr>001565000001</adr><user>1</user></row>"},
             {"macs/2.xml", "<row><adr>0004F2000001</adr><user>2</user></row>"},
             {"macs/3.xml", "<row><adr>001565000002</adr><user>1</user></row>"}});
        ASSERT_TRUE(d.ready) << d.log();
        EXPECT_EQ(run_command("curl -s --max-time 20 -u admin:adminpw -X POST -d '{}' "
                              "http://127.0.0.1:" +
                              std::to_string(d.http) + "/rest/system/syncwexo 2>&1"),
                  "true");
        EXPECT_TRUE(eventually([&] { return d.log_has("Prov response: "); })) << d.log();
        // The registration is the last line expected, so waiting for it keeps the comparison below
        // from reading a half-written record.
        EXPECT_TRUE(eventually([&] {
            return read_all(calls).find("redirect.registerDevices") != std::string::npos;
        })) << d.log();
        // The expected name is the first 20 hex digits of the MD5 of the target URL; printf adds
        // no newline, which would change the digest.
        std::string name = run_command("printf %s http://example.com | md5sum | cut -c1-20");
        // Comparing the whole record also rules out repeated calls, a different order and the
        // address of account 2.
        EXPECT_EQ(read_all(calls), "redirect.addServer\t" + name +
                                       "\thttp://example.com\nredirect.registerDevices\t"
                                       "001565000001,001565000002\t" +
                                       name + "\t1\n")
            << d.log();
        EXPECT_FALSE(d.log_has("s3cret")) << d.log();
        // Without the administrator's password nothing is sent.
        EXPECT_NE(run_command("curl -s -o /dev/null -w '%{http_code}' --max-time 20 -u "
                              "admin:wrong -X POST -d '{}' http://127.0.0.1:" +
                              std::to_string(d.http) + "/rest/system/syncwexo"),
                  "200");
    }
    // The daemon's scope has closed by now, so the service outlives it; waitpid then reaps the
    // child.
    kill(service, SIGTERM);
    waitpid(service, nullptr, 0);
}

}  // namespace process_redirect_services_peer
}  // namespace
