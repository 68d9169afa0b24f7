// Row files checked by outside programs: xmllint reads the XML form, and
// openssl deciphers an enciphered cell with the cell key.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "base/encoding.h"
#include "store/row_files.h"
#include "store/settings_registry.h"
#include "store/table.h"
#include "support/hex.h"
#include "tests/store/scratch_dir.h"

namespace {
namespace store_row_files_peer {

struct row_files_peer : ::testing::Test {
    scratch_dir dir;
    void SetUp() override {
        set_settings_file_path(str());
        ctrl_load_registry();
    }
};

TEST_F(row_files_peer, XmlRowFilesAreWellFormed) {
    table t(true);
    add_column(t, str("name"), true, false);
    add_column(t, str("note"), false, false);
    add_column(t, str("pin"), false, true);
    // Gives the table its folder; without a name even a persistent table writes no files.
    load_table(t, str("t"));
    set_cell(t, 1, "name", str("a<b>&\"c'\xc3\xa4"), false, false);
    set_cell(t, 1, "note", str("  spaced  \r\n line"), false, false);
    // The two calls above change only memory; the true here writes the row file with all three
    // cells.
    set_cell(t, 1, "pin", str("1234"), true, false);
    new_row(t, true);
    // Joining stderr to the output makes a parser complaint or a missing xmllint fail the
    // comparison with "".
    EXPECT_EQ(run("xmllint --noout t/1.xml t/2.xml 2>&1"), "");
    EXPECT_EQ(run("xmllint --xpath 'string(/row/pin/@encrypted)' t/1.xml 2>&1"), "true");
    EXPECT_EQ(run("xmllint --xpath 'string(/row/name)' t/1.xml 2>&1"), "a<b>&\"c'\xc3\xa4");
}

TEST_F(row_files_peer, EncipheredCellDeciphersWithOpenssl) {
    table t(true);
    set_tlvb(t);
    add_column(t, str("p"), false, true);
    load_table(t, str("t"));
    const std::string plain = "a secret of more than one block, 45 bytes...";
    set_cell(t, 1, "p", str(plain.c_str()), true, false);
    std::string file = read_whole("t/1.xml");
    // "TLVB", 0x8001, "p", 32-bit length, then vector and ciphertext.
    ASSERT_EQ(file.size(), 4u + 3 + 4 + 16 + plain.size());
    // The vector starts at 4 + 3 + 4 = 11 and takes 16 bytes, so the ciphertext starts at 27; CFB
    // keeps it as long as the plain text.
    std::string iv = file.substr(11, 16), cipher = file.substr(27);
    write_whole("cipher.bin", cipher);
    // AES-128 takes 16 key bytes, which openssl expects as 32 hex digits.
    str key = str_left(init_cell_cipher(t), 16);
    std::string command = "openssl enc -d -aes-128-cfb -nopad -K " + text_of(hex_encode(key, false)) +
                          " -iv " + text_of(hex_encode(str(iv.data(), int(iv.size())), false)) +
                          " -in cipher.bin 2>&1";
    EXPECT_EQ(run(command), plain);
}

}  // namespace store_row_files_peer
}  // namespace
