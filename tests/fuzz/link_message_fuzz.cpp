// The message record: any text, as a whole message, as the body of an
// envelope and as the content of an element, is read by both halves
// without harm and cut exactly as the nested reading with base/xml.cpp
// cuts it.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "link/common/envelope.h"
#include "link/common/link_message.h"
#include "link/common/message_text.h"
#include "tests/link/common/nested_reading.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    str input(data, int(size));
    const str messages[] = {input, soap_envelope(input),
                            soap_envelope(message_element("X", input))};
    for (const str& m : messages) {
        if (nested_reading::read(m, link_reader::server) != nested_reading::server(m)) abort();
        if (nested_reading::read(m, link_reader::control) != nested_reading::control(m)) abort();
    }
    link_message record;
    read_element_content(record, input);
    if (nested_reading::record(record) != "envelope" + nested_reading::element_line(str(), input))
        abort();
    return 0;
}
