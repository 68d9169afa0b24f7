// Any bytes through the ActiveSync WBXML reader: it never reads outside the
// body, and what it returns is empty or well-formed XML: every tag a plain
// name, every end tag closing the innermost open element, nothing left
// open, no "<", ">" or stray "&" in the text. The same bytes decode the same.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "interfaces/connectors/wbxml.h"

namespace {

bool is_name_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           c == '-' || c == '_';
}

bool well_formed(const std::string& x) {
    std::vector<std::string> open;
    size_t i = 0;
    while (i < x.size()) {
        char c = x[i];
        if (c == '>') return false;
        if (c == '&') {
            bool known = false;
            for (const char* e : {"&lt;", "&gt;", "&amp;", "&quot;", "&apos;"})
                if (x.compare(i, std::strlen(e), e) == 0) {
                    i += std::strlen(e);
                    known = true;
                    break;
                }
            if (!known) return false;
            continue;
        }
        if (c != '<') {
            i++;
            continue;
        }
        bool closing = i + 1 < x.size() && x[i + 1] == '/';
        size_t from = i + (closing ? 2 : 1), to = from;
        while (to < x.size() && is_name_char(x[to]))
            to++;
        if (to == from || to >= x.size() || x[to] != '>') return false;
        std::string name = x.substr(from, to - from);
        if (closing) {
            if (open.empty() || open.back() != name) return false;
            open.pop_back();
        } else {
            open.push_back(name);
        }
        i = to + 1;
    }
    return open.empty();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    str body(data, int(size));
    str xml = decode_wbxml(body);
    std::string text(str_data(xml), size_t(str_length(xml)));
    if (!text.empty() && !well_formed(text)) abort();
    if (!str_equals(decode_wbxml(body), xml)) abort();
    return 0;
}
