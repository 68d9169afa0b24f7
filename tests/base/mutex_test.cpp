// Traced locks at their trace levels with the alerts they write to
// "mutex.txt", the lock order and the place in it of every lock the system
// defines, the scoped guard, priority inheritance, and wake-up events between
// threads.
#include "base/mutex.h"

#include <gtest/gtest.h>
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "base/log.h"
#include "base/str.h"
#include "base/timer.h"
#include "support/paths.h"
#include "support/thread_state.h"

namespace {
namespace base_mutex {

// Runs each test in a fresh working directory, where alerts are written.
class mutex_test : public testing::Test {
  protected:
    void SetUp() override {
        single_threaded = false;
        char templ[] = "/tmp/korvane_mutex_XXXXXX";
        ASSERT_NE(mkdtemp(templ), nullptr);
        dir = templ;
        ASSERT_NE(getcwd(old_dir, sizeof old_dir), nullptr);
        ASSERT_EQ(chdir(dir.c_str()), 0);
    }
    void TearDown() override {
        single_threaded = true;
        unlink((dir + "/mutex.txt").c_str());
        EXPECT_EQ(chdir(old_dir), 0);
        rmdir(dir.c_str());
    }
    std::string alerts() {
        std::ifstream f(dir + "/mutex.txt", std::ios::binary);
        std::stringstream s;
        s << f.rdbuf();
        return s.str();
    }
    std::vector<std::string> alert_lines() {
        std::vector<std::string> lines;
        std::string all = alerts();
        size_t at = 0;
        while (at < all.size()) {
            size_t e = all.find("\r\n", at);
            if (e == std::string::npos) e = all.size();
            lines.push_back(all.substr(at, e - at));
            at = e + 2;
        }
        return lines;
    }
    std::string dir;
    char old_dir[4096];
};

bool other_thread_can_lock(mutex& m) {
    bool got = false;
    std::thread([&] {
        if (pthread_mutex_trylock(&m.lock) == 0) {
            got = true;
            pthread_mutex_unlock(&m.lock);
        }
    }).join();
    return got;
}

TEST_F(mutex_test, does_nothing_while_single_threaded) {
    mutex m;
    mutex_set_trace_level(m, 2);
    single_threaded = true;
    mutex_lock(m, "f", 1);
    EXPECT_TRUE(other_thread_can_lock(m));
    mutex_must_own(m, "f", 2);
    mutex_unlock(m, "f", 3);
    mutex_unlock(m, "f", 4);
    single_threaded = false;
    EXPECT_EQ(m.count, 0u);
    EXPECT_EQ(alerts(), "");
}

TEST_F(mutex_test, level_0_is_a_plain_recursive_lock) {
    mutex m;
    mutex_lock(m, "f", 1);
    mutex_lock(m, "f", 2);
    EXPECT_FALSE(other_thread_can_lock(m));
    mutex_unlock(m, "f", 3);
    EXPECT_FALSE(other_thread_can_lock(m));
    mutex_unlock(m, "f", 4);
    EXPECT_TRUE(other_thread_can_lock(m));
    std::thread([&] {
        mutex_must_own(m, "g", 1);
        mutex_lock(m, "g", 2);
        mutex_must_not_own(m, "g", 3);
        mutex_unlock(m, "g", 4);
    }).join();
    EXPECT_EQ(m.count, 0u);
    EXPECT_EQ(alerts(), "");
}

TEST_F(mutex_test, level_1_keeps_depths_and_owner) {
    mutex m;
    mutex_set_trace_level(m, 1);
    mutex_lock(m, "f", 1);
    EXPECT_TRUE(m.has_owner.load());
    mutex_lock(m, "f", 2);
    mutex_must_own(m, "f", 3);
    mutex_unlock(m, "f", 4);
    EXPECT_TRUE(m.has_owner.load());
    mutex_unlock(m, "f", 5);
    EXPECT_FALSE(m.has_owner.load());
    ASSERT_EQ(m.count, 5u);
    int depths[5] = {1, 2, 2, 1, 0};
    unsigned char kinds[5] = {0, 0, 1, 0, 0};
    for (int i = 0; i < 5; i++) {
        EXPECT_EQ(m.ring_depth[i], depths[i]) << i;
        EXPECT_EQ(m.ring_kind[i], kinds[i]) << i;
        EXPECT_EQ(m.ring_number[i], i + 1) << i;
        EXPECT_STREQ(m.ring_function[i], "f");
    }
    EXPECT_EQ(alerts(), "");
}

// Releases a lock that was never taken (tests/tsan.supp names it).
void unlock_never_locked(mutex& m) {
    mutex_unlock(m, "release", 3);
}

TEST_F(mutex_test, unlock_without_lock_alerts_twice) {
    mutex m;
    mutex_set_trace_level(m, 1);
    unlock_never_locked(m);
    auto lines = alert_lines();
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[0], "Unlocking without previous locking: release 3");
    EXPECT_NE(alerts().find("Unlocking the mutex failed: release 3\r\n"), std::string::npos);
}

TEST_F(mutex_test, level_2_alerts_long_holds_only) {
    struct {
        int held_ms;
        bool alerted;
    } cases[] = {{400, false}, {600, true}};
    for (auto& c : cases) {
        mutex m;
        mutex_set_trace_level(m, 2);
        mutex_lock(m, "hold", 1);
        m.lock_time -= time_ns_from_ms(c.held_ms);
        mutex_unlock(m, "hold", 2);
        bool found =
            alerts().find("Mutex was locked for more than 500 ms: hold 2\r\n") != std::string::npos;
        EXPECT_EQ(found, c.alerted) << c.held_ms;
        EXPECT_EQ(m.lock_time, 0);
    }
}

TEST_F(mutex_test, dump_lists_the_last_128_events_newest_first) {
    mutex m;
    mutex_set_trace_level(m, 1);
    mutex_set_name(m, "test_lock");
    for (int i = 0; i < 65; i++) {
        mutex_lock(m, "step", 2 * i + 1);
        mutex_unlock(m, "step", 2 * i + 2);
    }
    EXPECT_EQ(m.count, 128u);
    mutex_alert(m, 9, "check", nullptr);
    auto lines = alert_lines();
    ASSERT_EQ(lines.size(), 4u + 128u);
    EXPECT_EQ(lines[0], "Alert: check 9");
    EXPECT_EQ(lines[1], "Name: test_lock");
    EXPECT_EQ(lines[2].rfind("Time: ", 0), 0u);
    EXPECT_EQ(lines[3], "PID: " + std::to_string(getpid()));
    for (int k = 0; k < 128; k++) {
        int number = 130 - k;
        int depth = number % 2 == 0 ? 0 : 1;
        EXPECT_EQ(lines[4 + k], "  [" + std::to_string(depth) + "] step:" + std::to_string(number));
    }
}

TEST_F(mutex_test, ownership_checks_alert_from_the_wrong_thread) {
    mutex m;
    mutex_set_trace_level(m, 2);
    mutex_set_name(m, "ctrl_run_mutex");
    mutex_lock(m, "holder", 1);
    mutex_must_own(m, "holder", 2);
    mutex_must_not_own(m, "holder", 3);
    std::thread([&] {
        mutex_must_own(m, "checker", 7);
        mutex_must_not_own(m, "checker", 8);  // not the holder: fine
    }).join();
    mutex_unlock(m, "holder", 4);
    auto lines = alert_lines();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines[0], "Must not own: holder 3");
    std::string all = alerts();
    size_t must_own = all.find("Must own: checker 7\r\nName: ctrl_run_mutex\r\nTime: ");
    ASSERT_NE(must_own, std::string::npos);
    // The ring: the check entry carries its time since the lock, then the lock.
    EXPECT_NE(all.find("  [T] 0 holder:2\r\n  [1] holder:1\r\n", must_own), std::string::npos);
    EXPECT_EQ(all.find("checker 8"), std::string::npos);
    struct stat st;
    ASSERT_EQ(stat((dir + "/mutex.txt").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);  // private to the daemon's user
}

TEST_F(mutex_test, destroying_a_held_lock_alerts) {
    mutex* m = new mutex;
    mutex_set_trace_level(*m, 1);
    mutex_lock(*m, "f", 1);
    delete m;
    auto lines = alert_lines();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines[0], "Alert: Destructor called when mutex still locked 0");
}

