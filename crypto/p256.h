// The NIST P-256 curve: ECDH and ECDSA for TLS 1.2 and DTLS.
// Points travel in the uncompressed form: 0x04, X (32 bytes), Y (32 bytes).
#pragma once

#include "base/str.h"

str p256_private_key();                                        // 32 bytes, 1 <= d < n
str p256_public_key(const str& private_key);                   // 65 bytes; empty for a bad key
bool p256_valid_point(const str& point);                       // a point of the curve, not infinity
str p256_ecdh(const str& private_key, const str& peer_point);  // 32-byte X; empty on failure
// ECDSA over a message digest (its leftmost 256 bits are used). r and s are
// 32-byte big-endian values.
bool p256_sign(const str& private_key, const str& digest, str& r, str& s);
bool p256_verify(const str& public_point, const str& digest, const str& r, const str& s);
