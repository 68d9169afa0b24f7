// "$6$" password hashing (SHA-crypt in its SHA-512 form): the one form for
// every password the system keeps only to check it later.
#pragma once

#include "base/str.h"

// The setting is a bare salt, "$6$" and a salt, or a whole earlier result,
// optionally with "rounds=N$" after the "$6$".
str sha512_crypt(const str& password, const str& setting);
str crypt_encode_24bit(unsigned char b2, unsigned char b1, unsigned char b0, int n);

// A fresh hash with 16 salt characters from the kernel's generator.
str make_password_hash(const str& password);
// Whether the password gives the stored hash; compares in constant time.
bool check_password_hash(const str& password, const str& stored);
