// The log writer: line format, daily file names, removal of old daily files,
// the hand-over to syslog, and the writer thread itself.
#include "base/log_writer.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "base/files.h"
#include "base/log.h"
#include "base/log_memory.h"
#include "base/mutex.h"
#include "support/hex.h"
#include "support/log_capture.h"

namespace {
namespace base_log_writer {

// Turns calendar numbers into the offsets that tm uses, where years count from 1900 and months
// from 0: 2026, 1, 5 is stored as 126, 0, 5. The weekday and the day of the year stay 0, and
// nothing checks the ranges.
tm date(int year, int month, int day, int hour, int minute, int second) {
    tm t = {};
    t.tm_year = year - 1900;
    t.tm_mon = month - 1;
    t.tm_mday = day;
    t.tm_hour = hour;
    t.tm_min = minute;
    t.tm_sec = second;
    return t;
}

// Milliseconds since the epoch of a UTC date.
time_ms utc_ms(int year, int month, int day, int hour, int minute = 0) {
    // timegm reads the fields as UTC whatever TZ says. The cast comes before the multiplication,
    // so the product is formed in time_ms and not in a narrower type.
    tm t = date(year, month, day, hour, minute, 0);
    return time_ms(timegm(&t)) * 1000;
}

// The default level 5 is what puts "[5]" at the start of most expected lines below.
log_entry entry_at(time_ms t, const char* message, int level = 5) {
    log_entry e;
    e.level = level;
    e.time = t;
    e.message = str(message);
    return e;
}

// The log asks for this number through read_keep_days, so a test can change the limit between two
// entries without installing a new reader. SetUp puts it back to 3.
int keep_days = 3;
int read_keep_days() {
    return keep_days;
}

// A copy of what one send call received. The texts are kept as std::string and the date as its day
// alone, so a record does not depend on the arguments after the call.
struct sent_line {
    int level;
    std::string message, extra;
    int mday;
};
std::vector<sent_line> sent;
// Appends without a lock, so the queue must be written out on the test's own thread while this
// sender is installed.
void record_send(int level, const str& message, const str& extra, const tm& local) {
    sent.push_back({level, text_of(message), text_of(extra), local.tm_mday});
}

class log_writer_test : public testing::Test {
  protected:
    void SetUp() override {
        const char* tz = getenv("TZ");
        // An unset TZ and an empty one can mean different zones, so had_tz remembers which it was
        // and TearDown can restore either.
        saved_tz = tz ? tz : "";
        had_tz = tz != nullptr;
        // The entry times are built in UTC and the expected lines hold local time. Both agree only
        // while the local zone is UTC, so the zone is set before any entry is written.
        setenv("TZ", "UTC", 1);
        tzset();
        // mkdtemp replaces the X characters in place, so the name has to be a writable array and
        // not a literal.
        char name[] = "/tmp/korvane-logw-XXXXXX";
        ASSERT_NE(mkdtemp(name), nullptr);
        dir = name;
        keep_days = 3;
        set_log_keep_reader(read_keep_days);
        sent.clear();
        restart_log_capture();
    }
    // Back to the logging of a program that configured none.
    void TearDown() override {
        // fclose must not be given null, and tests that never opened a file leave it null.
        if (writer.file) fclose(writer.file);
        set_log_syslog_sender(log_syslog_sender{});
        set_log_keep_reader(nullptr);
        logging_active = false;
        for (int c = 0; c < LOG_CATEGORIES; c++)
            set_log_level(c, str("0"));
        set_log_max_entries(0);
        set_log_file(str_empty);
        clear_log();
        // The queue is shared by the whole process. An entry left in it would be written by the
        // next test's writer.
        log_writer_queue.clear();
        std::filesystem::remove_all(dir);
        if (had_tz)
            setenv("TZ", saved_tz.c_str(), 1);
        else
            unsetenv("TZ");
        // The C library keeps the zone it has read, so it has to read TZ again after the variable
        // is restored.
        tzset();
    }
    str path(const std::string& name) { return str((dir + "/" + name).c_str()); }
    std::string contents(const std::string& name) { return text_of(read_file(path(name), true)); }
    log_writer_state writer;
    std::string dir;
    std::string saved_tz;
    bool had_tz = false;
};

TEST(log_line, format_and_daily_names) {
    // Month, day, hour, minute and second all have one digit, so the expected 20260105090307 also
    // checks the padding with zeros.
    tm t = date(2026, 1, 5, 9, 3, 7);
    struct {
        int level;
        const char* message;
        const char* extra;
        const char* line;
    } lines[] = {
        {5, "hello", "", "[5] 20260105090307: hello"},
        {0, "INVITE", "a\r\nb\n", "[0] 20260105090307: INVITE\na\r\nb\n"},
        {12, "", "", "[12] 20260105090307: "},
    };
    // The extra text starts on a line of its own and keeps its line ends as they are. Without
    // extra text no line end is added, so "hello" ends right after the message.
    for (auto& c : lines)
        EXPECT_EQ(text_of(format_log_line(c.level, str(c.message), str(c.extra), t)), c.line);

    struct {
        const char* pattern;
        const char* name;
    } names[] = {
        {"log-$.txt", "log-2026-01-05.txt"},
        {"$/x$y", "2026-01-05/x$y"},
        {"plain.log", "plain.log"},
        {"", ""},
    };
    // Only the first $ becomes the date, even in the folder part: "$/x$y" keeps its second $. A
    // name without $ is the same on every day.
    for (auto& c : names)
        EXPECT_EQ(text_of(log_file_for_date(str(c.pattern), t)), c.name);
}

TEST_F(log_writer_test, daily_files_and_removal_of_old_ones) {
    str pattern = path("pbx-$.log");
    // These are the day that has to go and its two neighbours, so removing too much on either side
    // shows up.
    for (const char* day : {"pbx-2026-03-07.log", "pbx-2026-03-06.log", "pbx-2026-03-08.log"})
        ASSERT_TRUE(write_file(str("old\n"), path(day)));

    // The day comes from the entry's own time and not from the clock, which lets the test cross
    // midnight at will.
    log_writer_write_entry(writer, entry_at(utc_ms(2026, 3, 9, 23, 59), "late"), pattern);
    log_writer_write_entry(writer, entry_at(utc_ms(2026, 3, 9, 23, 59), "later"), pattern);
    // The first file of a run removes nothing.
    EXPECT_TRUE(file_exists(path("pbx-2026-03-07.log")));
    // 1500 ms after midnight is written as second 01, since the line drops the milliseconds.
    log_writer_write_entry(writer, entry_at(utc_ms(2026, 3, 10, 0, 0) + 1500, "new day"), pattern);

    EXPECT_EQ(contents("pbx-2026-03-09.log"),
              "[5] 20260309235900: late\n[5] 20260309235900: later\n");
    EXPECT_EQ(contents("pbx-2026-03-10.log"), "[5] 20260310000001: new day\n");
    // Keeping 3 days: the switch to the 10th removes the 7th only.
    EXPECT_FALSE(file_exists(path("pbx-2026-03-07.log")));
    // The 6th is older than the 7th and still stays: a switch removes the file of one day, 10 - 3
    // = 7, and not everything before it.
    EXPECT_TRUE(file_exists(path("pbx-2026-03-06.log")));
    EXPECT_TRUE(file_exists(path("pbx-2026-03-08.log")));
    struct stat st;
    ASSERT_EQ(stat((dir + "/pbx-2026-03-10.log").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    // log_keep 0 removes nothing.
    keep_days = 0;
    // With the limit still at 3 this switch would remove the 8th (11 - 3), so that is the file to
    // look for.
    log_writer_write_entry(writer, entry_at(utc_ms(2026, 3, 11, 8), "keep all"), pattern);
    EXPECT_TRUE(file_exists(path("pbx-2026-03-08.log")));
}

TEST_F(log_writer_test, single_file_and_retried_open) {
    str pattern = path("sub/pbx.log");
    // The folder is missing: nothing is written until the open succeeds.
    log_writer_write_entry(writer, entry_at(utc_ms(2026, 3, 9, 1), "lost"), pattern);
    EXPECT_EQ(writer.file, nullptr);
    make_directories(path("sub/pbx.log"));
    // The entry that met the missing folder is not kept for later: the expected contents start
    // with "first".
    log_writer_write_entry(writer, entry_at(utc_ms(2026, 3, 9, 2), "first", 1), pattern);
    // The name has no $, so three days later the entry still goes to the same file.
    log_writer_write_entry(writer, entry_at(utc_ms(2026, 3, 12, 2), "days later", 2), pattern);
    EXPECT_EQ(contents("sub/pbx.log"),
              "[1] 20260309020000: first\n[2] 20260312020000: days later\n");

    // A new name closes the old file.
    log_writer_write_entry(writer, entry_at(utc_ms(2026, 3, 12, 3), "moved"), path("other.log"));
    EXPECT_EQ(contents("other.log"), "[5] 20260312030000: moved\n");
    EXPECT_EQ(text_of(writer.name), dir + "/other.log");
}

TEST_F(log_writer_test, entries_go_to_syslog_when_enabled) {
    log_syslog_sender sender;
    sender.is_enabled = [] { return true; };
    sender.send = record_send;
    set_log_syslog_sender(sender);
    EXPECT_TRUE(log_syslog_enabled());

    // Queued through the logging path without a file: syslog still gets it.
    logging_active = true;
    set_log_file(str_empty);
    set_log_level(LOG_APP, str("9"));
    log_writer_queue.clear();
    log_add_message(LOG_APP, 8, 0, str("to syslog"), str("extra"));
    // Level 9 lets both calls through, but this one passes 12 where the other passes 0 and is not
    // queued. That leaves the single entry counted below.
    log_add_message(LOG_APP, 8, 12, str("domain only"), str_empty);
    logging_active = false;
    ASSERT_EQ(log_writer_queue.size(), 1u);
    mutex_lock(log_mutex, "entries_go_to_syslog_when_enabled", 1);
    write_queued_log_entries(writer);
    mutex_unlock(log_mutex, "entries_go_to_syslog_when_enabled", 2);
    EXPECT_TRUE(log_writer_queue.empty());
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].level, 8);
    EXPECT_EQ(sent[0].message, "to syslog");
    EXPECT_EQ(sent[0].extra, "extra");
    EXPECT_EQ(writer.file, nullptr);
}

// Entries logged on many threads reach the files once each while the writer
// drains the queue and the file name changes under it.
TEST_F(log_writer_test, entries_from_many_threads_while_the_name_changes) {
    // Locks do nothing while single_threaded is set, so it is cleared before the first thread
    // starts and set again only after the last one is joined.
    single_threaded = false;
    logging_active = true;
    set_log_level(LOG_GENERAL, str("5"));
    // Far fewer than the 1200 entries logged, and yet all of them are expected in the files.
    set_log_max_entries(5);
    set_log_file(path("a.log"));
    std::atomic<bool> done{false};
    std::thread drain([&] {
        for (bool last = false; !last;) {
            // The flag is read before the queue is drained. Once it is seen set, all loggers have
            // ended and one more pass takes what they left; read after draining, it could end the
            // loop with entries still queued.
            last = done.load();
            mutex_lock(log_mutex, "drain", 1);
            write_queued_log_entries(writer);
            mutex_unlock(log_mutex, "drain", 2);
            std::this_thread::yield();
        }
    });
    const int threads = 4, each = 300;
    std::vector<std::thread> loggers;
    for (int t = 0; t < threads; t++)
        loggers.emplace_back([t] {
            for (int i = 0; i < each; i++)
                log_format(LOG_GENERAL, 3, "entry %d %d", t, i);
        });
    // The loggers are already running, so how the lines divide between the two files differs from
    // run to run. Only their sum, 4 * 300 = 1200, is checked.
    set_log_file(path("b.log"));
    for (auto& l : loggers)
        l.join();
    done = true;
    drain.join();
    set_log_file(str_empty);
    logging_active = false;
    single_threaded = true;
    std::string all = contents("a.log") + contents("b.log");
    EXPECT_EQ(std::count(all.begin(), all.end(), '\n'), threads * each);
}

// The writer thread never returns, so it runs in a child process that ends
// once the line reached the file.
TEST_F(log_writer_test, writer_thread_appends_logged_lines) {
    std::string file = dir + "/thread.log";
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        single_threaded = false;
        logging_active = true;
        set_log_level(LOG_GENERAL, str("5"));
        set_log_file(str(file.c_str()));
        // A std::thread destroyed while joinable ends the program, and a loop that never returns
        // cannot be joined, so the thread is detached.
        std::thread(run_logging_loop).detach();
        log_add_message(LOG_GENERAL, 4, 0, str("through the thread"), str_empty);
        for (int i = 0; i < 500; i++) {
            // _exit leaves at once, so the child never reaches TearDown, which would delete the
            // folder the parent still has to read. The wait is bounded at 500 * 10 ms, about 5
            // seconds.
            if (file_size(str(file.c_str())) > 0) _exit(0);
            usleep(10000);
        }
        _exit(1);
    }
    int status = 0;
    waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    std::string line = contents("thread.log");
    EXPECT_EQ(line.substr(0, 4), "[4] ");
    // The time is the real clock's and cannot be predicted, so it is skipped: 4 characters of "[4]
    // " and 14 digits make 18.
    EXPECT_EQ(line.substr(18), ": through the thread\n");
}

}  // namespace base_log_writer
}  // namespace
