// Secret comparison in constant time.
#include "crypto/secret_match.h"

#include "crypto/sha256.h"

bool secret_matches(const str& stored, const str& given) {
    if (str_is_empty(stored)) return false;
    // Digests of equal length, compared in full, hide where and whether the
    // lengths differ.
    str a = sha256(stored);
    str b = sha256(given);
    unsigned char difference = 0;
    for (int i = 0; i < str_length(a); i++)
        difference |= (unsigned char)(str_char_at(a, i) ^ str_char_at(b, i));
    return difference == 0;
}
