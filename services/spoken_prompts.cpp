// Spoken values as lists of recorded words. The lists are written into a
// buffer on the stack and turned into one string at the end, so speaking a
// number or a date costs one string however many words it has.
#include "services/spoken_prompts.h"

#include <cstring>

#include "base/timezone.h"
#include "store/settings_registry.h"

namespace {

// A prompt list being written: bytes go to the stack buffer and spill into a
// string only for long texts (digits of a long telephone number).
class prompt_text {
  public:
    void add(const char* data, int length) {
        // Flushing first keeps the bytes in order when a long piece then goes straight to the
        // spill. A piece of exactly 480 bytes still fits the emptied buffer.
        if (used + length > int(sizeof(buffer))) flush();
        if (length > int(sizeof(buffer))) {
            str_append_bytes(spill, data, length);
            return;
        }
        memcpy(buffer + used, data, size_t(length));
        used += length;
    }
    void add(const char* text) { add(text, int(strlen(text))); }
    void add_char(char c) { add(&c, 1); }
    void add_number(long long n) {
        char digits[24];
        int i = sizeof(digits);
        // Negating in unsigned arithmetic also works for the smallest long long, whose positive
        // value does not fit the signed type.
        unsigned long long v = n < 0 ? 0ull - (unsigned long long)n : (unsigned long long)n;
        // Digits are written backwards from the end of the array, and do-while lets 0 give one
        // digit. The 24 bytes have room for the longest 64-bit value and its sign.
        do {
            digits[--i] = char('0' + v % 10);
            v /= 10;
        } while (v);
        if (n < 0) digits[--i] = '-';
        add(digits + i, int(sizeof(digits)) - i);
    }
    // "$a/bi_<n>.wav"
    void add_number_file(long long n) {
        // The lengths 6 and 4 are counted by hand and must follow a change of the literals.
        add("$a/bi_", 6);
        add_number(n);
        add(".wav", 4);
    }
    str take() {
        // A list that never spilled becomes a string directly from the buffer. Otherwise the rest
        // of the buffer has to be appended first, or the last words would be missing.
        if (str_is_empty(spill)) return str(buffer, used);
        flush();
        return spill;
    }

