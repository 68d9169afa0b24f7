// Random texts, bytes and numbers, drawn from the kernel's generator.
#pragma once

#include <cstdint>

#include "base/str.h"

str random_token(int n);  // n characters of "0123456789abcdefghijklmnopqrstuvwxyz"
str random_bytes(int n);
uint32_t random_range(uint32_t low, uint32_t high);  // low <= r < high; high > low
void random_fill(void* data, int n);
// New secrets: 16 characters of letters, digits and "!$+#*_-", and 10 digits.
str make_random_password();
str make_random_digits();
