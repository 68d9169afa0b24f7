// The SNMP BER reader on any bytes: every element it takes lies inside the
// data, and what it reads encodes back (in the shortest length form) to bytes
// that read the same.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "process/snmp_agent.h"

namespace {

// The elements as read, nested into the constructed ones, re-encoded.
str reencode(const str& data, int depth, bool& ok) {
    str rest = data, out;
    while (!str_is_empty(rest)) {
        ber_element e;
        int before = str_length(rest);
        if (!ber_take(rest, e)) {
            ok = false;
            return out;
        }
        if (str_length(rest) >= before || str_length(e.content) > before) abort();
        bool constructed = (e.tag & 0x20) != 0;
        str content = e.content;
        if (constructed && depth < 6) {
            bool inner_ok = true;
            str inner = reencode(e.content, depth + 1, inner_ok);
            if (inner_ok) content = inner;
        }
        str_append(out, ber_encode(e.tag, content));
        str ids = e.content;
        if (e.tag == 0x06)
            while (!str_is_empty(ids))
                snmp_take_subid(ids);
    }
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    str input(data, int(size));
    bool ok = true;
    str once = reencode(input, 0, ok);
    bool ok_again = true;
    str twice = reencode(once, 0, ok_again);
    if (!ok_again || !str_equals(once, twice)) abort();
    str answer;
    ber_element first;
    str rest = input;
    if (ber_take(rest, first)) snmp_answer_oid(first.whole, answer);
    return 0;
}
