// A row's cell as text, for the comparisons of the tests that read rows.
#pragma once

#include <cstdint>
#include <string>

#include "store/table.h"
#include "support/hex.h"

inline std::string cell(table& t, int32_t row, const char* column) {
    return text_of(get(t, row, column));
}
