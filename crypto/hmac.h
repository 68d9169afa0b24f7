// HMAC over MD5, SHA-1, SHA-256 and SHA-384 (RFC 2104) and the P_hash
// expansions of the TLS pseudo-random functions (RFC 2246 and 5246 section 5).
#pragma once

#include "base/str.h"
#include "crypto/sha1.h"

str hmac_sha1(const str& key, const str& data);
// The same into a 20-byte area, for the media path: allocates nothing for
// keys of up to 64 bytes.
void hmac_sha1_bytes(const str& key, const void* data, int length, unsigned char* out);
// The two pads of one HMAC-SHA1 key hashed once, for the media path, where
// one key authenticates every packet: each packet then costs the hash of
// its own bytes only.
struct hmac_sha1_pads {
    sha1_context inner;
    sha1_context outer;
};
void hmac_sha1_prepare(hmac_sha1_pads& pads, const str& key);
// inner started as pads.inner and fed the data: the HMAC into out (20
// bytes). Allocates nothing.
void hmac_sha1_finish(const hmac_sha1_pads& pads, sha1_context& inner, unsigned char* out);
str hmac_md5(const str& key, const str& data);
str hmac_sha256(const str& key, const str& data);
str hmac_sha384(const str& key, const str& data);

// A whole number of digest blocks, at least length bytes; the caller takes
// the first length bytes. Empty for length 0 or less.
str p_sha1(const str& secret, const str& seed, int length);
str p_md5(const str& secret, const str& seed, int length);
// Exactly length bytes.
str p_sha256(const str& secret, const str& seed, int length);
str p_sha384(const str& secret, const str& seed, int length);
