// Memory statistics: pool counters, the statistics line and the dump files.
#include "base/memory_stats.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <atomic>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "base/files.h"
#include "base/mutex.h"
#include "base/pool.h"
#include "base/sanitizers.h"
#include "support/hex.h"

namespace {
namespace base_memory_stats {

// Returns the permission bits with the set-id and sticky bits, or -1 when stat fails, so a missing
// file never equals an expected mode.
int mode_of(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? int(st.st_mode & 07777) : -1;
}

// The dumps go to "dump" relative to the working directory, so each test works inside a new folder
// of its own.
class memory_stats_test : public testing::Test {
  protected:
    void SetUp() override {
        char name[] = "/tmp/korvane-mem-XXXXXX";
        ASSERT_NE(mkdtemp(name), nullptr);
        dir = name;
        char cwd[4096];
        ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
        old_cwd = cwd;
        ASSERT_EQ(chdir(dir.c_str()), 0);
    }
    void TearDown() override {
        // Leaves the folder before deleting it, so the process is not left in a directory that is
        // gone. EXPECT lets the removal run even if the change fails.
        EXPECT_EQ(chdir(old_cwd.c_str()), 0);
        std::filesystem::remove_all(dir);
    }
    std::string dir, old_cwd;
};

TEST(memory_stats, counters_and_references) {
    int size = 0, blocks = 0, size0 = 0, blocks0 = 0;
    get_buffer_count(0, size0, blocks0);
    EXPECT_EQ(size0, 32 + 96);
    // A class number outside the range is taken as the nearest valid one: -5 gives the first
    // class, 99 the last. The size reported is the capacity plus 96, so 32 gives 128.
    get_buffer_count(-5, size, blocks);
    EXPECT_EQ(size, size0);
    get_buffer_count(99, size, blocks);
    EXPECT_EQ(size, 67108832 + 96);
    EXPECT_EQ(get_other_count(), int(other_count));
    EXPECT_EQ(get_str_pool_bytes(), pool_bytes);

    str a("hello wonderful world");
    str b = a;
    str c = str_substr(a, 6, 9);
    // A substring shares its source's buffer, so a, b and c count as 3. Clearing b leaves a and c.
    EXPECT_EQ(count_references(c), 3);
    str_clear(b);
    EXPECT_EQ(count_references(a), 2);
    str alone("x");
    EXPECT_EQ(count_references(alone), 1);
}

TEST(memory_stats, statistics_line) {
    // The line reads as the total and a colon, then capacity/blocks for each class, then the count
    // of other blocks.
    std::istringstream in(text_of(get_meminfo()));
    uint64_t total = 0, sum = 0;
    char colon = 0;
    in >> total >> colon;
    EXPECT_EQ(colon, ':');
    for (int k = 0; k < pool_class_count; k++) {
        int capacity = 0, blocks = 0;
        char slash = 0;
        in >> capacity >> slash >> blocks;
        EXPECT_EQ(capacity, size_class_capacity(k));
        EXPECT_EQ(slash, '/');
        // Widened before multiplying: 33 blocks of the largest class, 67108832 each, already
        // exceed a 32-bit int.
        sum += uint64_t(capacity) * uint64_t(blocks);
    }
    int others = -1;
    in >> others;
    // Reading the last number must run into the end of the text; anything after it fails here.
    EXPECT_TRUE(in.eof() || in.peek() == EOF);
    EXPECT_EQ(total, sum);
    EXPECT_EQ(others, get_other_count());
}

// The number of the one quick dump in dump/, or 0.
int only_quick_dump_number() {
    // Looks in the current directory, so it must be called between the first and the second dump.
    // Two files, or a name that does not match, give 0, which no dump is expected to have.
    int number = 0, count = 0;
    for (const auto& entry : std::filesystem::directory_iterator("dump")) {
        count++;
        sscanf(entry.path().filename().c_str(), "quickinfo_%d.txt", &number);
    }
    return count == 1 ? number : 0;
}

TEST_F(memory_stats_test, quick_dumps_are_numbered_and_private) {
    // The numbers count on from 1 over the life of the process, and only
    // this test dumps: a repeated run goes on where the last one stopped.
    static int dumps_made = 0;
    quick_dump();
    int first = only_quick_dump_number();
    // A first run makes dumps 1 and 2 and leaves dumps_made at 2, so a repeat in the same process
    // expects 3.
    EXPECT_EQ(first, dumps_made + 1);
    quick_dump();
    dumps_made = first + 1;
    EXPECT_EQ(mode_of("dump"), 0700);
    std::string first_name = "dump/quickinfo_" + std::to_string(first) + ".txt";
    std::string second_name = "dump/quickinfo_" + std::to_string(first + 1) + ".txt";
    EXPECT_EQ(mode_of(first_name), 0600);
    EXPECT_EQ(mode_of(second_name), 0600);
    std::string info = text_of(read_file(str(second_name.c_str())));
    // The first class, of capacity 32, follows the colon after the total.
    EXPECT_NE(info.find(": 32/"), std::string::npos) << info;
}

TEST_F(memory_stats_test, dump_writes_every_string_buffer) {
    if (!KORVANE_POOL) GTEST_SKIP() << "only the pool keeps a list of its blocks";
    str a = str_repeat('q', 50);  // a class-1 block of 96 bytes
    str b = a;
    str c = str_substr(a, 10, 5);
    dump_everything();
    EXPECT_TRUE(file_exists(str("dump/info.txt")));
    char name[96];
    // The name carries the buffer's address, its 3 handles (a, b and c) and the capacity 96: 50
    // characters do not fit the 32 of class 0.
    snprintf(name, sizeof name, "dump/s%p-03-000-096.bin", static_cast<void*>(a.buffer));
    EXPECT_EQ(mode_of(name), 0600) << name;
    std::string bytes = text_of(read_file(str(name)));
    ASSERT_EQ(bytes.size(), 96u);
    // The file holds the whole block, but only the first 50 bytes are the string's text, so the
    // rest is not compared.
    EXPECT_EQ(bytes.substr(0, 50), std::string(50, 'q'));
}

// Dumps taken while other threads copy, cut, write and destroy strings:
// the dump reads the blocks' counts and never follows a handle. Afterwards
// a buffer whose handles were made on several threads is written with all
// of them counted.
TEST_F(memory_stats_test, dump_while_threads_use_strings) {
    if (!KORVANE_POOL) GTEST_SKIP() << "only the pool keeps a list of its blocks";
#if KORVANE_UNDER_TSAN
    GTEST_SKIP() << "the dump reads the bytes of buffers their threads are writing";
#endif
    const int thread_count = 4;
    str a = str_repeat('q', 50);
    // Sized before the threads start, so each thread writes its own element without a lock and the
    // vector never moves.
    std::vector<str> parts(thread_count);
    std::atomic<bool> stop{false};
    single_threaded = false;
    std::vector<std::thread> threads;
    for (int t = 0; t < thread_count; t++)
        threads.emplace_back([&, t] {
            // This handle outlives its thread and is counted at the end. Those made in the loop
            // are gone after each pass, so the count keeps changing while the dumps run.
            parts[size_t(t)] = str_substr(a, t, 10);
            while (!stop) {
                str copy(a);
                str piece = str_substr(copy, t, 20);
                str grown = piece;
                // piece shares the buffer of a, so the added character must not show up in the
                // text of a.
                str_append_char(grown, 'g');
                str other = str_repeat(char('a' + t), 100 + t);
                str moved_piece(std::move(piece));
                str moved_other(std::move(other));
            }
        });
    for (int i = 0; i < 2; i++)
        dump_everything();
    stop = true;
    for (auto& t : threads)
        t.join();
    // Set only after the joins, while no other thread can still rely on the locks.
    single_threaded = true;
    dump_everything();
    char name[96];
    // a and the four parts hold the buffer, so the count in the name is 4 + 1, written as 05.
    snprintf(name, sizeof name, "dump/s%p-%02d-000-096.bin", static_cast<void*>(a.buffer),
             thread_count + 1);
    EXPECT_EQ(mode_of(name), 0600) << name;
}

}  // namespace base_memory_stats
}  // namespace
