// Web file lookup in the html directory, the dictionary and their lines, and
// the zone file read through the lookup.
#include "web/web_files.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "base/files.h"
#include "base/log.h"
#include "base/log_memory.h"
#include "base/timezone.h"
#include "support/hex.h"
#include "support/log_capture.h"
#include "support/paths.h"

namespace {

// Checks the web file lookup, the dictionary and the time zone table against real files and the
// captured log. The fixture points the lookup at an html folder inside a fresh temporary directory
// and turns logging on, so tests can compare what was logged with what was returned. The html
// directory and the log settings belong to the whole process, so the teardown sets them again for
// later tests. The time zone test runs without the fixture and reads the source tree's own html
// folder.
std::vector<std::string> log_lines() {
    std::vector<std::string> lines;
    for (const log_entry& e : get_log_entries().entries)
        lines.push_back(text_of(e.message));
    return lines;
}

class web_files_test : public testing::Test {
  protected:
    void SetUp() override {
        // mkdtemp writes the final name over the X characters, so this must be a writable array
        // and not a pointer to a literal.
        char name[] = "/tmp/korvane-web-XXXXXX";
        ASSERT_NE(mkdtemp(name), nullptr);
        dir = name;
        set_web_html_directory(str((dir + "/html").c_str()));
        logging_active = true;
        set_log_level(LOG_WEBSERVER, str("5"));
        set_log_max_entries(-1);
        restart_log_capture();
    }
    void TearDown() override {
        std::filesystem::remove_all(dir);
        logging_active = false;
        set_log_level(LOG_WEBSERVER, str("0"));
        set_log_max_entries(0);
        clear_log();
        set_web_html_directory(str("html"));  // the folder of a program given none
    }
    std::string dir;
};

TEST_F(web_files_test, files_come_from_the_html_directory) {
    ASSERT_TRUE(
        write_file(str("\xEF\xBB\xBF<zones/>"), str((dir + "/html/timezones.xml").c_str())));
    // This file lies beside html, not in it, so "../secret.txt" names a file that exists and the
    // empty result below comes from the lookup's refusal.
    ASSERT_TRUE(write_file(str("secret"), str((dir + "/secret.txt").c_str())));
    EXPECT_EQ(text_of(load_text_file(str("timezones.xml"))), "<zones/>");

    // Starts with text so that the first failed lookup has to clear it.
    str modified("stale");
    const char* missing[] = {"nothing.xml", "../secret.txt", "a/../../secret.txt",
                             "..\\secret.txt"};
    for (const char* name : missing) {
        EXPECT_TRUE(str_is_empty(get_file(str(name), modified, 0, 0))) << name;
        EXPECT_TRUE(str_is_empty(modified));
    }
    // One line for each of the four names; the check is fatal because the next one indexes the
    // first line.
    ASSERT_EQ(log_lines().size(), 4u);
    EXPECT_EQ(log_lines()[0], "Web Server: File nothing.xml not found");

    set_web_html_directory(str("none"));
    EXPECT_TRUE(str_is_empty(load_text_file(str("timezones.xml"))));
}

TEST_F(web_files_test, dictionary_entries_by_language) {
    add_translation(str("timezones.xml"), str("Europe/Berlin"), str("en"), str("Berlin"));
    add_translation(str("timezones.xml"), str("Europe/Berlin"), str("de"), str("Berlin (DE)"));
    EXPECT_EQ(text_of(translate(str("timezones.xml"), str("Europe/Berlin"), str_empty)), "Berlin");
    EXPECT_EQ(text_of(translate(str("timezones.xml"), str("Europe/Berlin"), str("de"))),
              "Berlin (DE)");
    EXPECT_TRUE(str_is_empty(translate(str("timezones.xml"), str("Europe/Paris"), str("fr"))));
    // Comparing the whole list also shows that the two successful translations above logged
    // nothing.
    EXPECT_EQ(log_lines(), std::vector<std::string>{"Dictionary: Item Europe/Paris fr not found"});
}

// The zone file is read through the web file lookup that the html folder's
// choice sets.
TEST(TimeZoneFile, ReadsOnceThroughTheWebFiles) {
    clear_timezones();
    set_web_html_directory(str(source_dir()) + "/html");
    read_timezones();
    EXPECT_GT(time_zone_table.size(), 300u);
    EXPECT_EQ(time_zone_table.count(str("Europe/Berlin")), 1u);
    EXPECT_EQ(time_zone_table[str("Europe/Berlin")].dst_stop_week_of_month, 9);
    EXPECT_LT(time_zone_table[str("GMT")].index, 999999);  // the file defines it

    // A second call reads nothing, even from another folder.
    set_web_html_directory("none");
    read_timezones();
    EXPECT_GT(time_zone_table.size(), 300u);
    // Clearing the table lets the next call read again, now from the folder "none", which has no
    // zone file.
    clear_timezones();
    read_timezones();
    EXPECT_EQ(time_zone_table.size(), 1u);  // a missing file leaves only GMT
    clear_timezones();
}

}  // namespace
