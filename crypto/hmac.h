// HMAC over MD5 and SHA-1 (RFC 2104) and the P_hash expansion of the TLS 1.0
// pseudo-random function (RFC 2246 section 5).
#pragma once

#include "base/str.h"

str hmac_sha1(const str& key, const str& data);
// The same into a 20-byte area, for the media path: allocates nothing for
// keys of up to 64 bytes.
void hmac_sha1_bytes(const str& key, const void* data, int length, unsigned char* out);
str hmac_md5(const str& key, const str& data);

// A whole number of digest blocks, at least length bytes; the caller takes
// the first length bytes. Empty for length 0 or less.
str p_sha1(const str& secret, const str& seed, int length);
str p_md5(const str& secret, const str& seed, int length);
