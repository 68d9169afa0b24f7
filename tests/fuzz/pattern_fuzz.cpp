// Fuzz target: a text (first line) against a number pattern (the rest), and
// the pattern against itself.
#include <cstddef>
#include <cstdint>

#include "base/pattern.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 8192) return 0;
    size_t split = 0;
    while (split < size && data[split] != '\n')
        split++;
    str text(data, int(split));
    str pattern = split < size ? str(data + split + 1, int(size - split - 1)) : str();
    pattern_match(text, pattern);
    pattern_match(pattern, pattern);
    pattern_match(pattern, text);
    return 0;
}
