#include "store/row_files.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <map>
#include <functional>
#include <iostream>
#include <string>
#include <thread>

#include "base/encoding.h"
#include "base/format.h"
#include "base/sanitizers.h"
#include "store/row_query.h"
#include "store/row_sync.h"
#include "store/settings_catalogue.h"
#include "store/settings_registry.h"
#include "store/table.h"
#include "support/hex.h"
#include "tests/store/scratch_dir.h"

namespace {
namespace store_row_files {

const std::string declaration = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n";

std::vector<int32_t> ids_of(const table& t) {
    row_id_set all = select_all_rows(t);
    return std::vector<int32_t>(all.begin(), all.end());
}

struct row_files : ::testing::Test {
    scratch_dir dir;
    void SetUp() override {
        set_settings_file_path(str());
        ctrl_load_registry();
    }
};

TEST_F(row_files, TlvbFormIsExactAndReadsBack) {
    table t(true);
    set_tlvb(t);
    add_column(t, str("a"), false, false);
    add_column(t, str("b"), false, false);
    load_table(t, str("t"));
    set_cell(t, 1, "a", str("xyz"), true, false);
    EXPECT_EQ(read_whole("t/1.xml"), std::string("TLVB\x00\x01"
                                                 "a\x00\x00\x00\x03xyz",
                                                 14));
    table back(true);
    add_column(back, str("a"), false, false);
    load_table(back, str("t"));
    EXPECT_EQ(text_of(get(back, 1, "a")), "xyz");
}

TEST_F(row_files, XmlFormIsExactEscapedAndSorted) {
    table t(true);
    for (const char* c : {"b", "a", "c"})
        add_column(t, str(c), false, false);
    load_table(t, str("t"));
    set_cell(t, 1, "a", str("xyz"), false, false);
    set_cell(t, 1, "c", str("1<2&3"), false, false);
    set_cell(t, 1, "b", str("q"), true, false);
    EXPECT_EQ(read_whole("t/1.xml"),
              declaration + "<row><a>xyz</a><b>q</b><c>1&lt;2&amp;3</c></row>");
    new_row(t, true);
    EXPECT_EQ(read_whole("t/2.xml"), declaration + "<row/>");
    table back(true);
    for (const char* c : {"a", "b", "c"})
        add_column(back, str(c), false, false);
    load_table(back, str("t"));
    EXPECT_EQ(text_of(get(back, 1, "c")), "1<2&3");
    EXPECT_EQ(count_rows(back), 2);
}

TEST_F(row_files, LoadingPicksOnlyRowFilesAndRaisesNextId) {
    struct {
        const char* index;  // nullptr: no index file
        int32_t next;
    } cases[] = {{"8", 8},           {"3", 8},   {nullptr, 8},  {"-5", 8},
                 {"99999999999", 8}, {"20", 20}, {"20\r\n", 20}};
    for (auto& c : cases) {
        std::filesystem::remove_all("t");
        for (const char* f : {"1.xml", "2.xml", "7.xml", "5.txt", "x.xml", "-3.xml", "0.xml"})
            write_whole(std::string("t/") + f, declaration + "<row><a>v</a></row>");
        if (c.index) write_whole("t/index.txt", c.index);
        table t(true);
        add_column(t, str("a"), false, false);
        load_table(t, str("t"));
        EXPECT_EQ(ids_of(t), (std::vector<int32_t>{1, 2, 7})) << (c.index ? c.index : "none");
        EXPECT_EQ(new_row(t, false), c.next) << (c.index ? c.index : "none");
    }
}

// An atomic write interrupted before its rename leaves "<target>.XXXXXX";
// loading removes exactly those and nothing else.
TEST_F(row_files, LoadingRemovesLeftoversOfInterruptedWrites) {
    const char* stale[] = {"1.xml.Ab12Cd", "index.txt.000000", "17.xml.zzzzzz"};
    const char* kept[] = {"1.xml",        "notes.txt.Ab12Cd", "x.xml.Ab12Cd", "1.xml.Ab12C",
                          "1.xml.Ab12C!", "1.xml.Ab12Cde",    "-1.xml.Ab12Cd"};
    for (const char* f : stale)
        write_whole(std::string("t/") + f, "partial");
    for (const char* f : kept)
        write_whole(std::string("t/") + f, declaration + "<row><a>v</a></row>");
    for (bool persistent : {false, true}) {
        table t(persistent);
        add_column(t, str("a"), false, false);
        load_table(t, str("t"));
        list_row_ids(t);
        for (const char* f : stale)
            EXPECT_EQ(exists(std::string("t/") + f), !persistent) << f;
    }
    for (const char* f : kept)
        EXPECT_TRUE(exists(std::string("t/") + f)) << f;
    table t(true);
    add_column(t, str("a"), false, false);
    load_table(t, str("t"));
    EXPECT_EQ(ids_of(t), std::vector<int32_t>{1});
}

TEST_F(row_files, DamagedFilesLoadWhatTheyHold) {
    write_whole("t/1.xml", declaration + "<other><a>v</a></other>");
    write_whole("t/2.xml", declaration + "<row><a>v</a><zz>gone</zz></row>");
    // Truncated TLVB: the second entry's value runs past the end.
    write_whole("t/3.xml", std::string("TLVB\x00\x01"
                                       "a\x00\x00\x00\x01x\x00\x01"
                                       "b\x00\x00\x01\x00yz",
                                       21));
    write_whole("t/4.xml", std::string("TLVB\x00\x09", 6));
    write_whole("t/5.xml", "");
    table t(true);
    add_column(t, str("a"), true, false);
    add_column(t, str("b"), false, false);
    load_table(t, str("t"));
    EXPECT_TRUE(row_exists(t, 1));
    EXPECT_EQ(text_of(get(t, 1, "a")), "");
    EXPECT_EQ(find_row(t, str("a"), str()), 1);
    EXPECT_EQ(text_of(get(t, 2, "a")), "v");
    EXPECT_EQ(text_of(get(t, 3, "a")), "x");
    EXPECT_EQ(text_of(get(t, 3, "b")), "yz");
    EXPECT_TRUE(row_exists(t, 4));
    EXPECT_FALSE(row_exists(t, 5));
    set_cell(t, 2, "b", str("w"), true, false);
    EXPECT_EQ(read_whole("t/2.xml"), declaration + "<row><a>v</a><b>w</b></row>");
}

// Whatever bytes a cell holds come back from its file unchanged, in both
// forms, in plain and in enciphered columns.
TEST_F(row_files, AnyCellValueReadsBackUnchanged) {
    const std::string values[] = {" x ",          "\r\n",      "a\tb\n",     "]]>",
                                  "&amp;",        "&#65;",     "<!-- c -->", "<b>x</b>",
                                  "\xc3\xa4\xff", "\"'",       "=\"x\"",     std::string("a\0b", 3),
                                  "TLVB",         "<?xml x?>", " ",          "\x01\x7f"};
    for (bool tlvb : {false, true}) {
        std::filesystem::remove_all("t");
        table t(true);
        if (tlvb) set_tlvb(t);
        add_column(t, str("p"), false, false);
        add_column(t, str("e"), false, true);
        load_table(t, str("t"));
        int32_t id = 1;
        for (const std::string& v : values) {
            set_cell(t, id, "p", str(v.data(), int(v.size())), false, false);
            set_cell(t, id, "e", str(v.data(), int(v.size())), true, false);
            id++;
        }
        table back(true);
        add_column(back, str("p"), false, false);
        add_column(back, str("e"), false, true);
        load_table(back, str("t"));
        id = 1;
        for (const std::string& v : values) {
            EXPECT_EQ(text_of(get(back, id, "p")), v) << tlvb << " " << id;
            EXPECT_EQ(text_of(get(back, id, "e")), v) << tlvb << " " << id;
            id++;
        }
    }
}

TEST_F(row_files, EncryptedCellsInBothForms) {
    for (bool tlvb : {false, true}) {
        std::filesystem::remove_all("t");
        table t(true);
        if (tlvb) set_tlvb(t);
        add_column(t, str("p"), false, true);
        add_column(t, str("q"), false, true);
        load_table(t, str("t"));
        set_cell(t, 1, "p", str("hello"), true, false);
        std::string file = read_whole("t/1.xml");
        if (tlvb) {
            // p: 0x8001, name, 21 bytes; q (empty): 0x8001, name, 16 bytes.
            ASSERT_EQ(file.size(), 4u + 2 + 1 + 4 + 21 + 2 + 1 + 4 + 16);
            EXPECT_EQ(file.substr(4, 3), std::string("\x80\x01p", 3));
            EXPECT_EQ(file.substr(7, 4), std::string("\x00\x00\x00\x15", 4));
        } else {
            EXPECT_NE(file.find("<p encrypted=\"true\">"), std::string::npos);
            size_t q = file.find("<q encrypted=\"true\">");
            ASSERT_NE(q, std::string::npos);
            EXPECT_EQ(file.find("</q>") - q - 20, 24u);  // Base64 of the bare 16-byte vector
            EXPECT_EQ(file.find("hello"), std::string::npos);
        }
        table back(true);
        if (tlvb) set_tlvb(back);
        add_column(back, str("p"), false, true);
        add_column(back, str("q"), false, true);
        load_table(back, str("t"));
        EXPECT_EQ(text_of(get(back, 1, "p")), "hello");
        EXPECT_EQ(text_of(get(back, 1, "q")), "");
    }
    // The random part of the key was made once and saved.
    EXPECT_EQ(str_length(registry.values[slot_random]), 24);
    EXPECT_NE(read_whole("pbx.xml").find("<random>"), std::string::npos);
}

TEST_F(row_files, CellCipherRoundTripsAndUsesFreshVectors) {
    table t(false);
    str a = encrypt_cell(t, str("secret"));
    str b = encrypt_cell(t, str("secret"));
    EXPECT_EQ(str_length(a), 22);
    EXPECT_FALSE(str_equals(a, b));
    EXPECT_EQ(text_of(decrypt_cell(t, a)), "secret");
    EXPECT_EQ(text_of(decrypt_cell(t, str("short"))), "");
}

// A row whose file could not be written stays dirty and is written by the
// next write of the row.
TEST_F(row_files, FailedWriteKeepsRowDirty) {
    table t(true);
    add_column(t, str("a"), false, false);
    load_table(t, str("t"));
    std::filesystem::create_directories("t/5.xml/blocker");
    start_log_capture();
    set_cell(t, 5, "a", str("v"), true, false);
    EXPECT_TRUE(get_row_record(t, 5).dirty);
    EXPECT_NE(captured_log().find("Table t: row 5 not saved"), std::string::npos);
    std::filesystem::remove_all("t/5.xml");
    write_row(t, 5, false);
    EXPECT_FALSE(get_row_record(t, 5).dirty);
    EXPECT_EQ(read_whole("t/5.xml"), declaration + "<row><a>v</a></row>");
}

TEST_F(row_files, TablesWithoutNameOrDiskWriteNothing) {
    table memory(false);
    add_column(memory, str("a"), false, false);
    load_table(memory, str("m"));
    set_cell(memory, 1, "a", str("v"), true, false);
    table nameless(true);
    add_column(nameless, str("a"), false, false);
    set_cell(nameless, 1, "a", str("v"), true, false);
    EXPECT_FALSE(exists("m"));
    EXPECT_TRUE(std::filesystem::is_empty("."));
}

// A process killed in the middle of rewriting rows leaves every row file
// whole: each still parses and holds one of the values written.
TEST_F(row_files, KilledWriterLeavesEveryRowReadable) {
#if KORVANE_UNDER_TSAN
    GTEST_SKIP() << "the forked writer starts the sync thread, which ThreadSanitizer refuses after a fork";
#endif
    const int rows = 50;
    table t(true);
    add_column(t, str("a"), false, false);
    add_column(t, str("b"), false, false);
    load_table(t, str("t"));
    for (int32_t id = 1; id <= rows; id++)
        set_cell(t, id, "a", str("start"), true, false);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        std::string pad(3000, 'p');
        for (int i = 0; i < 1000000; i++)
            set_cell(t, 1 + i % rows, "a", str_format("value%d", i) + str(pad.c_str()), true,
                     false);
        _exit(0);
    }
    // Killed in the middle of its writing, once it has replaced every row.
    auto written = [&] {
        for (int32_t id = 1; id <= rows; id++)
            if (read_whole("t/" + std::to_string(id) + ".xml").find("value") == std::string::npos)
                return false;
        return true;
    };
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!written() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_TRUE(written()) << "the writer wrote nothing";
    kill(child, SIGKILL);
    int status = 0;
    waitpid(child, &status, 0);
    ASSERT_TRUE(WIFSIGNALED(status));
    table back(true);
    add_column(back, str("a"), false, false);
    load_table(back, str("t"));
    EXPECT_EQ(count_rows(back), rows);
    for (const auto& e : std::filesystem::directory_iterator("t"))
        EXPECT_EQ(e.path().filename().string().find(".xml."), std::string::npos) << e.path();
    for (int32_t id = 1; id <= rows; id++) {
        std::string v = text_of(get(back, id, "a"));
        EXPECT_TRUE(v == "start" || (v.rfind("value", 0) == 0 && v.size() > 3000)) << id;
    }
}

// Loads the table "t" (one column "a") in a child process, so that a load that
// blocks or grows without bound cannot take the test run with it. Gives the
// ids loaded, the next id and the log lines, or "blocked" when the child has
// not finished within 20 seconds.
std::string load_in_child() {
    int fds[2];
    if (pipe(fds) != 0) return "no pipe";
    pid_t child = fork();
    if (child < 0) return "no fork";
    if (child == 0) {
        close(fds[0]);
        start_log_capture();
        table t(true);
        add_column(t, str("a"), false, false);
        load_table(t, str("t"));
        std::string out = "ids";
        for (int32_t id : ids_of(t))
            out += " " + std::to_string(id) + "=" + text_of(get(t, id, "a")).substr(0, 8);
        out += "\nnext " + std::to_string(t.next_id) + "\n" + captured_log();
        size_t done = 0;
        while (done < out.size()) {
            ssize_t n = write(fds[1], out.data() + done, out.size() - done);
            if (n <= 0) break;
            done += size_t(n);
        }
        _exit(0);
    }
    close(fds[1]);
    std::string out;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    for (;;) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        pollfd p{fds[0], POLLIN, 0};
        if (left.count() <= 0 || poll(&p, 1, int(left.count())) <= 0) {
            kill(child, SIGKILL);
            out = "blocked";
            break;
        }
        char buffer[4096];
        ssize_t n = read(fds[0], buffer, sizeof buffer);
        if (n <= 0) break;
        out.append(buffer, size_t(n));
    }
    close(fds[0]);
    waitpid(child, nullptr, 0);
    return out;
}

