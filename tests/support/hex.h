// Hex text to bytes and back, for test fixtures.
#pragma once

#include <string>

#include "base/str.h"

str hex_bytes(const char* hex);
std::string hex_of(const str& bytes);
std::string text_of(const str& s);
str str_of(const std::string& bytes);  // any bytes, zero bytes included
