// Drives the encodings, escapes and text layout with arbitrary bytes: hex,
// Base64 and the Unicode transcodings read only their input, and the
// reversible ones give it back.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "base/encoding.h"
#include "base/escape.h"
#include "base/text_utils.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    str input(data, int(size));
    if (!str_equals(base64_decode(base64_encode(input, 18)), input)) abort();
    if (!str_equals(hex_decode(hex_encode(input, size % 2 == 0)), input)) abort();
    hex_decode(input);
    hex_to_uint(input);
    base64_decode(input);
    bytes_to_uint(input);
    utf8_to_char_refs(input);
    utf8_to_utf16le(input);
    utf16be_to_utf8(input);
    json_escape(input);
    xml_escape(input);
    wrap_lines(input, 72);
    fold_text_lines(input, 60);
    str_increment(input);
    return 0;
}
