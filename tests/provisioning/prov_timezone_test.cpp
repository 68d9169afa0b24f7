// The time-zone parameters: offsets, the rule fields and the one-line rule
// forms phones of different makers read.
#include "provisioning/prov_timezone.h"

#include <gtest/gtest.h>

#include "base/timezone.h"
#include "net/ip_address.h"
#include "tests/accounts/account_fixture.h"

namespace {
namespace provisioning_prov_timezone {

std::string s(const str& t) {
    return std::string(str_data(t), static_cast<size_t>(str_length(t)));
}

const char* const zones =
    "<timezones>"
    "<zone name=\"America/New_York\"><gmt_offset>-18000</gmt_offset><dst_offset>3600</dst_offset>"
    "<dst_start_month>3</dst_start_month><dst_start_day_of_week>1</dst_start_day_of_week>"
    "<dst_start_week_of_month>2</dst_start_week_of_month><dst_start_time>2:00</dst_start_time>"
    "<dst_stop_month>11</dst_stop_month><dst_stop_day_of_week>1</dst_stop_day_of_week>"
    "<dst_stop_week_of_month>1</dst_stop_week_of_month><dst_stop_time>2:00</dst_stop_time></zone>"
    "<zone name=\"Europe/London\"><gmt_offset>0</gmt_offset><dst_offset>3600</dst_offset>"
    "<dst_start_month>3</dst_start_month><dst_start_day_of_week>1</dst_start_day_of_week>"
    "<dst_start_week_of_month>last</dst_start_week_of_month><dst_start_time>1:00</dst_start_time>"
    "<dst_stop_month>10</dst_stop_month><dst_stop_day_of_week>1</dst_stop_day_of_week>"
    "<dst_stop_week_of_month>last</dst_stop_week_of_month><dst_stop_time>2:00</dst_stop_time></zone>"
    "<zone name=\"Asia/Tehran\"><gmt_offset>12600</gmt_offset><dst_offset>3600</dst_offset>"
    "<dst_start_month>3</dst_start_month><dst_start_day>21</dst_start_day>"
    "<dst_start_time>0:30</dst_start_time><dst_stop_month>9</dst_stop_month>"
    "<dst_stop_day_of_week>1</dst_stop_day_of_week><dst_stop_week_of_month>1</dst_stop_week_of_month>"
    "<dst_stop_time>23:45</dst_stop_time></zone>"
    "<zone name=\"Asia/Kolkata\"><gmt_offset>19800</gmt_offset><dst_offset>0</dst_offset>"
    "<ampm>12</ampm></zone>"
    "<zone name=\"America/St_Johns\"><gmt_offset>-12600</gmt_offset><dst_offset>0</dst_offset></zone>"
    "<zone name=\"Asia/Kathmandu\"><gmt_offset>20700</gmt_offset><dst_offset>0</dst_offset></zone>"
    "<zone name=\"Pacific/Kiritimati\"><gmt_offset>50400</gmt_offset><dst_offset>0</dst_offset></zone>"
    "</timezones>";

struct ProvTimezone : testing::Test {
    account_store store;
    ProvTimezone() { load_timezones(str(zones)); }
    ~ProvTimezone() override { clear_timezones(); }
    std::string tz(const char* zone, const char* parameter, const str& device = str()) {
        return s(get_parameter(str(zone), str(parameter), device));
    }
};

TEST_F(ProvTimezone, Parameters) {
    struct {
        const char* zone;
        const char* parameter;
        const char* expected;
    } cases[] = {
        {"America/New_York", "dst-wexo", "3600 3.2.7 2:0:0 11.1.7 2:0:0"},
        {"America/New_York", "dst-ralun", "3600 3.2.7 2:0:0 11.1.7 2:0:0"},
        {"America/New_York", "dst-spa", "start=3/2/7/2:0;end=11/1/7/2:0;save=1"},
        {"America/New_York", "GMT-OFFSET", "-18000"},
        {"America/New_York", "gmt-offset x", ""},
        {"America/New_York", "gmt-hourminute", "-5:00"},
        {"America/New_York", "gmt-string", "GMT-05:00"},
        {"America/New_York", "dst-fixed", "0"},
        {"America/New_York", "dst-start-day", ""},
        {"America/New_York", "dst-start-day0", "0"},
        {"America/New_York", "dst-start-time", "02:00"},
        {"America/New_York", "dst-start-secs", "7200"},
        {"America/New_York", "dst-stop-hour", "2"},
        {"America/New_York", "dst-start-wday", "1"},
        {"America/New_York", "dst-start-dayp", ""},
        {"America/New_York", "dst-yealink-time-zone", "-5"},
        {"America/New_York", "dst-yealink-time-type", "1"},
        {"America/New_York", "dst-yealink-start-time", "3/2/7/2"},
        {"America/New_York", "dst-yealink-stop-time", "11/1/7/2"},
        {"America/New_York", "dst-yealink-offset", "60"},
        {"America/New_York", "dst-enable", "1"},
        {"America/New_York", "dst-enable on", "on"},
        {"America/New_York", "gmt-hour 12", "7"},
        {"America/New_York", "gmt-hour-m3", "7"},
        {"America/New_York", "enum 0 Europe/Berlin=1 america/new_york=2", "2"},
        {"America/New_York", "enum Default+Zone", "Default Zone"},
        {"Europe/London", "dst-wexo", "3600 3.5.7 1:0:0 10.5.7 2:0:0"},
        {"Europe/London", "dst-spa", "start=3/-1/7/1:0;end=10/-1/7/2:0;save=1"},
        {"Europe/London", "dst-start-week", "9"},
        {"Europe/London", "dst-start-last", "1"},
        {"Europe/London", "dst-yealink-start-time", "3/9/7/1"},
        {"Europe/London", "dst-yealink-time-zone", "0"},
        {"Europe/London", "gmt-string", "GMT+00:00"},
        {"Europe/London", "gmt-hourminute", "0:00"},
        // A fixed start date writes both halves as dates, the stop day as 0.
        {"Asia/Tehran", "dst-wexo", "3600 21.3 0:30:0 0.9 23:45:0"},
        {"Asia/Tehran", "dst-spa", "start=3/21/0/0:30;end=9/0/0/23:45;save=1"},
        {"Asia/Tehran", "dst-fixed", "1"},
        {"Asia/Tehran", "dst-start-day", "21"},
        {"Asia/Tehran", "dst-yealink-start-time", "3/21/0"},
        {"Asia/Tehran", "dst-yealink-stop-time", "9/0/23"},
        {"Asia/Tehran", "dst-yealink-time-zone", "+3:30"},
        {"Asia/Tehran", "gmt-hour-m3", "19"},
        {"Asia/Kolkata", "gmt-hourminute", "5:30"},
        {"Asia/Kolkata", "gmt-string", "GMT+05:30"},
        {"Asia/Kolkata", "gmt-hour 12", "17"},
        {"Asia/Kolkata", "gmt-hour-m3", "23"},
        {"Asia/Kolkata", "dst-wexo", ""},
        {"Asia/Kolkata", "dst-spa", ""},
        {"Asia/Kolkata", "dst-enable on", "0"},
        {"Asia/Kolkata", "dst-offset", "0"},
        {"Asia/Kolkata", "AMPM", "12"},
        {"Asia/Kolkata", "nothere", ""},
        {"Asia/Kolkata", "enum 0 Europe/Berlin=1", "0"},
        {"America/St_Johns", "gmt-hourminute", "-3:30"},
        {"America/St_Johns", "gmt-string", "GMT-03:30"},
        {"America/St_Johns", "gmt-hour 12", "9"},
        {"America/St_Johns", "gmt-hour-m3", "8"},
        {"America/St_Johns", "dst-yealink-time-zone", "-3:30"},
        {"Asia/Kathmandu", "gmt-hour-m3", "24"},
        {"Pacific/Kiritimati", "gmt-hour-m3", "15"},
        {"Nowhere/City", "gmt-offset", ""},
        {"", "enum 0 a=1", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(tz(c.zone, c.parameter), c.expected) << c.zone << " " << c.parameter;
}

TEST_F(ProvTimezone, NtpAddress) {
    const str v4 = parse_ip_adr(str("127.0.0.1")), v6 = parse_ip_adr(str("::1"));
    set_setting("ntp_host", "ntp.example.com");
    set_setting("ip_ntp_port", "");
    EXPECT_EQ(tz("Asia/Kolkata", "ntp-adr", v4), "ntp.example.com");
    EXPECT_EQ(tz("Nowhere/City", "ntp-adr", v4), "");
    set_setting("ip_ntp_port", "123");
    EXPECT_EQ(tz("Asia/Kolkata", "ntp-adr", v4), "127.0.0.1");
    set_setting("ip_ntp_port", "1123");
    EXPECT_EQ(tz("Asia/Kolkata", "ntp-adr", v4), "127.0.0.1:1123");
    set_setting("ip_ntp_port", "12x");
    EXPECT_EQ(tz("Asia/Kolkata", "ntp-adr", v4), "ntp.example.com");
    set_setting("ip_ntp_port", "123");
    // The loopback route of IPv6, where the host has one.
    std::string six = tz("Asia/Kolkata", "ntp-adr", v6);
    if (!six.empty()) {
        EXPECT_EQ(six, "::1");
        set_setting("ip_ntp_port", "1123");
        EXPECT_EQ(tz("Asia/Kolkata", "ntp-adr", v6), "[::1]:1123");
    }
}

}  // namespace provisioning_prov_timezone
}  // namespace
