// X25519 Diffie-Hellman over Curve25519 (the key exchange of TLS 1.2 ECDHE).
#pragma once

#include "base/str.h"

// The shared value for a 32-byte private scalar and a peer's 32-byte public
// value; empty when a length is wrong or the result is all zero (a peer that
// sent a small-order point).
str x25519(const str& scalar, const str& peer_public);
// The public value of a 32-byte private scalar.
str x25519_public_key(const str& scalar);
// A fresh private scalar from the kernel's generator.
str x25519_private_key();
