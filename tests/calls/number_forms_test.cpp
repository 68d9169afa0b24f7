// Phone-number forms: the calling-code lengths of E.164, the global form of
// numbers dialled in a North American and in a German domain, and the
// display and dialable forms of global numbers there.
#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <vector>

#include "calls/number_forms.h"
#include "support/hex.h"
#include "tests/calls/call_fixture.h"

namespace {
namespace calls_number_forms {

struct form_case {
    const char* input;
    const char* expected;
};

// Holds one North American and one German domain. The store is declared first because the domain
// members are created in it while the fixture is being initialised.
struct NumberForms : testing::Test {
    call_store store;

    // UnconvertibleNumbersAreLogged looks for a line in the general log, so its level is raised
    // before the tests convert numbers.
    NumberForms() { set_log_level(LOG_GENERAL, str("7")); }

    // The area code takes three forms in these tests: digits, with or without the leading zero;
    // "-" for a domain that has no area codes; and empty when the area code is not known.
    static int domain_with(const char* name, const char* country, const char* area) {
        int d = make_domain(name);
        set_cell(domains, d, "country_code", str(country), true, false);
        set_cell(domains, d, "area_code", str(area), true, false);
        return d;
    }

    int nanpa = domain_with("nanpa.example", "1", "212");
    int berlin = domain_with("berlin.example", "49", "030");

