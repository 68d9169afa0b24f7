// Random tokens, bytes and ranges: lengths, alphabets, bounds, and an even
// spread without modulo bias.
#include "base/random.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

namespace {
namespace base_random {

TEST(random, token_lengths_and_alphabet) {
    const std::string alphabet = "0123456789abcdefghijklmnopqrstuvwxyz";
    for (int n : {0, -3})
        EXPECT_EQ(str_length(random_token(n)), 0) << n;
    for (int n : {1, 10, 100}) {
        str t = random_token(n);
        ASSERT_EQ(str_length(t), n);
        for (int i = 0; i < n; i++)
            EXPECT_NE(alphabet.find(char(str_char_at(t, i))), std::string::npos);
    }
    EXPECT_FALSE(str_equals(random_token(32), random_token(32)));
}

TEST(random, bytes_lengths) {
    for (int n : {0, -1})
        EXPECT_EQ(str_length(random_bytes(n)), 0) << n;
    str a = random_bytes(64), b = random_bytes(64);
    EXPECT_EQ(str_length(a), 64);
    EXPECT_FALSE(str_equals(a, b));
    unsigned char buffer[5000];
    memset(buffer, 0, sizeof buffer);
    random_fill(buffer, sizeof buffer);
    int zeros = 0;
    for (unsigned char c : buffer)
        zeros += c == 0;
    EXPECT_LT(zeros, 60);  // about 20 expected
}

// Small draws come from a stock of the kernel's bytes: a forked child must
// not hand out what its parent hands out next.
TEST(random, forked_child_draws_its_own_bytes) {
    unsigned char one;
    random_fill(&one, 1);  // the stock is filled
    int pipe_ends[2];
    ASSERT_EQ(pipe(pipe_ends), 0);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        unsigned char drawn[16];
        random_fill(drawn, sizeof drawn);
        _exit(write(pipe_ends[1], drawn, sizeof drawn) == ssize_t(sizeof drawn) ? 0 : 1);
    }
    unsigned char ours[16], theirs[16];
    random_fill(ours, sizeof ours);
    ASSERT_EQ(read(pipe_ends[0], theirs, sizeof theirs), ssize_t(sizeof theirs));
    int status = 0;
    waitpid(child, &status, 0);
    close(pipe_ends[0]);
    close(pipe_ends[1]);
    EXPECT_NE(memcmp(ours, theirs, sizeof ours), 0);
}

TEST(random, range_bounds) {
    struct {
        uint32_t low, high;
    } cases[] = {{0, 1},        {5, 6},           {0, 1000000},
                 {0, 1u << 28}, {0, 0xffffffffu}, {0xfffffffeu, 0xffffffffu},
                 {100, 103}};
    for (auto& c : cases)
        for (int i = 0; i < 2000; i++) {
            uint32_t r = random_range(c.low, c.high);
            ASSERT_GE(r, c.low) << c.low << " " << c.high;
            ASSERT_LT(r, c.high) << c.low << " " << c.high;
        }
}

// With a plain modulo, values below 2^30 would come up half of the time
// instead of a third.
TEST(random, ranges_have_no_modulo_bias) {
    const int draws = 6000;
    int low_part = 0;
    for (int i = 0; i < draws; i++)
        low_part += random_range(0, 0xc0000000u) < 0x40000000u;
    EXPECT_NEAR(low_part, draws / 3, 250);

    std::vector<int> counts(3, 0);
    for (int i = 0; i < 30000; i++)
        counts[random_range(7, 10) - 7]++;
    for (int c : counts)
        EXPECT_NEAR(c, 10000, 600);
}

// A byte taken modulo 36 would favour the first four characters by 8 to 7.
TEST(random, token_characters_are_even) {
    const int n = 360000;
    str t = random_token(n);
    std::vector<int> counts(256, 0);
    for (int i = 0; i < n; i++)
        counts[str_char_at(t, i)]++;
    const std::string alphabet = "0123456789abcdefghijklmnopqrstuvwxyz";
    for (char c : alphabet)
        EXPECT_NEAR(counts[(unsigned char)c], 10000, 600) << c;
}

}  // namespace base_random
}  // namespace
