// The record a dispatcher hands a handler, made from an element's content:
// for tests that call a handler of the link directly.
#pragma once

#include "link/common/link_message.h"

struct element_record : link_message {
    explicit element_record(const str& element_content) {
        read_element_content(*this, element_content);
    }
};