    // The conversions under test share one signature, so a function pointer selects the one to
    // run. A failure prints the input, as the line number is the same for all cases.
    static void check(str (*form)(int, const str&), int domain,
                      const std::vector<form_case>& cases) {
        for (const form_case& c : cases)
            EXPECT_EQ(text_of(form(domain, str(c.input))), c.expected) << c.input;
    }
};

// Country calling codes as ITU-T E.164 assigns them, by their first two
// digits.
TEST(CallingCodes, LengthsOfAssignedCodes) {
    // The last five entries must give 0: no code starts with 0, the plus sign is required, and
    // both characters after it must be present and be digits. So "+1" alone fails although 1 is a
    // complete code.
    const std::vector<std::pair<const char*, int>> cases = {
        {"+12125551234", 1},   // North America
        {"+74951234567", 1},   // Russia
        {"+201234567", 2},     // Egypt
        {"+212522123456", 3},  // Morocco
        {"+27211234567", 2},   // South Africa
        {"+2901234", 3},       // Saint Helena
        {"+33123456789", 2},   // France
        {"+351211234567", 3},  // Portugal
        {"+3531234567", 3},    // Ireland
        {"+390612345678", 2},  // Italy
        {"+420212345678", 3},  // Czech Republic
        {"+4930123456", 2},    // Germany
        {"+441234567890", 2},  // United Kingdom
        {"+50012345", 3},      // Falkland Islands
        {"+551112345678", 2},  // Brazil
        {"+590590123456", 3},  // Guadeloupe
        {"+6012345678", 2},    // Malaysia
        {"+6791234567", 3},    // Fiji
        {"+81312345678", 2},   // Japan
        {"+85212345678", 3},   // Hong Kong
        {"+861012345678", 2},  // China
        {"+88021234567", 3},   // Bangladesh
        {"+902121234567", 2},  // Turkey
        {"+97141234567", 3},   // United Arab Emirates
        {"+982112345678", 2},  // Iran
        {"+99532123456", 3},   // Georgia
        {"+0123456", 0},
        {"+1", 0},
        {"4930123456", 0},
        {"+a9123456", 0},
        {"+4a123456", 0},
    };
    for (const auto& [number, length] : cases)
        EXPECT_EQ(calling_code_length(str(number)), length) << number;
}

// Every entry of the table against the ranges it is written from.
TEST(CallingCodes, EveryTwoDigitPrefix) {
    // Computes the expected length from rules, apart from the table in the code under test. Two is
    // the starting value and the conditions below override it, so a prefix that none of them
    // names, such as 28, is expected to give 2.
    for (int prefix = 0; prefix < 100; prefix++) {
        int first = prefix / 10, second = prefix % 10;
        int expected = 2;
        if (first == 0) expected = 0;
        if (first == 1 || first == 7) expected = 1;
        // In the twenties, 20, 27 and 28 keep the length 2 and the rest have 3: +21 begins a
        // three-digit code, +20 is complete.
        if (first == 2 && second != 0 && second != 7 && second != 8) expected = 3;
        if (prefix == 35 || prefix == 37 || prefix == 38 || prefix == 42) expected = 3;
        if (prefix == 50 || prefix == 59 || prefix == 67 || prefix == 68 || prefix == 69)
            expected = 3;
        if (prefix == 80 || prefix == 85 || prefix == 87 || prefix == 88) expected = 3;
        if (prefix == 96 || prefix == 97 || prefix == 99) expected = 3;
        // The prefix is padded to two digits. Without that, 7 would give "+71234567" and be read
        // as prefix 71 instead of 07.
        str number = str("+") + str_from_int(prefix, 2) + str("1234567");
        EXPECT_EQ(calling_code_length(number), expected) << prefix;
    }
}

// The number of digits decides: ten get +1, eleven starting with 1 get the plus sign, seven get +1
// and the area code 212. Seven digits starting with 555 are the exception and get +1 without an
// area code. A leading 011 is replaced by the plus sign. Numbers that are too short, contain
// punctuation or are already global come back unchanged.
TEST_F(NumberForms, GlobalFormInNorthAmerica) {
    check(to_global_number, nanpa,
          {{"2125551234", "+12125551234"},
           {"12125551234", "+12125551234"},
           {"7654321", "+12127654321"},
           {"5551234", "+15551234"},
           {"15551234", "+15551234"},
           {"01149301234567", "+49301234567"},
           {"123456", "123456"},
           {"12345", "12345"},
           {"212-555-1234", "212-555-1234"},
           {"+4930123456", "+4930123456"},
           {"0114", "0114"}});
}

// Two leading zeros become the plus sign, and one becomes +49. A number without a zero is local
// and gets the area code as well, without its own zero: 123456 becomes +49, 30, 123456. Five
// digits are too few to be converted and stay as they are.
TEST_F(NumberForms, GlobalFormInGermany) {
    check(to_global_number, berlin,
          {{"030123456", "+4930123456"},
           {"0049891234567", "+49891234567"},
           {"123456", "+4930123456"},
           {"12345", "12345"},
           {"030 123456", "030 123456"},
           {"+33123456789", "+33123456789"}});
}

// "-" and an empty area code differ for a local number: with "-", 123456 becomes +49123456, while
// with an empty one it stays as dialled because its area is unknown. A number with a leading zero
// brings its area along and is converted in both domains.
TEST_F(NumberForms, GlobalFormWithoutAreaCodes) {
    int no_areas = domain_with("noareas.example", "49", "-");
    int no_area = domain_with("noarea.example", "49", "");
    int no_country = domain_with("nocountry.example", "", "030");
    check(to_global_number, no_areas, {{"123456", "+49123456"}, {"030123456", "+4930123456"}});
    check(to_global_number, no_area, {{"123456", "123456"}, {"030123456", "+4930123456"}});
    // Without a country code even 0049 is not converted, although the number itself carries its
    // country.
    check(to_global_number, no_country,
          {{"123456", "123456"}, {"0049891234567", "0049891234567"}});
    // A domain that does not exist leaves numbers as they are.
    EXPECT_EQ(text_of(to_global_number(no_area + 1000, str("030123456"))), "030123456");
}

// The line is expected for six plain digits that cannot be completed in a domain with a country
// code. Five digits, punctuation or a missing country code leave the number alone without a log
// line.
TEST_F(NumberForms, UnconvertibleNumbersAreLogged) {
    int no_area = domain_with("noarea.example", "49", "");
    int no_country = domain_with("nocountry.example", "", "");
    const std::vector<std::tuple<int, const char*, bool>> cases = {
        {nanpa, "123456", true},     {nanpa, "12345", false},      {nanpa, "212-555-1234", false},
        {no_area, "123456", true},   {no_country, "123456", false}, {berlin, "123456", false},
    };
    for (const auto& [domain, number, logged] : cases) {
        // The capture restarts for each case because 123456 occurs in several of them, and a line
        // from an earlier one would count for a later one.
        restart_log_capture();
        to_global_number(domain, str(number));
        std::string line = std::string("Cannot convert number ") + number + " into global format";
        EXPECT_EQ(log_has(line), logged) << number;
    }
}

// The same conversion with the codes passed in instead of read from a domain. "030" and "30" give
// the same result, since a leading zero of the area code is dropped. A country code that is empty
// or not a number leaves the input unchanged.
TEST_F(NumberForms, GlobalFormByExplicitCodes) {
    const std::vector<std::tuple<const char*, const char*, const char*, const char*>> cases = {
        {"49", "030", "123456", "+4930123456"},
        {"49", "30", "123456", "+4930123456"},
        {"49", "-", "123456", "+49123456"},
        {"1", "212", "7654321", "+12127654321"},
        {"44", "20", "79460000", "+442079460000"},
        {"44", "", "02079460000", "+442079460000"},
        {"", "030", "123456", "123456"},
        {"x", "030", "123456", "123456"},
        {"49", "030", "12345", "12345"},
    };
    for (const auto& [country, area, number, expected] : cases)
        EXPECT_EQ(text_of(number_to_global(str(country), str(area), str(number))), expected)
            << country << " " << area << " " << number;
}

// National numbers lose the +1 and are grouped 3-3-4, or 3-4 when they have seven digits. Others
// start with 011 and the calling code, whose length differs: 351 is split off as three digits, 7
// as one. Input that is not global, too short or not numeric is returned as it is.
TEST_F(NumberForms, DisplayFormInNorthAmerica) {
    check(format_number_display, nanpa,
          {{"+12125551234", "212-555-1234"},
           {"+15551234", "555-1234"},
           {"+4930123456", "011-49-30123456"},
           {"+351211234567", "011-351-211234567"},
           {"+74951234567", "011-7-4951234567"},
           {"2125551234", "2125551234"},
           {"+1234", "+1234"},
           {"+ab12345", "+ab12345"}});
}

// Within the own country the code is replaced by a zero and no dashes are added. Foreign numbers
// keep the plus sign, with a dash after the calling code; North American ones are also grouped
// 3-3-4.
TEST_F(NumberForms, DisplayFormInGermany) {
    check(format_number_display, berlin,
          {{"+4930123456", "030123456"},
           {"+12125551234", "+1-212-555-1234"},
           {"+33123456789", "+33-123456789"},
           {"+351211234567", "+351-211234567"},
           {"030123456", "030123456"},
           {"+ab12345", "+ab12345"}});
    int no_country = domain_with("nocountry.example", "", "030");
    check(format_number_display, no_country, {{"+4930123456", "+4930123456"}});
}

// Like the display form but without dashes, so that a phone can dial it: +4930123456 becomes 011
// followed by 4930123456.
TEST_F(NumberForms, DialableFormInNorthAmerica) {
    check(format_number_dialable, nanpa,
          {{"+12125551234", "2125551234"},
           {"+15551234", "5551234"},
           {"+4930123456", "0114930123456"},
           {"12125551234", "12125551234"},
           {"+1234", "+1234"}});
}

// The result is the shortest form that works from Berlin: the own area code is dropped, another
// area gets a leading zero, and another country gets 00. A stray zero after +49 is tolerated, so
// +49030123456 also gives 123456.
TEST_F(NumberForms, DialableFormInGermany) {
    check(format_number_dialable, berlin,
          {{"+4930123456", "123456"},
           {"+49891234567", "0891234567"},
           {"+33123456789", "0033123456789"},
           {"+49030123456", "123456"},
           {"030123456", "030123456"}});
    int no_areas = domain_with("noareas.example", "49", "-");
    int no_area = domain_with("noarea.example", "49", "");
    int no_country = domain_with("nocountry.example", "", "030");
    // With no area codes, the rest follows without a leading zero. With an unknown area code, the
    // zero is kept because the number cannot be recognised as local. With no country code, the
    // global form stays.
    check(format_number_dialable, no_areas, {{"+4930123456", "30123456"}});
    check(format_number_dialable, no_area, {{"+4930123456", "030123456"}});
    check(format_number_dialable, no_country, {{"+4930123456", "+4930123456"}});
}

// A number taken to the global form and back comes out as it was dialled.
TEST_F(NumberForms, DialableFormRoundTrips) {
    // These are numbers already in the form the way back produces, such as 123456, which goes to
    // +4930123456 and returns. 030123456 would not fit here: it has the same global form and would
    // come back from Berlin as 123456.
    const std::vector<std::pair<int, const char*>> cases = {
        {nanpa, "2125551234"}, {nanpa, "5551234"},    {nanpa, "0114930123456"},
        {berlin, "123456"},    {berlin, "0891234567"}, {berlin, "0033123456789"},
    };
    for (const auto& [domain, number] : cases)
        EXPECT_EQ(text_of(format_number_dialable(domain, to_global_number(domain, str(number)))), number);
}

}  // namespace calls_number_forms
}  // namespace
