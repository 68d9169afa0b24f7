// Splitting, joining, wrapping and folding of texts; decimal increments.
#include "base/text_utils.h"

#include <gtest/gtest.h>

#include "base/log.h"
#include "support/hex.h"

#include <string>

namespace {
namespace base_text_utils {

template <class C>
std::string joined(const C& items) {
    std::string out;
    for (const str& s : items)
        out += "[" + text_of(s) + "]";
    return out;
}

TEST(TextUtils, SplitAndJoin) {
    struct {
        const char* in;
        const char* vector;
        const char* list;
    } cases[] = {
        {"a,,b", "[a][][b]", "[a][b]"},
        {",a,", "[][a][]", "[a]"},
        {"", "", ""},
        {"abc", "[abc]", "[abc]"},
        {",,a,,b,,", "[][][a][][b][][]", "[a][b]"},
    };
    for (auto& c : cases) {
        EXPECT_EQ(joined(split_to_vector(str(c.in), ',')), c.vector) << c.in;
        EXPECT_EQ(joined(split_to_list(str(c.in), ',')), c.list) << c.in;
    }
    EXPECT_EQ(joined(split_to_set(str("b a b"), ' ')), "[a][b]");

    EXPECT_EQ(text_of(join_list({str(""), str("a"), str("b")})), "a b");
    EXPECT_EQ(text_of(join_list({str("a"), str(""), str("b")})), "a  b");
    EXPECT_EQ(text_of(join_list({str("a"), str("")})), "a ");
    EXPECT_EQ(text_of(join_list_sep({str("a"), str("b")}, ',')), "a,b");
    EXPECT_EQ(text_of(join_set(split_to_set(str("z y x"), ' '))), "x y z");

    EXPECT_TRUE(list_contains(str("100 200"), str("200"), ' '));
    EXPECT_FALSE(list_contains(str("100 200"), str("20"), ' '));
    EXPECT_FALSE(list_contains(str("100  200"), str(""), ' '));
}

TEST(TextUtils, WrapLines) {
    std::string words;
    while (words.size() < 100)
        words += "word ";
    words.resize(100);
    std::string out = text_of(wrap_lines(str(words.c_str()), 72));
    // Cut at the last blank at or before position 72.
    size_t first_end = out.find("\r\n");
    EXPECT_EQ(first_end, 69u);
    EXPECT_EQ(out.substr(0, first_end), words.substr(0, 69));
    EXPECT_EQ(out.substr(out.size() - 2), "\r\n");

    std::string item =
        "  - " + std::string(30, 'a') + " " + std::string(30, 'b') + " " + std::string(30, 'c');
    std::string wrapped = text_of(wrap_lines(str(item.c_str()), 72));
    EXPECT_EQ(wrapped, "  - " + std::string(30, 'a') + " " + std::string(30, 'b') + "\r\n    " +
                           std::string(30, 'c') + "\r\n");

    std::string word(80, 'w');
    EXPECT_EQ(text_of(wrap_lines(str(word.c_str()), 72)), word + "\r\n");  // written whole
    EXPECT_EQ(text_of(wrap_lines(str("a\r\n\r\nb"), 72)), "a\r\n\r\nb\r\n");
    EXPECT_EQ(text_of(wrap_lines(str("a\n\rb\r"), 72)), "a\r\nb\r\n");  // LF CR is one line end
}

TEST(TextUtils, FoldTextLines) {
    std::string t59(59, 'x');
    EXPECT_EQ(text_of(fold_text_lines(str(t59.c_str()), 60)), t59);
    std::string t60(60, 'x');
    EXPECT_EQ(text_of(fold_text_lines(str(t60.c_str()), 60)), t60 + "\r\n ");
    std::string t100 = std::string(40, 'a') + " " + std::string(59, 'b');
    std::string folded = text_of(fold_text_lines(str(t100.c_str()), 60));
    EXPECT_EQ(folded.substr(0, 42), std::string(40, 'a') + "\r\n");
    EXPECT_EQ(folded.substr(42, 2), "  ");

    // Unfolding as iCalendar readers do it (drop CR LF and one blank) gives
    // back the text, after soft and hard breaks alike.
    std::string inputs[] = {t60, t100, std::string(130, 'h'), std::string(70, 'c') + " d",
                            std::string(10, 'e') + " " + std::string(120, 'f')};
    for (const std::string& in : inputs) {
        std::string out = text_of(fold_text_lines(str(in.c_str()), 60)), unfolded;
        for (size_t i = 0; i < out.size(); i++) {
            if (out.compare(i, 3, "\r\n ") == 0)
                i += 2;
            else
                unfolded += out[i];
        }
        EXPECT_EQ(unfolded, in);
        size_t line_start = 0;
        for (size_t end = out.find("\r\n"); end != std::string::npos;
             end = out.find("\r\n", end + 2)) {
            EXPECT_LE(end - line_start, 60u) << in;
            line_start = end + 2;
        }
    }
}

TEST(TextUtils, NumbersAndPaths) {
    struct {
        const char* in;
        const char* out;
    } increments[] = {{"199", "200"}, {"9", "10"},  {"", "1"},
                      {"12a", "12a"}, {"a9", "a9"}, {"99", "100"}};
    for (auto& c : increments)
        EXPECT_EQ(text_of(str_increment(str(c.in))), c.out) << c.in;

    struct {
        const char* in;
        int out;
    } seconds[] = {{"", 0}, {"499", 0}, {"500", 1}, {"1499", 1}, {"1500", 2}, {"-1600", -1}};
    for (auto& c : seconds)
        EXPECT_EQ(ms_text_to_seconds(str(c.in)), c.out) << c.in;

    EXPECT_EQ(text_of(strip_trailing_slash(str("a//"))), "a/");
    EXPECT_EQ(text_of(strip_trailing_slash(str("a\\"))), "a");
    EXPECT_EQ(text_of(strip_trailing_slash(str(""))), "");
    for (int i = 0; i < 100; i++) {
        int r = do_rand();
        ASSERT_GE(r, 0);
    }
}

}  // namespace base_text_utils
}  // namespace
