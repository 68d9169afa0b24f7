// Traced recursive locks, the process's lock order, and per-thread wake-up
// events.
#pragma once

#include <pthread.h>

#include <atomic>
#include <cstdint>

#include "base/time_values.h"

// Set at start-up; while set every mutex operation does nothing. Cleared once,
// just before the threads are created.
extern std::atomic<bool> single_threaded;

// The lock order of the process-wide locks, outermost first. A thread that
// holds one of them takes only locks that stand further down (a lock it holds
// already it may take again, and it may release in any order). With tracing
// on for any of these locks (a trace level of 1 or more), a lock taken against
// the order is alerted in "mutex.txt" before the thread waits for it. A lock
// outside the order (lock_rank_none) is not checked.
//
// The locks marked "real-time" are the ones the RTP thread may take. Their
// platform locks inherit priority (PTHREAD_PRIO_INHERIT): a thread that holds
// one while the RTP thread waits for it runs at the RTP thread's priority
// until it lets go. No thread holds one of them while it waits for I/O (a
// poll, a sleep, a write that can block): the server threads release
// srv_run_mutex around their poll and timer waits, the log writer releases
// log_mutex around its file and syslog writes, the stderr copy of a log line
// is written after log_mutex is released, and timer_mutex is released before
// a scheduler's thread is signalled. The other locks stay plain recursive
// locks, which hand over faster when contended; with tracing on, a real-time
// thread taking one of them is alerted.
enum lock_rank : unsigned char {
    lock_rank_none,
    // ctrl_run_mutex: all control-half state. The halves never hold both run
    // locks; a thread that had to would take ctrl_run_mutex first.
    lock_rank_ctrl_run,
    // srv_run_mutex (real-time): all server-half state.
    lock_rank_srv_run,
    // The lock of each internal message queue, soap_queue (real-time): taken
    // under either run lock to append or remove one text, released before
    // the queue's draining thread is woken.
    lock_rank_message_queue,
    // replacement_mutex: the SIP address placeholders; reads a setting and
    // logs while held.
    lock_rank_ip_replacement,
    // dns_mutex: the DNS client's requests and cache; arms timers, reads the
    // name servers (ip_mutex) and logs while held.
    lock_rank_dns,
    // published_listeners_mutex: the control half's listening ports as the
    // server half reads them.
    lock_rank_listeners,
    // bw_mutex: the address black and white lists and the failure counts.
    lock_rank_black_white,
    // ip_mutex: interfaces, routes, the address table and the name servers;
    // logs while held.
    lock_rank_ip,
    // tls_mutex: the TLS session cache; arms the sessions' expiry timers.
    lock_rank_tls_sessions,
    // credentials_mutex: the TLS servers' own certificates and trusted roots.
    lock_rank_tls_credentials,
    // certificate_store_mutex: the certificate store.
    lock_rank_certificates,
    // The lock of each RSA private key's blinding pair: held for two
    // products while the pair is taken and squared; takes nothing else.
    lock_rank_rsa_blinding,
    // time_zone_lock: the zone table.
    lock_rank_time_zone,
    // change_mutex of the syslog client: its target and host word.
    lock_rank_syslog,
    // The media locks (real-time): the audio thread's request queue, the WAV
    // cache and each music receiver's ring. Taken by the RTP thread too, one
    // at a time, only to append or take a request, look a file up or copy
    // samples; nothing else is taken while one is held but the pool.
    lock_rank_media,
    // timer_mutex (real-time): all three schedulers and every timeout; never
    // held while a callback runs. (callback_mutex is no lock any more: the
    // count of live callback_argument objects is an atomic counter.)
    lock_rank_timer,
    // log_mutex (real-time): the memory logs and the log writer's queue.
    lock_rank_log,
    // str_mutex (real-time): making new blocks of a pool class from the C
    // heap (the class's list of the blocks it made and its block count), the
    // static C-string buffers, and the statistics readers and dumps of the
    // pool. Copying, assigning or destroying a str and the usual allocate and
    // release never take it. A holder may call the C library's malloc.
    //
    // Below every lock of this order, outside it and untraced (spin locks of
    // a few stores, never held across I/O, an allocation or a file write):
    // a pool class's lock, then one of that class's free-batch stack locks;
    // and the ring locks of the string handles sharing a buffer, which are
    // never held together with a pool lock (moving a handle takes two ring
    // locks in table order). Last the plain platform lock of the wake-up
    // event table (which also inherits priority); a holder takes no other lock.
    lock_rank_str,
    lock_rank_count
};

// The name of a lock of the order, as alerts show it.
const char* lock_rank_name(lock_rank rank);

// Whether the locks of this place in the order are taken by the RTP thread,
// and so inherit priority.
constexpr bool lock_rank_is_real_time(lock_rank rank) {
    return rank == lock_rank_srv_run || rank == lock_rank_message_queue ||
           rank == lock_rank_media || rank == lock_rank_timer || rank == lock_rank_log ||
           rank == lock_rank_str;
}

// glibc's mutex kind bit for PTHREAD_PRIO_INHERIT, the value that
// pthread_mutex_init writes for that protocol; constant initialisation needs
// it spelled out (a test compares with pthread_mutex_init).
inline constexpr int platform_mutex_prio_inherit = 32;

// Marks the calling thread as running at real-time priority: with tracing on,
// the locks it takes are checked for priority inheritance.
void mutex_mark_real_time_thread();

// A recursive lock whose calls carry the caller's function name and a
// call-site number. At trace level 0 it is a plain recursive lock. The
// platform lock of a real-time place in the lock order inherits priority.
struct mutex {
    static const int ring_size = 128;

    // Constant-initialised, so locks are usable before any constructor runs.
    constexpr mutex() : mutex(lock_rank_none) {}
    constexpr explicit mutex(lock_rank order)
        : lock{{__PTHREAD_MUTEX_INITIALIZER(
              PTHREAD_MUTEX_RECURSIVE_NP |
              (lock_rank_is_real_time(order) ? platform_mutex_prio_inherit : 0))}},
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
          trace_level(0),
          rank(order) {}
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
    lock_rank rank;  // place in the lock order; lock_rank_none when outside it
};

void mutex_lock(mutex& m, const char* function, int number);
void mutex_unlock(mutex& m, const char* function, int number);
void mutex_must_own(mutex& m, const char* function, int number);
void mutex_must_not_own(mutex& m, const char* function, int number);
void mutex_alert(mutex& m, int number, const char* message, const char* function);
void mutex_set_trace_level(mutex& m, unsigned level);
void mutex_set_name(mutex& m, const char* name);

// Holds a traced lock from its construction to the end of the scope, so that
// every way out of the function releases it. The lock is recorded with the
// given call-site number, the release with the number after it.
struct mutex_guard {
    mutex_guard(mutex& m, const char* caller, int site)
        : lock(m), function(caller), number(site), held(true) {
        mutex_lock(m, caller, site);
    }
    ~mutex_guard() {
        if (held) mutex_unlock(lock, function, number + 1);
    }
    mutex_guard(const mutex_guard&) = delete;
    mutex_guard& operator=(const mutex_guard&) = delete;

    // Releases before the end of the scope, and takes the lock again.
    void unlock() {
        mutex_unlock(lock, function, number + 1);
        held = false;
    }
    void relock() {
        mutex_lock(lock, function, number);
        held = true;
    }

    mutex& lock;
    const char* function;
    int number;
    bool held;
};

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
