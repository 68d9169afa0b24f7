#include "store/row_sync.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <map>
#include <string>
#include <vector>

#include "base/format.h"
#include "base/sanitizers.h"
#include "store/row_files.h"
#include "store/row_journal.h"
#include "store/row_query.h"
#include "store/settings_registry.h"
#include "store/table.h"
#include "support/hex.h"
#include "tests/store/scratch_dir.h"

namespace {
namespace store_row_sync {

const std::string declaration = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n";

std::string row_text(const std::string& value) {
    return declaration + "<row><a>" + value + "</a></row>";
}

// The private files of writes: none is left once the changes are durable.
std::vector<std::string> private_files(const std::string& folder) {
    std::vector<std::string> found;
    for (const auto& e : std::filesystem::directory_iterator(folder)) {
        std::string name = e.path().filename().string();
        if (name != "index.txt" && name.find(".xml") != name.size() - 4) found.push_back(name);
    }
    return found;
}

void open_table(table& t, const char* name) {
    add_column(t, str("a"), false, false);
    load_table(t, str(name));
}

// The daemon's set-up: the journal opened in the working directory.
struct row_journal_files : ::testing::Test {
    scratch_dir dir;
    void SetUp() override {
        set_settings_file_path(str());
        ctrl_load_registry();
        ASSERT_TRUE(open_row_journal());
    }
    void TearDown() override { close_row_journal(); }
};

TEST_F(row_journal_files, ChangesReachTheFilesAndReadersSeeThemAtOnce) {
    table t(true);
    open_table(t, "t");
    for (int i = 1; i <= 5; i++)
        set_cell(t, new_row(t, false), "a", str_format("v%d", i), true, false);
    write_whole("t/9.xml", row_text("on disk before"));
    set_cell(t, 2, "a", str("v2 again"), true, false);
    delete_row(t, 3);
    write_row(t, 9, false);  // a row not in memory: its file goes
    // Another reader of the folder, at once: the index and the rows come
    // from the journal where the files do not have them yet.
    table back(true);
    add_column(back, str("a"), false, false);
    reset_table(back, str("t"));
    EXPECT_EQ(back.next_id, 1 + row_id_block);
    for (int32_t id : {1, 2, 3, 5, 9})
        read_row(back, id);
    EXPECT_EQ(text_of(get(back, 1, "a")), "v1");
    EXPECT_EQ(text_of(get(back, 2, "a")), "v2 again");
    EXPECT_FALSE(row_exists(back, 3));
    EXPECT_EQ(text_of(get(back, 5, "a")), "v5");
    EXPECT_FALSE(row_exists(back, 9));
    // A listing waits until the folder holds the changes.
    table listed(true);
    open_table(listed, "t");
    EXPECT_EQ(select_all_rows(listed), (row_id_set{1, 2, 4, 5}));
    EXPECT_EQ(text_of(get(listed, 2, "a")), "v2 again");
    ASSERT_TRUE(wait_row_files_durable(row_files_written(), 30000));
    EXPECT_EQ(read_whole("t/2.xml"), row_text("v2 again"));
    EXPECT_EQ(read_whole("t/4.xml"), row_text("v4"));
    EXPECT_FALSE(exists("t/3.xml"));
    EXPECT_FALSE(exists("t/9.xml"));
    EXPECT_EQ(read_whole("t/index.txt"), std::to_string(1 + row_id_block));
    EXPECT_EQ(private_files("t"), std::vector<std::string>{});
}

// Bursts larger than the journal: the writer waits for the sync thread to
// free a half, and nothing is lost.
TEST_F(row_journal_files, FullJournalMakesTheWriterWaitNotLose) {
    start_log_capture();
    // Two files of 10 MiB do not fit in one half: the second write waits.
    std::vector<std::string> files;
    for (char c : {'a', 'b', 'c'}) {
        files.push_back(std::string(10 * 1024 * 1024, c));
        ASSERT_TRUE(replace_row_file(str("f"), str_format("%c.bin", c), files.back().data(),
                                     int(files.back().size())));
    }
    EXPECT_NE(captured_log().find("Tables: the row journal was full, a write waited"),
              std::string::npos);
    table t(true);
    open_table(t, "t");
    const int rows = 40;
    std::string big(1024 * 1024, 'x');
    for (int32_t id = 1; id <= rows; id++)
        set_cell(t, id, "a", str_format("%d ", id) + str(big.data(), int(big.size())), true, false);
    table back(true);
    open_table(back, "t");
    ASSERT_EQ(count_rows(back), rows);
    for (int32_t id = 1; id <= rows; id++) {
        std::string v = text_of(get(back, id, "a"));
        EXPECT_EQ(v.size(), big.size() + std::to_string(id).size() + 1) << id;
        EXPECT_EQ(atoi(v.c_str()), id);
    }
    ASSERT_TRUE(wait_row_files_durable(row_files_written(), 60000));
    for (const std::string& f : files)
        EXPECT_TRUE(read_whole("f/" + f.substr(0, 1) + ".bin") == f) << f[0];
}

// A file too large for the journal is written directly, after what the
// journal held for it; reopening the journal brings no older bytes back.
TEST_F(row_journal_files, FileLargerThanTheJournalIsWrittenDirectly) {
    std::string small = "small", large(row_journal_half_size + 1, 'L');
    ASSERT_TRUE(replace_row_file(str("t"), str("x.bin"), small.data(), int(small.size())));
    ASSERT_TRUE(replace_row_file(str("t"), str("x.bin"), large.data(), int(large.size())));
    EXPECT_EQ(read_whole("t/x.bin").size(), large.size());
    close_row_journal();
    ASSERT_TRUE(open_row_journal());
    EXPECT_EQ(read_whole("t/x.bin").size(), large.size());
}

// Paths the journal refuses (outside the working directory) are written
// directly, as without a journal.
TEST_F(row_journal_files, PathsOutsideTheFolderAreNotJournaled) {
    std::string outside = dir.path + "/elsewhere";
    std::filesystem::create_directories(outside);
    ASSERT_TRUE(replace_row_file(str(outside.c_str()), str("1.xml"), "abs", 3));
    EXPECT_EQ(read_whole(outside + "/1.xml"), "abs");
    ASSERT_TRUE(remove_row_file(str(outside.c_str()), str("1.xml")));
    EXPECT_FALSE(exists(outside + "/1.xml"));
}

struct killed_journal_writer : ::testing::Test {
    scratch_dir dir;
    void SetUp() override {
        set_settings_file_path(str());
        ctrl_load_registry();
    }
    void TearDown() override { close_row_journal(); }
};

// What the writer reports to the parent: a row created or rewritten, and
// the value it holds; version 0 marks the moment the first batch has been
// applied.
struct report {
    int32_t id;
    int32_t version;
};

// A writer killed with SIGKILL while it creates and rewrites rows, some of
// them applied to the files and some only in the journal: the next start
// brings back every row whose write had returned, with that value or a
// later one, and hands out ids above all of them.
TEST_F(killed_journal_writer, EveryAcknowledgedRowSurvivesAndIdsStayUnique) {
#if KORVANE_UNDER_TSAN
    GTEST_SKIP()
        << "the forked writer starts the sync thread, which ThreadSanitizer refuses after a fork";
#endif
    int reports[2];
    ASSERT_EQ(pipe(reports), 0);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        close(reports[0]);
        if (!open_row_journal()) _exit(1);
        table t(true);
        open_table(t, "t");
        std::string pad(300, 'p');
        auto send = [&](int32_t id, int32_t version) {
            report r{id, version};
            if (write(reports[1], &r, sizeof r) != sizeof r) _exit(0);
        };
        for (int32_t version = 1;; version++) {
            int32_t id = new_row(t, false);
            set_cell(t, id, "a", str_format("%d ", version) + str(pad.c_str()), true, false);
            send(id, version);
            int32_t old = 1 + version % id;
            set_cell(t, old, "a", str_format("%d ", version) + str(pad.c_str()), true, false);
            send(old, version);
            if (version == 500) {
                wait_row_files_durable(row_files_written(), 60000);
                send(0, 0);
            }
        }
    }
    close(reports[1]);
    // Killed once 500 changes have returned after the first batch.
    std::map<int32_t, int32_t> returned;
    report r;
    int after = -1;
    while (after < 500 && read(reports[0], &r, sizeof r) == sizeof r) {
        if (r.id == 0)
            after = 0;
        else
            returned[r.id] = std::max(returned[r.id], r.version);
        if (after >= 0) after++;
    }
    kill(child, SIGKILL);
    int status = 0;
    waitpid(child, &status, 0);
    ASSERT_TRUE(WIFSIGNALED(status)) << status;
    while (read(reports[0], &r, sizeof r) == sizeof r)
        if (r.id) returned[r.id] = std::max(returned[r.id], r.version);
    close(reports[0]);
    ASSERT_GT(after, 0) << "the writer stopped early";
    // The start-up of the next run.
    ASSERT_TRUE(open_row_journal());
    table t(true);
    open_table(t, "t");
    int32_t highest = returned.rbegin()->first;
    EXPECT_GE(count_rows(t), int(returned.size()));
    for (const auto& [id, version] : returned) {
        std::string v = text_of(get(t, id, "a"));
        EXPECT_GE(atoi(v.c_str()), version) << id;
        EXPECT_EQ(v.size(), std::to_string(atoi(v.c_str())).size() + 301) << id;
    }
    EXPECT_GT(new_row(t, false), highest);
    for (const auto& e : std::filesystem::directory_iterator("t"))
        EXPECT_EQ(e.path().filename().string().find(".xml."), std::string::npos) << e.path();
}

}  // namespace store_row_sync
}  // namespace