TEST_F(mutex_test, excludes_other_threads_at_every_level) {
    // A plain lock and one that inherits priority (which waits a little
    // before it sleeps).
    for (lock_rank rank : {lock_rank_none, lock_rank_srv_run})
        for (unsigned level : {0u, 1u, 2u}) {
            mutex m(rank);
            mutex_set_trace_level(m, level);
            long counter = 0;
            std::vector<std::thread> threads;
            for (int t = 0; t < 4; t++)
                threads.emplace_back([&] {
                    for (int i = 0; i < 20000; i++) {
                        mutex_lock(m, "add", 1);
                        mutex_lock(m, "add", 2);
                        counter++;
                        mutex_must_own(m, "add", 3);
                        mutex_unlock(m, "add", 4);
                        mutex_unlock(m, "add", 5);
                    }
                });
            for (auto& t : threads)
                t.join();
            EXPECT_EQ(counter, 80000) << level << " " << lock_rank_name(rank);
            mutex_set_trace_level(m, 0);
        }
    EXPECT_EQ(alerts(), "");
}

// A function with several ways out, each leaving the lock released.
int guarded_exits(mutex& m, int path) {
    mutex_guard guard(m, "guarded_exits", 1);
    if (path == 0) return 0;
    if (path == 1) {
        guard.unlock();
        guard.relock();
        return 1;
    }
    mutex_guard again(m, "guarded_exits", 3);
    return 2;
}

