// The midnight job's other reports on a test clock, read back from
// python3-aiosmtpd: an extension's own calls at its report time (the
// current day up to then, newest first, once), the domain status to the
// hosted-service list, and the domain notification of emergency calls.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/time_text.h"
#include "interfaces/domain_reports.h"
#include "process/periodic_jobs.h"
#include "store/row_query.h"
#include "tests/process/report_mail_fixture.h"

namespace {
namespace process_account_report_peer {

using namespace report_mail;

// Drives the daily job at chosen Berlin moments instead of waiting for them, then checks the mails
// that come out. The tests write account and call rows cell by cell, run domain_midnight_events_at
// with an explicit time, call deliver() and read the parsed result with mails(). Call records lie
// on both sides of the reported day's limits, so a wrong day boundary changes an attachment that
// is compared as a whole. The job is run twice within one slot in three of the tests, so a
// repeated report shows up as a wrong mail count.
const char* const berlin = "Europe/Berlin";

// Gives out 2040, 2041 and so on, one per call within the process. Each test asks once and builds
// its moments from that year, so no test runs the job at a moment another test has used.
int fresh_year() {
    static int year = 2040;
    return year++;
}

struct AccountReportPeer : report_mail_test {
    // Members are initialised in the order of their declaration, and the accounts below need the
    // finished domain id, so this one must stay first. Two extensions and one hunt group are also
    // the numbers the domain status test expects.
    int domain = make_domain("example.com");
    int ext = make_account(domain, "201", "extensions");
    int other = make_account(domain, "202", "extensions");
    int group = make_account(domain, "300", "hunts");

