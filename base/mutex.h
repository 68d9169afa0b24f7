// Traced recursive locks and per-thread wake-up events.
#pragma once

#include <pthread.h>

#include <atomic>
#include <cstdint>

#include "base/time_values.h"

// Set at start-up; while set every mutex operation does nothing. Cleared once,
// just before the threads are created.
extern std::atomic<bool> single_threaded;

// A recursive lock whose calls carry the caller's function name and a
// call-site number. At trace level 0 it is a plain recursive lock.
struct mutex {
    static const int ring_size = 128;

    // Constant-initialised, so locks are usable before any constructor runs.
    constexpr mutex()
        : lock(PTHREAD_RECURSIVE_MUTEX_INITIALIZER_NP),
          owner(0),
          has_owner(false),
          lock_time(0),
          name(nullptr),
          ring_function{},
          ring_number{},
          ring_depth{},
          ring_kind{},
          ring_time{},
          count(0),
          next_index(0),
          trace_level(0) {}
    ~mutex();
    mutex(const mutex&) = delete;
    mutex& operator=(const mutex&) = delete;

    pthread_mutex_t lock;
    std::atomic<pthread_t> owner;
    std::atomic<bool> has_owner;
    time_ns lock_time;
    const char* name;
    const char* ring_function[ring_size];
    int ring_number[ring_size];
    int ring_depth[ring_size];
    unsigned char ring_kind[ring_size];
    time_ns ring_time[ring_size];
    unsigned count;
    unsigned next_index;
    std::atomic<unsigned> trace_level;
};

void mutex_lock(mutex& m, const char* function, int number);
void mutex_unlock(mutex& m, const char* function, int number);
void mutex_must_own(mutex& m, const char* function, int number);
void mutex_must_not_own(mutex& m, const char* function, int number);
void mutex_alert(mutex& m, int number, const char* message, const char* function);
void mutex_set_trace_level(mutex& m, unsigned level);
void mutex_set_name(mutex& m, const char* name);

// A per-thread event that other threads signal; a signal given while nobody
// waits is kept for the next wait.
struct wakeup_event {
    wakeup_event() : id(0) {}
    ~wakeup_event();
    wakeup_event(const wakeup_event&) = delete;
    wakeup_event& operator=(const wakeup_event&) = delete;
    int id;
};

int wakeup_event_wait_ms(wakeup_event& e, int ms);  // 2 signalled, 1 time-out, 0 error
int wakeup_event_wait(wakeup_event& e);             // 2 signalled, 0 error
void wakeup_event_signal(wakeup_event& e);
void wakeup_event_init(wakeup_event& e);
void wakeup_event_signal_id(int id);
int wakeup_event_wait_ms_id(int id, int ms);