TEST_F(mutex_test, guard_releases_on_every_exit) {
    mutex m;
    mutex_set_trace_level(m, 1);
    struct {
        int path;
        std::vector<int> numbers;  // ring entries written by the call
        std::vector<int> depths;
    } cases[] = {
        {0, {1, 2}, {1, 0}},
        {1, {1, 2, 1, 2}, {1, 0, 1, 0}},
        {2, {1, 3, 4, 2}, {1, 2, 1, 0}},
    };
    for (auto& c : cases) {
        unsigned before = m.next_index;
        EXPECT_EQ(guarded_exits(m, c.path), c.path);
        EXPECT_TRUE(other_thread_can_lock(m)) << c.path;
        EXPECT_FALSE(m.has_owner.load()) << c.path;
        ASSERT_EQ(m.next_index - before, c.numbers.size()) << c.path;
        for (size_t i = 0; i < c.numbers.size(); i++) {
            EXPECT_EQ(m.ring_number[before + i], c.numbers[i]) << c.path << " " << i;
            EXPECT_EQ(m.ring_depth[before + i], c.depths[i]) << c.path << " " << i;
        }
    }
    EXPECT_EQ(alerts(), "");
}

TEST_F(mutex_test, lock_order_alerts_a_lock_taken_against_it) {
    struct {
        const char* what;
        lock_rank first, second;
        unsigned level;  // of the first lock
        const char* alert;
    } cases[] = {
        {"down the order", lock_rank_srv_run, lock_rank_log, 1, ""},
        {"up the order", lock_rank_log, lock_rank_srv_run, 1,
         "Locking against the lock order, holding log_mutex from outer 1: inner 2\r\n"},
        {"same place twice", lock_rank_dns, lock_rank_dns, 2,
         "Locking against the lock order, holding dns_mutex from outer 1: inner 2\r\n"},
        {"tracing off", lock_rank_log, lock_rank_srv_run, 0, ""},
        {"outside the order", lock_rank_log, lock_rank_none, 1, ""},
    };
    for (auto& c : cases) {
        mutex outer(c.first), inner(c.second);
        mutex_set_trace_level(outer, c.level);
        mutex_lock(outer, "outer", 1);
        mutex_lock(inner, "inner", 2);
        mutex_lock(outer, "outer", 3);  // held already: taken again without a check
        mutex_unlock(outer, "outer", 4);
        mutex_unlock(inner, "inner", 5);
        mutex_unlock(outer, "outer", 6);
        mutex_set_trace_level(outer, 0);
        std::string all = alerts();
        if (*c.alert == 0) {
            EXPECT_EQ(all, "") << c.what;
        } else {
            EXPECT_EQ(all.rfind(c.alert, 0), 0u) << c.what << ": " << all;
            EXPECT_EQ(all.find("Locking against", 1), std::string::npos) << c.what;
        }
        unlink((dir + "/mutex.txt").c_str());
    }
}

void do_nothing() {}

// Takes timer_mutex while holding log_mutex, against the lock order
// (tests/tsan.supp names it).
void arm_timer_holding_the_log(timeout& t, scheduler& s) {
    mutex_lock(log_mutex, "hold_log", 1);
    callback(t, s, 0, callback_argument(do_nothing));
    mutex_unlock(log_mutex, "hold_log", 2);
}

