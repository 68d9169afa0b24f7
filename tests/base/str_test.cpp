// The string handle: construction, sharing and copy on write, growth in
// place, compaction of small windows, raw access and use from many threads.
#include "base/str.h"

#include <gtest/gtest.h>

#include <unistd.h>
#include <barrier>
#include <climits>
#include <csignal>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/memory_stats.h"
#include "base/mutex.h"
#include "base/pool.h"
#include "support/hex.h"
#include "support/pool_usage.h"

namespace {
namespace base_str {

// Reads the bytes one by one through the string operations.
std::string text(const str& s) {
    std::string r;
    for (int i = 0; i < str_length(s); i++)
        r.push_back(char(str_char_at(s, i)));
    return r;
}

int handles_on(const str& s) {
    return count_references(s);
}

TEST(str, constructors) {
    const unsigned char bytes[] = {0, 'a', 0xff};
    struct {
        const char* what;
        str value;
        std::string expected;
        bool has_buffer;
    } cases[] = {
        {"default", str(), "", false},
        {"null C string", str(static_cast<const char*>(nullptr)), "", false},
        {"empty C string", str(""), "", false},
        {"C string", str("abc"), "abc", true},
        {"data with zero byte", str(bytes, 3), std::string("\0a\xff", 3), true},
        {"length 0", str("abc", 0), "", false},
        {"negative length", str("abc", -4), "", false},
        {"repeat", str_repeat('x', 3), "xxx", true},
        {"repeat unsigned", str_repeat((unsigned char)0xfe, 2), "\xfe\xfe", true},
        {"repeat none", str_repeat('x', 0), "", false},
        {"repeat negative", str_repeat('x', -1), "", false},
        {"two bytes", str_bytes(1, 0), std::string("\x01\0", 2), true},
        {"three bytes", str_bytes('a', 'b', 'c'), "abc", true},
        {"four bytes", str_bytes(0, 0, 0, 0), std::string(4, '\0'), true},
    };
    for (auto& c : cases) {
        EXPECT_EQ(text(c.value), c.expected) << c.what;
        EXPECT_EQ(c.value.buffer != nullptr, c.has_buffer) << c.what;
        EXPECT_EQ(handles_on(c.value), 1) << c.what;
    }
    str uninitialised(static_cast<const char*>(nullptr), 40);
    EXPECT_EQ(str_length(uninitialised), 40);
    EXPECT_GE(buffer_size(uninitialised), 40);
}

TEST(str, decimal_text) {
    struct {
        int value;
        int minimum;
        const char* expected;
    } signed_cases[] = {
        {7, 2, "07"},
        {123, 2, "123"},
        {-5, 3, "-05"},
        {5, 10, "0000000005"},
        {5, 11, "5"},
        {-5, 11, "-0000000005"},
        {0, 0, "0"},
        {0, 3, "000"},
        {-1, 0, "-1"},
        {-7, 1, "-7"},
        {INT_MAX, 0, "2147483647"},
        {INT_MIN, 0, "-2147483648"},
        {INT_MIN, 11, "-2147483648"},
        {1000000000, 0, "1000000000"},
        {42, -3, "42"},
    };
    for (auto& c : signed_cases)
        EXPECT_EQ(text(str(c.value, c.minimum)), c.expected) << c.value << " " << c.minimum;
    struct {
        unsigned value;
        int minimum;
        const char* expected;
    } unsigned_cases[] = {{4294967295u, 0, "4294967295"}, {5, 3, "005"}, {0, 0, "0"}, {5, 11, "5"}};
    for (auto& c : unsigned_cases)
        EXPECT_EQ(text(str(c.value, c.minimum)), c.expected) << c.value;
    EXPECT_EQ(text(str_from_int(-12, 4)), "-012");
    EXPECT_EQ(text(str_from_unsigned(9)), "9");
}

TEST(str, shared_constants) {
    struct {
        const str& value;
        std::string bytes;
    } cases[] = {
        {str_empty, ""},
        {str_whitespace, " \t\r\n"},
        {str_crlf, "\r\n"},
        {str_space, " "},
        {str_comma_space, ", "},
        {str_lf, "\n"},
        {str_true, "true"},
        {str_false, "false"},
        {str_nul, std::string(1, '\0')},
        {str_one_byte, "\x01"},
        {str_ff_byte, "\xff"},
        {str_backslash, "\\"},
        {str_slash, "/"},
        {str_dot, "."},
        {str_dotdot, ".."},
    };
    for (auto& c : cases)
        EXPECT_EQ(text(c.value), c.bytes);
}

TEST(str, copies_share_until_written) {
    str source("hello");
    str copy(source);
    EXPECT_EQ(copy.buffer, source.buffer);
    EXPECT_EQ(handles_on(source), 2);

    str_append(copy, str(" world"));
    EXPECT_EQ(text(source), "hello");
    EXPECT_EQ(text(copy), "hello world");
    EXPECT_NE(copy.buffer, source.buffer);
    EXPECT_EQ(handles_on(source), 1);

    str second(source);
    str_append_char(source, '!');
    EXPECT_EQ(text(second), "hello");
    EXPECT_EQ(text(source), "hello!");

    // Every kind of write makes the buffer private first.
    str a("abc");
    str b(a), c(a), d(a);
    str_set_char_at(b, 0, 'X');
    str_data_writable(c)[1] = 'Y';
    str_xor_byte(d, 0x20, 1);
    EXPECT_EQ(text(a), "abc");
    EXPECT_EQ(text(b), "Xbc");
    EXPECT_EQ(text(c), "aYc");
    EXPECT_EQ(text(d), "Abc");
}

// Refilling a handle alone on its block keeps the block; a handle that
// shares its block takes a new one, and the sharer keeps its bytes.
TEST(str, set_bytes_reuses_a_block_only_when_alone) {
    str s;
    str_set_bytes(s, "first frame", 11);
    const void* block = s.buffer;
    str_set_bytes(s, "second", 6);
    EXPECT_EQ(s.buffer, block);
    EXPECT_TRUE(str_equals_cstr(s, "second"));
    str_set_bytes(s, "", 0);
    EXPECT_TRUE(str_is_empty(s));
    str shared = s;
    str_set_bytes(s, "third", 5);
    EXPECT_TRUE(str_equals_cstr(s, "third"));
    str_set_bytes(shared, "x", 1);
    str keep = shared;
    str_set_bytes(shared, "changed", 7);
    EXPECT_NE(shared.buffer, keep.buffer);
    EXPECT_TRUE(str_equals_cstr(keep, "x"));
    EXPECT_TRUE(str_equals_cstr(shared, "changed"));
    // Longer than the block holds: a larger block.
    std::string big(5000, 'b');
    str_set_bytes(s, big.data(), int(big.size()));
    EXPECT_EQ(str_length(s), 5000);
    EXPECT_EQ(str_char_at(s, 4999), 'b');
}

TEST(str, substring_outlives_its_source_and_its_copy_takes_a_small_block) {
    str part;
    {
        str big = str_repeat('a', 4000);
        str_set_char_at(big, 100, 'b');
        part = str_substr(big, 99, 3);
        EXPECT_EQ(part.buffer, big.buffer);
        EXPECT_TRUE(str_equals(part, str("aba")));
        EXPECT_EQ(str_find(big, str("b")), 100);
    }
    EXPECT_EQ(text(part), "aba");
    EXPECT_EQ(handles_on(part), 1);
    // Once it is alone, a copy takes the smallest block for its bytes, so
    // that the large block does not live on with the copy.
    pool_block* block = part.buffer;
    str copy(part);
    EXPECT_EQ(text(copy), "aba");
    EXPECT_EQ(buffer_size(copy), 32);
    EXPECT_EQ(copy.start, 0);
    EXPECT_NE(copy.buffer, part.buffer);
    EXPECT_EQ(handles_on(copy), 1);
    // The source stays where it was.
    EXPECT_EQ(part.buffer, block);
    EXPECT_EQ(part.start, 99);
    EXPECT_GE(buffer_size(part), 4000);
    // A window filling most of its block is shared, not copied.
    str full = str_repeat('f', 900);
    str shared(full);
    EXPECT_EQ(shared.buffer, full.buffer);
    EXPECT_EQ(handles_on(full), 2);
}

// Raw access pins a block: the bytes handed out are a working buffer (a
// frame refilled in place), so copies of a lone small window of it share
// it instead of taking blocks of their own, and the pointer stays good.
TEST(str, pinned_window_is_shared_by_its_copies) {
    str part;
    const char* raw;
    {
        str big = str_repeat('z', 3000);
        part = str_left(big, 4);
        raw = c_str(part);
    }
    str copy(part);
    EXPECT_EQ(c_str(part), raw);
    EXPECT_EQ(std::string(raw, 4), "zzzz");
    EXPECT_EQ(copy.buffer, part.buffer);
    EXPECT_EQ(handles_on(part), 2);
}

TEST(str, sole_owner_grows_in_place_from_the_middle) {
    str tail;
    {
        str s("0123456789abcdef");  // 16 bytes of a 32-byte block
        tail = str_from(s, 10);
    }
    pool_block* block = tail.buffer;
    EXPECT_EQ(tail.start, 10);
    str_append(tail, str("ghijklmnop"));  // 10 + 16 = 26 bytes fit
    EXPECT_EQ(tail.buffer, block);
    EXPECT_EQ(tail.start, 10);
    EXPECT_EQ(text(tail), "abcdefghijklmnop");
    str_append(tail, str("qrstuvwxyz"));  // 36 bytes do not
    EXPECT_NE(tail.buffer, block);
    EXPECT_EQ(tail.start, 0);
    EXPECT_EQ(text(tail), "abcdefghijklmnopqrstuvwxyz");
}

TEST(str, assignment_within_a_block_moves_only_the_window) {
    str a("hello world");
    str b = str_left(a, 5);
    pool_block* block = a.buffer;
    b = a;
    EXPECT_EQ(b.buffer, block);
    EXPECT_EQ(text(b), "hello world");
    EXPECT_EQ(handles_on(a), 2);
    b = str_from(a, 6);
    EXPECT_EQ(text(b), "world");
    EXPECT_EQ(handles_on(a), 2);
    str& alias = a;
    a = alias;
    EXPECT_EQ(text(a), "hello world");
    // Assigning from another buffer lets go of the first.
    b = str("other");
    EXPECT_EQ(handles_on(a), 1);
    b = str();
    EXPECT_EQ(b.buffer, nullptr);
    str_clear(a);
    EXPECT_EQ(a.buffer, nullptr);
    EXPECT_EQ(str_length(a), 0);
}

// A move hands its block and window over without touching the count, and
// leaves the source empty and usable; assignment gives up the old block,
// also when both sides were on one block.
TEST(str, a_move_hands_over_its_block) {
    pool_usage before = measure_pool_usage();
    {
        str a("hello");
        pool_block* block = a.buffer;
        str b(std::move(a));
        EXPECT_EQ(b.buffer, block);
        EXPECT_EQ(text(b), "hello");
        EXPECT_EQ(handles_on(b), 1);
        EXPECT_EQ(a.buffer, nullptr);
        EXPECT_EQ(str_length(a), 0);

        str c("shared text");
        str d(c), e(c);
        str f(std::move(d));
        EXPECT_EQ(handles_on(c), 3);
        EXPECT_EQ(d.buffer, nullptr);
        EXPECT_EQ(f.buffer, c.buffer);
        str g(std::move(c));
        EXPECT_EQ(handles_on(g), 3);
        str w(str_substr(g, 7, 4));
        str w2(std::move(w));
        EXPECT_EQ(text(w2), "text");
        EXPECT_EQ(handles_on(g), 4);

        str h("old");
        h = std::move(b);
        EXPECT_EQ(text(h), "hello");
        EXPECT_EQ(handles_on(h), 1);
        e = std::move(f);
        EXPECT_EQ(text(e), "shared text");
        EXPECT_EQ(handles_on(g), 3);
        str& alias = e;
        e = std::move(alias);
        EXPECT_EQ(text(e), "shared text");
        EXPECT_EQ(handles_on(g), 3);
        // A moved-from handle is an empty string that may be used again.
        str_append_cstr(f, "again");
        EXPECT_EQ(text(f), "again");
        EXPECT_EQ(text(g), "shared text");
        std::vector<str> v;
        for (int i = 0; i < 40; i++)
            v.push_back(str_from_int(i));
        EXPECT_EQ(text(v[39]), "39");
        EXPECT_EQ(handles_on(v[0]), 1);
    }
    pool_usage after = measure_pool_usage();
    EXPECT_EQ(after.in_use, before.in_use);
    EXPECT_EQ(after.twice, -1);
    EXPECT_EQ(after.still_owned, -1);
}

TEST(str, raw_access) {
    str empty;
    ASSERT_NE(c_str(empty), nullptr);
    EXPECT_EQ(c_str(empty)[0], '\0');
    EXPECT_EQ(buffer_size(empty), 0);
    str_data_writable(empty);
    EXPECT_EQ(empty.buffer, nullptr);
    str z = str("abc") + str_nul;
    EXPECT_STREQ(c_str(z), "abc");

    str s("abc");
    struct {
        int index;
        unsigned char expected;
    } cases[] = {{0, 'a'}, {2, 'c'}, {3, 0}, {-1, 0}, {INT_MIN, 0}, {INT_MAX, 0}};
    for (auto& c : cases)
        EXPECT_EQ(str_char_at(s, c.index), c.expected) << c.index;
    EXPECT_EQ(str_char_at(str_ff_byte, 0), 0xff);
}

TEST(str, concatenation_and_self_append) {
    struct {
        str a, b;
        const char* expected;
    } cases[] = {{str("ab"), str("cd"), "abcd"},
                 {str(), str("cd"), "cd"},
                 {str("ab"), str(), "ab"},
                 {str(), str(), ""}};
    for (auto& c : cases)
        EXPECT_EQ(text(c.a + c.b), c.expected);

    str s("abc");
    str_append(s, s);
    EXPECT_EQ(text(s), "abcabc");
    str w = str_from(s, 4);
    str_append(s, w);  // a window of its own buffer
    EXPECT_EQ(text(s), "abcabcbc");
    EXPECT_EQ(text(w), "bc");
}

// Writes into a fresh string many times: the buffer grows by classes.
TEST(str, repeated_appends_keep_every_byte) {
    str s;
    std::string expected;
    for (int i = 0; i < 5000; i++) {
        unsigned char b = (unsigned char)(i * 7);
        str_append_char(s, b);
        expected.push_back(char(b));
    }
    EXPECT_EQ(text(s), expected);
    EXPECT_GE(buffer_size(s), 5000);
}

// Handles of one block live on different threads, each counted in and out.
TEST(str, handles_of_one_block_on_many_threads) {
    single_threaded = false;
    const str shared("The quick brown fox jumps over the lazy dog");
    std::vector<std::thread> threads;
    std::vector<int> failures(8, 0);
    for (int t = 0; t < 8; t++)
        threads.emplace_back([&, t] {
            for (int i = 0; i < 3000; i++) {
                str copy(shared);
                str word = str_substr(copy, 4 + i % 5, 5);
                str mine = copy;
                str_append_char(mine, char('a' + t));
                str other;
                other = word;
                if (text(copy) != text(shared) || str_length(mine) != str_length(shared) + 1 ||
                    str_char_at(mine, str_length(shared)) != 'a' + t || text(other) != text(word))
                    failures[t]++;
            }
        });
    for (auto& t : threads)
        t.join();
    single_threaded = true;
    for (int t = 0; t < 8; t++)
        EXPECT_EQ(failures[t], 0) << t;
    EXPECT_EQ(handles_on(shared), 1);
    EXPECT_EQ(text(shared), "The quick brown fox jumps over the lazy dog");
}

bool shows(const str& s, const std::string& bytes) {
    return str_equals_bytes(s, bytes.data(), int(bytes.size()));
}

// Many threads at once copy, cut, write, move and destroy handles of a few
// shared buffers, and pass handles to each other, so that the handles of
// one block are made and destroyed on different threads. Every handle keeps showing
// its own bytes whatever the others write, the shared buffers stay as they
// were, and afterwards every block taken has been given back exactly once.
TEST(str, shared_buffers_on_many_threads) {
    const int thread_count = 8, steps = 3000;
    std::vector<int> failures(thread_count, 0);
    pool_usage before = measure_pool_usage();
    {
        std::string texts[3] = {"The quick brown fox jumps over the lazy dog", std::string(300, 'm'),
                                std::string(2000, 'l')};
        for (int i = 0; i < 300; i += 7)
            texts[1][size_t(i)] = char('0' + i % 10);
        const str sources[3] = {str_of(texts[0]), str_of(texts[1]), str_of(texts[2])};
        // A short window left alone on a large block: its copies, made by
        // several threads at once, take small blocks of their own.
        str lone;
        {
            str big = str_repeat('x', 4000);
            str_set_char_at(big, 101, 'y');
            lone = str_substr(big, 100, 10);
        }
        const std::string lone_text = "xyxxxxxxxx";

        struct handed {
            str handle;
            std::string bytes;
        };
        std::mutex exchange_lock;
        std::vector<handed> exchange;
        exchange.reserve(4096);

        single_threaded = false;
        std::barrier start(thread_count);
        std::vector<std::thread> threads;
        for (int t = 0; t < thread_count; t++)
            threads.emplace_back([&, t] {
                struct slot {
                    str handle;
                    std::string bytes;
                } slots[6];
                unsigned seed = 7u + unsigned(t) * 7919u;
                auto next = [&seed](unsigned n) {
                    seed = seed * 1103515245u + 12345u;
                    return (seed >> 8) % n;
                };
                start.arrive_and_wait();
                for (int i = 0; i < steps; i++) {
                    slot& a = slots[next(6)];
                    slot& b = slots[next(6)];
                    switch (next(11)) {
                        case 0: {
                            unsigned k = next(3);
                            a.handle = sources[k];
                            a.bytes = texts[k];
                            break;
                        }
                        case 1:
                            a.handle = lone;
                            a.bytes = lone_text;
                            break;
                        case 2: {  // a window of another handle
                            int from = int(next(unsigned(b.bytes.size()) + 1));
                            int length = int(next(40));
                            a.handle = str_substr(b.handle, from, length);
                            a.bytes = b.bytes.substr(size_t(from), size_t(length));
                            break;
                        }
                        case 3: {
                            str copy(b.handle);
                            a.handle = copy;
                            a.bytes = b.bytes;
                            break;
                        }
                        case 4:
                            str_append_char(a.handle, char('A' + t));
                            a.bytes.push_back(char('A' + t));
                            break;
                        case 5:
                            if (!a.bytes.empty()) {
                                size_t at = next(unsigned(a.bytes.size()));
                                if (next(2))
                                    str_set_char_at(a.handle, int(at), (unsigned char)('a' + t));
                                else
                                    str_data_writable(a.handle)[at] = char('a' + t);
                                a.bytes[at] = char('a' + t);
                            }
                            break;
                        case 6:
                            str_clear(a.handle);
                            a.bytes.clear();
                            break;
                        case 7: {  // hand a handle to whichever thread takes it
                            std::lock_guard<std::mutex> lock(exchange_lock);
                            if (exchange.size() < exchange.capacity())
                                exchange.push_back({a.handle, a.bytes});
                            break;
                        }
                        case 8: {  // take a handle another thread made
                            std::lock_guard<std::mutex> lock(exchange_lock);
                            if (!exchange.empty()) {
                                a.handle = exchange.back().handle;
                                a.bytes = exchange.back().bytes;
                                exchange.pop_back();
                            }
                            break;
                        }
                        case 9:  // a move between two of its own handles
                            if (&a != &b) {
                                a.handle = std::move(b.handle);
                                a.bytes = b.bytes;
                                b.bytes.clear();
                            }
                            break;
                        case 10: {  // take a handle another thread made, by a move
                            std::lock_guard<std::mutex> lock(exchange_lock);
                            if (!exchange.empty()) {
                                str taken(std::move(exchange.back().handle));
                                a.bytes = exchange.back().bytes;
                                exchange.pop_back();
                                a.handle = std::move(taken);
                            }
                            break;
                        }
                    }
                    for (const slot& s : slots)
                        if (!shows(s.handle, s.bytes)) failures[size_t(t)]++;
                }
            });
        for (auto& t : threads)
            t.join();
        single_threaded = true;
        exchange.clear();
        for (int k = 0; k < 3; k++) {
            EXPECT_TRUE(shows(sources[k], texts[k])) << k;
            EXPECT_EQ(handles_on(sources[k]), 1) << k;
        }
        EXPECT_TRUE(shows(lone, lone_text));
        // Copies took blocks of their own; the window stayed alone where it was.
        EXPECT_EQ(handles_on(lone), 1);
        EXPECT_GE(buffer_size(lone), 4000);
    }
    for (int t = 0; t < thread_count; t++)
        EXPECT_EQ(failures[size_t(t)], 0) << t;
    pool_usage after = measure_pool_usage();
    EXPECT_EQ(after.in_use, before.in_use);
    EXPECT_EQ(after.twice, -1);
    EXPECT_EQ(after.still_owned, -1);
}

// Two handles of one buffer on two threads: one writes its handle while the
// other gives its own up (by writing, which copies, or by destruction). The
// writer may write in place only once the other has let go, so the other
// never sees the write.
TEST(str, a_window_never_sees_another_handles_write) {
    single_threaded = false;
    const int rounds = 3000;
    std::barrier sync(2);
    str first, second;
    int seen_foreign_write = 0, writer_bad = 0;
    std::thread other([&] {
        for (int r = 0; r < rounds; r++) {
            sync.arrive_and_wait();  // both handles are ready
            if (r % 2) {
                str_append_char(second, '!');
                if (!shows(second, std::string(24, 'a') + "!")) seen_foreign_write++;
            } else {
                std::string seen(24, '?');
                for (int i = 0; i < 24; i++)
                    seen[size_t(i)] = char(str_char_at(second, i));
                str_clear(second);
                if (seen != std::string(24, 'a')) seen_foreign_write++;
            }
            sync.arrive_and_wait();  // done with this round's buffer
        }
    });
    for (int r = 0; r < rounds; r++) {
        first = str_repeat('a', 24);
        second = first;
        sync.arrive_and_wait();
        str_set_char_at(first, r % 24, 'W');
        str_append_char(first, 'W');
        std::string expected(24, 'a');
        expected[size_t(r % 24)] = 'W';
        if (!shows(first, expected + "W")) writer_bad++;
        sync.arrive_and_wait();
        str_clear(second);
    }
    other.join();
    single_threaded = true;
    EXPECT_EQ(seen_foreign_write, 0);
    EXPECT_EQ(writer_bad, 0);
}

// A lone short window on a large block, copied by many threads at the same
// moment: every copy takes a small block of its own, the window stays
// where it was, and every block goes back exactly once.
TEST(str, lone_window_copied_by_many_threads_at_once) {
    pool_usage before = measure_pool_usage();
    const int thread_count = 6, rounds = 300;
    int bad_copies = 0, bad_sources = 0;
    {
        single_threaded = false;
        std::barrier sync(thread_count + 1);
        str part;
        pool_block* block = nullptr;
        std::vector<str> copies(thread_count);
        std::vector<std::thread> threads;
        for (int t = 0; t < thread_count; t++)
            threads.emplace_back([&, t] {
                for (int r = 0; r < rounds; r++) {
                    sync.arrive_and_wait();  // part is ready
                    copies[size_t(t)] = part;
                    sync.arrive_and_wait();  // every copy is made
                    sync.arrive_and_wait();  // checked; copies may go
                    str_clear(copies[size_t(t)]);
                }
            });
        for (int r = 0; r < rounds; r++) {
            {
                str big = str_repeat('b', 3000 + r);
                str_set_char_at(big, 2000, 'c');
                part = str_substr(big, 1990, 20);
            }
            block = part.buffer;
            sync.arrive_and_wait();
            sync.arrive_and_wait();
            for (int t = 0; t < thread_count; t++) {
                const str& c = copies[size_t(t)];
                if (!shows(c, "bbbbbbbbbbcbbbbbbbbb") || c.buffer == block ||
                    buffer_size(c) != 32 || handles_on(c) != 1)
                    bad_copies++;
            }
            if (part.buffer != block || handles_on(part) != 1 || part.start != 1990)
                bad_sources++;
            sync.arrive_and_wait();
        }
        for (auto& t : threads)
            t.join();
        single_threaded = true;
    }
    EXPECT_EQ(bad_copies, 0);
    EXPECT_EQ(bad_sources, 0);
    pool_usage after = measure_pool_usage();
    EXPECT_EQ(after.in_use, before.in_use);
    EXPECT_EQ(after.twice, -1);
}

// A lone window whose bytes many threads look at (c_str) before they copy
// it: the looks pin the large block, every pointer handed out stays on it,
// every copy shares it, and it goes back exactly once.
TEST(str, lone_window_pinned_by_many_threads_at_once) {
    pool_usage before = measure_pool_usage();
    const int thread_count = 6, rounds = 200;
    int bad_copies = 0, bad_blocks = 0;
    {
        single_threaded = false;
        std::barrier sync(thread_count + 1);
        str part;
        pool_block* block = nullptr;
        std::vector<str> copies(thread_count);
        std::vector<const char*> seen(thread_count);
        std::vector<std::thread> threads;
        for (int t = 0; t < thread_count; t++)
            threads.emplace_back([&, t] {
                for (int r = 0; r < rounds; r++) {
                    sync.arrive_and_wait();  // part is ready
                    seen[size_t(t)] = c_str(part);
                    copies[size_t(t)] = part;
                    sync.arrive_and_wait();  // every copy is made
                    sync.arrive_and_wait();  // checked; copies may go
                    str_clear(copies[size_t(t)]);
                }
            });
        for (int r = 0; r < rounds; r++) {
            {
                str big = str_repeat('b', 3000 + r);
                str_set_char_at(big, 2000, 'c');
                part = str_substr(big, 1990, 20);
            }
            block = part.buffer;
            sync.arrive_and_wait();
            sync.arrive_and_wait();
            for (int t = 0; t < thread_count; t++)
                if (!shows(copies[size_t(t)], "bbbbbbbbbbcbbbbbbbbb") ||
                    copies[size_t(t)].buffer != block || seen[size_t(t)] != block->bytes() + 1990)
                    bad_copies++;
            if (part.buffer != block || !block_is_pinned(block) ||
                handles_on(part) != thread_count + 1)
                bad_blocks++;
            sync.arrive_and_wait();
        }
        for (auto& t : threads)
            t.join();
        single_threaded = true;
    }
    EXPECT_EQ(bad_copies, 0);
    EXPECT_EQ(bad_blocks, 0);
    pool_usage after = measure_pool_usage();
    EXPECT_EQ(after.in_use, before.in_use);
    EXPECT_EQ(after.twice, -1);
}

// A string too large for any block fails the way operator new does, and the
// string lock stays usable for every other thread.
TEST(str, impossible_size_fails_and_releases_the_lock) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            single_threaded = false;
            alarm(10);  // a lock left held shows as a hang
            static char filler[4096];
            int thrown = 0;
            std::thread([&] {
                try {
                    str huge(static_cast<const char*>(nullptr), INT_MAX);
                } catch (const std::bad_alloc&) {
                    thrown++;
                }
                str s("abc");
                try {
                    str_append_bytes(s, filler, INT_MAX - 1);
                } catch (const std::bad_alloc&) {
                    thrown++;
                }
                try {
                    str_set_char_at(s, INT_MAX - 1, 'x');
                } catch (const std::bad_alloc&) {
                    thrown++;
                }
                str empty;
                try {
                    str_set_char_at(empty, INT_MAX, 'x');  // one byte more than a length holds
                } catch (const std::bad_alloc&) {
                    thrown++;
                }
            }).join();
            std::thread([] { str after("still works"); }).join();
            _exit(thrown == 4 ? 0 : 3);
        },
        testing::ExitedWithCode(0), "");
}

}  // namespace base_str
}  // namespace