    AccountReportPeer() {
        // Call rows left by an earlier test would otherwise remain in the table; cdri is emptied
        // only in the test that uses it.
        drop_all_rows(cdre);
        set_setting("email_global", "true");
        set_cell(domains, domain, "tz", str(berlin), false, false);
        set_cell(domains, domain, "display", str("Example"), false, false);
    }
    // A leg of the account that ended at the moment after 30 seconds of
    // ringing and the talk.
    void leg(int account, time_ms end, const char* from, int talk_seconds) {
        int32_t r = new_row(cdre, false);
        // Counts back from the end: a leg ending at 17:00 with 60 seconds of talk starts at
        // 16:58:30, which the report prints as 16:58. The cast comes before the multiplication by
        // 1000, so the milliseconds are computed as time_ms.
        time_ms start = end - time_ms(talk_seconds + 30) * 1000;
        set_cell(cdre, r, "u", str_from_int(account), true, false);
        set_cell(cdre, r, "f", str(from), false, false);
        set_cell(cdre, r, "t", str("<sip:+4930123@gw.example.net;user=phone>"), false, false);
        set_cell(cdre, r, "s", time_ms_format(start), false, false);
        // Without talk the connect time stays unset, which makes the leg a missed call. Otherwise
        // it lies 30 seconds after the start, leaving exactly the talk time until the end.
        if (talk_seconds) set_cell(cdre, r, "c", time_ms_format(start + 30000), false, false);
        set_cell(cdre, r, "e", time_ms_format(end), false, false);
        set_cell(cdre, r, "idle", str("10"), false, false);
    }
};

TEST_F(AccountReportPeer, ExtensionAtItsReportTimeCoversTheDayUpToThen) {
    int year = fresh_year();
    auto at = [&](int day, int hour, int minute) {
        return local_moment(berlin, year, 6, day, hour, minute);
    };
    // The report time is set on the extension, the attachment format on the domain.
    set_cell(users, ext, "email_cdr", str("ann@example.com"), false, false);
    set_cell(users, ext, "cdr_time", str("18:00"), false, false);
    set_cell(domains, domain, "cdr_as_att", str("txt"), false, false);
    leg(ext, at(9, 23, 0), "\"Yesterday\" <sip:203@example.com>", 60);
    leg(ext, at(10, 9, 0), "\"Bob\" <sip:204@example.com>", 125);
    leg(ext, at(10, 12, 0), "\"Missed\" <sip:205@example.com>", 0);
    leg(other, at(10, 13, 0), "\"Someone else\" <sip:206@example.com>", 60);
    leg(ext, at(10, 17, 0), "\"<b>x</b>&\" <sip:207@other.com>", 60);

    // The midnight pass leaves it to its report time; two passes in that
    // quarter hour send one mail.
    domain_midnight_events_at(at(10, 0, 5));
    domain_midnight_events_at(at(10, 18, 0));
    domain_midnight_events_at(at(10, 18, 14));
    ASSERT_EQ(deliver(), 1);
    std::vector<received> got = mails();
    ASSERT_EQ(got.size(), 1u);
    const received& m = got[0];
    EXPECT_EQ(m.to, "ann@example.com");
    EXPECT_EQ(m.defects, 0);
    EXPECT_EQ(m.type, "multipart/mixed");
    EXPECT_NE(m.subject.find(std::to_string(year) + "/06/10"), std::string::npos) << m.subject;
    // Left out are the leg of the 9th, the one without talk and the one of extension 202. The 125
    // seconds print as 02:05. A caller of the own domain appears by number alone, one of other.com
    // with its domain, and the text form keeps the markup characters as they are.
    EXPECT_EQ(m.attachment,
              "16:58\t<b>x</b>& (207@other.com)\t+4930123\t01:00\r\n"
              "08:57\tBob (204)\t+4930123\t02:05\r\n")
        << m.attachment;

    // The inline form escapes the parties.
    set_cell(domains, domain, "cdr_as_att", str(""), false, false);
    // Asks for the report directly, because the 18:00 slot has already sent its mail. The count
    // below rises to 2 and the new mail is got[1], as the first one is still listed.
    email_account_cdr_report(domain, ext, str("ann@example.com"), false, str(""), at(10, 18, 0));
    ASSERT_EQ(deliver(), 2);
    got = mails();
    EXPECT_EQ(got[1].defects, 0);
    EXPECT_EQ(got[1].body.find("<b>x</b>"), std::string::npos) << got[1].body;
    EXPECT_NE(got[1].body.find("&#60;b&#62;x&#60;/b&#62;&#38; (207@other.com)"), std::string::npos)
        << got[1].body;
}

// A morning report time reports the day before, after a midnight pass that
// left the account alone.
TEST_F(AccountReportPeer, MorningReportTimeCoversTheDayBefore) {
    int year = fresh_year();
    auto at = [&](int day, int hour, int minute) {
        return local_moment(berlin, year, 6, day, hour, minute);
    };
    set_cell(users, ext, "email_cdr", str("ann@example.com"), false, false);
    set_cell(users, ext, "cdr_time", str("08:00"), false, false);
    set_cell(domains, domain, "cdr_as_att", str("txt"), false, false);
    leg(ext, at(9, 15, 0), "\"Bob\" <sip:204@example.com>", 60);
    // Ends before the 08:00 report time but on the day of the report itself, so it must not
    // appear.
    leg(ext, at(10, 7, 0), "\"Morning\" <sip:205@example.com>", 60);
    domain_midnight_events_at(at(10, 0, 5));
    EXPECT_EQ(deliver(), 0);
    domain_midnight_events_at(at(10, 8, 5));
    ASSERT_EQ(deliver(), 1);
    std::vector<received> got = mails();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].attachment, "14:58\tBob (204)\t+4930123\t01:00\r\n") << got[0].attachment;
}

