// Cuts arbitrary bytes into hotel-link frames, fed in two pieces, and checks
// the scanner's invariants: a frame's text holds neither STX nor ETX and
// framed again scans back to itself; an unfinished frame never holds more
// than the buffer's limit; fed in one piece the bytes give the same frames.
// Each text's field list decodes, encodes again and decodes the same. Once,
// a stream of 1 MB without any ETX stays within the limit.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "interfaces/connectors/pms_messages.h"

namespace {

std::string bytes(const str& s) {
    return std::string(str_data(s), size_t(str_length(s)));
}

void check_fields(const str& text) {
    str list = str_from(text, 15), value;
    int number;
    std::vector<std::pair<int, std::string>> fields;
    while (pms_decode_field(list, number, value)) {
        if (number < 0 || number > 999 || str_length(value) > 999) abort();
        fields.push_back({number, bytes(value)});
    }
    if (!str_is_empty(list)) abort();
    str again;
    for (const auto& [n, v] : fields)
        str_append(again, pms_encode_field(n, str(v.data(), int(v.size()))));
    std::vector<std::pair<int, std::string>> decoded;
    while (pms_decode_field(again, number, value))
        decoded.push_back({number, bytes(value)});
    if (decoded != fields) abort();
}

// The texts (and "BAD" marks) the pieces give, in order.
std::vector<std::string> scan(const std::vector<std::string>& pieces) {
    std::vector<std::string> out;
    str buffer, text;
    for (const std::string& piece : pieces) {
        str_append(buffer, str(piece.data(), int(piece.size())));
        for (pms_scan got; (got = pms_next_frame(buffer, text)) != pms_scan::none;) {
            if (got == pms_scan::bad_check) {
                out.push_back("BAD");
                continue;
            }
            std::string t = bytes(text);
            if (t.find('\x02') != std::string::npos || t.find('\x03') != std::string::npos)
                abort();
            str framed = pms_frame(text), back;
            if (pms_next_frame(framed, back) != pms_scan::frame || bytes(back) != t ||
                !str_is_empty(framed))
                abort();
            check_fields(text);
            out.push_back(t);
        }
        pms_bound_buffer(buffer);
        if (str_length(buffer) > pms_buffer_limit) abort();
    }
    return out;
}

void long_stream_without_etx() {
    str buffer, text;
    std::string chunk(32768, 'a');
    for (size_t i = 0; i < chunk.size(); i += 4000)
        chunk[i] = '\x02';
    for (int i = 0; i < 32; i++) {
        str_append(buffer, str(chunk.data(), int(chunk.size())));
        if (pms_next_frame(buffer, text) != pms_scan::none) abort();
        pms_bound_buffer(buffer);
        if (str_length(buffer) > pms_buffer_limit) abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static bool long_stream_checked = false;
    if (!long_stream_checked) {
        long_stream_checked = true;
        long_stream_without_etx();
    }
    std::string all(reinterpret_cast<const char*>(data), size);
    size_t cut = size ? data[0] % (size + 1) : 0;
    std::vector<std::string> two = scan({all.substr(0, cut), all.substr(cut)});
    std::vector<std::string> one = scan({all});
    // Below the limit nothing is dropped, so the cut changes nothing.
    if (size <= size_t(pms_buffer_limit) && one != two) abort();
    return 0;
}
