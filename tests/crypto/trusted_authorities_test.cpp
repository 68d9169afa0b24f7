// The roots left out of the trust list: expired ones and weak keys.
#include "crypto/trusted_authorities.h"

#include <gtest/gtest.h>

#include <ctime>

#include "certificate_builder.h"
#include "crypto/builtin_authorities.h"
#include "crypto/certificate.h"
#include "crypto/own_certificate.h"
#include "crypto/rsa_keygen.h"

namespace {
namespace crypto_trusted_authorities {

TEST(trusted_authorities, roots_left_out_of_the_trust_list) {
    int64_t now = int64_t(time(nullptr));
    int usable = 0;
    for (int i = 0; i < builtin_server_authority_count; i++) {
        certificate c;
        parse_pem_certificate(c, str("default"), str(builtin_server_authorities[i]), str());
        usable += is_usable_root(c, now);
    }
    EXPECT_EQ(usable, 5);

    rsa_key weak;
    ASSERT_TRUE(rsa_generate_key(weak, 1024));
    str name = der_name({{cn(), 19, "Weak Root"}});
    str weak_pem = pem_block("CERTIFICATE", build_certificate(cert_fields(name, name), weak, weak));
    certificate c;
    parse_pem_certificate(c, str("default"), weak_pem, str());
    EXPECT_EQ(modulus_bits(c.modulus), 1024);
    EXPECT_FALSE(is_usable_root(c, now));
}

}  // namespace crypto_trusted_authorities
}  // namespace
