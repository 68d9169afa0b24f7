// Amounts of money: decimal texts ("-1.25", "0.5", ".5", "3") held inside
// as signed 64-bit millionths, so sums and products are exact and never
// wrap. A text that is no amount, has more than six fraction digits, or a
// result beyond the range (about 9.2 million million units either way) is
// refused with a log line.
#pragma once

#include <cstdint>

#include "base/str.h"

// Millionths of a unit.
typedef int64_t micro_amount;

// Optional blanks, an optional sign, digits, optionally a point and up to
// six fraction digits (digits on at least one side of the point).
bool parse_amount(const str& text, micro_amount& value, int& fraction_digits);
// The normal signed form with exactly that many fraction digits (0: no
// point); fraction_digits is at most 6.
str format_amount(micro_amount value, int fraction_digits);

// a + b and a - b with the longer operand's fraction length. An empty
// operand of a sum gives the other unchanged; an empty one of a
// difference counts as 0 (an empty b gives a unchanged). False, with out
// empty, when an operand is no amount or the result is out of range.
bool add_amounts(str& out, const str& a, const str& b);
bool subtract_amounts(str& out, const str& a, const str& b);
// The amount times a whole count, with the amount's fraction length.
bool multiply_amount(str& out, const str& amount, int64_t count);
// Whether a - b is negative; false when either is no amount.
bool amount_below(const str& a, const str& b);
