// Logging: thresholds, repeat folding, memory-log capacity, domain logs, the
// stderr copy and the queue for the writer.
#include "base/log.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "base/log_memory.h"
#include "base/mutex.h"
#include "support/hex.h"

namespace {
namespace base_log {

std::vector<std::string> messages(const memory_log& log) {
    std::vector<std::string> lines;
    for (const log_entry& e : log.entries)
        lines.push_back(text_of(e.message));
    return lines;
}

void reset(memory_log& log) {
    log.entries.clear();
    log.last_message = str_empty;
    log.last_extra = str_empty;
    log.repeat_count = 0;
    log.last_level = log.last_category = log.last_domain = 0;
}

// A domain log as on first use: no thresholds, no capacity, no entries.
void forget(int domain) {
    memory_log& log = get_domain_log(domain);
    reset(log);
    for (auto& threshold : log.thresholds)
        threshold = 0;
    log.capacity = 0;
}

class log_test : public testing::Test {
  protected:
    void SetUp() override {
        logging_active = true;
        for (int c = 0; c < LOG_CATEGORIES; c++)
            set_log_level(c, str("5"));
        set_log_max_entries(-1);
        set_log_to_stderr(false);
        set_log_file(str_empty);
        reset(get_log_entries());
        log_writer_queue.clear();
    }
    // Back to the state before start-up configures logging.
    void TearDown() override {
        logging_active = false;
        for (int c = 0; c < LOG_CATEGORIES; c++)
            set_log_level(c, str("0"));
        set_log_max_entries(0);
        set_log_to_stderr(false);
        set_log_file(str_empty);
        reset(get_log_entries());
        log_writer_queue.clear();
    }
    void add(int category, int level, int domain, const char* message, const char* extra = "") {
        log_add_message(category, level, domain, str(message), str(extra));
    }
};

TEST_F(log_test, thresholds_from_setting_texts) {
    struct {
        const char* value;
        int level;
    } cases[] = {{"7", 7},   {"TRUE", 5}, {"true", 5}, {"yes", 0},  {" 3", 3},
                 {"-1", -1}, {"", 0},     {"5x", 0},   {"false", 0}};
    for (auto& c : cases) {
        set_log_level(LOG_SIP, str(c.value));
        EXPECT_EQ(get_log_level(LOG_SIP), c.level) << c.value;
    }
    set_log_level(20, str("9"));
    set_log_level(-1, str("9"));
    EXPECT_EQ(get_log_level(20), 0);
    EXPECT_EQ(log_category_name(25), std::string("GENERAL"));
    EXPECT_EQ(log_category_name(19), std::string("BILL"));
    EXPECT_EQ(log_category_name(15), std::string("PACKETS"));

    set_log_level(LOG_SIP, str("5"));
    EXPECT_TRUE(log_enabled(LOG_SIP, 5));
    EXPECT_FALSE(log_enabled(LOG_SIP, 6));
    EXPECT_FALSE(log_enabled(20, 0));
    EXPECT_FALSE(log_enabled(-1, 0));
    logging_active = false;
    EXPECT_FALSE(log_enabled(LOG_SIP, 0));
    EXPECT_FALSE(log_enabled_domain(LOG_SIP, 0, 3));
}

TEST_F(log_test, repeats_fold_into_one_line) {
    for (int i = 0; i < 3; i++)
        add(LOG_SIP, 5, 0, "same");
    add(LOG_SIP, 5, 0, "other");
    EXPECT_EQ(messages(get_log_entries()),
              (std::vector<std::string>{"same", "Last message repeated 3 times", "other"}));
    EXPECT_EQ(get_log_entries().entries[1].category, LOG_SIP);
    EXPECT_TRUE(str_is_empty(get_log_entries().entries[1].extra));

    // A different extra text, level or category is a different message; a fold
    // that nothing follows is never written.
    reset(get_log_entries());
    add(LOG_SIP, 5, 0, "m", "a");
    add(LOG_SIP, 5, 0, "m", "b");
    add(LOG_SIP, 4, 0, "m", "b");
    add(LOG_APP, 4, 0, "m", "b");
    add(LOG_APP, 4, 0, "m", "b");
    EXPECT_EQ(messages(get_log_entries()), (std::vector<std::string>{"m", "m", "m", "m"}));
}

// Bytes from the network reach the memory log, the file, stderr and syslog
// only escaped: a terminal must not obey an ESC from a header, and a lone CR
// must not hide a line behind another.
TEST_F(log_test, control_bytes_are_escaped) {
    using namespace std::string_literals;
    struct {
        std::string text;
        bool keep_line_ends;
        std::string expected;
    } cases[] = {
        {"INVITE sip:a SIP/2.0", false, "INVITE sip:a SIP/2.0"},
        {"IN\x1bVI\aTE\0x"s, false, "IN\\x1bVI\\x07TE\\x00x"},
        {"a\tb\x7f\xc3\xa9", false, "a\tb\\x7f\xc3\xa9"},
        {"line\r\nnext\n", false, "line\\x0d\\x0anext\\x0a"},
        {"A: 1\r\nB: 2\n\r\n", true, "A: 1\r\nB: 2\n\r\n"},
        {"A: 1\rB: 2\r", true, "A: 1\\x0dB: 2\\x0d"},
        {"U\x1b[2J\r\n", true, "U\\x1b[2J\r\n"},
        {"", true, ""},
    };
    for (auto& c : cases)
        EXPECT_EQ(text_of(log_safe_text(str_of(c.text), c.keep_line_ends)), c.expected)
            << hex_of(str_of(c.text));

    // Nothing to escape: the same bytes, not a copy.
    str clean("SIP Rx udp:192.0.2.1:5060:");
    EXPECT_EQ(str_data(log_safe_text(clean, false)), str_data(clean));

    log_add_message(LOG_SIP, 5, 0, str_of("Method E\x1bV\a\0L"s),
                    str_of("EV\x07L sip:a SIP/2.0\r\nUser-Agent: \x1b]0;x\a\rfake\r\n"s));
    ASSERT_EQ(get_log_entries().entries.size(), 1u);
    const log_entry& e = get_log_entries().entries[0];
    EXPECT_EQ(text_of(e.message), "Method E\\x1bV\\x07\\x00L");
    EXPECT_EQ(text_of(e.extra),
              "EV\\x07L sip:a SIP/2.0\r\nUser-Agent: \\x1b]0;x\\x07\\x0dfake\r\n");
}

TEST_F(log_test, capacity_trims_the_oldest) {
    set_log_max_entries(2);
    add(LOG_SIP, 1, 0, "one");
    add(LOG_SIP, 1, 0, "two");
    add(LOG_SIP, 1, 0, "three");
    EXPECT_EQ(messages(get_log_entries()), (std::vector<std::string>{"two", "three"}));
    set_log_max_entries(0);
    add(LOG_SIP, 1, 0, "four");
    EXPECT_TRUE(get_log_entries().entries.empty());
    set_log_max_entries(-1);
    for (int i = 0; i < 50; i++)
        add(LOG_SIP, 1, 0, std::to_string(i).c_str());
    EXPECT_EQ(get_log_entries().entries.size(), 50u);
    mutex_lock(log_mutex, "test", 1);
    EXPECT_EQ(log_entries_size(), 50);
    mutex_unlock(log_mutex, "test", 2);
    clear_log();
    EXPECT_TRUE(get_log_entries().entries.empty());
}

TEST_F(log_test, domain_logs_have_their_own_thresholds_and_capacity) {
    const int domain = 41;
    forget(domain);
    forget(domain + 1);
    EXPECT_FALSE(log_enabled_domain(LOG_SIP, 1, domain + 1));  // a new domain: threshold 0
    set_domain_log_level(domain, LOG_SIP, str("6"));
    EXPECT_TRUE(log_enabled_domain(LOG_SIP, 6, domain));
    EXPECT_FALSE(log_enabled_domain(LOG_SIP, 7, domain));
    EXPECT_FALSE(log_enabled_domain(LOG_APP, 1, domain));

    // Without a capacity the domain keeps nothing.
    add(LOG_SIP, 6, domain, "dropped");
    EXPECT_TRUE(get_domain_log(domain).entries.empty());

    set_domain_log_max_entries(domain, 500);
    set_log_file(str("queued.log"));
    add(LOG_SIP, 6, domain, "x");
    add(LOG_SIP, 6, domain, "x");
    add(LOG_SIP, 6, 0, "x");  // the global log folds on its own
    add(LOG_SIP, 6, domain, "y");
    EXPECT_EQ(messages(get_domain_log(domain)),
              (std::vector<std::string>{"x", "Last message repeated 2 times", "y"}));
    EXPECT_EQ(messages(get_log_entries()), std::vector<std::string>{"x"});
    // Only the system-wide entry is queued for the file.
    ASSERT_EQ(log_writer_queue.size(), 1u);
    EXPECT_EQ(text_of(log_writer_queue.front().message), "x");
    clear_log(domain);
    EXPECT_TRUE(get_domain_log(domain).entries.empty());
}

TEST_F(log_test, writer_queue_only_with_a_file_or_syslog) {
    add(LOG_SIP, 1, 0, "no file");
    EXPECT_TRUE(log_writer_queue.empty());
    set_log_file(str("korvane.log"));
    add(LOG_SIP, 1, 0, "with file", "body");
    ASSERT_EQ(log_writer_queue.size(), 1u);
    const log_entry& e = log_writer_queue.front();
    EXPECT_EQ(e.level, 1);
    EXPECT_EQ(e.category, LOG_SIP);
    EXPECT_EQ(text_of(e.extra), "body");
    EXPECT_NEAR(double(e.time), double(time_ms_now()), 5000.0);

    // Without a running writer the queue stops growing at its limit.
    set_log_max_entries(0);
    for (int i = 0; i < log_writer_queue_limit + 10; i++)
        log_add_message(LOG_SIP, 1, 0, str_from_int(i), str_empty);
    EXPECT_EQ(int(log_writer_queue.size()), log_writer_queue_limit);
    log_writer_queue.clear();
}

TEST_F(log_test, stderr_copy_of_system_wide_entries) {
    fflush(stderr);
    int saved = dup(2);
    FILE* capture = tmpfile();
    ASSERT_NE(capture, nullptr);
    dup2(fileno(capture), 2);
    set_log_to_stderr(true);
    add(LOG_SIP, 3, 0, "to stderr", "line 1\nline 2");
    set_domain_log_max_entries(9, 10);
    set_domain_log_level(9, LOG_SIP, str("9"));
    add(LOG_SIP, 3, 9, "domain only");
    set_log_to_stderr(false);
    add(LOG_SIP, 3, 0, "not copied");
    fflush(stderr);
    dup2(saved, 2);
    close(saved);

    std::string out;
    rewind(capture);
    char buffer[512];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, capture)) > 0)
        out.append(buffer, n);
    fclose(capture);
    // "[3] YYYYMMDDhhmmss: to stderr\nline 1\nline 2\n"
    ASSERT_EQ(out.size(), 4 + 14 + 2 + 9 + 14 + 1) << out;
    EXPECT_EQ(out.substr(0, 4), "[3] ");
    EXPECT_EQ(out.substr(18), ": to stderr\nline 1\nline 2\n");
    forget(9);
}

TEST_F(log_test, domain_logs_created_safely_from_many_threads) {
    // Each thread creates its own domains while the others log.
    const int threads_count = 8, per_thread = 2000, first = 100000;
    single_threaded = false;
    std::atomic<int> ready{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < threads_count; t++) {
        threads.emplace_back([t, &ready] {
            ready++;
            while (ready.load() < threads_count) {
            }
            for (int i = 0; i < per_thread; i++) {
                int domain = first + t + threads_count * i;
                log_enabled_domain(LOG_SIP, 5, domain);
                set_domain_log_max_entries(domain, 5);
                if (i % 64 == 0) log_add_message(LOG_SIP, 1, 0, str("from a thread"), str_empty);
            }
        });
    }
    for (auto& th : threads)
        th.join();
    single_threaded = true;
    int missing = 0;
    for (int d = first; d < first + threads_count * per_thread; d++)
        if (get_domain_log(d).capacity.load() != 5) missing++;
    EXPECT_EQ(missing, 0);
}

}  // namespace base_log
}  // namespace