// The process's own locks: a timer armed while the log is held breaks the
// order (timer_mutex stands above log_mutex), and is alerted once tracing is
// on for one of them.
TEST_F(mutex_test, lock_order_of_the_process_locks) {
    scheduler s;
    timeout t;
    for (unsigned level : {0u, 1u}) {
        mutex_set_trace_level(log_mutex, level);
        arm_timer_holding_the_log(t, s);
        clear(t);
        // Released in the other order than taken: no alert, nothing left over.
        mutex_lock(timer_mutex, "hold_timer", 1);
        mutex_lock(log_mutex, "hold_log", 3);
        mutex_unlock(timer_mutex, "hold_timer", 2);
        mutex_unlock(log_mutex, "hold_log", 4);
        mutex_set_trace_level(log_mutex, 0);
        auto lines = alert_lines();
        if (level == 0) {
            EXPECT_EQ(alerts(), "");
            continue;
        }
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(lines[0],
                  "Locking against the lock order, holding log_mutex from hold_log 1: callback 1");
        EXPECT_EQ(alerts().find("Locking against", 1), std::string::npos);
    }
}

// Takes log_mutex while holding str_mutex, against the lock order
// (tests/tsan.supp names it).
void log_holding_the_pool() {
    mutex_lock(str_mutex, "carve", 1);
    mutex_lock(log_mutex, "log_in_carve", 1);
    mutex_unlock(log_mutex, "log_in_carve", 2);
    mutex_unlock(str_mutex, "carve", 2);
}

// The pool's lock stands last: any thread, the real-time one too, may make
// new blocks while it holds the other locks, and takes none of them while it
// makes them.
TEST_F(mutex_test, pool_lock_stands_last_in_the_order) {
    set_str_mutex_trace(1);
    std::thread([] {
        mutex_mark_real_time_thread();
        mutex_lock(timer_mutex, "arm", 1);
        mutex_lock(log_mutex, "log", 1);
        mutex_lock(str_mutex, "carve", 1);
        mutex_unlock(str_mutex, "carve", 2);
        mutex_unlock(log_mutex, "log", 2);
        mutex_unlock(timer_mutex, "arm", 2);
    }).join();
    EXPECT_EQ(alerts(), "");
    log_holding_the_pool();
    set_str_mutex_trace(0);
    auto lines = alert_lines();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines[0],
              "Locking against the lock order, holding str_mutex from carve 1: log_in_carve 1");
}

// A definition of a traced lock in a source text: its name and the place in
// the lock order that its initialiser names ("" when none).
struct lock_definition {
    std::string name;
    std::string rank;
};

bool is_word_char(char c) {
    return isalnum((unsigned char)c) || c == '_';
}

size_t skip_blanks(const std::string& t, size_t at) {
    while (at < t.size() && isspace((unsigned char)t[at]))
        at++;
    return at;
}

// The text with its comments, string literals and character literals
// blanked out (a quote after a digit separates digits).
std::string code_only(const std::string& text) {
    std::string t = text;
    size_t i = 0;
    auto blank_to = [&](size_t end) {
        for (; i < end && i < t.size(); i++)
            if (t[i] != '\n') t[i] = ' ';
    };
    while (i < t.size()) {
        if (t.compare(i, 2, "//") == 0) {
            size_t end = t.find('\n', i);
            blank_to(end == std::string::npos ? t.size() : end);
        } else if (t.compare(i, 2, "/*") == 0) {
            size_t end = t.find("*/", i + 2);
            blank_to(end == std::string::npos ? t.size() : end + 2);
        } else if (t[i] == '"' || (t[i] == '\'' && (i == 0 || !isalnum((unsigned char)t[i - 1])))) {
            char quote = t[i];
            size_t end = i + 1;
            while (end < t.size() && t[end] != quote && t[end] != '\n')
                end += t[end] == '\\' ? 2 : 1;
            blank_to(end + 1);
        } else {
            i++;
        }
    }
    return t;
}

