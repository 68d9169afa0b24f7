// Tar archives in memory: header bytes, padding, the size limit, and the
// reading rules shared by the domain import and the configuration restore.
#include "process/tar_archive.h"

#include <gtest/gtest.h>

#include <string>

#include "support/hex.h"
#include "tests/process/tar_chunks.h"
#include "tests/store/scratch_dir.h"

namespace {
namespace process_tar_archive {

std::string field(const str& header, int offset, int length) {
    return text_of(str_substr(header, offset, length));
}

TEST(TarArchive, HeadersCarryTheFieldsAndChecksums) {
    tar_archive a;
    a.set_time(0);
    a.add_directory(str("a"));
    a.add_file(str("pbx.xml"), str_repeat('x', 1000));
    std::list<str> out;
    ASSERT_TRUE(a.finish(out));
    str all = joined(out);
    ASSERT_EQ(str_length(all), 512 + 512 + 1024 + 1024);
    EXPECT_EQ(field(all, 0, 3), std::string("a/\0", 3));
    EXPECT_EQ(field(all, 100, 8), std::string("0040755\0", 8));
    EXPECT_EQ(field(all, 148, 8), std::string("005004\0 ", 8));
    EXPECT_EQ(str_char_at(all, 156), '5');
    str file = str_from(all, 512);
    EXPECT_EQ(field(file, 108, 8), std::string("0000764\0", 8));
    EXPECT_EQ(field(file, 116, 8), std::string("0000144\0", 8));
    EXPECT_EQ(field(file, 124, 12), std::string("00000001750\0", 12));
    EXPECT_EQ(field(file, 148, 8), std::string("006077\0 ", 8));
    EXPECT_EQ(str_char_at(file, 156), '0');
    // 1000 bytes of content, 24 of padding, then the two end blocks.
    EXPECT_EQ(str_char_at(file, 512 + 999), 'x');
    EXPECT_EQ(text_of(str_right(all, 24 + 1024)), std::string(24 + 1024, 0));
}

TEST(TarArchive, PaddingFollowsOnlyPartialBlocks) {
    struct {
        int length;
        int total;
    } cases[] = {{0, 512}, {512, 1024}, {513, 1536}, {1024, 1536}};
    for (auto& c : cases) {
        tar_archive a;
        a.add_file(str("f"), str_repeat('y', c.length));
        EXPECT_EQ(a.size, c.total) << c.length;
    }
    tar_archive empty;
    std::list<str> out;
    empty.finish(out);
    EXPECT_EQ(joined(out), str_repeat('\0', 1024));
}

TEST(TarArchive, SizeLimitRefusesWhatDoesNotFit) {
    tar_archive a;
    a.set_size_limit(2048);
    EXPECT_TRUE(a.add_directory(str("d")));
    EXPECT_FALSE(a.add_file(str("big"), str_repeat('z', 1100)));
    EXPECT_EQ(a.refused, 1);
    EXPECT_TRUE(a.add_directory(str("e")));
    std::list<str> out{str("old")};
    EXPECT_TRUE(a.finish(out));
    EXPECT_EQ(str_length(joined(out)), 2048);

    tar_archive full;
    full.set_size_limit(1500);
    full.add_directory(str("d"));
    std::list<str> none{str("old")};
    EXPECT_FALSE(full.finish(none));
    EXPECT_TRUE(none.empty());
}

TEST(TarArchive, NamesTheReaderWouldRefuseAreLeftOut) {
    tar_archive a;
    EXPECT_FALSE(a.add_file(str("with blank.wav"), str("x")));
    EXPECT_FALSE(a.add_file(str_repeat('n', 99), str("x")));
    EXPECT_TRUE(a.add_file(str_repeat('n', 98), str("x")));
    EXPECT_EQ(a.refused, 0);
}

TEST(TarArchive, ReadingRules) {
    str header = str_repeat('\0', 512);
    EXPECT_EQ(tar_entry_name(header), str());
    struct {
        std::string name;
        std::string expected;
    } names[] = {
        {std::string(98, 'a'), std::string(98, 'a')},
        {std::string(99, 'a'), ""},
        {std::string(100, 'a'), ""},
        {"a b", ""},
        {"caf\xe9", ""},
        {"users/1.xml", "users/1.xml"},
    };
    for (auto& c : names) {
        str h = str(c.name.data(), int(c.name.size())) + str_repeat('\0', 512);
        EXPECT_EQ(text_of(tar_entry_name(h)), c.expected) << c.name;
    }
    struct {
        const char* field;
        int64_t value;
    } sizes[] = {
        {"00000001750", 1000}, {"      1750 ", 8000}, {"0000\0" "001750", -1}, {"0000000175x", -1},
    };
    for (auto& c : sizes)
        EXPECT_EQ(tar_parse_octal(str(c.field, 11)), c.value) << c.field;
}

TEST(TarArchive, ReadTarTakesFilesAndStopsAtOtherEntries) {
    tar_archive a;
    a.add_file(str("1"), str("one"));
    a.add_file(str("domain.xml"), str_repeat('d', 600));
    a.add_directory(str("dir"));
    a.add_file(str("2"), str("two"));
    std::list<str> out;
    a.finish(out);
    std::map<str, str, str_less_fn> files;
    EXPECT_FALSE(read_tar(joined(out), files));
    EXPECT_EQ(files.size(), 2u);
    EXPECT_EQ(text_of(files[str("1")]), "one");
    EXPECT_EQ(str_length(files[str("domain.xml")]), 600);

    // A piece of zeros shorter than a block after the entries is no tar.
    str cut = str_left(joined(out), 512 + 512) + str_repeat('\0', 100);
    files.clear();
    EXPECT_FALSE(read_tar(cut, files));
}

TEST(TarArchive, TreesAreWrittenDepthFirstAndLinkLoopsStop) {
    scratch_dir dir;
    write_whole("t/a.xml", "A");
    write_whole("t/sub/b.xml", "B");
    write_whole("t/empty.txt", "");
    std::filesystem::create_directory_symlink("..", "t/sub/up");
    tar_archive a;
    a.add_tree(str("t"));
    std::list<str> out;
    a.finish(out);
    str rest = joined(out);
    tar_entry e;
    std::set<std::string> names;
    while (tar_next(rest, e) == tar_step::entry)
        names.insert(text_of(e.name));
    EXPECT_TRUE(names.count("t/"));
    EXPECT_TRUE(names.count("t/a.xml"));
    EXPECT_TRUE(names.count("t/sub/"));
    EXPECT_TRUE(names.count("t/sub/b.xml"));
    EXPECT_FALSE(names.count("t/empty.txt"));
    // The link back to t is entered once as a folder and not followed.
    EXPECT_TRUE(names.count("t/sub/up/"));
    EXPECT_FALSE(names.count("t/sub/up/a.xml"));
}

}  // namespace process_tar_archive
}  // namespace
