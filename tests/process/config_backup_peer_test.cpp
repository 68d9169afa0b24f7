// GNU tar reads the backups (listing, then unpacking to the same tree), and
// archives that GNU tar makes of a configuration restore.
#include <gtest/gtest.h>

#include <cstdio>

#include "process/config_backup.h"
#include "store/settings_registry.h"
#include "support/hex.h"
#include "tests/store/scratch_dir.h"

namespace {
namespace process_config_backup_peer {

// Paths are relative, so the callers create their scratch_dir before calling this.
void write_configuration() {
    write_whole("pbx.xml", "<pbx-config><version>1</version></pbx-config>");
    write_whole("users/1.xml", "<row><type>extensions</type></row>");
    write_whole("users/index.txt", "2");
    // 1000 bytes spill into a second 512-byte tar block, which needs 24 bytes of padding.
    write_whole("recordings/msg1.wav", std::string(1000, 'w'));
    // Exactly one tar block: no padding may follow, or the next header would be read from the
    // wrong place.
    write_whole("recordings/sub/exactly.wav", std::string(512, 'e'));
    write_whole("trunks/3.xml", "<row><name>carrier &amp; co</name></row>");
}

TEST(ConfigBackupPeer, GnuTarReadsTheBackup) {
    scratch_dir dir;
    ctrl_load_registry();
    write_configuration();
    std::list<str> out;
    ASSERT_TRUE(create_backup(out));
    std::string archive;
    for (const str& c : out)
        archive += text_of(c);
    write_whole("backup.tar", archive);
    std::string listing = run("tar -tvf backup.tar");
    EXPECT_NE(listing.find("users/1.xml"), std::string::npos) << listing;
    EXPECT_NE(listing.find("recordings/sub/exactly.wav"), std::string::npos) << listing;
    EXPECT_EQ(listing.find("exit status"), std::string::npos) << listing;
    std::string unpacked = run("mkdir unpacked && tar -xf backup.tar -C unpacked && echo done");
    // The && chain reaches echo only if mkdir and tar both succeeded.
    EXPECT_EQ(unpacked, "done");
    // Every file of the trees came back the same; empty files are left out.
    std::string diff = run("for f in pbx.xml users recordings trunks; do diff -r $f unpacked/$f; done; echo end");
    // The loop runs diff for each path whatever the one before found, and echo follows in any
    // case. A difference would print its text before "end", so the whole output is compared, not
    // just its last word.
    EXPECT_EQ(diff, "end");
}

TEST(ConfigBackupPeer, ArchivesOfGnuTarRestore) {
    scratch_dir dir;
    ctrl_load_registry();
    write_configuration();
    // The files are made below other/, so the configured trees do not change before the restore.
    // tar is given file names only, so the archive has no entry for users/ or recordings/
    // themselves.
    std::string made = run("mkdir other && cd other && mkdir -p users recordings && "
                           "echo '<row><type>acds</type></row>' > users/9.xml && "
                           "printf 'RIFF' > recordings/msg2.wav && "
                           "tar --format=gnu -cf ../gnu.tar users/9.xml recordings/msg2.wav && echo made");
    ASSERT_EQ(made, "made");
    std::string archive = read_whole("gnu.tar");
    bool settings_came;
    // The length is passed explicitly because tar headers and padding contain zero bytes.
    ASSERT_TRUE(unpack_backup(str(archive.data(), int(archive.size())), settings_came));
    EXPECT_FALSE(settings_came);
    EXPECT_TRUE(exists("users/9.xml"));
    // The archive has no users/ entry, yet the old row goes: a single file below a tree is enough
    // to have that tree's rows replaced.
    EXPECT_FALSE(exists("users/1.xml"));
    EXPECT_EQ(read_whole("recordings/msg2.wav"), "RIFF");
    EXPECT_FALSE(exists("recordings/msg1.wav"));
    // Without a pbx.xml in the archive, the present settings file stays.
    EXPECT_TRUE(exists("pbx.xml"));
}

}  // namespace process_config_backup_peer
}  // namespace
