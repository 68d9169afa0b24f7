// The REST interface of a running daemon against real clients on loopback:
// python3-requests for the access matrix, the logins and the resources,
// with curl, jq, openssl, tar, file, python3-pil and an aiosmtpd mail server
// beside it. Each test has its own daemon and working directory, so the
// refusals counted against 127.0.0.1 never reach another test.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>

#include "rest_daemon.h"
#include "support/free_ports.h"
#include "support/shell.h"

namespace {
namespace web_rest_rest_peer {

using rest_test::rest_daemon;
using rest_test::write_text;

TEST(rest_peer, access_matrix_of_every_resource) {
    rest_daemon d;
    ASSERT_TRUE(d.ready);
    EXPECT_EQ(d.check("matrix"), "ok");
}

TEST(rest_peer, logins_challenges_temporary_passwords_and_refusals) {
    int smtp = free_loopback_port();
    char name[] = "/tmp/korvane-rest-mail-XXXXXX";
    std::string mailbox = mkdtemp(name);
    pid_t server = fork();
    if (server == 0) {
        execl("/usr/bin/python3", "python3", "-m", "aiosmtpd", "-n", "-l",
               ("127.0.0.1:" + std::to_string(smtp)).c_str(), "-c",
               "aiosmtpd.handlers.Mailbox", (mailbox + "/box").c_str(), (char*)nullptr);
        _exit(127);
    }
    // The mail server listens before the first mail is sent.
    for (int i = 0; i < 3000 && free_ports_detail::bindable(AF_INET, SOCK_STREAM, smtp); i++)
        usleep(10000);
    rest_daemon d("<email_smtp>127.0.0.1:" + std::to_string(smtp) +
                  "</email_smtp><smtp_starttls>false</smtp_starttls>"
                  "<email_from>pbx@d1.test</email_from><email_global>true</email_global>"
                  "<recovery_duration>600</recovery_duration>");
    ASSERT_TRUE(d.ready);
    EXPECT_EQ(d.check("login_checks", mailbox + "/box"), "ok");
    kill(server, SIGTERM);
    waitpid(server, nullptr, 0);
    (void)system(("rm -rf " + mailbox).c_str());
}

TEST(rest_peer, answers_are_json_without_secrets) {
    rest_daemon d;
    ASSERT_TRUE(d.ready);
    EXPECT_EQ(d.check("json_and_secrets"), "ok");
}

TEST(rest_peer, configuration_guards_the_administrator_password) {
    rest_daemon d;
    ASSERT_TRUE(d.ready);
    EXPECT_EQ(d.check("config_checks"), "ok");
}

TEST(rest_peer, certificates_rsa_and_ec_imported_fetched_deleted) {
    rest_daemon d;
    ASSERT_TRUE(d.ready);
    EXPECT_EQ(d.check("certs"), "ok");
}

TEST(rest_peer, status_charts_and_call_records) {
    // Call records as the call records write them, one of them a call with
    // two legs of one extension and a trunk leg.
    std::vector<std::pair<std::string, std::string>> files;
    for (int i = 1; i <= 5; i++) {
        std::string n = std::to_string(i);
        files.push_back({"cdr/" + n + ".xml", "<row><i>call-" + n + "</i><d>1</d><f>\"a\\b\"</f>"
                                                  "<t>40</t><t0>" + n + "</t0></row>"});
    }
    files.push_back({"cdre/1.xml", "<row><cid>call-5</cid><u>1</u></row>"});
    files.push_back({"cdre/2.xml", "<row><cid>call-5</cid><u>1</u></row>"});
    files.push_back({"cdrt/1.xml", "<row><cid>call-5</cid><i>trunk a</i></row>"});
    rest_daemon d("", files);
    ASSERT_TRUE(d.ready);
    EXPECT_EQ(d.check("status", "5"), "ok");
}

TEST(rest_peer, domain_export_import_and_hidden_domains) {
    rest_daemon d;
    ASSERT_TRUE(d.ready);
    EXPECT_EQ(d.check("domains"), "ok");
}

TEST(rest_peer, images_and_music_on_hold_files) {
    rest_daemon d;
    ASSERT_TRUE(d.ready);
    EXPECT_EQ(d.check("images"), "ok");
}

TEST(rest_peer, translations_help_dictionary_and_page_templates) {
    rest_daemon d;
    ASSERT_TRUE(d.ready);
    EXPECT_EQ(d.check("texts"), "ok");
}

TEST(rest_peer, dids_and_billing) {
    rest_daemon d;
    ASSERT_TRUE(d.ready);
    EXPECT_EQ(d.check("dids"), "ok");
    EXPECT_EQ(d.check("billing"), "ok");
}

}  // namespace web_rest_rest_peer
}  // namespace
