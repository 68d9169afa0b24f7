// A conference booked over SOAP at the running daemon, a minute ahead,
// with two numbers to call: python3-aiosmtpd receives the iCalendar
// invitations, and at the start the daemon rings both numbers' sipp phones
// into the room. The booking is then changed and cancelled over SOAP.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <time.h>

#include <memory>

#include <string>
#include <utility>

#include "tests/interfaces/smtp_peer.h"
#include "tests/interfaces/soap/soap_sip_daemon.h"

namespace {
namespace interfaces_soap_soap_conferences_peer {

using namespace soap_sip;

// The date (M/D/Y) and time of day (H:MM) in UTC, the daemon's zone when
// none is set, of the minute the moment lies in.
std::pair<std::string, std::string> utc_minute(time_t moment) {
    tm parts;
    gmtime_r(&moment, &parts);
    return {std::to_string(parts.tm_mon + 1) + "/" + std::to_string(parts.tm_mday) + "/" +
                std::to_string(parts.tm_year + 1900),
            std::to_string(parts.tm_hour) + ":" + (parts.tm_min < 10 ? "0" : "") +
                std::to_string(parts.tm_min)};
}

// Per mail saved in the folder: its recipient and whether it carries a
// text/calendar part that reads as a VCALENDAR request with one event.
const char* const invitation_check = R"PY(
import email, email.policy, os, sys
folder = sys.argv[1]
for name in sorted(f for f in os.listdir(folder) if f.endswith(".eml")):
    msg = email.message_from_bytes(open(os.path.join(folder, name), "rb").read(),
                                   policy=email.policy.default)
    parts = [p for p in msg.walk() if p.get_content_type() == "text/calendar"]
    body = parts[0].get_payload(decode=True).decode() if parts else ""
    ok = body.startswith("BEGIN:VCALENDAR") and "METHOD:REQUEST" in body and \
         body.count("BEGIN:VEVENT") == 1
    print(msg["To"].addresses[0].addr_spec, "calendar" if ok else "none")
)PY";

TEST(soap_conferences_peer, booked_conference_mails_invitations_and_rings_its_numbers) {
    int smtp_port = free_loopback_port();
    std::string settings = "<email_smtp>127.0.0.1:" + std::to_string(smtp_port) +
                           "</email_smtp><email_global>true</email_global>"
                           "<email_from>PBX &lt;pbx@pbx.test&gt;</email_from>"
                           "<smtp_starttls>false</smtp_starttls><log_event_email>9"
                           "</log_event_email>";
    sip_daemon d(
        settings,
        {"<email_address>mod@example.com</email_address>",
         "<email_address>bob@example.com</email_address>", ""},
        {{"users", 4, "<alias>4</alias><domain>1</domain><type>conferences</type><id>1</id>"},
         {"user_alias", 4, "<user>4</user><domain>1</domain><name>800</name>"},
         {"conferences", 1,
          "<name>Board</name><type>scheduled</type><length>4</length><intro>none</intro>"}});
    ASSERT_TRUE(d.ready) << d.log();
    std::string mail = d.dir + "/mail";
    mkdir(mail.c_str(), 0700);
    pid_t smtp = smtp_peer::start_server(smtp_port, mail);

    // Both numbers' phones are registered before the booking; they ring
    // without answering, up to four minutes.
    std::vector<std::unique_ptr<background_command>> phones;
    std::vector<std::string> traces;
    for (const char* user : {"202", "203"}) {
        int port = free_loopback_port();
        traces.push_back(d.trace_path(std::string("uas_ring-") + user, port));
        ASSERT_TRUE(d.register_phone(user, port)) << d.log();
        phones.push_back(std::make_unique<background_command>(
            d.sipp("uas_ring.xml", port, "-mp " + std::to_string(free_media_ports()), traces.back(),
                   240)));
    }

    time_t now = time(nullptr);
    auto [date, start] = utc_minute(now + 60);
    auto [end_date, end] = utc_minute(now + 3660);
    if (end_date != date) GTEST_SKIP() << "the hour after the start crosses midnight";
    reply r = d.post(
        request("ScheduleConference", {{"@DATE@", date}, {"@START@", start}, {"@END@", end}}));
    EXPECT_EQ(r.code, 200);
    EXPECT_TRUE(well_formed(r.body)) << r.body;
    std::string id = element_text(r.body, "Index");
    ASSERT_NE(id, "0") << r.body << d.log();
    ASSERT_NE(id, "") << r.body << d.log();
    EXPECT_TRUE(
        eventually([&] { return d.rows("schedules", "<mod_enter>no_mod</mod_enter>") == 1; }));

    // The invitations: the colleague's address and the guest's, each with
    // its calendar part.
    EXPECT_TRUE(eventually([&] { return smtp_peer::saved_mails(mail) >= 2; }, 60)) << d.log();
    std::string script = temp_file(invitation_check);
    std::string mails = run_command("/usr/bin/python3 " + script + " " + mail + " 2>&1");
    unlink(script.c_str());
    EXPECT_NE(mails.find("bob@example.com calendar"), std::string::npos) << mails;
    EXPECT_NE(mails.find("guest@c.example calendar"), std::string::npos) << mails;
    smtp_peer::stop_server(smtp);

    // At the start both phones ring, from the conference.
    for (const std::string& trace : traces)
        EXPECT_TRUE(
            eventually([&] { return occurrences(read_text(trace), "INVITE sip:") > 0; }, 150))
            << trace << "\n"
            << d.log();

    // Changed and cancelled by its moderator; the Id comes back each time.
    r = d.post(request("ModifyConference", {{"@ID@", id}}));
    EXPECT_TRUE(well_formed(r.body)) << r.body;
    EXPECT_EQ(element_text(r.body, "Index"), id) << r.body;
    EXPECT_TRUE(eventually([&] { return d.rows("schedules", "<name>Moved</name>") == 1; }));
    r = d.post(request("DeleteConference", {{"@ID@", id}}));
    EXPECT_TRUE(well_formed(r.body)) << r.body;
    EXPECT_EQ(element_text(r.body, "Index"), id) << r.body;
    EXPECT_TRUE(eventually([&] { return d.rows("schedules", "<name>") == 0; })) << d.log();
}

}  // namespace interfaces_soap_soap_conferences_peer
}  // namespace
