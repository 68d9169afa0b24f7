// The multipart/form-data parser: any body parses without harm, and the
// arguments it gives, printed back as a multipart body, parse to the same.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "base/format.h"
#include "web/util/multipart.h"

namespace {

// A body that carries each argument as a file part (kept byte for byte).
str print_back(const str_map& arguments, const str& boundary) {
    str body;
    for (auto& a : arguments)
        str_append(body, str_format("--%s\r\nContent-Disposition: form-data; name=\"%s\"; "
                                    "filename=\"f\"\r\n\r\n%s\r\n",
                                    boundary, a.first, a.second));
    str_append(body, str_format("--%s--\r\n", boundary));
    return body;
}

// Names and values that the printed form can carry.
bool printable(const str_map& arguments, const str& boundary) {
    for (auto& a : arguments) {
        if (str_is_empty(a.first) || str_find(a.second, boundary) >= 0 ||
            str_find(a.first, boundary) >= 0)
            return false;
        for (int i = 0; i < str_length(a.first); i++) {
            unsigned char c = str_char_at(a.first, i);
            if (c == '"' || c == ';' || c < 33 || c > 126) return false;
        }
        int n = str_length(a.first);
        if (n >= 2 && str_equals_cstr(str_right(a.first, 2), "[]")) return false;
        if (str_find(a.second, str("\r\r")) >= 0 || str_find(a.second, str("\n\n")) >= 0)
            return false;
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    str body(data, int(size));
    str boundary("XbY");
    str_map arguments;
    if (!parse_multipart_body(body, boundary, arguments)) {
        if (!arguments.empty()) abort();
        return 0;
    }
    if (arguments.empty() || !printable(arguments, boundary)) return 0;
    str_map again;
    if (!parse_multipart_body(print_back(arguments, boundary), boundary, again)) abort();
    if (again.size() != arguments.size()) abort();
    for (auto& a : arguments) {
        auto it = again.find(a.first);
        if (it == again.end() || !str_equals(it->second, a.second)) abort();
    }
    return 0;
}