// A table folder damaged by hand or by an intruder: only regular row files
// and a regular index.txt within the bound are read; everything else is
// skipped with a line and start-up goes on.
TEST_F(row_files, DamagedFoldersLoadOnlyRegularFiles) {
    const std::string row = declaration + "<row><a>inside</a></row>";
    const std::string outside = dir.path + "/outside.xml";
    const std::string bound = std::to_string(max_row_file_size);
    // A row file of exactly the bound, which is still read.
    std::string full = declaration + "<row><a>fullsize</a></row>";
    full.insert(full.size() - 10, size_t(max_row_file_size) - full.size(), 'x');
    struct {
        const char* name;
        std::function<bool()> plant;  // false: cannot be made here
        const char* ids;
        int32_t next;
        std::string line;
    } cases[] = {
        {"link out", [&] { return symlink(outside.c_str(), "t/2.xml") == 0; }, "ids 1=inside", 3,
         "Table t: t/2.xml is not a regular file, skipped"},
        {"link in", [&] { return symlink("1.xml", "t/2.xml") == 0; }, "ids 1=inside", 3,
         "Table t: t/2.xml is not a regular file, skipped"},
        {"link to /dev/zero", [&] { return symlink("/dev/zero", "t/2.xml") == 0; }, "ids 1=inside",
         3, "Table t: t/2.xml is not a regular file, skipped"},
        {"fifo", [&] { return mkfifo("t/2.xml", 0600) == 0; }, "ids 1=inside", 3,
         "Table t: t/2.xml is not a regular file, skipped"},
        {"device", [&] { return mknod("t/2.xml", S_IFCHR | 0600, makedev(1, 5)) == 0; },
         "ids 1=inside", 3, "Table t: t/2.xml is not a regular file, skipped"},
        {"folder", [&] { return mkdir("t/2.xml", 0700) == 0; }, "ids 1=inside", 3,
         "Table t: t/2.xml is not a regular file, skipped"},
        {"oversized",
         [&] {
             write_whole("t/2.xml", full + " ");
             return true;
         },
         "ids 1=inside", 3, "Table t: t/2.xml is larger than " + bound + " bytes, skipped"},
        {"at the bound",
         [&] {
             write_whole("t/2.xml", full);
             return true;
         },
         "ids 1=inside 2=fullsize", 3, ""},
        {"index link out", [&] { return symlink(outside.c_str(), "t/index.txt") == 0; },
         "ids 1=inside", 2, "Table t: t/index.txt is not a regular file, skipped"},
        {"index fifo", [&] { return mkfifo("t/index.txt", 0600) == 0; }, "ids 1=inside", 2,
         "Table t: t/index.txt is not a regular file, skipped"},
        {"index to /dev/zero", [&] { return symlink("/dev/zero", "t/index.txt") == 0; },
         "ids 1=inside", 2, "Table t: t/index.txt is not a regular file, skipped"},
    };
    // The file outside names a large id, so that reading it through a link
    // would show in the next id.
    write_whole(outside, "900");
    for (auto& c : cases) {
        std::filesystem::remove_all("t");
        write_whole("t/1.xml", row);
        if (!c.plant()) {
            std::cout << "not tried here: " << c.name << "\n";
            continue;
        }
        std::string got = load_in_child();
        ASSERT_NE(got, "blocked") << c.name;
        EXPECT_EQ(got.substr(0, got.find('\n')), c.ids) << c.name;
        EXPECT_NE(got.find("\nnext " + std::to_string(c.next) + "\n"), std::string::npos)
            << c.name << "\n"
            << got;
        if (!c.line.empty()) {
            EXPECT_NE(got.find(c.line), std::string::npos) << c.name << "\n" << got;
        }
    }
    EXPECT_EQ(read_whole(outside), "900");
}

