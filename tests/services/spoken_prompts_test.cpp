// Spoken digits, keys, numbers, amounts, telephone numbers, times and dates:
// the lists of recorded words they give.
#include "services/spoken_prompts.h"

#include <gtest/gtest.h>

#include <string>

#include "base/timezone.h"
#include "store/settings_registry.h"
#include "support/hex.h"

namespace {
namespace services_spoken_prompts {

// The short form of a list: each blank-separated word w stands for
// "$a/w.wav", except "space10"; blanks are kept as they are, so a doubled
// blank stays doubled.
std::string a(const std::string& words) {
    std::string out;
    size_t at = 0;
    while (true) {
        size_t blank = words.find(' ', at);
        std::string word = words.substr(at, blank == std::string::npos ? std::string::npos : blank - at);
        if (word == "space10" || word.empty())
            out += word;
        else
            out += "$a/" + word + ".wav";
        if (blank == std::string::npos) break;
        out += ' ';
        at = blank + 1;
    }
    return out;
}

// The system's audio language for one test, put back afterwards.
struct audio_language {
    int slot = [] {
        int i = 0;
        while (std::string(setting_catalogue[i].name) != "language_audio")
            i++;
        return i;
    }();
    str kept = registry.values[slot];
    explicit audio_language(const char* code) { registry.values[slot] = str(code); }
    ~audio_language() { registry.values[slot] = kept; }
};

TEST(SpokenPrompts, speakable_characters) {
    struct {
        const char* text;
        bool all_digits;
    } cases[] = {
        {"", false},   {"*12", true}, {"12a", false}, {"0123456789", true},
        {"#+-.", true}, {"12 3", false}, {"(12)", false},
    };
    for (auto& c : cases)
        EXPECT_EQ(is_all_digits(str(c.text)), c.all_digits) << c.text;
    for (int c = 0; c < 256; c++) {
        bool speakable = (c >= '0' && c <= '9') || c == '*' || c == '#' || c == '+' || c == '-' ||
                         c == '.';
        EXPECT_EQ(is_speakable_char(char(c)), speakable) << c;
    }
}

TEST(SpokenPrompts, digits) {
    struct {
        const char* text;
        std::string words;
    } cases[] = {
        {"12#", a("bi_1 bi_2 bi_pound")},
        {"*0+-.9", a("bi_star bi_0 bi_plus bi_minus bi_dot bi_9")},
        {"(1) a-b 2", a("bi_1 bi_minus bi_2")},
        {"abc", ""},
        {"", ""},
    };
    for (auto& c : cases)
        EXPECT_EQ(text_of(say_digits(str(c.text))), c.words) << c.text;
    EXPECT_EQ(text_of(say_digits_in(str("1#"), str())), a("bi_1 bi_pound"));
    EXPECT_EQ(text_of(say_digits_in(str("1#"), str("de"))), "audio_de/bi_1.wav audio_de/bi_pound.wav");
    // A long text spills out of the stack buffer without losing a word.
    std::string digits(500, '7'), words;
    for (int i = 0; i < 500; i++)
        words += i ? " $a/bi_7.wav" : "$a/bi_7.wav";
    EXPECT_EQ(text_of(say_digits(str(digits.c_str()))), words);
}

TEST(SpokenPrompts, phone_numbers) {
    struct {
        const char* text;
        std::string words;
    } cases[] = {
        // 1 and ten digits: 4, 3 and 4.
        {"16175551234", a("bi_1 bi_6 bi_1 bi_7 space10 bi_5 bi_5 bi_5 space10 bi_1 bi_2 bi_3 bi_4")},
        // "+1": not spoken, then 3, 3 and the rest.
        {"+16175551234", a("bi_6 bi_1 bi_7 space10 bi_5 bi_5 bi_5 space10 bi_1 bi_2 bi_3 bi_4")},
        {"+1617", a("bi_6 bi_1 bi_7 space10  space10 ")},
        // Groups of three, the last one of up to four.
        {"1234", a("bi_1 bi_2 bi_3 bi_4")},
        {"12345", a("bi_1 bi_2 bi_3 space10 bi_4 bi_5")},
        {"1234567", a("bi_1 bi_2 bi_3 space10 bi_4 bi_5 bi_6 bi_7")},
        {"6175551234", a("bi_6 bi_1 bi_7 space10 bi_5 bi_5 bi_5 space10 bi_1 bi_2 bi_3 bi_4")},
        {"26175551234",
         a("bi_2 bi_6 bi_1 space10 bi_7 bi_5 bi_5 space10 bi_5 bi_1 bi_2 space10 bi_3 bi_4")},
        {"+4930123", a("bi_plus bi_4 bi_9 space10 bi_3 bi_0 bi_1 space10 bi_2 bi_3")},
        {"7", a("bi_7")},
        {"", ""},
        // Groups count characters; one without a speakable one leaves its separators.
        {"abc1234", a(" space10 bi_1 bi_2 bi_3 bi_4")},
        {"12-34", a("bi_1 bi_2 bi_minus space10 bi_3 bi_4")},
    };
    for (auto& c : cases)
        EXPECT_EQ(text_of(say_phone_number(str(c.text))), c.words) << c.text;
}

TEST(SpokenPrompts, press_keys) {
    for (int key = 0; key <= 9; key++)
        EXPECT_EQ(text_of(say_press_key(key)), a("bi_press_" + std::to_string(key)));
    for (int key : {10, -1, 100})
        EXPECT_EQ(text_of(say_press_key(key)), "") << key;
    struct {
        const char* key;
        const char* language;
        const char* words;
    } cases[] = {
        {"#", "", "$a/bi_press_pound.wav"},
        {"*", "", "$a/bi_press_star.wav"},
        {"5", "", "$a/bi_press_5.wav"},
        {"2", "de", "audio_de/bi_press_2.wav"},
        {"#", "fr", "audio_fr/bi_press_pound.wav"},
    };
    for (auto& c : cases)
        EXPECT_EQ(text_of(say_press_key_text(str(c.key), str(c.language))), c.words) << c.key;
}

TEST(SpokenPrompts, numbers) {
    struct {
        int n;
        std::string english;
        std::string german;
    } cases[] = {
        {0, a("bi_0"), a("bi_0")},
        {7, a("bi_7"), a("bi_7")},
        {21, a("bi_21"), a("bi_21")},
        {23, a("bi_23"), a("bi_23")},
        {24, a("bi_20 bi_4"), a("bi_4 mb_and bi_20")},
        {30, a("bi_30"), a("bi_30")},
        {31, a("bi_30 bi_1"), a("bi_1n mb_and bi_30")},
        {45, a("bi_40 bi_5"), a("bi_5 mb_and bi_40")},
        {99, a("bi_90 bi_9"), a("bi_9 mb_and bi_90")},
        {100, a("bi_100"), a("bi_100")},
        {115, a("bi_100 bi_15"), a("bi_100 bi_15")},
        {200, a("bi_2 bi_100"), a("bi_2 bi_100")},
        {342, a("bi_3 bi_100 bi_40 bi_2"), a("bi_3 bi_100 bi_2 mb_and bi_40")},
        {999, a("bi_9 bi_100 bi_90 bi_9"), a("bi_9 bi_100 bi_9 mb_and bi_90")},
        {1000, a("bi_1 bi_1000"), a("bi_1 bi_1000")},
        {1001, a("bi_1 bi_1000 bi_1"), a("bi_1 bi_1000 bi_1")},
        {1999, a("bi_1 bi_1000 bi_9 bi_100 bi_90 bi_9"),
         a("bi_1 bi_1000 bi_9 bi_100 bi_9 mb_and bi_90")},
        {2000, a("bi_2000"), a("bi_2000")},
        {2005, a("bi_2000 bi_5"), a("bi_2000 bi_5")},
        {2026, a("bi_2000 bi_20 bi_6"), a("bi_2000 bi_6 mb_and bi_20")},
        {2098, a("bi_2000 bi_90 bi_8"), a("bi_2000 bi_8 mb_and bi_90")},
        {2099, a("bi_2 bi_1000 bi_90 bi_9"), a("bi_2 bi_1000 bi_9 mb_and bi_90")},
        {3000, a("bi_3 bi_1000"), a("bi_3 bi_1000")},
        {123456, a("bi_100 bi_23 bi_1000 bi_4 bi_100 bi_50 bi_6"),
         a("bi_100 bi_23 bi_1000 bi_4 bi_100 bi_6 mb_and bi_50")},
        {124567, a("bi_100 bi_20 bi_4 bi_1000 bi_5 bi_100 bi_60 bi_7"),
         a("bi_100 bi_4 mb_and bi_20 bi_1000 bi_5 bi_100 bi_7 mb_and bi_60")},
        {999999, a("bi_9 bi_100 bi_90 bi_9 bi_1000 bi_9 bi_100 bi_90 bi_9"),
         a("bi_9 bi_100 bi_9 mb_and bi_90 bi_1000 bi_9 bi_100 bi_9 mb_and bi_90")},
        {1000000, "", ""},
        {2147483647, "", ""},
        {-3, a("bi_minus bi_3"), a("bi_minus bi_3")},
        {-45, a("bi_minus bi_40 bi_5"), a("bi_minus bi_5 mb_and bi_40")},
        // Too large after the sign: the sign alone, as for every number above 999999.
        {-1000000, a("bi_minus "), a("bi_minus ")},
        {-2147483647 - 1, a("bi_minus "), a("bi_minus ")},
    };
    for (const char* language : {"en", "de", "", "fr"}) {
        audio_language setting(language);
        bool german = std::string(language) == "de";
        for (auto& c : cases)
            EXPECT_EQ(text_of(say_number(c.n)), german ? c.german : c.english) << c.n << " " << language;
    }
}

TEST(SpokenPrompts, amounts) {
    audio_language setting("en");
    struct {
        const char* text;
        std::string words;
    } cases[] = {
        {"3", a("bi_3")},
        {"3.", a("bi_3")},
        {"3.50", a("bi_3 bi_dot bi_50")},
        {"12.05", a("bi_12 bi_dot bi_5")},
        {"0.5", a("bi_0 bi_dot bi_5")},
        {"-2.25", a("bi_minus bi_2 bi_dot bi_20 bi_5")},
        {"1.2.3", a("bi_1 bi_dot bi_2")},
        {"", a("bi_0")},
    };
    for (auto& c : cases)
        EXPECT_EQ(text_of(say_decimal(str(c.text))), c.words) << c.text;
    for (const char* n : {"0", "7", "45", "2099"})
        EXPECT_EQ(text_of(say_decimal(str(n))), text_of(say_number(atoi(n)))) << n;
}

TEST(SpokenPrompts, times_of_day) {
    audio_language setting("en");
    struct {
        const char* text;
        const char* language;
        std::string words;
    } cases[] = {
        {"00:05", "en", a("bi_12 bi_0 bi_5 bi_am")},
        {"00:30", "en", a("bi_12 bi_30 bi_am")},
        {"12:00", "en", a("bi_12 bi_oclock bi_pm")},
        {"13:00", "en", a("bi_1 bi_oclock bi_pm")},
        {"11:59", "en", a("bi_11 bi_50 bi_9 bi_am")},
        {"23:10", "", a("bi_11 bi_10 bi_pm")},
        {"09:41:59", "fr", a("bi_9 bi_40 bi_1 bi_am")},
        {"13:05", "de", a("bi_13 bi_oclock bi_5")},
        {"00:00", "de", a("bi_0 bi_oclock")},
        {"23:45:10", "de", a("bi_23 bi_oclock bi_40 bi_5")},
        {"7", "en", a("bi_7 bi_oclock bi_am")},
        {"", "en", a("bi_12 bi_oclock bi_am")},
    };
    for (auto& c : cases)
        EXPECT_EQ(text_of(say_time(str(c.text), str(c.language))), c.words)
            << c.text << " " << c.language;
    EXPECT_EQ(text_of(say_time_of(str("2026 12 18 14:07:09 6"), str("en"))), a("bi_2 bi_0 bi_7 bi_pm"));
    EXPECT_EQ(text_of(say_time_of(str("2026 12 18 14:07:09 6"), str("de"))), a("bi_14 bi_oclock bi_7"));
}

TEST(SpokenPrompts, dates_and_times) {
    audio_language setting("en");
    clear_timezones();
    load_timezones(
        "<timezones><zone name=\"Plus/One\"><gmt_offset>3600</gmt_offset></zone></timezones>");
    const time_ms now = 1797595200000ull;  // 2026-12-18 12:00:00 UTC, a Friday
    struct {
        time_ms event;
        time_ms now;
        const char* language;
        const char* zone;
        std::string words;
    } cases[] = {
        // 2026-12-18 00:30: today.
        {1797553800000ull, now, "en", "GMT", a("bi_today bi_12 bi_30 bi_am")},
        // 2026-12-17 10:15: yesterday.
        {1797502500000ull, now, "en", "GMT", a("bi_yesterday bi_10 bi_15 bi_am")},
        // 2026-11-03 09:05: month, day, pause, time.
        {1793696700000ull, now, "en", "GMT", a("bi_nov bi_3th space10 bi_9 bi_0 bi_5 bi_am")},
        // 2025-11-03 21:40: the year before the pause.
        {1762206000000ull, now, "en", "GMT",
         a("bi_nov bi_3th bi_2000 bi_20 bi_5 space10 bi_9 bi_40 bi_pm")},
        {1762206000000ull, now, "de", "GMT",
         a("bi_nov bi_3th bi_2000 bi_20 bi_5 space10 bi_21 bi_oclock bi_40")},
        // 2026-01-01 00:00.
        {1767225600000ull, now, "en", "GMT", a("bi_jan bi_1th space10 bi_12 bi_oclock bi_am")},
        // 2026-12-31 23:59 seen on 2027-01-01 00:10: another year, not yesterday.
        {1798761540000ull, 1798762200000ull, "en", "GMT",
         a("bi_dec bi_31th bi_2000 bi_20 bi_6 space10 bi_11 bi_50 bi_9 bi_pm")},
        // 2026-12-17 23:30 UTC is 00:30 of the 18th an hour east: today there.
        {1797550200000ull, now, "en", "GMT", a("bi_yesterday bi_11 bi_30 bi_pm")},
        {1797550200000ull, now, "en", "Plus/One", a("bi_today bi_12 bi_30 bi_am")},
        // An unknown zone reads as GMT.
        {1797502500000ull, now, "en", "No/Such", a("bi_yesterday bi_10 bi_15 bi_am")},
        // A clock before the second day of the epoch.
        {0, 1000, "en", "GMT", a("bi_today bi_12 bi_oclock bi_am")},
    };
    for (auto& c : cases)
        EXPECT_EQ(text_of(say_date_time(c.event, c.now, str(c.language), str(c.zone))), c.words)
            << c.event << " " << c.zone;
    clear_timezones();
}

}  // namespace services_spoken_prompts
}  // namespace
