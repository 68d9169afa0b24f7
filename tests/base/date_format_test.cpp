// Date texts and the list of zone names.
#include "base/date_format.h"

#include <gtest/gtest.h>

#include <string>

#include "base/timezone.h"
#include "support/hex.h"

namespace {
namespace base_date_format {

TEST(DateFormat, Names) {
    struct {
        int n;
        const char* day;
        const char* month;
    } cases[] = {{0, "Sun", "Dec"}, {1, "Sun", "Jan"},  {2, "Mon", "Feb"},  {7, "Sat", "Jul"},
                 {8, "Sun", "Aug"}, {11, "Sun", "Nov"}, {12, "Sun", "Dec"}, {13, "Sun", "Dec"}};
    for (auto& c : cases) {
        EXPECT_EQ(text_of(day_name(c.n)), c.day) << c.n;
        EXPECT_EQ(text_of(month_name(c.n)), c.month) << c.n;
    }
}

TEST(DateFormat, Texts) {
    clear_timezones();
    load_timezones(
        "<timezones><zone name=\"Plus/One\"><gmt_offset>3600</gmt_offset></zone></timezones>");
    struct {
        uint32_t moment;
        const char* rfc1123;
        const char* email;
    } cases[] = {
        {0, "Thu, 01 Jan 1970 00:00:00 GMT", "Thu, 01 Jan 1970 00:00:00 -0000"},
        {1709647629, "Tue, 05 Mar 2024 14:07:09 GMT", "Tue, 05 Mar 2024 14:07:09 -0000"},
        {951782400, "Tue, 29 Feb 2000 00:00:00 GMT", "Tue, 29 Feb 2000 00:00:00 -0000"},
        {4102444799u, "Thu, 31 Dec 2099 23:59:59 GMT", "Thu, 31 Dec 2099 23:59:59 -0000"},
    };
    for (auto& c : cases) {
        EXPECT_EQ(text_of(format_rfc1123_date(c.moment)), c.rfc1123);
        EXPECT_EQ(text_of(format_gmt_date(c.moment)), c.rfc1123);
        EXPECT_EQ(text_of(format_email_date(c.moment)), c.email);
    }
    EXPECT_EQ(text_of(format_local_time(0, "Plus/One")), "1970 01 01 01:00:00 5");
    EXPECT_EQ(text_of(format_local_time(1709647629, "GMT")), "2024 03 05 14:07:09 3");
    EXPECT_EQ(text_of(format_local_time(1709647629, "No/Zone")), "2024 03 05 14:07:09 3");
    clear_timezones();
}

TEST(DateFormat, ZoneNameList) {
    clear_timezones();
    load_timezones(
        "<timezones><zone name=\"Zone/B\"/><zone name=\"Zone/A\">"
        "<gmt_offset>-3600</gmt_offset></zone><zone name=\"Odd&lt;&amp;&quot;&gt;\"/>"
        "</timezones>");
    EXPECT_EQ(text_of(get_timezone_list()), "[\"GMT\",\"Odd<&\\\">\",\"Zone/A\",\"Zone/B\"]");
    clear_timezones();
    EXPECT_EQ(text_of(get_timezone_list()), "[\"GMT\"]");
}

}  // namespace base_date_format
}  // namespace
