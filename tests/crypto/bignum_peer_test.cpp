// Big-number products, quotients, modular powers and inverses agree with
// python3's integers on random operands up to 4096 bits.
#include <gtest/gtest.h>

#include <sstream>

#include "base/random.h"
#include "crypto/bignum.h"
#include "crypto_test_util.h"

namespace {
namespace crypto_bignum_peer {

// Writes random operands to a text file, lets a small python3 script compute five results per
// line, and compares these with the bignum operators, mod_exp and mod_inverse. Rows are read back
// in the order they were written, so nothing but their position links a result to its operands.
// Zero converts to no bytes at all, so it is spelled "0" here to keep a field in the line.
std::string hex_of(const bignum& x) {
    std::string h = to_hex(to_bytes(x, 0));
    return h.empty() ? "0" : h;
}

// Draws whole bytes and shifts the surplus bits out. For 100 bits that is 13 bytes, or 104 bits,
// shifted right by 4; for 64 bits the outer % 8 turns a shift of 8 into 0.
bignum random_number(int bits) {
    str b = random_bytes((bits + 7) / 8);
    return from_bytes(b) >> ((8 - bits % 8) % 8);
}

TEST(bignum_peer, agrees_with_python) {
    std::string folder = make_temp_folder();
    struct row {
        bignum a, b, m;
    };
    std::vector<row> rows;
    const int sizes[] = {31, 64, 100, 512, 1024, 2048, 3000, 4096};
    for (int bits : sizes) {
        for (int k = 0; k < 3; k++) {
            // b is 7 bits shorter than a, so the quotient usually has several bits instead of
            // being 0 or 1.
            row r{random_number(bits), random_number(bits - 7 > 0 ? bits - 7 : 1),
                  random_number(bits)};
            // Two odd moduli (Montgomery) and one even (Barrett) per size.
            if (k < 2) r.m = r.m + (is_even(r.m) ? bignum_one : bignum_zero);
            if (k == 2) r.m = r.m + (is_odd(r.m) ? bignum_one : bignum_zero);
            // A zero divisor would make python raise an exception and end the output early.
            if (is_zero(r.b)) r.b = bignum_one;
            rows.push_back(r);
        }
    }
    std::ostringstream input;
    for (auto& r : rows)
        input << hex_of(r.a) << " " << hex_of(r.b) << " " << hex_of(r.m) << "\n";
    write_text(folder + "/in.txt", input.str());
    // The script prints 0 where no inverse exists, the same value mod_inverse returns then.
    write_text(folder + "/calc.py",
               "import sys, math\n"
               "for line in open(sys.argv[1]):\n"
               "    a, b, m = (int(x, 16) for x in line.split())\n"
               "    inv = pow(b, -1, m) if math.gcd(b, m) == 1 and m > 1 else 0\n"
               "    print('%x %x %x %x %x' % (a * b, a // b, a % b, pow(a, b, m), inv))\n");
    std::string out = run_command("python3 " + folder + "/calc.py " + folder + "/in.txt");
    std::istringstream lines(out);
    for (auto& r : rows) {
        std::string product, quotient, remainder, power, inverse;
        lines >> product >> quotient >> remainder >> power >> inverse;
        std::string label = std::to_string(bit_length(r.m)) + " bits";
        // Python prints no leading zero, while hex_of gives whole bytes: "abc" becomes "0abc". A
        // lone "0" stays, because hex_of writes zero that way.
        auto even = [](std::string s) { return s == "0" ? s : (s.size() % 2 ? "0" + s : s); };
        EXPECT_EQ(hex_of(r.a * r.b), even(product)) << label;
        EXPECT_EQ(hex_of(r.a / r.b), even(quotient)) << label;
        EXPECT_EQ(hex_of(r.a % r.b), even(remainder)) << label;
        EXPECT_EQ(hex_of(mod_exp(r.a, r.b, r.m)), even(power)) << label;
        EXPECT_EQ(hex_of(mod_inverse(r.b, r.m)), even(inverse)) << label;
    }
    remove_folder(folder);
}

}  // namespace crypto_bignum_peer
}  // namespace