  private:
    void flush() {
        if (used) str_append_bytes(spill, buffer, used);
        used = 0;
    }
    char buffer[480];
    int used = 0;
    str spill;
};

// Each non-digit that is_speakable_char accepts needs a case here: append_digits hands the result
// to add, which runs strlen on it and cannot take the null pointer.
const char* speakable_name(char c) {
    switch (c) {
    case '*': return "/bi_star.wav";
    case '#': return "/bi_pound.wav";
    case '+': return "/bi_plus.wav";
    case '-': return "/bi_minus.wav";
    case '.': return "/bi_dot.wav";
    default: return nullptr;
    }
}

// The speakable characters of data[0, length) in the folder, blank-separated.
void append_digits(prompt_text& out, const char* folder, int folder_length, const char* data,
                   int length) {
    bool first = true;
    for (int i = 0; i < length; i++) {
        char c = data[i];
        if (!is_speakable_char(c)) continue;
        // The blank goes before each spoken word but the first, so skipped characters leave no
        // leading or double blank: "(5) 3" gives two entries with one blank between them.
        if (!first) out.add_char(' ');
        first = false;
        out.add(folder, folder_length);
        if (c >= '0' && c <= '9') {
            // name[4] is the "0", and 9 is the length of the name with its slash; both depend on
            // this literal.
            char name[] = "/bi_0.wav";
            name[4] = c;
            out.add(name, 9);
        } else {
            out.add(speakable_name(c));
        }
    }
}

// A window of the text in the "$a" folder; out-of-range windows are clipped.
void append_group(prompt_text& out, const char* data, int length, int from, int count) {
    if (from >= length) return;
    // Callers pass the whole length as the count to mean "up to the end" and rely on this
    // clipping.
    if (count > length - from) count = length - from;
    append_digits(out, "$a", 2, data + from, count);
}

// The slot is taken from the catalogue, which holds from the start, rather
// than from the registry's names, which are filled when the settings load.
bool is_german_audio() {
    static const int slot = [] {
        int i = 0;
        while (i < setting_slots && strcmp(setting_catalogue[i].name, "language_audio") != 0)
            i++;
        return i;
    }();
    // Just the slot number is kept between calls; the value itself is read on each call.
    return str_equals_cstr(get_setting_value(slot), "de");
}

// Computed in 64 bits so that the sign of the smallest int can be taken.
void append_number(prompt_text& out, long long n, bool german) {
    if (n < 0) {
        out.add("$a/bi_minus.wav ");
        append_number(out, -n, german);
        return;
    }
    // Numbers up to 23 have recordings of their own, so the German word order below starts to
    // matter at 24.
    if (n <= 23) {
        out.add_number_file(n);
        return;
    }
    if (n <= 99) {
        long long units = n % 10, tens = n - units;
        // German puts the units first: 42 becomes 2, "and", 40, while 31 begins with bi_1n instead
        // of bi_1. Round tens such as 40 have no units and take the other branch.
        if (german && units > 0) {
            if (units == 1)
                out.add("$a/bi_1n.wav");
            else
                out.add_number_file(units);
            out.add(" $a/mb_and.wav ");
            out.add_number_file(tens);
        } else {
            out.add_number_file(tens);
            if (units > 0) {
                out.add_char(' ');
                out.add_number_file(units);
            }
        }
        return;
    }
    if (n <= 999) {
        long long hundreds = n / 100, rest = n - 100 * hundreds;
        // A single hundred is said without a leading one: 150 starts with bi_100, while 250 starts
        // with bi_2 and bi_100.
        if (hundreds != 1) {
            out.add_number_file(hundreds);
            out.add_char(' ');
        }
        out.add("$a/bi_100.wav");
        if (rest > 0) {
            out.add_char(' ');
            append_number(out, rest, german);
        }
        return;
    }
    // The thousands of these numbers are one recording, which suits years: 2024 in the English
    // order gives bi_2000, bi_20, bi_4. The test has to stand before the general thousands, which
    // would say 2 and 1000 instead.
    if (n >= 2000 && n <= 2098) {
        out.add("$a/bi_2000.wav");
        if (n > 2000) {
            out.add_char(' ');
            append_number(out, n - 2000, german);
        }
        return;
    }
    if (n > 999999) return;
    // Here n / 1000 is between 1 and 999, so this call ends in one of the smaller branches. 12345
    // gives 12, 1000, 3, 100 and then the words for 45.
    append_number(out, n / 1000, german);
    out.add(" $a/bi_1000.wav");
    if (n % 1000 > 0) {
        out.add_char(' ');
        append_number(out, n % 1000, german);
    }
}

void append_time(prompt_text& out, int hours, int minutes, const str& language) {
    bool german = is_german_audio();
    // The language argument chooses the kind of clock, while the audio setting chooses the order
    // of units and tens; the two can differ.
    if (str_equals_cstr(language, "de")) {
        append_number(out, hours, german);
        out.add(" $a/bi_oclock.wav");
        if (minutes > 0) {
            out.add_char(' ');
            append_number(out, minutes, german);
        }
        return;
    }
    // Twelve-hour clock: 0 is spoken as 12, 13 as 1, and 12 stays 12.
    long long spoken = hours == 0 ? 12 : hours > 12 ? (long long)hours - 12 : hours;
    append_number(out, spoken, german);
    out.add_char(' ');
    if (minutes == 0) {
        out.add("$a/bi_oclock.wav");
    } else if (minutes >= 1 && minutes <= 9) {
        // A zero is spoken before a single minute digit, so 9:05 becomes 9, 0, 5 and am.
        append_number(out, 0, german);
        out.add_char(' ');
        append_number(out, minutes, german);
    } else {
        append_number(out, minutes, german);
    }
    // The half of the day comes from the 24-hour value, not from the spoken one: hour 12 is pm and
    // hour 0 is am, though both are spoken as 12.
    out.add(hours > 11 ? " $a/bi_pm.wav" : " $a/bi_am.wav");
}

// "hh:mm[:ss]": hours before the first colon, minutes after it (reading
// stops at the next colon).
void append_clock_text(prompt_text& out, const str& text, const str& language) {
    const char* data = str_data(text);
    int length = str_length(text);
    // Without a colon the whole text is the hour and the minutes are 0. An empty text is not
    // searched at all.
    const char* colon = length ? static_cast<const char*>(memchr(data, ':', size_t(length))) : nullptr;
    int hour_length = colon ? int(colon - data) : length;
    int hours = str_to_int(str_left(text, hour_length));
    int minutes = colon ? str_to_int(str_from(text, hour_length + 1)) : 0;
    append_time(out, hours, minutes, language);
}

local_time local_time_of(time_ms at, const str& zone) {
    // The zone conversion takes whole seconds, so the milliseconds are dropped.
    return get_localtime3(uint32_t(at / 1000), zone);
}

}  // namespace

