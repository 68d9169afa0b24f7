// The rules for trusting a root authority, and the names the TLS server
// asks clients for.
#include "crypto/trusted_authorities.h"

#include "crypto/certificate.h"

std::vector<str> client_ca_names;
const char* const root_ca_name = "Ralun Root CA";

int modulus_bits(const str& modulus) {
    int i = 0, n = str_length(modulus);
    while (i < n && str_char_at(modulus, i) == 0)
        i++;
    if (i == n) return 0;
    return (n - i - 1) * 8 + 32 - __builtin_clz(unsigned(str_char_at(modulus, i)));
}

bool is_usable_root(const certificate& c, int64_t now) {
    return modulus_bits(c.modulus) >= 2048 && c.valid_until >= now && c.valid_from <= now;
}
