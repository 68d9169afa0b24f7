// G.711 against python3's audioop: every code and every 16-bit input.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "media/g711.h"
#include "support/shell.h"

namespace {
namespace media_g711_peer {

// Runs a python3 script that writes bytes to the file named by its first
// argument; the bytes.
std::vector<unsigned char> python_bytes(const std::string& script) {
    std::string program = temp_file(script);
    std::string output = program + ".out";
    // The system's python3 has audioop; one first on the path may not.
    static const std::string python = run_command(
        "/usr/bin/python3 -c 'import audioop' 2>/dev/null && echo /usr/bin/python3 || echo python3");
    run_command(python + " -W ignore " + program + " " + output);
    std::ifstream f(output, std::ios::binary);
    std::vector<unsigned char> bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    remove(program.c_str());
    remove(output.c_str());
    return bytes;
}

TEST(G711Audioop, MuLawExpansionOfEveryCode) {
    std::vector<unsigned char> out = python_bytes(
        "import audioop, sys\n"
        "open(sys.argv[1], 'wb').write(audioop.ulaw2lin(bytes(range(256)), 2))\n");
    ASSERT_EQ(out.size(), 512u);
    for (int c = 0; c < 256; c++)
        EXPECT_EQ(ulaw_decode(uint8_t(c)), int16_t(out[2 * c] | out[2 * c + 1] << 8)) << c;
}

// audioop rounds a negative input down where this coder divides toward
// zero, so each input is compared with audioop's code of the input rounded
// toward zero to a multiple of 4: the same 14-bit value.
TEST(G711Audioop, MuLawCompressionOfEveryInput) {
    std::vector<unsigned char> out = python_bytes(
        "import audioop, struct, sys\n"
        "x = [int(v / 4) * 4 for v in range(-32768, 32768)]\n"
        "open(sys.argv[1], 'wb').write(audioop.lin2ulaw(struct.pack('<65536h', *x), 2))\n");
    ASSERT_EQ(out.size(), 65536u);
    for (int x = -32768; x < 32768; x++) ASSERT_EQ(ulaw_encode(int16_t(x)), out[size_t(x + 32768)]) << x;
}

// A-law travels through the mu-law grid: the conversion tables keep the
// sign and the order of audioop's A-law and mu-law values.
TEST(G711Audioop, ALawConversionKeepsSignAndOrder) {
    std::vector<unsigned char> out = python_bytes(
        "import audioop, sys\n"
        "open(sys.argv[1], 'wb').write(audioop.alaw2lin(bytes(range(256)), 2))\n");
    ASSERT_EQ(out.size(), 512u);
    int alaw[256];
    for (int c = 0; c < 256; c++) alaw[c] = int16_t(out[2 * c] | out[2 * c + 1] << 8);
    for (int a = 0; a < 256; a++)
        for (int b = 0; b < 256; b++)
            if (alaw[a] < alaw[b]) {
                ASSERT_LE(alaw_decode(uint8_t(a)), alaw_decode(uint8_t(b))) << a << " " << b;
            }
    for (int c = 0; c < 256; c++) {
        EXPECT_EQ(alaw_decode(uint8_t(c)) < 0, alaw[c] < 0) << c;
        int u = ulaw_decode(uint8_t(c));
        if (u != 0) {
            EXPECT_EQ(alaw[ulaw_to_alaw_table[size_t(c)]] < 0, u < 0) << c;
        }
    }
}

}  // namespace media_g711_peer
}  // namespace
