// Deferred calls: every call shape reaches its function with its arguments,
// the live count stays balanced, and stored arguments are private copies.
#include "base/callback.h"

#include <gtest/gtest.h>

#include <string>

#include "support/hex.h"

namespace {
namespace base_callback {

std::string seen;

void f0() {
    seen = "f0";
}
void f_s(const str& a) {
    seen = "s:" + text_of(a);
}
void f_n(int n) {
    seen = "n:" + std::to_string(n);
}
void f_ss(const str& a, const str& b) {
    seen = "ss:" + text_of(a) + "," + text_of(b);
}
void f_sn(const str& a, int n) {
    seen = "sn:" + text_of(a) + "," + std::to_string(n);
}
void f_sss(const str& a, const str& b, const str& c) {
    seen = "sss:" + text_of(a) + "," + text_of(b) + "," + text_of(c);
}

TEST(callback_argument, every_shape_calls_its_function_with_its_arguments) {
    str a("x"), b("yy"), c("");
    struct {
        callback_argument call;
        int kind;
        const char* expected;
    } cases[] = {
        {callback_argument(f0), 1, "f0"},
        {callback_argument(f_s, a), 2, "s:x"},
        {callback_argument(f_n, -3), 3, "n:-3"},
        {callback_argument(f_ss, a, b), 4, "ss:x,yy"},
        {callback_argument(f_sn, a, 7), 5, "sn:x,7"},
        {callback_argument(f_sss, a, b, c), 6, "sss:x,yy,"},
    };
    for (auto& k : cases) {
        seen.clear();
        EXPECT_EQ(k.call.kind, k.kind);
        call_callback(k.call);
        EXPECT_EQ(seen, k.expected) << k.kind;
        // A copy calls the same thing.
        callback_argument copy(k.call);
        seen.clear();
        call_callback(copy);
        EXPECT_EQ(seen, k.expected) << k.kind;
    }
}

TEST(callback_argument, empty_or_unknown_kind_calls_nothing) {
    callback_argument empty;
    EXPECT_EQ(empty.kind, 1);
    seen = "untouched";
    call_callback(empty);
    EXPECT_EQ(seen, "untouched");

    callback_argument odd(f_n, 1);
    odd.kind = 9;
    call_callback(odd);
    EXPECT_EQ(seen, "untouched");
}

TEST(callback_argument, live_count_balances_and_assignment_leaves_it) {
    int before = live_callbacks.load();
    {
        callback_argument a(f_n, 1);
        callback_argument b(f_s, str("q"));
        EXPECT_EQ(live_callbacks.load(), before + 2);
        callback_argument c(a);
        EXPECT_EQ(live_callbacks.load(), before + 3);
        c = b;
        callback_argument& alias = a;
        a = alias;
        EXPECT_EQ(live_callbacks.load(), before + 3);
    }
    EXPECT_EQ(live_callbacks.load(), before);
}

TEST(callback_argument, assignment_copies_and_self_assignment_keeps) {
    callback_argument a(f_sn, str("abc"), 42);
    callback_argument& same = a;
    a = same;
    seen.clear();
    call_callback(a);
    EXPECT_EQ(seen, "sn:abc,42");

    callback_argument b;
    b = a;
    seen.clear();
    call_callback(b);
    EXPECT_EQ(seen, "sn:abc,42");
}

TEST(callback_argument, stored_text_is_not_changed_by_its_source) {
    str source("abc");
    callback_argument call(f_s, source);
    str_append(source, str("def"));
    str_set_char_at(source, 0, 'X');
    seen.clear();
    call_callback(call);
    EXPECT_EQ(seen, "s:abc");
    EXPECT_EQ(text_of(source), "Xbcdef");
}

}  // namespace base_callback
}  // namespace