// Every `mutex` the text defines, at namespace scope, static or as a member;
// a declaration (extern) defines none. The place in the order stands in the
// initialiser of the definition, where a reader of the lock sees it.
std::vector<lock_definition> lock_definitions(const std::string& source) {
    std::string t = code_only(source);
    std::vector<lock_definition> found;
    for (size_t at = t.find("mutex"); at != std::string::npos; at = t.find("mutex", at + 5)) {
        if (at > 0 && (is_word_char(t[at - 1]) || t[at - 1] == ':')) continue;
        if (at + 5 >= t.size() || !isspace((unsigned char)t[at + 5])) continue;
        size_t word_end = at;
        while (word_end > 0 && isspace((unsigned char)t[word_end - 1]))
            word_end--;
        size_t word_start = word_end;
        while (word_start > 0 && is_word_char(t[word_start - 1]))
            word_start--;
        if (t.compare(word_start, word_end - word_start, "extern") == 0) continue;
        size_t p = skip_blanks(t, at + 5);
        for (;;) {
            size_t name_start = p;
            while (p < t.size() && is_word_char(t[p]))
                p++;
            if (p == name_start || isdigit((unsigned char)t[name_start])) break;
            lock_definition d{t.substr(name_start, p - name_start), ""};
            p = skip_blanks(t, p);
            if (p < t.size() && t[p] == '[') p = skip_blanks(t, t.find(']', p) + 1);
            if (p < t.size() && (t[p] == '{' || t[p] == '(')) {
                size_t end = t.find(t[p] == '{' ? '}' : ')', p);
                if (end == std::string::npos) end = t.size();
                size_t first = skip_blanks(t, p + 1), last = first;
                while (last < end && is_word_char(t[last]))
                    last++;
                if (t.compare(first, 10, "lock_rank_") == 0 && skip_blanks(t, last) == end)
                    d.rank = t.substr(first, last - first);
                p = skip_blanks(t, end + 1);
            }
            found.push_back(d);
            if (p >= t.size() || t[p] != ',') break;
            p = skip_blanks(t, p + 1);
        }
    }
    return found;
}

std::string listed(const std::vector<lock_definition>& definitions) {
    std::string out;
    for (const lock_definition& d : definitions)
        out += (out.empty() ? "" : " ") + d.name + ":" + d.rank;
    return out;
}

TEST_F(mutex_test, lock_definitions_in_a_source_text) {
    struct {
        const char* text;
        const char* definitions;  // name:rank, in order
    } cases[] = {
        {"mutex plain;", "plain:"},
        {"mutex ranked{lock_rank_dns};", "ranked:lock_rank_dns"},
        {"static mutex in_parentheses( lock_rank_log );", "in_parentheses:lock_rank_log"},
        {"struct q {\n    mutex lock{lock_rank_media};  // one per queue\n};",
         "lock:lock_rank_media"},
        {"mutex outside{lock_rank_none};", "outside:lock_rank_none"},
        {"mutex not_a_rank{other_rank};", "not_a_rank:"},
        {"mutex first{lock_rank_ip}, second;", "first:lock_rank_ip second:"},
        {"mutex table[4];", "table:"},
        {"extern mutex declared;\nextern  mutex\ndeclared_too;", ""},
        {"void f(mutex& m, const mutex* p) { mutex_guard g(m, \"f\", 1); }", ""},
        {"std::mutex standard; pthread_mutex_t platform; my_mutex other;", ""},
        {"// mutex in_a_comment;\n/* mutex in_a_block; */ const char* s = \"mutex in_a_text;\";",
         ""},
        {"int n = 1'000; mutex after_separator;", "after_separator:"},
        {"struct mutex {\n    constexpr mutex() : mutex(lock_rank_none) {}\n    ~mutex();\n};", ""},
    };
    for (auto& c : cases)
        EXPECT_EQ(listed(lock_definitions(c.text)), c.definitions) << c.text;
}

// The folders of the system's libraries: the KORVANE_LAYERS line of
// CMakeLists.txt, peers joined by ":".
std::vector<std::string> system_folders() {
    std::ifstream in(std::string(source_dir()) + "/CMakeLists.txt");
    std::string line, prefix = "set(KORVANE_LAYERS ";
    std::vector<std::string> folders;
    while (std::getline(in, line)) {
        if (line.rfind(prefix, 0) != 0) continue;
        std::string word;
        for (char c : line.substr(prefix.size())) {
            if (c == ' ' || c == ':' || c == ')') {
                if (!word.empty()) folders.push_back(word);
                word.clear();
            } else {
                word += c;
            }
        }
    }
    return folders;
}

