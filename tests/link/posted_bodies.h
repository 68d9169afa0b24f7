// The bodies that the server half's builders posted to the control-bound
// queue, read back one at a time by the link tests.
#pragma once

#include <string>

#include "link/control_queue.h"

// The body inside the envelope of the next message; "none" when the queue
// is empty.
inline std::string body_of_next() {
    str text;
    if (!take_control_message(text)) return "none";
    std::string all(str_data(text), size_t(str_length(text)));
    size_t start = all.find("<env:Body>") + 10;
    size_t end = all.rfind("</env:Body>");
    return all.substr(start, end - start);
}

inline void drain() {
    str text;
    while (take_control_message(text)) {
    }
}
