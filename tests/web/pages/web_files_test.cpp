// The web file loader: modified copies of each level, the html folder and a
// domain's folder, the built-in store, byte-order marks, and the zone file
// read through the loader.
#include "web/pages/web_files.h"

#include <filesystem>

#include "base/files.h"
#include "base/timezone.h"
#include "support/hex.h"
#include "support/log_capture.h"
#include "support/shell.h"
#include "web/web_fixture.h"

namespace {
namespace web_pages_web_files {

using namespace web_test;

// The tests put different contents under one file name in several places and check which of them
// get_file returns. Modified copies in the webpages table come first, from user to domain to
// system, then the html folder, and the http_content setting decides whether a domain's own folder
// or the built-in store is used. The remaining tests fill builtin_file_store, from a packed file
// or by hand, and read it back directly or through the time zone reader.
class web_files : public web_fixture {
  protected:
    // Stores one modified copy of page.htm. The cells left empty tell its level: a user cell makes
    // it a user's copy, a domain alone the domain's, and neither the system's.
    static void copy(int row, const char* domain, const char* user, const char* content) {
        set_cell(webpages, row, "name", str("page.htm"), false, false);
        set_cell(webpages, row, "domain", str(domain), false, false);
        set_cell(webpages, row, "user", str(user), false, false);
        set_cell(webpages, row, "content", str(content), false, false);
        set_cell(webpages, row, "timestamp", str("stamp"), false, false);
    }
    // Zero for the domain and the account asks as the system.
    std::string load(const char* name, int domain, int account) {
        str modified;
        return text_of(get_file(str(name), modified, domain, account));
    }
};

TEST_F(web_files, each_level_sees_its_own_copy) {
    set_web_html_directory(str("html"));
    write_file(str("disk"), str("html/page.htm"));
    copy(1, "1", "", "domain copy");
    copy(2, "", "10", "user copy");
    // A row with a user but no domain is no system copy.
    EXPECT_EQ(load("page.htm", 0, 0), "disk");
    copy(3, "", "", "system copy");
    // User 10's copy wins over that of domain 1 although its row names no domain.
    EXPECT_EQ(load("page.htm", 1, 10), "user copy");
    EXPECT_EQ(load("page.htm", 1, 11), "domain copy");
    EXPECT_EQ(load("page.htm", 0, 0), "system copy");
    // No account is passed here, so the user's copy cannot be chosen.
    EXPECT_EQ(text_of(get_default_file(str("page.htm"), 1)), "domain copy");
    // Deleting names one level only: the user without a copy deletes nothing.
    delete_file(str("page.htm"), 1, 11);
    EXPECT_EQ(load("page.htm", 1, 11), "domain copy");
    // From here each deletion uncovers the next level: user, domain, system, then the file on
    // disk.
    delete_file(str("page.htm"), 1, 10);
    EXPECT_EQ(load("page.htm", 1, 10), "domain copy");
    delete_file(str("page.htm"), 1, 0);
    EXPECT_EQ(load("page.htm", 1, 10), "system copy");
    delete_file(str("page.htm"), 0, 0);
    EXPECT_EQ(load("page.htm", 1, 10), "disk");
}

TEST_F(web_files, html_folders_and_the_built_in_store) {
    add_accounts();
    set_web_html_directory(str("html"));
    write_file(str("\xEF\xBB\xBF"
                   "shared"),
               str("html/a.htm"));
    write_file(str("own"), str("html/pbx.example.com/a.htm"));
    write_file(str("secret"), str("secret.txt"));
    builtin_file_store[str("a.htm")] = str("built in");
    // The literal is split after the mark because a hex escape takes in all hex digits that
    // follow, and the b of "built" is one.
    builtin_file_store[str("b.htm")] =
        str("\xEF\xBB\xBF"
            "built in b");
    str modified;
    // The domain's own folder counts only once http_content is "all"; until then domain 1 gets the
    // shared file, without its byte-order mark.
    EXPECT_EQ(text_of(get_file(str("a.htm"), modified, 1, 0)), "shared");
    set("http_content", "all");
    EXPECT_EQ(text_of(get_file(str("a.htm"), modified, 1, 0)), "own");
    EXPECT_EQ(text_of(get_file(str("a.htm"), modified, 0, 0)), "shared");
    set("http_content", "none");
    EXPECT_EQ(text_of(get_file(str("a.htm"), modified, 0, 0)), "built in");
    EXPECT_EQ(text_of(modified), "Jan,  5 2016 11:14:56 GMT");
    EXPECT_EQ(text_of(get_default_file(str("b.htm"), 0)), "built in b");
    set("http_content", "system");
    // secret.txt does exist beside the html folder, so an empty answer means the name was refused
    // and not merely that nothing was found.
    for (const char* name : {"../secret.txt", "/etc/hostname", ".hidden", "a/../../secret.txt"})
        EXPECT_TRUE(str_is_empty(get_file(str(name), modified, 0, 0))) << name;
    // The built-in file left a date in modified above, so this also shows that a refused name
    // clears it.
    EXPECT_TRUE(str_is_empty(modified));
}

TEST_F(web_files, store_packed_by_the_build_tool_reads_back) {
    std::filesystem::create_directories("pack/css");
    write_file(str("body{}"), str("pack/css/a.css"));
    // 70000 bytes are more than a 16-bit length could hold.
    write_file(str(std::string(70000, 'x').c_str()), str("pack/big.htm"));
    // The echo adds the exit status to the output, so "0" alone means that the tool succeeded and
    // printed nothing.
    std::string out = run_command("python3 " + std::string(source_dir()) +
                                  "/tools/pack_web_files.py pack store.dat 2>&1; echo $?");
    EXPECT_EQ(out, "0");
    ASSERT_TRUE(load_builtin_files(str("store.dat")));
    // The count is checked before the entries are read, since reading a missing name with [] would
    // add it.
    EXPECT_EQ(builtin_file_store.size(), 2u);
    EXPECT_EQ(text_of(builtin_file_store[str("css/a.css")]), "body{}");
    EXPECT_EQ(str_length(builtin_file_store[str("big.htm")]), 70000);
    // The loader's own packer writes the same bytes.
    EXPECT_EQ(text_of(pack_builtin_files(builtin_file_store)), text_of(read_file(str("store.dat"))));
    // A file cut short keeps what it holds; another magic loads nothing.
    str data = read_file(str("store.dat"));
    write_file(str_left(data, str_length(data) - 100), str("cut.dat"));
    builtin_file_store.clear();
    EXPECT_TRUE(load_builtin_files(str("cut.dat")));
    EXPECT_EQ(builtin_file_store.size(), 1u) << "the last record is gone";
    // The cut takes 100 bytes off the end. The record of css/a.css, the last one, accounts for 19
    // of them and big.htm loses the other 81: 70000 - 81 = 69919.
    EXPECT_EQ(str_length(builtin_file_store[str("big.htm")]), 69919);
    builtin_file_store.clear();
    restart_log_capture();
    // The store was emptied first, so that nothing from the earlier load can hide what this file
    // brings in.
    write_file(str("KRMX"), str("other.dat"));
    EXPECT_FALSE(load_builtin_files(str("other.dat")));
    EXPECT_TRUE(builtin_file_store.empty());
    EXPECT_EQ(text_of(get_log_entries().entries.back().message), "Could not read dictionary");
}

// The zone file is read through the loader (the one the build made, from the
// built-in store); a second call reads nothing.
TEST_F(web_files, zone_file_through_the_loader) {
    builtin_file_store[str("timezones.xml")] =
        read_file(str(build_dir()) + "/web_zones/timezones.xml");
    clear_timezones();
    read_timezones();
    EXPECT_GT(time_zone_table.size(), 300u);
    // The folder does not exist, yet the table filled by the first call stays as it was.
    set_web_html_directory(str("none-such"));
    read_timezones();
    EXPECT_GT(time_zone_table.size(), 300u);
    builtin_file_store.erase(str("timezones.xml"));
    clear_timezones();
    read_timezones();
    // With no zone file to be found, a single zone remains in the table.
    EXPECT_EQ(time_zone_table.size(), 1u);
    // The table outlives the test, so the one-zone state is not left to the next one.
    clear_timezones();
}

}  // namespace web_pages_web_files
}  // namespace
