// The wake-ups a thread owes while a pass is open: at most one per queue.
#include "link/post_batch.h"

namespace {

struct owed_wakeups {
    int depth = 0;
    void (*wakes[4])() = {};
    int count = 0;
};
thread_local owed_wakeups owed;

}  // namespace

post_batch::post_batch() {
    owed.depth++;
}

post_batch::~post_batch() {
    if (--owed.depth > 0) return;
    // A wake-up may post nothing, but it is made after the pass is closed,
    // so that whatever it does is not deferred again.
    while (owed.count > 0) {
        void (*wake)() = owed.wakes[--owed.count];
        owed.wakes[owed.count] = nullptr;
        wake();
    }
}

bool owe_wakeup(void (*wake)()) {
    if (owed.depth == 0) return false;
    for (int i = 0; i < owed.count; i++)
        if (owed.wakes[i] == wake) return true;
    if (owed.count == int(sizeof owed.wakes / sizeof owed.wakes[0])) return false;
    owed.wakes[owed.count++] = wake;
    return true;
}
