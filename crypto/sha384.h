// SHA-384 (FIPS 180-4): SHA-512 with its own initial values, cut to 48 bytes.
// Used by the AES-256-GCM suites of TLS 1.2.
#pragma once

#include "base/str.h"
#include "crypto/sha512.h"

void sha384_init(sha512_context& c);
str sha384_final(sha512_context& c);  // 48 bytes; leaves the context ready for SHA-384
str sha384(const str& message);
