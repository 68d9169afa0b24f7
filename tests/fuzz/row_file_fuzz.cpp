// Drives the row-file reader with arbitrary bytes in both forms (binary
// "TLVB" and XML "row"): whatever it reads must write back and read again
// to the same cells, the enciphered column included, and the one-pass
// reader must read what the general XML reader reads.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "base/encoding.h"
#include "store/row_files.h"
#include "store/settings_catalogue.h"
#include "store/settings_registry.h"
#include "store/table.h"

namespace {

void declare(table& t) {
    add_column(t, str("a"), true, false);
    add_column(t, str("b"), false, true);
    add_column(t, str("c"), false, false);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // A fixed random part, so that no cell asks to create and save one.
    if (str_is_empty(registry.values[slot_random]))
        registry.values[slot_random] = base64_encode(str("0123456789abcdef"), 65536);
    str content(data, int(size));
    table t(false), back(false), general(false);
    declare(t);
    declare(back);
    declare(general);
    if (str_length(content) >= 4 && str_equals_cstr(str_left(content, 4), "TLVB")) {
        set_tlvb(t);
        set_tlvb(back);
    }
    parse_row_file(t, 1, content);
    parse_row_file_general(general, 1, content);
    if (row_exists(t, 1) != row_exists(general, 1)) abort();
    for (const char* column : {"a", "b", "c"})
        if (!str_equals(get(t, 1, column), get(general, 1, column))) abort();
    str written = compose_row_file(t, 1);
    parse_row_file(back, 1, written);
    for (const char* column : {"a", "b", "c"})
        if (!str_equals(get(t, 1, column), get(back, 1, column))) abort();
    return 0;
}
