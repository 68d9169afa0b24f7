// Responses to the HTTP client arriving in pieces of any size: chunked bodies
// decoded across piece boundaries, interim answers, lengths and closes. The
// answer must not depend on how the bytes were cut into pieces.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "net/web_client.h"
#include "tests/net/waiting_web_queue.h"

namespace {

// The codes and bodies the callback was given, in order.
struct outcome {
    std::vector<int> codes;
    std::vector<str> bodies;
};
outcome seen;

void on_response(const str&, const str&, const str&, int code, const str& body,
                 const http_header_list&) {
    seen.codes.push_back(code);
    seen.bodies.push_back(body);
}

// Feeds the stream to a queue waiting for its response, step bytes at a
// time, then closes the connection.
outcome run(const str& stream, int step) {
    seen = outcome();
    web_queue& q = waiting_web_queue("fuzz.test", on_response);
    str key = q.key;
    for (int at = 0; at < str_length(stream) && !q.requests.empty(); at += step)
        web_on_data(q, str_substr(stream, at, step));
    web_on_disconnect(q);
    web_queues.erase(key);
    return seen;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    str stream(data + 1, int(size - 1));
    outcome whole = run(stream, int(size));
    outcome pieces = run(stream, 1 + data[0] % 16);
    // The request ends once, with a final code, whatever came.
    if (whole.codes.size() != 1 || whole.codes[0] < 200 || whole.codes != pieces.codes) abort();
    for (size_t i = 0; i < whole.bodies.size(); i++)
        if (!str_equals(whole.bodies[i], pieces.bodies[i])) abort();
    return 0;
}
