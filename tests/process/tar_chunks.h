// The chunks of a finished archive as one piece, as an upload brings it.
#pragma once

#include <list>

#include "base/str.h"

inline str joined(const std::list<str>& chunks) {
    str all;
    for (const str& c : chunks)
        str_append(all, c);
    return all;
}
