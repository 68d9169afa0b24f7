// P-256 against python3's cryptography (OpenSSL underneath) on keys whose
// four-bit windows start with zeros or end in them (1, 15, 16, 2^128, n - 1)
// and on random ones: public keys, ECDH secrets and ECDSA signatures each
// way, and a signature made so that verification adds G to itself.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "base/random.h"
#include "crypto/p256.h"
#include "crypto_test_util.h"

namespace {
namespace crypto_p256_peer {

// Signs with this code, hands keys, digests and signatures to a Python script through a file, and
// compares the script's printed answers row by row. The script derives the points and shared
// secret itself, judges our signature and makes one of its own for this code to verify. Both sides
// rely on the same field order and row order, and the script ends with one extra line for the
// doubling case, which has to be read after all the rows.
const char* script =
    "import sys\n"
    "from cryptography.hazmat.primitives.asymmetric import ec, utils\n"
    "from cryptography.hazmat.primitives import hashes, serialization\n"
    "from cryptography.exceptions import InvalidSignature\n"
    "curve = ec.SECP256R1()\n"
    "n = 0xffffffff00000000ffffffffffffffffbce6faada7179e84f3b9cac2fc632551\n"
    "pre = ec.ECDSA(utils.Prehashed(hashes.SHA256()))\n"
    "def point(key):\n"
    "    return key.public_key().public_bytes(serialization.Encoding.X962,\n"
    "        serialization.PublicFormat.UncompressedPoint).hex()\n"
    "for line in open(sys.argv[1]):\n"
    "    d, peer, digest, r, s = line.split()\n"
    "    key = ec.derive_private_key(int(d, 16), curve)\n"
    "    other = ec.derive_private_key(int(peer, 16), curve)\n"
    "    shared = key.exchange(ec.ECDH(), other.public_key()).hex()\n"
    "    try:\n"
    "        key.public_key().verify(utils.encode_dss_signature(int(r, 16), int(s, 16)),\n"
    "            bytes.fromhex(digest), pre)\n"
    "        ok = 1\n"
    "    except InvalidSignature:\n"
    "        ok = 0\n"
    "    r2, s2 = utils.decode_dss_signature(key.sign(bytes.fromhex(digest), pre))\n"
    "    print(point(key), point(other), shared, ok, '%064x' % r2, '%064x' % s2)\n"
    "# With d = 1, k = 2 and the digest equal to r, u1 = u2 = 1: verification\n"
    "# adds G to G, the doubling its additions must catch.\n"
    "x = ec.derive_private_key(2, curve).public_key().public_numbers().x\n"
    "r = x % n\n"
    "s = pow(2, -1, n) * (r + r) % n\n"
    "print(point(ec.derive_private_key(1, curve)), '%064x' % r, '%064x' % s)\n";

// Left-pads to the 64 digits of a 32-byte key: "f" becomes 63 zeros and an f. The input must not
// exceed 64 digits, since the unsigned subtraction would wrap.
std::string padded_hex(const char* hex) {
    std::string h(hex);
    return std::string(64 - h.size(), '0') + h;
}

TEST(p256_peer, keys_exchanges_and_signatures_agree_with_python) {
    std::string folder = make_temp_folder();
    std::vector<std::string> keys = {
        "1",
        "f",
        "10",
        "100000000000000000000000000000000",
        "ffffffff00000000ffffffffffffffffbce6faada7179e84f3b9cac2fc632550",  // n - 1
        "ffffffff00000000ffffffffffffffffbce6faada7179e84f3b9cac2fc63254f",
    };
    // Six random keys join the six fixed ones, making twelve rows.
    for (int i = 0; i < 6; i++)
        keys.push_back(to_hex(p256_private_key()));
    struct row {
        str d, peer, digest, r, s;
    };
    std::vector<row> rows;
    std::ostringstream input;
    for (auto& k : keys) {
        row w;
        w.d = from_hex(padded_hex(k.c_str()).c_str());
        w.peer = p256_private_key();
        w.digest = random_bytes(32);
        ASSERT_TRUE(p256_sign(w.d, w.digest, w.r, w.s)) << k;
        // Five fields split by spaces, in the order the script unpacks them: d, peer, digest, r,
        // s.
        input << to_hex(w.d) << " " << to_hex(w.peer) << " " << to_hex(w.digest) << " "
              << to_hex(w.r) << " " << to_hex(w.s) << "\n";
        rows.push_back(w);
    }
    write_text(folder + "/in.txt", input.str());
    write_text(folder + "/peer.py", script);
    std::string out = run_command("python3 " + folder + "/peer.py " + folder + "/in.txt");
    std::istringstream lines(out);
    for (auto& w : rows) {
        std::string label = to_hex(w.d);
        std::string point, peer_point, shared, their_r, their_s;
        // Starts as neither 0 nor 1, so a row the script did not print cannot pass as an accepted
        // signature.
        int ok = -1;
        lines >> point >> peer_point >> shared >> ok >> their_r >> their_s;
        EXPECT_EQ(to_hex(p256_public_key(w.d)), point) << label;
        EXPECT_EQ(to_hex(p256_public_key(w.peer)), peer_point) << label;
        // Our private key meets the peer's point as Python encoded it, so this also covers reading
        // a foreign point.
        EXPECT_EQ(to_hex(p256_ecdh(w.d, from_hex(peer_point.c_str()))), shared) << label;
        EXPECT_EQ(ok, 1) << label << ": our signature";
        str q = from_hex(point.c_str());
        // ECDSA mixes a fresh number into each signature, so theirs cannot be compared with w.r
        // and w.s; it can only be verified.
        str r = from_hex(their_r.c_str()), s = from_hex(their_s.c_str());
        EXPECT_TRUE(p256_verify(q, w.digest, r, s)) << label << ": their signature";
        // One flipped bit in a copy of the digest must make their good signature fail.
        str other = w.digest;
        str_set_char_at(other, 31, str_char_at(other, 31) ^ 1);
        EXPECT_FALSE(p256_verify(q, other, r, s)) << label;
    }
    std::string generator, equal_r, equal_s;
    lines >> generator >> equal_r >> equal_s;
    // 130 digits are 65 bytes: the 04 prefix, then x and y. The point for d = 1 is the generator
    // itself.
    ASSERT_EQ(generator.size(), 130u) << out;
    str r = from_hex(equal_r.c_str()), s = from_hex(equal_s.c_str());
    // r is passed as digest and as r. The script's s is (r + r) / 2 mod n, which is r again, so u1
    // = u2 = r / r = 1 and the sum is G + G.
    EXPECT_TRUE(p256_verify(from_hex(generator.c_str()), r, r, s));
    // With s changed, u1 and u2 are no longer 1, and the signature must be refused.
    str_set_char_at(s, 31, str_char_at(s, 31) ^ 1);
    EXPECT_FALSE(p256_verify(from_hex(generator.c_str()), r, r, s));
    remove_folder(folder);
}

}  // namespace crypto_p256_peer
}  // namespace
