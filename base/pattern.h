// Wildcard patterns for account names and numbers ("*", "%", "$", "?",
// classes and escapes), and the name of the domain-qualified "t:" selector.
#pragma once

#include "base/str.h"

// Whether the whole text matches the whole pattern.
bool pattern_match(const str& text, const str& pattern);

// The selector of domain-qualified patterns.
extern const str pattern_selector_t;  // "t"