// A service account reports its call segments of the day before at
// midnight, by the end of each segment (start plus its three times).
TEST_F(AccountReportPeer, ServiceAccountSegmentsAtMidnight) {
    int year = fresh_year();
    auto at = [&](int day, int hour, int minute) {
        return local_moment(berlin, year, 8, day, hour, minute);
    };
    drop_all_rows(cdri);
    // The group gets an address but no cdr_time, and its report is expected from the midnight
    // pass.
    set_cell(users, group, "email_cdr", str("desk@example.com"), false, false);
    set_cell(domains, domain, "cdr_as_att", str("txt"), false, false);
    // With the 4000 and 2000 ms written below, "Early" ends at 09:01:07.4 on the 5th and "Across"
    // at 00:01:06 on the 6th. "Before" ends on the 4th.
    struct {
        time_ms start;
        const char* from;
        const char* talk_ms;
    } segments[] = {
        {at(4, 23, 0), "\"Before\" <sip:210@example.com>", "1000"},
        {at(5, 9, 0), "\"Early\" <sip:211@example.com>", "61400"},
        // Starts on the 5th, ends on the 6th: not the 5th's.
        {at(5, 23, 59), "\"Across\" <sip:212@example.com>", "120000"},
        {at(5, 12, 0), "\"Noon\" <sip:+4930999@gw.example.net;user=phone>", "0"},
    };
    for (auto& g : segments) {
        int32_t r = new_row(cdri, false);
        set_cell(cdri, r, "u", str_from_int(group), true, false);
        set_cell(cdri, r, "f", str(g.from), false, false);
        set_cell(cdri, r, "t", str("<sip:300@example.com>"), false, false);
        set_cell(cdri, r, "s", time_ms_format(g.start), false, false);
        set_cell(cdri, r, "di", str("4000"), false, false);
        set_cell(cdri, r, "dr", str("2000"), false, false);
        set_cell(cdri, r, "dt", str(g.talk_ms), false, false);
    }
    domain_midnight_events_at(at(6, 0, 5));
    domain_midnight_events_at(at(6, 0, 10));
    ASSERT_EQ(deliver(), 1);
    std::vector<received> got = mails();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].to, "desk@example.com");
    EXPECT_EQ(got[0].defects, 0);
    // Unlike the extension's report, a segment without talk is listed, with 00:00. The rows show
    // the start of the segment, newest first, and 61400 ms print as 01:01.
    EXPECT_EQ(got[0].attachment,
              "12:00\tNoon (+4930999)\t300\t00:00\r\n"
              "09:00\tEarly (211)\t300\t01:01\r\n")
        << got[0].attachment;
}

TEST_F(AccountReportPeer, DomainStatusAndNotification) {
    int year = fresh_year();
    set_setting("hosted_email_address", "hosting@pbx.test");
    // Both passes fall on July 2, yet one status mail is expected, dated July 1.
    domain_midnight_events_at(local_moment(berlin, year, 7, 2, 0, 3));
    domain_midnight_events_at(local_moment(berlin, year, 7, 2, 0, 8));
    // The second entry is not a usable address; the notification must still reach the first, and
    // only that one.
    set_cell(domains, domain, "e911_emails", str("guard@example.com;bad address"), false, false);
    email_domain_notification(domain, str("Emergency call"), str("201 called 112"), str_empty);
    // This id is not the test's domain. The call must add no mail, so the total stays at one
    // status and one notification.
    email_domain_notification(domain + 100, str("Emergency call"), str("none"), str_empty);
    ASSERT_EQ(deliver(), 2);
    std::vector<received> got = mails();
    ASSERT_EQ(got.size(), 2u);
    std::string date = std::to_string(year) + "/07/01";
    EXPECT_EQ(got[0].to, "hosting@pbx.test");
    EXPECT_EQ(got[0].subject, "Status of Example (example.com)");
    EXPECT_EQ(got[0].defects, 0);
    EXPECT_EQ(got[0].body,
              "Please find the attached text file for the accounts & registration status on " +
                  date);
    // The total of 3 is the fixture's extensions 201 and 202 plus hunt group 300. The heading ends
    // in bare line feeds while the lines after it use CRLF, and the comparison is exact.
    EXPECT_EQ(got[0].attachment,
              "Status of Example (example.com) on " + date +
                  "\n\nDomain Name: Example (example.com)\r\n\r\nTotal: 3\r\n\r\n"
                  "Extensions: 2\r\nAttendants: 0\r\nConferences: 0\r\nPark Orbits: 0\r\n"
                  "HuntGroups: 1\r\nACDs: 0\r\nCallingCards: 0\r\nPaging: 0\r\n"
                  "ServiceFlags: 0\r\nIVRnodes: 0\r\nCOlines: 0\r\n\r\nRegistrations: 0\r\n")
        << got[0].attachment;
    EXPECT_EQ(got[1].to, "guard@example.com");
    EXPECT_EQ(got[1].subject, "Emergency call");
    EXPECT_EQ(got[1].defects, 0);
}

}  // namespace process_account_report_peer
}  // namespace
