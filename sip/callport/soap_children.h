// The children of a server-bound message element as the call ports' handlers
// take them: local names in document order, values unescaped.
#pragma once

#include <vector>

#include "base/str.h"

struct soap_child {
    str name;
    str value;
};

std::vector<soap_child> read_soap_children(const str& content);
