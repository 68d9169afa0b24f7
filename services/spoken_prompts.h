// Spoken values: digits, keys, numbers, amounts, telephone numbers, times of
// day and dates as lists of recorded words ("$a/bi_7.wav space10 ..."), which
// callers append to their own prompt lists with a blank between entries.
#pragma once

#include "base/str.h"
#include "base/time_values.h"

// "0" to "9", "*", "#", "+", "-", ".".
bool is_speakable_char(char c);
// Not empty and every character speakable.
bool is_all_digits(const str& text);

// The text character by character in the "$a" folder; other characters are
// skipped.
str say_digits(const str& text);
// The same in the folder "audio_<language>" when the language is not empty.
str say_digits_in(const str& text, const str& language);
// A telephone number in groups with pauses ("1" + 10 digits, "+1...", or
// groups of three).
str say_phone_number(const str& text);

// "press" and the key 0 to 9; empty for any other value.
str say_press_key(int key);
// "press" and the key ("#", "*" or a digit), in the call's folder when the
// language is empty, else in the folder of that language.
str say_press_key_text(const str& key, const str& language);

// An amount "12.50": number, dot, number (leading zeros of the fraction are
// not spoken).
str say_decimal(const str& text);
// A signed number in words; empty above 999999. The German order of units and
// tens follows the system's `language_audio` setting.
str say_number(int n);

// "hh:mm" (seconds ignored): 24-hour clock for "de", 12-hour clock with am/pm
// for every other language.
str say_time(const str& text, const str& language);
// say_time of the clock field of a `format_local_time` text.
str say_time_of(const str& local_time, const str& language);
// When the event happened, seen from now in the zone: today, yesterday, or
// month and day (and year), then the time.
str say_date_time(time_ms event, time_ms now, const str& language, const str& zone);
