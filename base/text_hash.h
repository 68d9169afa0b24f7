// Keyed 64-bit hashes of texts for hashed tables and compact fingerprints
// of texts that come from outside: SipHash-1-3 under a key drawn at random
// once per process, so a peer cannot choose texts that collide.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>

#include "base/str.h"

uint64_t text_hash(const void* data, size_t length);
uint64_t text_hash(const str& s);
// The pieces as one text with a separator byte after each, so that moving
// bytes from one piece to the next changes the hash.
uint64_t text_hash(std::initializer_list<const str*> pieces);

struct str_hash_fn {
    size_t operator()(const str& s) const { return size_t(text_hash(s)); }
};
struct str_equal_fn {
    bool operator()(const str& a, const str& b) const { return str_equals(a, b); }
};
