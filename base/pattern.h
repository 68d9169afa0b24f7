// Wildcard patterns for account names and numbers ("*", "%", "$", "?",
// classes and escapes), and the domain-qualified "t:" selector.
#pragma once

#include "base/str.h"

struct uri;

// Whether the whole text matches the whole pattern.
bool pattern_match(const str& text, const str& pattern);

// Whether the selector is "t:" followed by a pattern that the user part of
// the URI matches, and the URI's host names the domain with that id.
bool match_domain_pattern(uri& address, const str& selector, int domain_id);
bool match_domain_pattern(const str& user, const str& host, const str& selector, int domain_id);

extern const str pattern_selector_t;  // "t"