// Links planted in a table's folder are replaced by the files written there;
// the files they point to stay as they were.
TEST_F(row_files, WritesReplacePlantedLinksNotTheirTargets) {
    const std::string outside_row = dir.path + "/outside_row";
    const std::string outside_index = dir.path + "/outside_index";
    write_whole(outside_row, "keep row");
    write_whole(outside_index, "keep index");
    std::filesystem::create_directories("t");
    ASSERT_EQ(symlink(outside_row.c_str(), "t/3.xml"), 0);
    ASSERT_EQ(symlink(outside_index.c_str(), "t/index.txt"), 0);
    table t(true);
    add_column(t, str("a"), false, false);
    load_table(t, str("t"));
    EXPECT_EQ(count_rows(t), 0);
    set_cell(t, 3, "a", str("mine"), true, false);
    new_row(t, true);
    EXPECT_EQ(read_whole(outside_row), "keep row");
    EXPECT_EQ(read_whole(outside_index), "keep index");
    for (const char* f : {"t/3.xml", "t/index.txt"})
        EXPECT_TRUE(std::filesystem::is_regular_file(std::filesystem::symlink_status(f))) << f;
    EXPECT_EQ(read_whole("t/3.xml"), declaration + "<row><a>mine</a></row>");
    EXPECT_EQ(read_whole("t/index.txt"), std::to_string(3 + row_id_block));
}

