// Certificate chains and private keys from outside: DER as a TLS peer sends
// it, and PEM text as an upload carries it; read by the store's reader and
// the engine's, verified against a trusted entry, matched against a host.
#include <cstddef>
#include <cstdint>

#include "base/str.h"
#include "crypto/certificate.h"
#include "crypto/certificate_store.h"
#include "crypto/tls_credentials.h"
#include "tests/crypto/tls_test_material.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static bool ready = false;
    if (!ready) {
        // The authority of the engine's test chain, so signatures get checked.
        certificate root;
        certificate_store::import(root, str("server"), str("Korvane Test CA"),
                                  str(test_ca_certificate), str());
        ready = true;
    }
    str input(data, int(size));
    certificate c;
    make_certificate(c, str("server"), input);
    make_certificate(c, str("default"), input);
    certificate_matches_host(c, str("www.example.test"));
    certificate_name_for_host(input, str("192.0.2.7"));
    certificate k;
    k.key_der = input;
    parse_rsa_private_key(k);
    certificate p;
    parse_pem_certificate(p, str("default"), input, input);
    tls_certificate_info info;
    if (tls_read_certificate(input, info))
        tls_check_signature(info, info.signature_algorithm, info.tbs, info.signature);
    tls_read_ec_private_key(input);
    tls_pem_blocks(input, "CERTIFICATE");
    str r, s;
    ecdsa_signature_parse(input, r, s);
    return 0;
}
