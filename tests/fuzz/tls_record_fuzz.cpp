// Bytes from a TLS or DTLS peer: the first input byte picks the role and
// transport (stream server, DTLS server, stream client, DTLS client), the
// rest is fed to the engine in pieces of varying size (in one piece when
// that byte is 0xfc or above). A hello naming rsa.example.com gets the RSA
// pair.
#include <cstddef>
#include <cstdint>

#include "base/str.h"
#include "crypto/certificate.h"
#include "crypto/certificate_store.h"
#include "crypto/dtls.h"
#include "crypto/own_certificate.h"
#include "crypto/rsa_keygen.h"
#include "crypto/tls_credentials.h"
#include "crypto/tls_handshake.h"
#include "crypto/tls_record.h"
#include "tests/crypto/certificate_builder.h"
#include "tests/crypto/tls_test_material.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static bool ready = false;
    if (!ready) {
        tls_add_credentials(
            str(), tls_pem_blocks(str(test_server_certificate), "CERTIFICATE"),
            tls_read_ec_private_key(tls_pem_blocks(str(test_server_key), "EC PRIVATE KEY")[0]));
        // An RSA pair by server name, for the older hellos' key exchange and
        // CBC records; a short key keeps each private operation short.
        rsa_key key;
        rsa_generate_key(key, 1024);
        str name = der_name({{cn(), 12, "rsa.example.com"}});
        str der = build_certificate(cert_fields(name, name), key, key);
        certificate imported;
        certificate_store::import(imported, str("domain"), str("rsa.example.com"),
                                  pem_block("CERTIFICATE", der),
                                  pem_block("RSA PRIVATE KEY", rsa_private_key_der(key)));
        ready = true;
    }
    if (size < 1) return 0;
    int mode = data[0] & 3;
    str input(data + 1, int(size - 1));
    tls_connection c;
    tls_set_session_cache(c, 1);
    tls_set_request_client_certificate(c, 1);
    if (mode == 1 || mode == 3) dtls_reset(c, mode == 3);
    if (mode == 2) tls_start_handshake(c);
    int piece = data[0] >= 0xfc ? int(size) : 1 + data[0] / 4;  // whole datagrams from 0xfc
    for (int at = 0; at < str_length(input); at += piece) {
        str part = str_substr(input, at, piece);
        if (mode == 0 || mode == 2) {
            tls_receive(c, part);
            tls_send(c, str());
        } else {
            dtls_receive(c, part);
            dtls_get_flight(c);
        }
    }
    return 0;
}
