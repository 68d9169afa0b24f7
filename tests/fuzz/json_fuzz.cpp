// Drives the JSON reader with arbitrary bytes and reads the result through
// the accessors.
#include <cstddef>
#include <cstdint>

#include "base/json.h"

namespace {

int visit(const json& v, int depth) {
    int count = 1;
    for (const json& e : v.array)
        count += visit(e, depth + 1);
    for (auto& m : json_members(v))
        count += visit(m.second, depth + 1);
    return depth > json_max_depth + 1 ? -1000000 : count;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    str text(data, int(size));
    json v(text);
    visit(v, 0);
    json_get_string(v, "name");
    json_get_number(json_get_object(v, "o"), "n");
    json_has_array(v, "a");
    json_unescape(text);
    json_js_parse_wrap(text);
    return 0;
}
