// Fuzz target: a text and a dial-plan rule (first line, rest) through the
// rule engine, the pattern search, the number patterns and ENUM.
#include <cstddef>
#include <cstdint>

#include "base/pattern.h"
#include "base/regex_rule.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 4096) return 0;
    size_t split = 0;
    while (split < size && data[split] != '\n')
        split++;
    str text(data, int(split));
    str rule = split < size ? str(data + split + 1, int(size - split - 1)) : str();
    regex_escape_table table;
    table['h'] = "host";
    regex_replace(text, rule, table);
    regex_find(text, rule, true);
    regex_find(rule, text, false);
    pattern_match(text, rule);
    enum_domain(text, rule);
    return 0;
}
