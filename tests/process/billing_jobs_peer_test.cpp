// The billing job runner of the running daemon: an armed test run of a
// domain is taken by the load sampler within its minute, and the bill
// reaches python3-aiosmtpd for the system administrators alone; the job is
// done, the month's billed calls and the credit stay.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "support/free_ports.h"
#include "support/paths.h"
#include "tests/process/daemon_fixture.h"

namespace {
namespace process_billing_jobs_peer {

using namespace daemon_fixture;

TEST(billing_jobs_peer, test_run_mails_the_administrators) {
    int smtp = free_loopback_port();
    work_dir mail;
    // The shell replaces itself with python because of exec, so no extra shell process stands
    // between the test and the server. Each mail the server takes ends up as a file in its own
    // scratch directory, where the checks below search for it.
    background_command server("exec /usr/bin/python3 " + std::string(source_dir()) +
                              "/tests/interfaces/smtp_fixture.py plain " + std::to_string(smtp) +
                              " " + mail.path + " none none >/dev/null 2>&1");
    // Once the port can no longer be bound, the server holds it; the daemon is started only after
    // that.
    ASSERT_TRUE(
        eventually([&] { return !free_ports_detail::bindable(AF_INET, SOCK_STREAM, smtp); }));
    sip_daemon d("<email_smtp>127.0.0.1:" + std::to_string(smtp) +
                     "</email_smtp><email_from>pbx@example.com</email_from>"
                     "<email_list_performance>ops@example.com</email_list_performance>"
                     "<email_restart_system>false</email_restart_system>"
                     "<log_event_bill>9</log_event_bill><log_event_email>9</log_event_email>",
                 {"", ""}, "<billing_email>bill@example.com</billing_email><credit>5</credit>");
    ASSERT_TRUE(d.ready) << d.log();
    // The billing rows are written while no daemon runs, so the process started again below finds
    // them complete when it comes up.
    stop_and_wait(d.child);
    const std::string& p = d.dir.path;
    // The customer address and the automatic charge of 99 are bait: the test later expects no mail
    // holding that address and a credit still at 5.
    write_text(p + "/billcfg/1.xml",
               "<row><email>customer@example.com</email><cur>EUR</cur><autocharge>99</autocharge>"
               "<pfixed>10</pfixed><ifixed>Base</ifixed><dfixed>Fee</dfixed>"
               "<iminutes>Calls</iminutes></row>");
    // One call of January 2025: 3 minutes at 0.02 make the 0.06 charged. Its month 202501 matches
    // the year 2025 and month 1 of the job below, so the bill has a call to list.
    write_text(p + "/billcdr/1.xml",
               "<row><d>1</d><s>1736935200.0</s><y>202501</y><m>3</m><r>0.02 EUR</r><c>0.06</c>"
               "<t>Germany</t><l>2025-01-15;10:00:00;201;+4930123;0.02 EUR;0.06\n</l></row>");
    write_text(p + "/billjob/1.xml",
               "<row><domain>1</domain><year>2025</year><month>1</month><status>init</status>"
               "<test>true</test></row>");
    write_text(p + "/admins/1.xml", "<row><name>root</name><email>root@example.com</email></row>");
    d.child = start_foreground(d.dir);
    ASSERT_GT(d.child, 0);

    // The runner takes a job once a minute.
    auto bills = [&] { return rows_holding(mail.path, "Subject:Bill for example.com, 1/2025"); };
    // Two minutes cover a full round of the runner even when the job has just missed one, plus the
    // delivery. Passing the deadline only ends the loop; the count asserted afterwards then fails
    // with the log and the mails.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (bills().size() < 2 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    auto got = bills();
    ASSERT_EQ(got.size(), 2u) << d.log()
                              << run_command("ls -l " + mail.path + "; head -c 3000 " + mail.path +
                                             "/*.eml");
    std::string recipients;
    // Each administrator gets a message of their own. The files come in no promised order, so both
    // orders are accepted, while an unexpected recipient shows up as "other".
    for (auto& [name, text] : got) {
        EXPECT_NE(text.find("Content-Type:multipart/mixed;boundary="), std::string::npos) << text;
        EXPECT_NE(text.find("filename=\"cdr.csv\""), std::string::npos) << text;
        recipients += text.find("To: <ops@example.com>") != std::string::npos    ? "ops "
                      : text.find("To: <root@example.com>") != std::string::npos ? "root "
                                                                                 : "other ";
    }
    EXPECT_TRUE(recipients == "ops root " || recipients == "root ops ") << recipients;
    EXPECT_TRUE(rows_holding(mail.path, "customer@example.com").empty());
    // A finished job is recognised by its row file being gone, which may happen a little after the
    // mails arrive, hence the wait.
    EXPECT_TRUE(eventually([&] { return access((p + "/billjob/1.xml").c_str(), F_OK) != 0; }));
    EXPECT_NE(read_all(p + "/billcdr/1.xml").find("<t>Germany</t>"), std::string::npos);
    EXPECT_NE(read_all(p + "/domains/1.xml").find("<credit>5</credit>"), std::string::npos);
}

}  // namespace process_billing_jobs_peer
}  // namespace