bool is_speakable_char(char c) {
    return (c >= '0' && c <= '9') || c == '*' || c == '#' || c == '+' || c == '-' || c == '.';
}

// Besides digits this accepts the signs of is_speakable_char, so "*43" and "-1.5" pass as well.
bool is_all_digits(const str& text) {
    int length = str_length(text);
    if (length == 0) return false;
    const char* data = str_data(text);
    for (int i = 0; i < length; i++)
        if (!is_speakable_char(data[i])) return false;
    return true;
}

str say_digits(const str& text) {
    prompt_text out;
    append_digits(out, "$a", 2, str_data(text), str_length(text));
    return out.take();
}

str say_digits_in(const str& text, const str& language) {
    if (str_is_empty(language)) return say_digits(text);
    // The folder gets no slash because the file names bring their own: language "de" and the digit
    // 7 give "audio_de/bi_7.wav".
    str folder = str("audio_") + language;
    prompt_text out;
    append_digits(out, str_data(folder), str_length(folder), str_data(text), str_length(text));
    return out.take();
}

str say_phone_number(const str& text) {
    const char* data = str_data(text);
    int length = str_length(text);
    prompt_text out;
    // Eleven characters that start with 1 are split 4, 3 and 4, so the leading 1 is spoken with
    // the first group.
    if (length == 11 && data[0] == '1') {
        append_group(out, data, length, 0, 4);
        out.add(" space10 ");
        append_group(out, data, length, 4, 3);
        out.add(" space10 ");
        append_group(out, data, length, 7, length);
    } else if (length >= 2 && data[0] == '+' && data[1] == '1') {
        // The window starts at 2, so the "+1" is not spoken; the rest is split into 3, 3 and
        // whatever remains.
        append_group(out, data, length, 2, 3);
        out.add(" space10 ");
        append_group(out, data, length, 5, 3);
        out.add(" space10 ");
        append_group(out, data, length, 8, length);
    } else {
        for (int at = 0; at < length;) {
            if (at > 0) out.add_char(' ');
            // Up to four characters form the last group, so 7 are split 3 and 4, and 8 are split
            // 3, 3 and 2. A pause is written with at least five characters left, so the windows
            // never end on one.
            if (length - at < 5) {
                append_group(out, data, length, at, length);
                break;
            }
            append_group(out, data, length, at, 3);
            // No blank follows the pause here; the next round writes it in front of its group.
            out.add(" space10");
            at += 3;
        }
    }
    return out.take();
}

str say_press_key(int key) {
    // One character of the name is replaced, at index 12, so the key has to be a single digit.
    if (key < 0 || key > 9) return str();
    char name[] = "$a/bi_press_0.wav";
    name[12] = char('0' + key);
    return str(name);
}

