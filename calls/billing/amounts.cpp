// Arithmetic on amounts of money in millionths.
#include "calls/billing/amounts.h"

#include <string>

#include "base/format.h"
#include "base/log.h"

namespace {

const int max_fraction_digits = 6;
// Indexed by a count of fraction digits: scales[d] is what one unit of the last written digit is
// worth in millionths, so scales[0] is one whole unit. The table needs max_fraction_digits + 1
// entries.
const micro_amount scales[] = {1000000, 100000, 10000, 1000, 100, 10, 1};

bool is_digit(unsigned char c) {
    return c >= '0' && c <= '9';
}

void log_refused(const char* what, const str& a, const str& b) {
    // Tested first so that the message text is built only when it will be logged.
    if (!log_enabled(LOG_BILL, 3)) return;
    log_add_message(LOG_BILL, 3, 0, str_format("Amount refused (%S): %s %s", what, a, b),
                    str_empty);
}

// The operands, parsed; false (logged) when one is no amount.
bool parse_operands(const str& a, const str& b, micro_amount& x, micro_amount& y, int& digits) {
    int da = 0, db = 0;
    if (!parse_amount(a, x, da) || !parse_amount(b, y, db)) {
        log_refused("not an amount", a, b);
        return false;
    }
    // The result is written with the finer precision of the two: "1.5" and "2.25" give 2 digits.
    digits = da > db ? da : db;
    return true;
}

}  // namespace

// Gathers the whole and fraction digits separately as integers, then joins them in millionths, so
// no floating point rounding enters. "-1.25" gives whole 1, fraction 25 and 2 digits, hence
// -(1000000 + 25 * 10000) = -1250000. On failure neither output is touched.
bool parse_amount(const str& text, micro_amount& value, int& fraction_digits) {
    int len = str_length(text), i = 0;
    while (i < len && (str_char_at(text, i) == ' ' || str_char_at(text, i) == '\t'))
        i++;
    while (len > i && (str_char_at(text, len - 1) == ' ' || str_char_at(text, len - 1) == '\t'))
        len--;
    bool negative = false;
    // The sign is kept apart from the digits, since in "-0.5" the whole part is 0 and could not
    // carry it.
    if (i < len && (str_char_at(text, i) == '-' || str_char_at(text, i) == '+'))
        negative = str_char_at(text, i++) == '-';
    micro_amount whole = 0;
    int whole_digits = 0;
    for (; i < len && is_digit(str_char_at(text, i)); i++, whole_digits++)
        if (__builtin_mul_overflow(whole, 10, &whole) ||
            __builtin_add_overflow(whole, str_char_at(text, i) - '0', &whole))
            return false;
    micro_amount fraction = 0;
    int digits = 0;
    if (i < len && str_char_at(text, i) == '.') {
        for (i++; i < len && is_digit(str_char_at(text, i)); i++) {
            // A seventh digit is refused rather than rounded, even when it is a zero.
            if (++digits > max_fraction_digits) return false;
            fraction = fraction * 10 + (str_char_at(text, i) - '0');
        }
    }
    // Refuses trailing characters as well as text without a digit, such as "", "-" or "."; "5."
    // and ".5" both pass.
    if (i != len || whole_digits + digits == 0) return false;
    micro_amount micro;
    if (__builtin_mul_overflow(whole, scales[0], &micro) ||
        __builtin_add_overflow(micro, fraction * scales[digits], &micro))
        return false;
    value = negative ? -micro : micro;
    fraction_digits = digits;
    return true;
}

// Digits beyond fraction_digits are cut off, not rounded.
str format_amount(micro_amount value, int fraction_digits) {
    if (fraction_digits < 0) fraction_digits = 0;
    if (fraction_digits > max_fraction_digits) fraction_digits = max_fraction_digits;
    // The magnitude as unsigned, so that the most negative value prints too.
    uint64_t magnitude = value < 0 ? 0 - uint64_t(value) : uint64_t(value);
    std::string out = value < 0 ? "-" : "";
    out += std::to_string(magnitude / uint64_t(scales[0]));
    if (fraction_digits) {
        std::string fraction = std::to_string(magnitude % uint64_t(scales[0]));
        // Restores the leading zeros that to_string drops: 50000 becomes "050000", which at 2
        // digits prints as "05".
        fraction.insert(0, size_t(max_fraction_digits) - fraction.size(), '0');
        out += "." + fraction.substr(0, size_t(fraction_digits));
    }
    return str(out.c_str());
}

// An empty operand counts as nothing, and the other one's text is returned as written, not
// reformatted; two empty ones give an empty result and true. out is cleared before the operands
// are read, so it must not be the same object as either.
bool add_amounts(str& out, const str& a, const str& b) {
    out = str();
    micro_amount x, y;
    int digits;
    if (str_is_empty(a) || str_is_empty(b)) {
        const str& other = str_is_empty(a) ? b : a;
        if (!str_is_empty(other) && !parse_amount(other, x, digits)) {
            log_refused("not an amount", a, b);
            return false;
        }
        out = other;
        return true;
    }
    if (!parse_operands(a, b, x, y, digits)) return false;
    micro_amount sum;
    if (__builtin_add_overflow(x, y, &sum)) {
        log_refused("out of range", a, b);
        return false;
    }
    // Nothing is cut here, because both operands are whole multiples of the last digit kept.
    out = format_amount(sum, digits);
    return true;
}

bool subtract_amounts(str& out, const str& a, const str& b) {
    out = str();
    micro_amount x, y;
    int digits;
    if (str_is_empty(b)) {
        if (!str_is_empty(a) && !parse_amount(a, x, digits)) {
            log_refused("not an amount", a, b);
            return false;
        }
        out = a;
        return true;
    }
    // An empty a counts as zero, so subtracting "1.50" from it gives "-1.50".
    if (!parse_operands(str_is_empty(a) ? str("0") : a, b, x, y, digits)) return false;
    micro_amount difference;
    if (__builtin_sub_overflow(x, y, &difference)) {
        log_refused("out of range", a, b);
        return false;
    }
    out = format_amount(difference, digits);
    return true;
}

// Keeps the precision of amount: "0.125" times 3 is 375000 millionths, written "0.375". Unlike in
// the sum and difference, an empty amount is refused.
bool multiply_amount(str& out, const str& amount, int64_t count) {
    out = str();
    micro_amount x, product;
    int digits;
    if (!parse_amount(amount, x, digits)) {
        log_refused("not an amount", amount, str(std::to_string(count).c_str()));
        return false;
    }
    if (__builtin_mul_overflow(x, count, &product)) {
        log_refused("out of range", amount, str(std::to_string(count).c_str()));
        return false;
    }
    out = format_amount(product, digits);
    return true;
}

// Empty text counts as zero on either side. False also comes back when an operand is no amount, so
// the result alone does not tell that from "not below"; only the log does.
bool amount_below(const str& a, const str& b) {
    micro_amount x, y;
    int digits;
    if (!parse_operands(str_is_empty(a) ? str("0") : a, str_is_empty(b) ? str("0") : b, x, y,
                        digits))
        return false;
    micro_amount difference;
    if (__builtin_sub_overflow(x, y, &difference)) return x < y;
    return difference < 0;
}
