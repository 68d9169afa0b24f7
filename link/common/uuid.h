// Version-4 UUID text from 16 random bytes.
#pragma once

#include "base/str.h"

// The bytes as eight 16-bit groups in lower-case hex, 8-4-4-4-12, with the
// third group forced to 4xxx and the fourth to 8xxx to bxxx; empty unless
// exactly 16 bytes are given.
str format_random_uuid(const str& bytes);
