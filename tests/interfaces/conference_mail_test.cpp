// The iCalendar pieces of the conference invitations: times, the escape of
// TEXT values and the folding of long lines.
#include <gtest/gtest.h>

#include <string>

#include "interfaces/conference_mail.h"
#include "support/hex.h"

namespace {
namespace interfaces_conference_mail {

TEST(ConferenceCalendar, times_are_utc) {
    EXPECT_EQ(text_of(ical_time(0)), "19700101T000000Z");
    EXPECT_EQ(text_of(ical_time(1781524805)), "20260615T120005Z");
}

TEST(ConferenceCalendar, text_values_are_escaped) {
    struct {
        const char* in;
        const char* out;
    } cases[] = {
        {"plain text", "plain text"},
        {"a,b;c\\d", "a\\,b\\;c\\\\d"},
        {"one\ntwo\r\nthree\rfour", "one\\ntwo\\nthree\\nfour"},
        {"\\n", "\\\\n"},  // a backslash and an n stay two characters
        {"", ""},
    };
    for (auto& c : cases)
        EXPECT_EQ(text_of(ical_escape(str(c.in))), c.out) << c.in;
}

TEST(ConferenceCalendar, long_lines_fold_at_75_octets) {
    EXPECT_EQ(text_of(ical_fold(str("SUMMARY:short"))), "SUMMARY:short\r\n");
    EXPECT_EQ(text_of(ical_fold(str(""))), "\r\n");
    std::string line = "DESCRIPTION:" + std::string(200, 'x');
    std::string folded = text_of(ical_fold(str(line.c_str())));
    std::string joined;
    size_t at = 0;
    bool first = true;
    while (at < folded.size()) {
        size_t end = folded.find("\r\n", at);
        ASSERT_NE(end, std::string::npos);
        std::string physical = folded.substr(at, end - at);
        EXPECT_LE(physical.size(), 75u);
        if (!first) {
            ASSERT_EQ(physical[0], ' ');
            physical.erase(0, 1);
        }
        joined += physical;
        at = end + 2;
        first = false;
    }
    EXPECT_EQ(joined, line);
    EXPECT_EQ(folded.substr(0, 77), line.substr(0, 75) + "\r\n");

    // A two-byte character at the cut moves to the next line whole.
    std::string umlauts = "SUMMARY:" + std::string(66, 'a') + "\xc3\xa4\xc3\xa4";
    EXPECT_EQ(text_of(ical_fold(str(umlauts.c_str()))),
              "SUMMARY:" + std::string(66, 'a') + "\r\n \xc3\xa4\xc3\xa4\r\n");
}

}  // namespace interfaces_conference_mail
}  // namespace
