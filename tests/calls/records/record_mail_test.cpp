// The call record mail of an extension, seen from the extension's side.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "calls/records/record_mail.h"
#include "support/hex.h"
#include "tests/calls/call_fixture.h"

namespace {
namespace calls_records_record_mail {

// Turns call record rows into mails through email_leg_cdr and checks what would be sent, without
// sending it. The fixture puts capture into the send hook, and capture appends each mail to the
// list behind sent(), where the test reads it in sending order. That list outlives a single test,
// so the fixture empties it before each one.
struct sent_mail {
    int account;
    std::string subject;
    std::vector<record_mail_part> parts;
};
std::vector<sent_mail>& sent() {
    static std::vector<sent_mail> s;
    return s;
}
void capture(int account, const str&, const str& subject,
             const std::vector<record_mail_part>& parts) {
    sent().push_back({account, text_of(subject), parts});
}

struct RecordMail : testing::Test {
    call_store store;
    int domain = make_domain("example.com");
    int account = make_account(domain, "201", "extensions");
    RecordMail() {
        sent().clear();
        record_mail_hooks.send_record_mail = capture;
    }
    // Resets the hooks, so that later tests in the same program do not add to this list.
    ~RecordMail() override { record_mail_hooks = {}; }
    // Gives a row from 0301 to 0123 that starts at 1741000000 and ends 3725 seconds later. An
    // empty connect time makes it a missed call, and an empty report leaves out the second mail
    // part.
    int32_t row(const char* direction, const char* connect, const char* report) {
        int32_t r = new_row(cdre, false);
        const std::pair<const char*, const char*> cells[] = {{"o", direction},
                                                             {"f", "<sip:0301@example.com>"},
                                                             {"t", "0123"},
                                                             {"u", ""},
                                                             {"d", ""},
                                                             {"s", "1741000000.0"},
                                                             {"c", connect},
                                                             {"e", "1741003725.0"},
                                                             {"vq", report},
                                                             {"idle", "30"},
                                                             {"r", "<sip:202@example.com>"}};
        for (auto& [column, value] : cells)
            set_cell(cdre, r, column, str(value), false, false);
        // The ids are known only at run time, so they replace the empty texts that the table put
        // into these two columns.
        set_cell(cdre, r, "u", str_from_int(account), false, false);
        set_cell(cdre, r, "d", str_from_int(domain), false, false);
        return r;
    }
};

TEST_F(RecordMail, PlacedReceivedAndMissed) {
    // The row holds the system's view and the mail the extension's: a leg coming in to the system
    // was placed by the extension, so "I" is mailed as "O" and the subject names the called party,
    // 0123.
    email_leg_cdr(row("I", "1741000000.0", "LocalMetrics:\r\n"));
    email_leg_cdr(row("O", "", ""));
    ASSERT_EQ(sent().size(), 2u);
    EXPECT_EQ(sent()[0].account, account);
    EXPECT_EQ(sent()[0].subject, "CDR for call with 0123");
    ASSERT_EQ(sent()[0].parts.size(), 2u);
    EXPECT_EQ(text_of(sent()[0].parts[0].content_type), "text/plain;charset=\"us-ascii\"");
    std::string placed = text_of(sent()[0].parts[0].text);
    EXPECT_NE(placed.find("Direction: O\r\n"), std::string::npos) << placed;
    // From connect to end are 3725 seconds, which is 1 hour (3600), 2 minutes (120) and 5 seconds.
    EXPECT_NE(placed.find("DurationHHMMSS: 1:02:05\r\nDurationSec: 3725\r\nEnd: "),
              std::string::npos)
        << placed;
    EXPECT_NE(placed.find("\r\nIdle: 30\r\n"), std::string::npos);

    EXPECT_EQ(sent()[1].subject, "CDR for call with <sip:0301@example.com>");
    ASSERT_EQ(sent()[1].parts.size(), 1u);
    std::string missed = text_of(sent()[1].parts[0].text);
    EXPECT_NE(missed.find("Direction: I\r\n"), std::string::npos);
    // Without a connect time there is nothing to count from, so both the connect line and the
    // duration lines are left out.
    EXPECT_EQ(missed.find("Connect:"), std::string::npos);
    EXPECT_EQ(missed.find("Duration"), std::string::npos);
}

}  // namespace calls_records_record_mail
}  // namespace