// A row that would need a file above the bound is not saved (it stays in
// memory, dirty), so that no file is written that loading would refuse.
TEST_F(row_files, OversizedRowIsNotSaved) {
    table t(true);
    add_column(t, str("a"), false, false);
    load_table(t, str("t"));
    start_log_capture();
    std::string big(size_t(max_row_file_size), 'x');
    set_cell(t, 1, "a", str(big.data(), int(big.size())), true, false);
    EXPECT_TRUE(get_row_record(t, 1).dirty);
    EXPECT_FALSE(exists("t/1.xml"));
    EXPECT_NE(captured_log().find("Table t: row 1 is larger than " +
                                  std::to_string(max_row_file_size) + " bytes"),
              std::string::npos);
    set_cell(t, 1, "a", str("small"), true, false);
    EXPECT_EQ(read_whole("t/1.xml"), declaration + "<row><a>small</a></row>");
}

// A burst of row writes killed with SIGKILL: every row whose write had
// returned holds that value or a later one, every file is whole, and no
// private file of a write is left after loading.
TEST_F(row_files, RowsWhoseWriteReturnedSurviveAKill) {
#if KORVANE_UNDER_TSAN
    GTEST_SKIP() << "the forked writer starts the sync thread, which ThreadSanitizer refuses after a fork";
#endif
    const int rows = 40;
    table t(true);
    add_column(t, str("a"), false, false);
    load_table(t, str("t"));
    for (int32_t id = 1; id <= rows; id++)
        set_cell(t, id, "a", str("0"), true, false);
    int reports[2];
    ASSERT_EQ(pipe(reports), 0);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        close(reports[0]);
        std::string pad(500, 'p');
        for (int i = 1; i < 10000000; i++) {
            set_cell(t, 1 + i % rows, "a", str_format("%d ", i) + str(pad.c_str()), true, false);
            if (write(reports[1], &i, sizeof i) != sizeof i) break;
        }
        _exit(0);
    }
    close(reports[1]);
    // Killed once a few thousand writes have returned.
    std::map<int32_t, int> returned;
    int i = 0, n = 0;
    while (n < 3000 && read(reports[0], &i, sizeof i) == sizeof i) {
        returned[1 + i % rows] = i;
        n++;
    }
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
    while (read(reports[0], &i, sizeof i) == sizeof i)
        returned[1 + i % rows] = i;
    close(reports[0]);
    ASSERT_EQ(returned.size(), size_t(rows));
    table back(true);
    add_column(back, str("a"), false, false);
    load_table(back, str("t"));
    EXPECT_EQ(count_rows(back), rows);
    for (int32_t id = 1; id <= rows; id++) {
        std::string v = text_of(get(back, id, "a"));
        int stored = atoi(v.c_str());
        EXPECT_GE(stored, returned[id]) << id;
        EXPECT_EQ(1 + stored % rows, id) << id;
        EXPECT_EQ(v.size(), std::to_string(stored).size() + 501) << id;
    }
    for (const auto& e : std::filesystem::directory_iterator("t"))
        EXPECT_EQ(e.path().filename().string().find(".xml."), std::string::npos) << e.path();
}