// Every lock the system defines has its place in the lock order, so that
// the order is checked wherever it is taken.
TEST_F(mutex_test, every_lock_of_the_system_has_a_place_in_the_order) {
    std::vector<std::string> folders = system_folders();
    ASSERT_FALSE(folders.empty()) << "no KORVANE_LAYERS line";
    std::string str_mutex_rank, unranked;
    for (const std::string& folder : folders) {
        std::filesystem::path root = std::filesystem::path(source_dir()) / folder;
        ASSERT_TRUE(std::filesystem::is_directory(root)) << root;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
            std::string extension = entry.path().extension();
            if (!entry.is_regular_file() || (extension != ".h" && extension != ".cpp")) continue;
            std::ifstream in(entry.path(), std::ios::binary);
            std::stringstream text;
            text << in.rdbuf();
            std::string file = entry.path().lexically_relative(source_dir());
            for (const lock_definition& d : lock_definitions(text.str())) {
                if (d.name == "str_mutex") str_mutex_rank = d.rank;
                if (d.rank.empty() || d.rank == "lock_rank_none")
                    unranked += file + ": " + d.name + "\n";
            }
        }
    }
    EXPECT_EQ(unranked, "") << "locks without a place in the lock order (base/mutex.h)";
    // The scan sees the locks: the pool's lock is found with its place.
    EXPECT_EQ(str_mutex_rank, "lock_rank_str");
}

// The platform lock of a real-time place in the order is the recursive kind
// with priority inheritance, exactly as pthread_mutex_init makes it; the
// other locks are plain recursive locks.
TEST_F(mutex_test, platform_lock_kind_by_place_in_the_order) {
    struct {
        lock_rank rank;
        bool inherits;
    } cases[] = {
        {lock_rank_none, false},         {lock_rank_ctrl_run, false}, {lock_rank_srv_run, true},
        {lock_rank_message_queue, true}, {lock_rank_dns, false},      {lock_rank_timer, true},
        {lock_rank_log, true},           {lock_rank_str, true},
    };
    for (auto& c : cases) {
        pthread_mutexattr_t attributes;
        pthread_mutexattr_init(&attributes);
        pthread_mutexattr_settype(&attributes, PTHREAD_MUTEX_RECURSIVE);
        ASSERT_EQ(pthread_mutexattr_setprotocol(
                      &attributes, c.inherits ? PTHREAD_PRIO_INHERIT : PTHREAD_PRIO_NONE),
                  0);
        pthread_mutex_t made;
        ASSERT_EQ(pthread_mutex_init(&made, &attributes), 0);
        pthread_mutexattr_destroy(&attributes);
        mutex m(c.rank);
        EXPECT_EQ(memcmp(&made, &m.lock, sizeof made), 0) << lock_rank_name(c.rank);
        pthread_mutex_destroy(&made);
    }
}

// With tracing on, a real-time thread is alerted when it takes a lock that
// does not inherit priority.
TEST_F(mutex_test, real_time_thread_takes_only_inheriting_locks) {
    mutex traced(lock_rank_srv_run), plain(lock_rank_dns);
    mutex_set_trace_level(traced, 1);
    std::thread([&] {
        mutex_mark_real_time_thread();
        mutex_lock(traced, "rtp", 1);
        mutex_unlock(traced, "rtp", 2);
        mutex_lock(plain, "rtp", 3);
        mutex_unlock(plain, "rtp", 4);
    }).join();
    mutex_lock(plain, "ordinary", 1);
    mutex_unlock(plain, "ordinary", 2);
    mutex_set_trace_level(traced, 0);
    std::string all = alerts();
    EXPECT_EQ(all.rfind("Real-time thread takes a lock without priority inheritance: rtp 3\r\n", 0),
              0u)
        << all;
    EXPECT_EQ(all.find("rtp 1"), std::string::npos);
    EXPECT_EQ(all.find("ordinary"), std::string::npos);
}

// The kernel's priority of a thread (field 18 of its stat line): 20 plus its
// nice value for an ordinary thread, below 0 while it runs at a real-time
// priority.
int kernel_priority(pid_t tid) {
    std::ifstream in("/proc/self/task/" + std::to_string(tid) + "/stat");
    std::string stat;
    std::getline(in, stat);
    std::istringstream fields(stat.substr(stat.rfind(')') + 2));
    std::string field;
    for (int i = 3; i <= 18 && fields >> field; i++) {
    }
    return std::stoi(field);
}

