// RC4: RFC 6229 keystreams at offsets 0, 16 and 4096, the classic short
// vectors, and a stream continued across calls.
#include "crypto/rc4.h"

#include <gtest/gtest.h>

#include "crypto_test_util.h"

namespace {
namespace crypto_rc4 {

// Reads the raw keystream by encrypting zeros, because XOR with zero leaves the stream itself. The
// 4112 bytes are just enough for the last window, 4096 + 16. Each key gets a new state, since
// every call to the cipher moves its state forward.
TEST(rc4, rfc6229_keystreams) {
    const struct {
        const char* key;
        const char* at0;
        const char* at16;
        const char* at4096;
    } cases[] = {
        {"0102030405", "b2396305f03dc027ccc3524a0a1118a8", "6982944f18fc82d589c403a47a0d0919",
         "ff25b58995996707e51fbdf08b34d875"},
        {"0102030405060708", "97ab8a1bf0afb96132f2f67258da15a8", "8263efdb45c4a18684ef87e6b19e5b09",
         "3fb46e2c8f0f068edce8cdcd7dfc5862"},
        {"0102030405060708090a0b0c0d0e0f10", "9ac7cc9a609d1ef7b2932899cde41b97",
         "5248c4959014126a6e8a84f11d1a9e1c", "a36a4c301ae8ac13610ccbc12256cacc"},
    };
    for (auto& c : cases) {
        rc4_state s;
        rc4_init(s, from_hex(c.key));
        str stream = rc4_crypt(s, str_repeat(char(0), 4112));
        EXPECT_EQ(to_hex(str_substr(stream, 0, 16)), c.at0) << c.key;
        EXPECT_EQ(to_hex(str_substr(stream, 16, 16)), c.at16) << c.key;
        EXPECT_EQ(to_hex(str_substr(stream, 4096, 16)), c.at4096) << c.key;
    }
}

TEST(rc4, text_vectors_and_continuation) {
    const struct {
        const char *key, *plain, *cipher;
    } cases[] = {
        {"Key", "Plaintext", "bbf316e8d940af0ad3"},
        {"Wiki", "pedia", "1021bf0420"},
        {"Secret", "Attack at dawn", "4543cb48deea40ac797757fb1333"},
    };
    for (auto& c : cases) {
        rc4_state s;
        rc4_init(s, str(c.key));
        // This uses up the start of the stream in s, so the split run below needs its own state
        // set up from the same key.
        EXPECT_EQ(to_hex(rc4_crypt(s, str(c.plain))), c.cipher) << c.key;
        // Two calls on the halves continue the one stream.
        rc4_state t;
        rc4_init(t, str(c.key));
        str text(c.plain);
        // Odd lengths split unevenly: the 9 bytes of "Plaintext" become 4 and 5. The second call
        // must go on at stream byte 4, not restart at 0.
        int half = str_length(text) / 2;
        str joined = rc4_crypt(t, str_left(text, half));
        str_append(joined, rc4_crypt(t, str_from(text, half)));
        EXPECT_EQ(to_hex(joined), c.cipher) << c.key;
    }
    // An empty key acts as one zero byte.
    rc4_state a, b;
    rc4_init(a, str());
    rc4_init(b, str_nul);
    // Only agreement between the two states is checked here, not a published output.
    EXPECT_EQ(to_hex(rc4_crypt(a, str("same"))), to_hex(rc4_crypt(b, str("same"))));
}

}  // namespace crypto_rc4
}  // namespace
