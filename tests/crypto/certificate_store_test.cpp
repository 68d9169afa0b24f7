// Certificate store: keys by type and name, the default entry and its
// fallback, import and remove.
#include "crypto/certificate_store.h"

#include <gtest/gtest.h>

#include "crypto/certificate.h"
#include "crypto/own_certificate.h"
#include "crypto_test_util.h"
#include "support/hex.h"

namespace {
namespace crypto_certificate_store {

// Checks the certificate store through its own calls, using two self-signed certificates made once
// for the suite. Pair a is handed over as the default before init; pair b is what the tests
// import, so the first name in a record tells which of the two a lookup found. The store outlives
// a single test, so a test that replaces the default must remove its import again, or later
// fallbacks would find b.
struct pair {
    str cert, key;
};

class certificate_store_test : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        a = new pair;
        b = new pair;
        // A failed ASSERT returns from this function at once, so the store is not given a
        // half-made pair.
        ASSERT_TRUE(make_self_signed_certificate(str("a.example.test"), 2048, a->cert, a->key));
        ASSERT_TRUE(make_self_signed_certificate(str("b.example.test"), 2048, b->cert, b->key));
        certificate_store::set_default_pair(a->cert, a->key);
        certificate_store::init();
    }
    static void TearDownTestSuite() {
        delete a;
        delete b;
    }
    // A record without names gives an empty string, so a failed lookup shows as a mismatch instead
    // of an access past the end.
    static std::string first_name(const certificate& c) {
        return c.names.empty() ? std::string() : text_of(c.names[0]);
    }
    static pair* a;
    static pair* b;
};
pair* certificate_store_test::a = nullptr;
pair* certificate_store_test::b = nullptr;

TEST_F(certificate_store_test, keys_and_default) {
    // For "default" the name is dropped from the key, so all names lead to one entry. Other keys
    // are the type as given, a space and the name in lower case.
    EXPECT_EQ(text_of(certificate_key(str("default"), str("Whatever"))), "default");
    EXPECT_EQ(text_of(certificate_key(str("Server"), str("Host.Example"))), "Server host.example");
    EXPECT_TRUE(has_certificate(str("default"), str("anything")));

    certificate c;
    get_certificate(c, str("domain"), str("no.such.domain"));
    EXPECT_EQ(first_name(c), "a.example.test");
    EXPECT_FALSE(str_is_empty(c.key_private_exponent));
    // An unknown "domain" falls back to the default, an unknown "server" does not. c still holds
    // a's data here, so this also shows that a miss clears the record.
    get_certificate(c, str("server"), str("no.such.domain"));
    EXPECT_TRUE(c.chain.empty() && c.names.empty());

    // Names ignore case, types do not.
    certificate imported;
    certificate_store::import(imported, str("domain"), str("B.Example.Test"), b->cert, b->key);
    EXPECT_EQ(first_name(imported), "b.example.test");
    EXPECT_TRUE(has_certificate(str("domain"), str("b.example.TEST")));
    EXPECT_FALSE(has_certificate(str("Domain"), str("b.example.test")));
    get_certificate(c, str("domain"), str("b.example.test"));
    EXPECT_EQ(first_name(c), "b.example.test");
    certificate_store::remove(str("domain"), str("B.EXAMPLE.TEST"));
    // The fallback does not count as having an entry.
    EXPECT_FALSE(has_certificate(str("domain"), str("b.example.test")));
}

TEST_F(certificate_store_test, import_and_remove) {
    certificate c;
    // A key of another certificate stores nothing and keeps the earlier entry.
    certificate_store::import(c, str("server"), str("peer"), b->cert, str());
    // The import before this one, a certificate without a key, is accepted; it is the entry that
    // must survive this mismatched pair.
    certificate_store::import(c, str("server"), str("peer"), a->cert, b->key);
    EXPECT_TRUE(c.names.empty());
    get_certificate(c, str("server"), str("peer"));
    EXPECT_EQ(first_name(c), "b.example.test");
    certificate_store::remove(str("server"), str("peer"));
    certificate_store::remove(str("server"), str("never there"));

    // Importing "default" replaces it until it is removed again.
    certificate_store::import(c, str("default"), str("x"), b->cert, b->key);
    get_certificate(c, str("default"), str("y"));
    EXPECT_EQ(first_name(c), "b.example.test");
    // Imported under "x", read under "y" and removed under "z": the name plays no part for this
    // type.
    certificate_store::remove(str("default"), str("z"));
    get_certificate(c, str("default"), str("y"));
    EXPECT_EQ(first_name(c), "a.example.test");

    // Text without any certificate or key is stored as an empty record.
    certificate_store::import(c, str("rs"), str("empty"), str(), str());
    EXPECT_TRUE(has_certificate(str("rs"), str("empty")));
}

}  // namespace crypto_certificate_store
}  // namespace
