// Stream buffers of any shape through the HTTP response reader and the
// message framing: never reads out of bounds, loops or overflows.
#include <cstddef>
#include <cstdint>

#include "base/framing.h"
#include "net/ip_address.h"
#include "net/web_client.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    str input(data, int(size));
    for (bool closed : {false, true}) {
        str buffer = input;
        str head, body;
        bool error;
        for (int i = 0; i < 8 && read_http_message(buffer, closed, head, body, error); i++)
            if (str_is_empty(buffer)) break;
    }
    bool framing_error;
    get_framed_message(input, true, framing_error);
    get_framed_message(input, false, framing_error, 100);
    ip_in_list(str(data, int(size < 16 ? size : 16)), input);
    is_host_name(input);
    return 0;
}
