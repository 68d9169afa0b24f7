// Request framing of the web server: the requests cut from a stream do not
// depend on how the stream arrived, each is a window of the stream that
// frames again to itself, and nothing is consumed past the end.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "web/server/connection_input.h"

namespace {

// Frames everything the buffer holds, step bytes arriving at a time.
std::vector<str> frame_all(const str& stream, int step, http_frame_result& last) {
    std::vector<str> requests;
    str buffer;
    last = frame_incomplete;
    for (int at = 0; at < str_length(stream); at += step) {
        str_append(buffer, str_substr(stream, at, step));
        for (;;) {
            str request;
            int consumed = 0, head = 0;
            last = frame_http_request(buffer, request, consumed, head);
            if (last != frame_complete) break;
            if (consumed <= 0 || consumed > str_length(buffer)) abort();
            if (str_find(buffer, request) < 0) abort();
            // Framing the request alone gives the request again.
            str again;
            int consumed_again = 0;
            if (frame_http_request(request, again, consumed_again, head) != frame_complete ||
                !str_equals(again, request) || consumed_again != str_length(request))
                abort();
            requests.push_back(request);
            buffer = str_from(buffer, consumed);
        }
        if (last != frame_incomplete) break;
    }
    return requests;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    str stream(data + 1, int(size - 1));
    http_frame_result whole_end, pieces_end;
    std::vector<str> whole = frame_all(stream, int(size), whole_end);
    std::vector<str> pieces = frame_all(stream, 1 + data[0] % 32, pieces_end);
    // A refusal may come earlier in pieces (a head seen growing); the
    // requests before it are the same.
    size_t n = whole.size() < pieces.size() ? whole.size() : pieces.size();
    for (size_t i = 0; i < n; i++)
        if (!str_equals(whole[i], pieces[i])) abort();
    if (whole_end != frame_head_too_large && pieces_end != frame_head_too_large &&
        whole.size() != pieces.size())
        abort();
    return 0;
}