str say_press_key_text(const str& key, const str& language) {
    // A key other than "#" and "*" goes into the file name as it stands: "5" with the language
    // "de" gives "audio_de/bi_press_5.wav", and "#" gives "bi_press_pound.wav".
    str name = str_equals_cstr(key, "#") ? str("pound") : str_equals_cstr(key, "*") ? str("star") : key;
    prompt_text out;
    if (str_is_empty(language)) {
        out.add("$a");
    } else {
        out.add("audio_");
        out.add(str_data(language), str_length(language));
    }
    out.add("/bi_press_");
    out.add(str_data(name), str_length(name));
    out.add(".wav");
    return out.take();
}

str say_decimal(const str& text) {
    int point = str_find(text, str_dot);
    str fraction = point < 0 ? str() : str_from(text, point + 1);
    // Without a fraction the dot is not spoken: "12" and "12." both give just 12.
    if (str_is_empty(fraction)) return say_number(str_to_int(point < 0 ? text : str_left(text, point)));
    bool german = is_german_audio();
    prompt_text out;
    append_number(out, str_to_int(str_left(text, point)), german);
    out.add(" $a/bi_dot.wav ");
    append_number(out, str_to_int(fraction), german);
    return out.take();
}

str say_number(int n) {
    prompt_text out;
    append_number(out, n, is_german_audio());
    return out.take();
}

str say_time(const str& text, const str& language) {
    prompt_text out;
    append_clock_text(out, text, language);
    return out.take();
}

str say_time_of(const str& local_time_text, const str& language) {
    prompt_text out;
    // Field 3 has to be the clock, so this depends on the field order of the text passed in.
    append_clock_text(out, str_field(local_time_text, 3, ' '), language);
    return out.take();
}

str say_date_time(time_ms event, time_ms now, const str& language, const str& zone) {
    static const char* const month_files[12] = {
        "$a/bi_jan.wav", "$a/bi_feb.wav", "$a/bi_mar.wav", "$a/bi_apr.wav",
        "$a/bi_may.wav", "$a/bi_jun.wav", "$a/bi_jul.wav", "$a/bi_aug.wav",
        "$a/bi_sep.wav", "$a/bi_oct.wav", "$a/bi_nov.wav", "$a/bi_dec.wav",
    };
    // Both moments are broken down in the same zone, so the comparisons go by its calendar and not
    // by elapsed hours: 23:50 on the 4th, heard at 00:10 on the 5th, is yesterday.
    local_time at = local_time_of(event, zone);
    local_time today = local_time_of(now, zone);
    prompt_text out;
    auto month_and_day = [&] {
        // The range test keeps the index inside the table; a month outside 1 to 12 falls back to
        // the first entry.
        out.add(month_files[at.month >= 1 && at.month <= 12 ? at.month - 1 : 0]);
        out.add(" $a/bi_");
        out.add_number(at.day);
        // The ending is the same for each day because it is part of a file name: day 3 is
        // "bi_3th.wav".
        out.add("th.wav");
    };
    if (at.year != today.year) {
        month_and_day();
        out.add_char(' ');
        append_number(out, at.year, is_german_audio());
        out.add(" space10 ");
    } else if (at.month != today.month || at.day != today.day) {
        time_ms day_ms = 86400 * 1000ull;
        // The test against day_ms keeps the subtraction from passing below 0 when now lies within
        // the first day of the epoch.
        local_time yesterday = local_time_of(now >= day_ms ? now - day_ms : 0, zone);
        if (at.year == yesterday.year && at.month == yesterday.month && at.day == yesterday.day) {
            out.add("$a/bi_yesterday.wav ");
        } else {
            month_and_day();
            out.add(" space10 ");
        }
    } else {
        out.add("$a/bi_today.wav ");
    }
    // Each branch above ends with a blank, since append_time writes none before its first word.
    append_time(out, at.hour, at.minute, language);
    return out.take();
}
