// The Basic Encoding Rules as the directory server reads and writes them:
// one-byte tags, short and long length forms (at most four length bytes),
// and the integers of message ids and limits.
#pragma once

#include <cstdint>

#include "base/str.h"

enum class ber_status { complete, incomplete, malformed };

// Takes the first element off the front of the buffer. Incomplete leaves the
// buffer and value as they were; malformed (a length form of more than four
// bytes, or a declared element longer than limit bytes) too: such an element
// can never be read.
ber_status ber_read_tlv(str& buffer, unsigned char& tag, str& value, int64_t limit);
// Inside an element that is already complete, where a short element is as bad
// as a malformed one.
bool ber_take(str& buffer, unsigned char& tag, str& value);

// The element with the shortest of the 0x81, 0x82 and 0x84 long forms that
// fits.
str ber_write_tlv(unsigned char tag, const str& value);

// A message id: an INTEGER of one to four bytes, 0 to 2147483647; -1 when the
// value is none.
int64_t ber_message_id(const str& value);
// The INTEGER's content in the shortest two's-complement form.
str ber_integer(int64_t value);
// The content bytes as a big-endian unsigned number; the largest value when
// there are more than eight.
uint64_t ber_unsigned(const str& value);
