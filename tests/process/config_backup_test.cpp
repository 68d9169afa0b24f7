// Configuration backup and restore: what a backup holds, the limit that
// makes it fail visibly, and a restore that checks the whole archive first,
// replaces only the backup's trees and the settings file, and refuses what it
// could not read back.
#include "process/config_backup.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <map>
#include <vector>

#include "process/tar_archive.h"
#include "store/row_sync.h"
#include "store/settings_registry.h"
#include "support/hex.h"
#include "tests/process/tar_chunks.h"
#include "tests/store/scratch_dir.h"

namespace {
namespace process_config_backup {

// Builds an archive through tar_archive: file() and folder() return the builder, so entries are
// chained in the order they shall have, and done() ends the archive and joins its chunks into one
// str.
struct archive_builder {
    tar_archive a;
    // A fixed time keeps the clock out of the archive's bytes.
    archive_builder() { a.set_time(0); }
    archive_builder& file(const char* name, const char* content) {
        a.add_file(str(name), str(content));
        return *this;
    }
    archive_builder& folder(const char* name) {
        a.add_directory(str(name));
        return *this;
    }
    str done() {
        std::list<str> out;
        a.finish(out);
        return joined(out);
    }
};

// A header with any name and type, as other programs may write it.
str raw_entry(const std::string& name, char type, const std::string& content) {
    // Starting from zeros ends the name and the size with a zero byte and leaves the fields not
    // set below empty, the checksum among them. The name has to fit the 100 bytes before the next
    // header field; nothing here checks that.
    str header = str_repeat('\0', 512);
    char* h = str_data_writable(header);
    memcpy(h, name.data(), name.size());
    // The size is eleven octal digits at offset 124; the twelfth byte of the field stays zero. One
    // byte of content gives 00000000001.
    memcpy(h + 124, text_of(tar_octal(uint32_t(content.size()), 11)).data(), 11);
    h[156] = type;
    str out = header + str(content.data(), int(content.size()));
    // The outer remainder turns a full 512 into 0: six bytes of content get 506 bytes of padding,
    // while empty content or exactly 512 bytes get none.
    int pad = (512 - int(content.size()) % 512) % 512;
    return out + str_repeat('\0', pad);
}

const char* const settings_with_random =
    "<pbx-config><random>AAAAAAAAAAAAAAAAAAAAAA==</random><pw_pass encrypted=\"true\">x</pw_pass>"
    "</pbx-config>";

// The scratch_dir member is constructed before SetUp runs, so each test writes its own fresh tree.
// That tree mixes files a backup holds with some it leaves out (locations/, buttons.xml) and some
// that a restore may have to spare (picture.bmp, audio_de/).
struct ConfigBackupRestore : ::testing::Test {
    scratch_dir dir;
    void SetUp() override {
        ctrl_load_registry();
        start_log_capture();
        write_whole("pbx.xml", "<pbx-config><version>1</version></pbx-config>");
        write_whole("users/1.xml", "<row><type>extensions</type></row>");
        write_whole("users/index.txt", "2");
        write_whole("recordings/msg1.wav", "RIFF1");
        write_whole("recordings/picture.bmp", "BM");
        write_whole("recordings/audio_de/hello.wav", "RIFFde");
        write_whole("locations/1.xml", "<row><name>HQ</name></row>");
        write_whole("buttons.xml", "<buttons/>");
    }
};

TEST_F(ConfigBackupRestore, BackupHoldsSettingsAndEveryTree) {
    std::list<str> out;
    ASSERT_TRUE(create_backup(out));
    str rest = joined(out);
    tar_entry e;
    std::vector<std::string> names;
    // tar_next takes each entry off the front of rest. The loop ends on any other result, an error
    // included, so the checks below rely on the names found and not on how the loop ended.
    while (tar_next(rest, e) == tar_step::entry)
        names.push_back(text_of(e.name));
    ASSERT_FALSE(names.empty());
    EXPECT_EQ(names[0], "pbx.xml");
    auto has = [&](const char* n) { return std::find(names.begin(), names.end(), n) != names.end(); };
    // SetUp makes no wipers folder, so this entry shows that a tree without files is still listed
    // as a folder.
    EXPECT_TRUE(has("wipers/"));
    EXPECT_TRUE(has("users/1.xml"));
    EXPECT_TRUE(has("recordings/audio_de/hello.wav"));
    EXPECT_FALSE(has("locations/1.xml"));
    EXPECT_FALSE(has("buttons.xml"));
    // Counts names whose first slash is also their last character, which are the top-level
    // folders: "users/" has it at index 5 of 6 characters. "recordings/audio_de/" has its first
    // slash at index 10 and is not counted.
    EXPECT_EQ(std::count_if(names.begin(), names.end(),
                            [](const std::string& n) { return n.find('/') == n.size() - 1; }),
              backup_tree_count);
}

TEST_F(ConfigBackupRestore, BackupOverMaxTarFailsVisibly) {
    // The six files that belong in the backup take a header block and a content block each, 6 *
    // 1024 = 6144 bytes, so 4096 is exceeded even before the folder entries are added.
    ctrl_write_registry(find_setting(str("max_tar")), str("4096"), false);
    // The stale chunk shows that a failed backup empties the list, so a caller cannot send out
    // leftovers or half an archive.
    std::list<str> out{str("stale")};
    EXPECT_FALSE(create_backup(out));
    EXPECT_TRUE(out.empty());
    EXPECT_NE(captured_log().find("larger than max_tar (4096 bytes)"), std::string::npos);
    // The same tree passes with 0, so 0 does not mean a limit of zero bytes.
    ctrl_write_registry(find_setting(str("max_tar")), str("0"), false);
    EXPECT_TRUE(create_backup(out));
}

TEST_F(ConfigBackupRestore, RestoreReplacesOnlyWhatABackupHolds) {
    // The three trees arrive in different ways: users with an entry for the folder itself,
    // recordings only through a file, and extensions with a leading "./".
    str archive = archive_builder()
                      .file("pbx.xml", "<pbx-config><version>2</version></pbx-config>")
                      .folder("users")
                      .file("users/5.xml", "<row><type>acds</type></row>")
                      .file("recordings/msg9.wav", "RIFF9")
                      .file("./extensions/3.xml", "<row/>")
                      .done();
    bool settings_came;
    ASSERT_TRUE(unpack_backup(archive, settings_came));
    EXPECT_TRUE(settings_came);
    EXPECT_EQ(read_whole("pbx.xml"), "<pbx-config><version>2</version></pbx-config>");
    // users/ came as a folder: everything below it is replaced.
    EXPECT_FALSE(exists("users/1.xml"));
    // The archive brings no index.txt, so the old one must not outlive the rows it was written
    // for.
    EXPECT_FALSE(exists("users/index.txt"));
    EXPECT_TRUE(exists("users/5.xml"));
    // The leading "./" is dropped from the name, and the tree is created although it did not exist
    // before.
    EXPECT_TRUE(exists("extensions/3.xml"));
    // recordings/ did not: its WAV files go, other files and prompt folders stay.
    EXPECT_FALSE(exists("recordings/msg1.wav"));
    EXPECT_EQ(read_whole("recordings/msg9.wav"), "RIFF9");
    EXPECT_TRUE(exists("recordings/picture.bmp"));
    EXPECT_TRUE(exists("recordings/audio_de/hello.wav"));
    // Tables and files outside a backup are untouched.
    EXPECT_TRUE(exists("locations/1.xml"));
    EXPECT_TRUE(exists("buttons.xml"));
    // Both working folders of the restore have to be gone once it has succeeded.
    EXPECT_FALSE(exists(".restore-staging"));
    EXPECT_FALSE(exists(".restore-old"));
}

// Row changes still in the row journal are in the backup, and none of
// them lands in a restored tree afterwards.
TEST_F(ConfigBackupRestore, BackupAndRestoreTakeInTheRowJournal) {
    ASSERT_TRUE(open_row_journal());
    const std::string hunt = "<row><type>hunts</type></row>";
    ASSERT_TRUE(replace_row_file(str("users"), str("2.xml"), hunt.data(), int(hunt.size())));
    // 1.xml exists on disk from SetUp, so a backup that read only the files and passed over the
    // journal would still contain it.
    ASSERT_TRUE(remove_row_file(str("users"), str("1.xml")));
    std::list<str> out;
    ASSERT_TRUE(create_backup(out));
    str rest = joined(out);
    tar_entry e;
    std::map<std::string, std::string> files;
    while (tar_next(rest, e) == tar_step::entry)
        files[text_of(e.name)] = text_of(e.content);
    EXPECT_EQ(files["users/2.xml"], hunt);
    EXPECT_EQ(files.count("users/1.xml"), 0u);
    // This change is made after the backup and before the restore, so it may still be waiting in
    // the journal when users/ is replaced.
    ASSERT_TRUE(replace_row_file(str("users"), str("3.xml"), "late", 4));
    str archive = archive_builder().folder("users").file("users/5.xml", "<row/>").done();
    bool settings_came;
    ASSERT_TRUE(unpack_backup(archive, settings_came));
    // The journal is closed before the files are checked, so a row change written out as late as
    // the closing would be noticed.
    close_row_journal();
    EXPECT_FALSE(exists("users/3.xml"));
    EXPECT_FALSE(exists("users/2.xml"));
    EXPECT_EQ(read_whole("users/5.xml"), "<row/>");
}

// Most cases put the valid entry users/7.xml in front of the faulty one. Its absence after each
// refusal shows that nothing is unpacked until the whole archive has been checked.
TEST_F(ConfigBackupRestore, RefusedArchivesChangeNothing) {
    str good = raw_entry("users/7.xml", '0', "<row/>");
    str zero_block = str_repeat('\0', 512);
    // Each archive is paired with text its refusal must log. The cases cover a damaged structure
    // (a block of 'x', a tail of 100 bytes that fills no block), an empty row file, a link entry,
    // paths leading outside, names that are both file and folder, and enciphered values that
    // arrive without the random value.
    struct {
        str archive;
        const char* log;
    } cases[] = {
        {str(), "Configuration: The archive holds nothing to restore"},
        {good + str_repeat('x', 512), "Configuration: This is not a tar file"},
        {good + raw_entry("users/8.xml", '0', "x") + str_repeat('\0', 100),
         "Configuration: This is not a tar file"},
        {good + raw_entry("users/9.xml", '0', "") , "Configuration: This is not a tar file users/9.xml"},
        {good + raw_entry("users/link", '2', ""), "Configuration: This is not a tar file users/link"},
        {good + raw_entry("../x.xml", '0', "x"), "leads outside the working directory"},
        {good + raw_entry("/tmp/x.xml", '0', "x"), "leads outside the working directory"},
        {good + raw_entry("users/../../x.xml", '0', "x"), "leads outside the working directory"},
        {good + raw_entry("users", '0', "<row/>"), "users is a file where a folder belongs"},
        {good + raw_entry("./recordings", '0', "x"), "recordings is a file where a folder belongs"},
        {good + raw_entry("recordings/a", '0', "x") + raw_entry("recordings/a/b.wav", '0', "y"),
         "recordings/a is a file where a folder belongs"},
        {good + raw_entry("recordings/b.wav/", '5', "") + raw_entry("recordings/b.wav", '0', "y"),
         "recordings/b.wav is a file where a folder belongs"},
        {good + raw_entry("users/1.xml", '0', "<row><password encrypted=\"true\">AA==</password></row>"),
         "enciphered cells but no settings file"},
        {raw_entry("pbx.xml", '0', "<pbx-config><pw_pass encrypted=\"true\">x</pw_pass></pbx-config>"),
         "lacks the random value"},
    };
    // A size field that is not octal.
    restart_log_capture();
    // No data at all has a message of its own, unlike the first case below, which consists of one
    // zero block and is an archive without entries.
    bool nothing_came;
    EXPECT_FALSE(unpack_backup(str(), nothing_came));
    EXPECT_NE(captured_log().find("Configuration: No tar file specified"), std::string::npos);
    str bad_size = raw_entry("users/2.xml", '0', "x");
    // Offset 130 is the seventh digit of the size field, which begins at 124, so 00000000001
    // becomes 000000z0001, as the log quotes it.
    str_set_char_at(bad_size, 130, 'z');
    for (auto& c : cases) {
        // A fresh capture for each case, because several cases share a message and an earlier one
        // would satisfy the search.
        restart_log_capture();
        bool settings_came;
        EXPECT_FALSE(unpack_backup(c.archive + zero_block, settings_came)) << c.log;
        EXPECT_NE(captured_log().find(c.log), std::string::npos) << captured_log();
        EXPECT_TRUE(exists("users/1.xml"));
        EXPECT_FALSE(exists("users/7.xml"));
        EXPECT_EQ(read_whole("pbx.xml"), "<pbx-config><version>1</version></pbx-config>");
    }
    restart_log_capture();
    bool settings_came;
    // Neither this archive nor the next ends with a zero block. The next one restores all the
    // same, so data that stops right after an entry counts as a complete archive.
    EXPECT_FALSE(unpack_backup(good + bad_size, settings_came));
    EXPECT_NE(captured_log().find("Configuration: Invalid length 000000z0001"), std::string::npos)
        << captured_log();
    // Enciphered rows are fine with a settings file that carries the random value.
    EXPECT_TRUE(unpack_backup(raw_entry("pbx.xml", '0', settings_with_random) +
                                  raw_entry("users/1.xml", '0',
                                            "<row><password encrypted=\"true\">AA==</password></row>"),
                              settings_came));
}

// Links already in a tree of the backup (to a file outside the working
// directory, to a file of it, to nothing, to a folder outside) are names
// like any other: a restore keeps or drops the link itself, and never moves,
// changes or creates anything where one leads.
TEST_F(ConfigBackupRestore, LinksInOldTreesNeverLeadTheRestoreAnywhere) {
    namespace fs = std::filesystem;
    char name[] = "/tmp/korvane-outside-XXXXXX";
    // mkdtemp writes the final name into the array, which therefore must be writable and is copied
    // only afterwards.
    ASSERT_NE(mkdtemp(name), nullptr);
    const std::string outside = name;
    // A destructor does the cleanup because a failing ASSERT returns from the test early. The
    // error_code form of remove_all reports errors without throwing, which a destructor must not
    // do.
    struct removal {
        std::string path;
        ~removal() {
            std::error_code ignored;
            std::filesystem::remove_all(path, ignored);
        }
    } remove_outside{outside};
    write_whole(outside + "/target.dat", "outside");
    fs::create_directory(outside + "/folder");
    write_whole(outside + "/folder/kept.dat", "in folder");
    auto listing = [&] {
        std::vector<std::string> names;
        for (auto& e : fs::recursive_directory_iterator(outside))
            names.push_back(e.path().string());
        // Directory iteration has no fixed order, so the names are sorted to make two listings
        // comparable.
        std::sort(names.begin(), names.end());
        return names;
    };
    const std::vector<std::string> before = listing();
    // Relative targets are resolved from the link's own folder: "../buttons.xml" in recordings/ is
    // the buttons.xml of the working directory, which no backup holds.
    struct {
        const char* link;
        std::string target;
    } links[] = {
        {"recordings/link.dat", outside + "/target.dat"},
        {"recordings/sub/deep.dat", outside + "/target.dat"},
        {"recordings/inside.dat", "../buttons.xml"},
        {"recordings/sibling.dat", "picture.bmp"},
        {"recordings/dangling.dat", outside + "/missing.dat"},
        {"recordings/folder.dat", outside + "/folder"},
        {"recordings/row.xml", outside + "/target.dat"},
    };
    struct {
        const char* what;
        str archive;
        bool links_stay;  // recordings/ came as a folder: everything below it goes
    } restores[] = {
        {"files only", archive_builder().file("recordings/msg9.wav", "RIFF9").done(), true},
        {"with the folder",
         archive_builder().folder("recordings").file("recordings/msg9.wav", "RIFF9").done(), false},
    };
    for (auto& r : restores) {
        for (auto& l : links) {
            // recordings/sub is not part of the fixture, and symlink does not create missing
            // folders.
            fs::create_directories(fs::path(l.link).parent_path());
            // Links kept by the previous round would make symlink fail because the name exists.
            // fs::remove deletes the link and not its target, and does not mind a missing name.
            fs::remove(l.link);
            ASSERT_EQ(symlink(l.target.c_str(), l.link), 0) << l.link;
        }
        bool settings_came;
        ASSERT_TRUE(unpack_backup(r.archive, settings_came)) << r.what << captured_log();
        EXPECT_EQ(read_whole(outside + "/target.dat"), "outside") << r.what;
        EXPECT_EQ(read_whole(outside + "/folder/kept.dat"), "in folder") << r.what;
        // Comparing names catches files created, moved or deleted outside, missing.dat behind the
        // dangling link included; changed contents are caught by the two reads above.
        EXPECT_EQ(listing(), before) << r.what;
        EXPECT_EQ(read_whole("buttons.xml"), "<buttons/>") << r.what;
        EXPECT_EQ(read_whole("recordings/msg9.wav"), "RIFF9") << r.what;
        for (auto& l : links) {
            // A link named like a configuration file goes as such a file would.
            bool stays = r.links_stay && !strstr(l.link, ".xml");
            // symlink_status looks at the link itself, so the dangling one counts as present too.
            // With files only, just recordings/row.xml goes; with the folder, all of them go.
            EXPECT_EQ(fs::is_symlink(fs::symlink_status(l.link)), stays) << r.what << " " << l.link;
            // read_symlink throws if there is no link, so it is called only where one has to be.
            if (stays) {
                EXPECT_EQ(fs::read_symlink(l.link).string(), l.target) << l.link;
            }
        }
        EXPECT_EQ(fs::exists("recordings/picture.bmp"), r.links_stay) << r.what;
        EXPECT_FALSE(exists(".restore-old")) << r.what;
        // Puts back what the folder restore removed, so the rounds do not depend on their order.
        write_whole("recordings/picture.bmp", "BM");
    }
}

TEST(ConfigBackup, EncipheredValuesAreFoundInBothRowForms) {
    EXPECT_TRUE(row_file_has_enciphered_cells(str("<row><a>1</a><b encrypted=\"true\">x</b></row>")));
    // The same words as a cell's text, not as an attribute of its tag, do not count.
    EXPECT_FALSE(row_file_has_enciphered_cells(str("<row><a>encrypted=\"true\"</a></row>")));
    // The binary form: the mark TLVB, then for each cell a flag byte, the length of the name, the
    // name, a four-byte length with the low byte last, and the value. Here cell "a" holds "x".
    str tlvb = str("TLVB") + str_bytes(0, 1) + str("a") + str_bytes(0, 0, 0, 1) + str("x");
    EXPECT_FALSE(row_file_has_enciphered_cells(tlvb));
    // The flag byte 0x80 is what marks this cell as enciphered; apart from its name it is built
    // like the plain one.
    str enciphered = str_bytes(0x80, 1) + str("p") + str_bytes(0, 0, 0, 1) + str("x");
    EXPECT_TRUE(row_file_has_enciphered_cells(tlvb + enciphered));
    EXPECT_TRUE(settings_file_has_random(str(settings_with_random)));
    EXPECT_TRUE(settings_file_has_secrets(str(settings_with_random)));
    // An empty random element counts as no random value.
    EXPECT_FALSE(settings_file_has_random(str("<pbx-config><random></random></pbx-config>")));
}

}  // namespace process_config_backup
}  // namespace
