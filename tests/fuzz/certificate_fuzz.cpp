// Certificate chains and private keys from outside: DER as a TLS peer sends
// it, and PEM text as an upload carries it.
#include <cstddef>
#include <cstdint>

#include "base/str.h"
#include "crypto/certificate.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    str input(data, int(size));
    certificate c;
    make_certificate(c, str("server"), input);
    make_certificate(c, str("default"), input);
    certificate_matches_host(c, str("www.example.test"));
    certificate k;
    k.key_der = input;
    parse_rsa_private_key(k);
    certificate p;
    parse_pem_certificate(p, str("default"), input, input);
    return 0;
}
