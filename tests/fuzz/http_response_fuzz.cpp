// Stream buffers of any shape through the HTTP response reader and the
// message framing: never reads out of bounds, loops or overflows, and the
// reader's answer does not depend on how the bytes were cut into pieces.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "base/format.h"
#include "base/framing.h"
#include "net/ip_address.h"
#include "net/web_client.h"

namespace {

// Up to eight responses read off the input, fed in pieces of step bytes and
// closed at the end: each result with its code and body, then what is left.
str read_all(const str& input, int step) {
    str out, buffer;
    http_response_reader r;
    int fed = 0, n = str_length(input);
    for (int responses = 0; responses < 8;) {
        bool closed = fed >= n;
        http_read got = read_http_response(r, buffer, closed);
        if (got == http_read::incomplete && !closed) {
            str_append(buffer, str_substr(input, fed, step));
            fed += step;
            continue;
        }
        str_append(out, str_format("%d %d %d:", int(got), r.code, str_length(r.body)));
        str_append(out, r.body);
        if (got != http_read::complete) break;
        reset_http_reader(r);
        responses++;
    }
    str_append(out, str("|"));
    str_append(out, buffer);
    str_append(out, str_from(input, fed));
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    str input(data, int(size));
    if (size > 0 && !str_equals(read_all(str_from(input, 1), int(size)),
                                read_all(str_from(input, 1), 1 + data[0] % 16)))
        abort();
    bool framing_error;
    get_framed_message(input, true, framing_error);
    get_framed_message(input, false, framing_error, 100);
    ip_in_list(str(data, int(size < 16 ? size : 16)), input);
    is_host_name(input);
    return 0;
}
