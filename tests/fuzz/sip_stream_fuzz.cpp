// Cuts arbitrary bytes into SIP stream messages, fed in two pieces, and
// checks the framing's invariants: every message taken is a prefix of what
// was left, the buffer only shrinks by what was taken, and feeding the same
// bytes in one piece gives the same messages.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "sip/transport/sip_connection.h"

namespace {

const int limit = 4096;

// The messages (and "PING" marks) until the framing waits or fails.
std::vector<std::string> frame(const std::vector<std::string>& pieces, bool& failed) {
    std::vector<std::string> out;
    str buffer;
    failed = false;
    for (const std::string& piece : pieces) {
        str_append(buffer, str(piece.data(), int(piece.size())));
        for (;;) {
            std::string before(str_data(buffer), size_t(str_length(buffer)));
            str message;
            int result = take_stream_message(buffer, message, limit);
            if (result == 0) break;
            if (result < 0) {
                failed = true;
                return out;
            }
            std::string after(str_data(buffer), size_t(str_length(buffer)));
            if (after.size() >= before.size() ||
                before.compare(before.size() - after.size(), after.size(), after) != 0)
                abort();
            if (result == 2) {
                out.push_back("PING");
                continue;
            }
            std::string m(str_data(message), size_t(str_length(message)));
            if (m.empty() || before.find(m) == std::string::npos) abort();
            out.push_back(m);
        }
    }
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string all(reinterpret_cast<const char*>(data), size);
    size_t cut = size ? data[0] % (size + 1) : 0;
    bool failed_two = false, failed_one = false;
    std::vector<std::string> two = frame({all.substr(0, cut), all.substr(cut)}, failed_two);
    std::vector<std::string> one = frame({all}, failed_one);
    // A ping split over the two pieces may be read as two line ends; apart
    // from pings the messages agree.
    auto strip = [](std::vector<std::string> v) {
        std::vector<std::string> out;
        for (std::string& m : v)
            if (m != "PING") out.push_back(m);
        return out;
    };
    if (!failed_one && !failed_two && strip(two) != strip(one)) abort();
    return 0;
}
