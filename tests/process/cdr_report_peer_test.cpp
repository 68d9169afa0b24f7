// The domain's daily call-record report, sent by the midnight job on a test
// clock and read back from python3-aiosmtpd: the calls of the local date
// before the job's, oldest first, each report once however many passes
// fall into the midnight window, in the three report formats.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/time_text.h"
#include "process/periodic_jobs.h"
#include "store/row_query.h"
#include "tests/process/report_mail_fixture.h"

namespace {
namespace process_cdr_report_peer {

using namespace report_mail;

const char* const berlin = "Europe/Berlin";

// A new year for each run of a test in this program: the midnight job
// mails a domain's report of a date once.
int fresh_year() {
    static int year = 2030;
    return year++;
}

// The last Sunday of March: the 23-hour day of the zone.
int spring_change_day(int year) {
    local_time t = get_localtime3(get_time(str(berlin), year, 3, 31, 12, 0, 0), str(berlin));
    return 31 - t.weekday;
}

struct CdrReportPeer : report_mail_test {
    int domain = make_domain("example.com");
    int other = make_domain("other.com");
    int ext = make_account(domain, "201", "extensions");
    int trunk = make_trunk(domain, "carrier");

    CdrReportPeer() {
        for (table* t : {&cdr, &cdre, &cdrt})
            drop_all_rows(*t);
        set_cell(domains, domain, "tz", str(berlin), false, false);
        set_cell(domains, other, "tz", str(berlin), false, false);
        set_cell(domains, domain, "email_cdr", str("Ops <ops@example.com>; ;boss@example.com"), false,
                 false);
        set_cell(domains, domain, "display", str("Example"), false, false);
        set_setting("email_global", "true");
    }
    // A call of the domain that ended at the moment, answered 30 seconds
    // after its start, with one extension and one trunk leg (the trunk on
    // two of them).
    void call(int in_domain, time_ms end, const char* from, int talk_seconds) {
        int32_t r = new_row(cdr, false);
        str id = str_format("call%d", r);
        time_ms start = end - time_ms(talk_seconds + 30) * 1000;
        set_cell(cdr, r, "i", id, false, false);
        set_cell(cdr, r, "d", str_from_int(in_domain), false, false);
        set_cell(cdr, r, "f", str(from), false, false);
        set_cell(cdr, r, "t", str("<sip:+4930123@example.com>"), false, false);
        set_cell(cdr, r, "t0", time_ms_format(start), false, false);
        if (talk_seconds) set_cell(cdr, r, "t1", time_ms_format(start + 30000), false, false);
        set_cell(cdr, r, "t2", time_ms_format(end), false, false);
        for (int leg = 0; leg < 2; leg++) {
            int32_t e = new_row(cdre, false);
            set_cell(cdre, e, "cid", id, false, false);
            set_cell(cdre, e, "u", str_from_int(ext), false, false);
            int32_t t = new_row(cdrt, false);
            set_cell(cdrt, t, "cid", id, false, false);
            set_cell(cdrt, t, "i", str_from_int(trunk), false, false);
        }
    }
};

TEST_F(CdrReportPeer, YesterdaysCallsOncePerDayInEachFormat) {
    struct {
        const char* format;
        bool attached;
    } formats[] = {{"txt", true}, {"html", true}, {"", false}, {"HTML", false}};
    for (auto& f : formats) {
        SCOPED_TRACE(f.format);
        drop_all_rows(cdr);
        run_command("rm -f " + out + "/*.eml " + out + "/*.env");
        set_cell(domains, domain, "cdr_as_att", str(f.format), false, false);
        int year = fresh_year();
        auto at = [&](int day, int hour, int minute) {
            return local_moment(berlin, year, 5, day, hour, minute);
        };
        call(domain, at(19, 22, 0), "\"Before\" <sip:300@example.com>", 60);
        call(domain, at(20, 8, 0), "\"<b>x</b>&\" <sip:201@example.com>", 3723);
        call(other, at(20, 9, 0), "\"Other\" <sip:400@other.com>", 60);
        call(domain, at(20, 9, 30), "\"Unanswered\" <sip:202@example.com>", 0);
        call(domain, at(20, 23, 59), "\"Late\" <sip:203@example.com>", 59);
        call(domain, at(21, 0, 1), "\"Today\" <sip:204@example.com>", 60);

        // Two passes in the window after the 20th, one before the next
        // midnight: one mail to each recipient.
        domain_midnight_events_at(at(21, 0, 1));
        domain_midnight_events_at(at(21, 0, 9));
        domain_midnight_events_at(at(21, 23, 58));
        ASSERT_EQ(deliver(), 2);
        std::vector<received> got = mails();
        ASSERT_EQ(got.size(), 2u);
        EXPECT_EQ(got[0].to, "ops@example.com");
        EXPECT_EQ(got[1].to, "boss@example.com");
        const received& m = got[0];
        EXPECT_EQ(m.defects, 0);
        std::string date = std::to_string(year) + "/05/20";
        EXPECT_EQ(m.subject, "Example (example.com): Calls of " + date);
        EXPECT_NE(m.body.find("Calls of " + date + ": 3, talking time 1:03:02."), std::string::npos)
            << m.body;
        EXPECT_EQ(m.type, f.attached ? "multipart/mixed" : "text/html");
        const std::string& table = f.attached ? m.attachment : m.body;
        EXPECT_EQ(table.find("Before"), std::string::npos) << table;
        EXPECT_EQ(table.find("Other"), std::string::npos) << table;
        EXPECT_EQ(table.find("Today"), std::string::npos) << table;
        size_t first = table.find("x</b>"), second = table.find("Unanswered"),
               third = table.find("Late");
        if (f.attached && std::string(f.format) == "txt") {
            first = table.find("<b>x</b>&");
            ASSERT_NE(first, std::string::npos) << table;
            std::stringstream lines(table);
            int count = 0;
            for (std::string line; std::getline(lines, line); count++)
                EXPECT_EQ(std::count(line.begin(), line.end(), '\t'), 5) << line;
            EXPECT_EQ(count, 3);
            EXPECT_NE(table.find("6:57\t<b>x</b>& (201)\t+4930123\t1:02:03\t201\tcarrier\r\n"),
                      std::string::npos)
                << table;
        } else {
            EXPECT_EQ(table.find("<b>x</b>"), std::string::npos) << table;
            first = table.find("&lt;b&gt;x&lt;/b&gt;&amp;");
            EXPECT_NE(table.find("<td>9:29</td><td>Unanswered (202)</td><td>+4930123</td><td></td>"
                                 "<td>201</td><td>carrier</td>"),
                      std::string::npos)
                << table;
        }
        ASSERT_NE(first, std::string::npos) << table;
        EXPECT_LT(first, second);
        EXPECT_LT(second, third);

        // A day without calls.
        domain_midnight_events_at(at(23, 0, 5));
        ASSERT_EQ(deliver(), 4);
        got = mails();
        EXPECT_NE(got[2].body.find(": 0, talking time 00:00."), std::string::npos) << got[2].body;
        EXPECT_EQ(got[2].attachment.find("Late"), std::string::npos);
    }
}

// The 23-hour day of the spring change is one report day, sent by the one
// pass late in the window.
TEST_F(CdrReportPeer, DaylightSavingDayAndLateWakeUp) {
    set_cell(domains, domain, "cdr_as_att", str("txt"), false, false);
    int year = fresh_year();
    int change = spring_change_day(year);
    // The year depends on how many runs came before, and in some years the
    // change falls on the 31st: day 32 is then the 1st of April.
    auto at = [&](int day, int hour, int minute) {
        if (day > 31) return local_moment(berlin, year, 4, day - 31, hour, minute);
        return local_moment(berlin, year, 3, day, hour, minute);
    };
    ASSERT_EQ(at(change + 1, 0, 0) - at(change, 0, 0), time_ms(23 * 3600) * 1000);
    call(domain, at(change - 1, 23, 30), "\"Saturday\" <sip:300@example.com>", 60);
    call(domain, at(change, 0, 30), "\"Early\" <sip:301@example.com>", 60);
    call(domain, at(change, 23, 30), "\"Late\" <sip:302@example.com>", 60);
    set_cell(domains, domain, "email_cdr", str("ops@example.com"), false, false);

    domain_midnight_events_at(at(change + 1, 0, 10));
    domain_midnight_events_at(at(change + 1, 0, 10) + 30000);
    ASSERT_EQ(deliver(), 1);
    std::vector<received> got = mails();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].defects, 0);
    EXPECT_EQ(got[0].attachment.find("Saturday"), std::string::npos) << got[0].attachment;
    EXPECT_NE(got[0].attachment.find("Early"), std::string::npos) << got[0].attachment;
    EXPECT_NE(got[0].attachment.find("Late"), std::string::npos) << got[0].attachment;
}

}  // namespace process_cdr_report_peer
}  // namespace