// A real-time thread waiting for a lock lifts the ordinary thread that holds
// it to its own priority until the lock is released.
TEST_F(mutex_test, holder_runs_at_the_priority_of_a_real_time_waiter) {
    mutex m(lock_rank_srv_run);
    std::atomic<pid_t> holder{0}, waiter{0};
    std::atomic<bool> release{false};
    std::atomic<int> waiter_state{0};  // 1 real-time and waiting, 2 got the lock, -1 no permission
    std::thread holding([&] {
        mutex_lock(m, "holding", 1);
        holder = gettid();
        while (!release.load())
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        mutex_unlock(m, "holding", 2);
    });
    while (holder.load() == 0)
        std::this_thread::yield();
    int ordinary = kernel_priority(holder.load());
    std::thread waiting([&] {
        sched_param parameter = {};
        parameter.sched_priority = sched_get_priority_min(SCHED_RR);
        if (pthread_setschedparam(pthread_self(), SCHED_RR, &parameter) != 0) {
            waiter_state = -1;
            return;
        }
        waiter = gettid();
        waiter_state = 1;
        mutex_lock(m, "waiting", 1);
        waiter_state = 2;
        mutex_unlock(m, "waiting", 2);
    });
    while (waiter_state.load() == 0)
        std::this_thread::yield();
    if (waiter_state.load() == -1) {
        release = true;
        holding.join();
        waiting.join();
        GTEST_SKIP() << "real-time scheduling is not permitted here";
    }
    ASSERT_TRUE(thread_is_blocked(waiter));
    // The boost shows once the waiter sleeps in the kernel on the lock.
    int lifted = kernel_priority(holder.load());
    for (int i = 0; i < 2000 && lifted >= 0; i++) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        lifted = kernel_priority(holder.load());
    }
    EXPECT_GE(ordinary, 0);
    EXPECT_LT(lifted, 0);
    release = true;
    holding.join();
    waiting.join();
    EXPECT_EQ(waiter_state.load(), 2);
    EXPECT_EQ(kernel_priority(gettid()), ordinary);
}

using clock_type = std::chrono::steady_clock;

TEST_F(mutex_test, wakeup_event_signals_are_counted) {
    wakeup_event e;
    wakeup_event_signal(e);
    wakeup_event_signal(e);
    wakeup_event_signal(e);
    EXPECT_NE(e.id, 0);
    for (int i = 0; i < 3; i++)
        EXPECT_EQ(wakeup_event_wait_ms(e, 1000), 2) << i;
    auto start = clock_type::now();
    EXPECT_EQ(wakeup_event_wait_ms(e, 30), 1);
    EXPECT_GE(clock_type::now() - start, std::chrono::milliseconds(29));

    wakeup_event_signal_id(e.id);
    EXPECT_EQ(wakeup_event_wait_ms_id(e.id, 1000), 2);
    EXPECT_EQ(wakeup_event_wait_ms_id(e.id, 0), 1);
    wakeup_event_signal(e);
    EXPECT_EQ(wakeup_event_wait(e), 2);

    wakeup_event other;
    wakeup_event_init(other);
    EXPECT_GT(other.id, e.id);
    wakeup_event_signal(other);
    EXPECT_EQ(wakeup_event_wait_ms(e, 0), 1);  // signals belong to their own event
    wakeup_event never_used;                   // destroyed without an entry
}

TEST_F(mutex_test, wakeup_event_by_unknown_id) {
    int id;
    {
        wakeup_event e;
        wakeup_event_init(e);
        id = e.id;
    }
    wakeup_event_signal_id(id);  // nothing happens
    EXPECT_EQ(wakeup_event_wait_ms_id(id, 10), 0);
}

TEST_F(mutex_test, another_thread_wakes_a_waiter) {
    struct {
        const char* what;
        int wait_ms;  // -1: waits until signalled
    } cases[] = {{"timed", 10000}, {"until signalled", -1}, {"without time-out", -2}};
    for (auto& c : cases) {
        wakeup_event e;
        wakeup_event_init(e);
        int result = -1;
        auto start = clock_type::now();
        std::atomic<pid_t> tid{0};
        std::thread waiter([&] {
            tid = gettid();
            result = c.wait_ms == -2 ? wakeup_event_wait(e) : wakeup_event_wait_ms(e, c.wait_ms);
        });
        // The waiter blocks until the signal comes.
        EXPECT_TRUE(thread_is_blocked(tid)) << c.what;
        wakeup_event_signal(e);
        waiter.join();
        auto took = clock_type::now() - start;
        EXPECT_EQ(result, 2) << c.what;
        EXPECT_LT(took, std::chrono::seconds(5)) << c.what;
    }
}

}  // namespace base_mutex
}  // namespace
