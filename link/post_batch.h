// Posting in passes: a thread that posts many internal messages in one pass
// of its loop (the SIP thread's turn, the control half's drain) wakes each
// receiving thread once, when the pass ends, rather than at its first post,
// so the two halves hand over a batch at a time instead of a message at a
// time. Posting still never waits for the receiver.
#pragma once

// Opens a pass on this thread until destroyed; passes nest, and the wake-ups
// owed are made when the outermost ends.
struct post_batch {
    post_batch();
    ~post_batch();
    post_batch(const post_batch&) = delete;
    post_batch& operator=(const post_batch&) = delete;
};

// For the queues' posters: while a pass is open on this thread, remembers
// the wake-up (once) and returns true; otherwise returns false and the
// poster wakes the receiver itself.
bool owe_wakeup(void (*wake)());