// What a power cut can leave of rows written just before: a row file empty
// or cut short beside the file it replaced, kept under a private name until
// the new one was synced. Loading takes the newest whole one back; a whole
// row file keeps its place; the private files go.
TEST_F(row_files, RowsCutShortByAPowerCutComeBackWhole) {
    const std::string tlvb_b = std::string("TLVB\x00\x01"
                                           "a\x00\x00\x00\x03old",
                                           14);
    write_whole("t/5.xml", "");
    write_whole("t/5.xml.AAAAAA", declaration + "<row><a>older</a></row>");
    write_whole("t/5.xml.BBBBBB", declaration + "<row><a>old</a></row>");
    write_whole("t/5.xml.CCCCCC", declaration + "<row><a>new, cut sh");
    write_whole("t/6.xml", declaration + "<row><a>new</a></row>");
    write_whole("t/6.xml.AAAAAA", declaration + "<row><a>old</a></row>");
    write_whole("t/7.xml", tlvb_b.substr(0, 12));
    write_whole("t/7.xml.AAAAAA", tlvb_b);
    write_whole("t/8.xml.AAAAAA", declaration + "<row><a>deleted</a></row>");
    // The private files in the order they were written.
    auto at = std::filesystem::file_time_type::clock::now() - std::chrono::seconds(10);
    for (const char* f : {"t/5.xml.AAAAAA", "t/5.xml.BBBBBB", "t/5.xml.CCCCCC"}) {
        std::filesystem::last_write_time(f, at);
        at += std::chrono::seconds(1);
    }
    start_log_capture();
    table t(true);
    add_column(t, str("a"), false, false);
    load_table(t, str("t"));
    EXPECT_EQ(text_of(get(t, 5, "a")), "old");
    EXPECT_EQ(text_of(get(t, 6, "a")), "new");
    EXPECT_EQ(text_of(get(t, 7, "a")), "old");
    EXPECT_FALSE(row_exists(t, 8));
    EXPECT_NE(captured_log().find("Table t: row 5 was cut short, its previous file is back"),
              std::string::npos);
    for (const auto& e : std::filesystem::directory_iterator("t"))
        EXPECT_EQ(e.path().filename().string().find(".xml."), std::string::npos) << e.path();
}

