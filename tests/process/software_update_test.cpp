// Software update: the list read for this platform, and files written only
// when their hash checks and only inside the installation.
#include "process/software_update.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "base/encoding.h"
#include "crypto/md5.h"
#include "crypto/sha256.h"
#include "process/startup.h"
#include "store/settings_registry.h"
#include "support/hex.h"
#include "tests/store/scratch_dir.h"

namespace {
namespace process_software_update {

// Drives the update without any network: lists go straight into the parser or the list handler,
// and the fixture plays the server for each queued file. The handlers keep their state in globals,
// so the fixture resets the queue, the counters and the result flags before each test. The tests
// follow an update from parsing and ordering, through refusal of unsafe lists, to writing files
// and reporting the result. File names are relative, so the checks rely on the working directory
// being the installation folder.
std::string sha(const char* content) {
    return text_of(hex_encode(sha256(str(content)), false));
}

struct SoftwareUpdate : ::testing::Test {
    scratch_dir dir;
    void SetUp() override {
        ctrl_load_registry();
        start_log_capture();
        update_queue.clear();
        update_total = update_done = 0;
        update_finished = update_success = false;
        program_name = str((dir.path + "/korvane").c_str());
    }
    // Answers the head of the queue as the server would.
    void answer(int code, const char* body) {
        // An empty queue has no front, so the assertion must come before the link is read.
        // Successive calls answer successive files, as the handler moves the queue on.
        ASSERT_FALSE(update_queue.empty());
        on_update_file(update_queue.front().link, str_empty, str_empty, code, str(body), {});
    }
};

TEST_F(SoftwareUpdate, ListOrderPlatformsAndConditions) {
    // Only this directory exists, so the condition "present" holds and "missing" does not.
    std::filesystem::create_directory("present");
    std::string list =
        "<?xml version=\"1.0\"?><!-- c --><update-list>"
        "<file link=\"http://127.0.0.1:1/a\" name=\"a.txt\" hash=\"" + sha("A") + "\"/>"
        "<delete name=\"old1\"/>"
        "<file os=\"Windows\" link=\"http://127.0.0.1:1/w\" name=\"w\" hash=\"" + sha("W") + "\"/>"
        "<file condition=\"missing\" link=\"http://127.0.0.1:1/m\" name=\"m\" hash=\"" + sha("M") + "\"/>"
        "<file condition=\"present\" os=\"Debian64\" link=\"http://127.0.0.1:1/b\" name=\"b.txt\" "
        "hash=\"" + text_of(md5_hex(str("B"))) + "\"/>"
        "<delete name=\"old2\"/></update-list>";
    std::list<update_entry> entries;
    bool had_file;
    ASSERT_TRUE(parse_update_list(str(list.c_str()), entries, had_file));
    std::vector<std::string> order;
    for (auto& e : entries)
        order.push_back(text_of(e.name));
    // Deletions go ahead of the files, each in front of the one before, which puts old2 before
    // old1. Files keep their list order; w drops out by its os and m by its condition.
    EXPECT_EQ(order, (std::vector<std::string>{"old2", "old1", "a.txt", "b.txt"}));
    EXPECT_TRUE(had_file);
}

TEST_F(SoftwareUpdate, UnsafeListsAreRefusedWhole) {
    // link/x contains no "..", yet writing it would land in /tmp, so checking the text of the name
    // is not enough.
    std::filesystem::create_directory_symlink("/tmp", "link");
    // In a/../../x the first ".." only cancels a; the second climbs above the installation.
    const char* names[] = {"../x", "/etc/x", "link/x", "a/../../x", ""};
    for (const char* name : names) {
        std::string list = std::string("<update-list><file link=\"http://127.0.0.1:1/a\" name=\"") +
                           name + "\" hash=\"" + sha("A") + "\"/></update-list>";
        std::list<update_entry> entries;
        bool had_file;
        EXPECT_FALSE(parse_update_list(str(list.c_str()), entries, had_file)) << name;
        EXPECT_TRUE(entries.empty());
    }
    // The ftp entry has a hash of 32 hex digits, the length of an MD5, so its scheme is what gets
    // it refused.
    for (const char* element : {"<file link=\"http://127.0.0.1:1/a\" name=\"a\"/>",
                                "<file link=\"http://127.0.0.1:1/a\" name=\"a\" hash=\"abc\"/>",
                                "<file link=\"ftp://x/a\" name=\"a\" hash=\"0123456789abcdef0123456789abcdef\"/>",
                                "<delete name=\"../etc/passwd\"/>"}) {
        std::list<update_entry> entries;
        bool had_file;
        EXPECT_FALSE(parse_update_list(str((std::string("<update-list>") + element + "</update-list>").c_str()),
                                       entries, had_file))
            << element;
    }
}

TEST_F(SoftwareUpdate, FilesAreWrittenOnlyWhenTheirHashChecks) {
    write_whole("keep.txt", "old");
    write_whole("gone.txt", "x");
    std::string list =
        "<update-list><delete name=\"gone.txt\"/>"
        "<file link=\"http://127.0.0.1:1/k\" name=\"keep.txt\" hash=\"" + sha("other") + "\"/>"
        "<file link=\"http://127.0.0.1:1/n\" name=\"dir/new.txt\" hash=\"" + text_of(md5_hex(str("NEW"))) + "\"/>"
        "<file link=\"http://127.0.0.1:1/e\" name=\"korvane\" type=\"executable\" rename=\"korvane.old\" "
        "sha256=\"" + sha("ELF") + "\"/></update-list>";
    // The rename attribute needs an existing korvane to move to korvane.old before the new one
    // takes its place.
    write_whole("korvane", "previous");
    // The list handler is called directly here, so the test sets the running result itself.
    update_ok_so_far = true;
    on_update_list(str_empty, str_empty, str_empty, 200, str(list.c_str()), {});
    EXPECT_FALSE(exists("gone.txt"));
    // One deletion and three files make four; the deletion is already carried out when the handler
    // returns.
    EXPECT_EQ(update_total, 4);
    // The list holds the hash of "other", so this body must leave keep.txt as it was and no
    // keep.txt.new behind.
    answer(200, "tampered");
    EXPECT_EQ(read_whole("keep.txt"), "old");
    EXPECT_FALSE(exists("keep.txt.new"));
    EXPECT_NE(captured_log().find("SHA-256 fingerprint did not match"), std::string::npos);
    answer(200, "NEW");
    EXPECT_EQ(read_whole("dir/new.txt"), "NEW");
    answer(200, "ELF");
    EXPECT_EQ(read_whole("korvane"), "ELF");
    EXPECT_EQ(read_whole("korvane.old"), "previous");
    struct stat st;
    ASSERT_EQ(stat("korvane", &st), 0);
    // Mask 0111 covers the execute bits of owner, group and others, and all three must be set.
    EXPECT_EQ(st.st_mode & 0111, 0111u);
    EXPECT_TRUE(update_finished);
    // One refused file decides the overall result, even though the two after it were written;
    // update_done still counts it.
    EXPECT_FALSE(update_success);
    EXPECT_EQ(update_done, 4);
}

TEST_F(SoftwareUpdate, ListErrorsFinishWithoutSuccess) {
    on_update_list(str_empty, str_empty, str_empty, 404, str_empty, {});
    EXPECT_TRUE(update_finished);
    EXPECT_FALSE(update_success);
    EXPECT_NE(captured_log().find("software update error: received code 404."), std::string::npos);
    update_finished = false;
    write_whole("only.txt", "x");
    // With a deletion and no file, the update completes inside this call and succeeds, though the
    // log notes that the platform had no file.
    on_update_list(str_empty, str_empty, str_empty, 200,
                   str("<update-list><delete name=\"only.txt\"/></update-list>"), {});
    EXPECT_FALSE(exists("only.txt"));
    EXPECT_TRUE(update_success);
    EXPECT_NE(captured_log().find("your OS Debian64 is not part of swupdate process"),
              std::string::npos);
}

}  // namespace process_software_update
}  // namespace
