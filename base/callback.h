// Deferred calls: a free function bound to its arguments as a value that can
// be copied, stored in a timer or record, and called later.
#pragma once

#include <atomic>

#include "base/str.h"

// The six call shapes; kind 1 is also the default, with no function.
typedef void (*callback_fn0)();
typedef void (*callback_fn_s)(const str& s1);
typedef void (*callback_fn_n)(int n);
typedef void (*callback_fn_ss)(const str& s1, const str& s2);
typedef void (*callback_fn_sn)(const str& s1, int n);
typedef void (*callback_fn_sss)(const str& s1, const str& s2, const str& s3);

struct callback_argument {
    callback_argument();
    explicit callback_argument(callback_fn0 f);
    callback_argument(callback_fn_s f, const str& a1);
    callback_argument(callback_fn_n f, int a);
    callback_argument(callback_fn_ss f, const str& a1, const str& a2);
    callback_argument(callback_fn_sn f, const str& a1, int a);
    callback_argument(callback_fn_sss f, const str& a1, const str& a2, const str& a3);
    callback_argument(const callback_argument& other);
    callback_argument& operator=(const callback_argument& other);
    ~callback_argument();

    int kind;
    void (*function)();  // one of the shapes above, as kind says
    str s1;
    str s2;
    str s3;
    int n;
};

// Number of callback_argument objects in existence (status report).
extern std::atomic<int> live_callbacks;

void call_callback(const callback_argument& c);