// Writes return before they are synced; the background sync reports them
// durable in batches, removals and index files included.
TEST_F(row_files, WritesAreReportedDurableAfterTheirSync) {
    table t(true);
    add_column(t, str("a"), false, false);
    load_table(t, str("t"));
    uint64_t before = row_files_written();
    for (int32_t id = 1; id <= 300; id++)
        set_cell(t, new_row(t, false), "a", str("v"), true, false);
    for (int32_t id = 1; id <= 30; id++)
        set_cell(t, id, "a", str("w"), true, false);
    delete_row(t, 7);
    uint64_t written = row_files_written();
    // Rows, index files (one per block of ids), again, the removal.
    EXPECT_GE(written - before, 300u + 300u / row_id_block + 30u + 1u);
    EXPECT_TRUE(wait_row_files_durable(written, 30000));
    EXPECT_GE(row_files_durable(), written);
    EXPECT_FALSE(exists("t/7.xml"));
    EXPECT_EQ(read_whole("t/index.txt"), std::to_string(300 / row_id_block * row_id_block + 1 + row_id_block));
    EXPECT_EQ(read_whole("t/8.xml"), declaration + "<row><a>w</a></row>");
    // The files the writes replaced are gone with the sync.
    for (const auto& e : std::filesystem::directory_iterator("t")) {
        std::string name = e.path().filename().string();
        EXPECT_TRUE(name == "index.txt" || name.find(".xml") == name.size() - 4) << name;
    }
}

}  // namespace store_row_files
}  // namespace
