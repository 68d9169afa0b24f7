// Deferred calls: binding a free function to its arguments and calling it.
#include "base/callback.h"

std::atomic<int> live_callbacks{0};

namespace {

typedef void (*any_fn)();

void count_one() {
    live_callbacks.fetch_add(1, std::memory_order_relaxed);
}

}  // namespace

callback_argument::callback_argument() : kind(1), function(nullptr), n(0) {
    count_one();
}

callback_argument::callback_argument(callback_fn0 f) : kind(1), function(f), n(0) {
    count_one();
}

callback_argument::callback_argument(callback_fn_s f, const str& a1)
    : kind(2), function(reinterpret_cast<any_fn>(f)), s1(a1), n(0) {
    count_one();
}

callback_argument::callback_argument(callback_fn_n f, int a)
    : kind(3), function(reinterpret_cast<any_fn>(f)), n(a) {
    count_one();
}

callback_argument::callback_argument(callback_fn_ss f, const str& a1, const str& a2)
    : kind(4), function(reinterpret_cast<any_fn>(f)), s1(a1), s2(a2), n(0) {
    count_one();
}

callback_argument::callback_argument(callback_fn_sn f, const str& a1, int a)
    : kind(5), function(reinterpret_cast<any_fn>(f)), s1(a1), n(a) {
    count_one();
}

callback_argument::callback_argument(callback_fn_sss f, const str& a1, const str& a2, const str& a3)
    : kind(6), function(reinterpret_cast<any_fn>(f)), s1(a1), s2(a2), s3(a3), n(0) {
    count_one();
}

callback_argument::callback_argument(const callback_argument& other)
    : kind(other.kind),
      function(other.function),
      s1(other.s1),
      s2(other.s2),
      s3(other.s3),
      n(other.n) {
    count_one();
}

callback_argument& callback_argument::operator=(const callback_argument& other) {
    if (this == &other) return *this;
    kind = other.kind;
    function = other.function;
    s1 = other.s1;
    s2 = other.s2;
    s3 = other.s3;
    n = other.n;
    return *this;
}

callback_argument::~callback_argument() {
    live_callbacks.fetch_sub(1, std::memory_order_relaxed);
}

void call_callback(const callback_argument& c) {
    if (!c.function) return;
    switch (c.kind) {
        case 1:
            c.function();
            break;
        case 2:
            reinterpret_cast<callback_fn_s>(c.function)(c.s1);
            break;
        case 3:
            reinterpret_cast<callback_fn_n>(c.function)(c.n);
            break;
        case 4:
            reinterpret_cast<callback_fn_ss>(c.function)(c.s1, c.s2);
            break;
        case 5:
            reinterpret_cast<callback_fn_sn>(c.function)(c.s1, c.n);
            break;
        case 6:
            reinterpret_cast<callback_fn_sss>(c.function)(c.s1, c.s2, c.s3);
            break;
        default:
            break;
    }
}
