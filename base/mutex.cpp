// Traced recursive locks with their alert file "mutex.txt", the check of the
// lock order, and wake-up events kept in one process-wide table.
#include "base/mutex.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <map>

#include "base/sanitizers.h"

std::atomic<bool> single_threaded{true};

namespace {

const char* const rank_names[lock_rank_count] = {
    "",
    "ctrl_run_mutex",
    "srv_run_mutex",
    "soap_queue lock",
    "replacement_mutex",
    "dns_mutex",
    "published_listeners_mutex",
    "bw_mutex",
    "ip_mutex",
    "tls_mutex",
    "credentials_mutex",
    "certificate_store_mutex",
    "rsa_blinding lock",
    "time_zone_lock",
    "syslog change_mutex",
    "media lock",
    "timer_mutex",
    "log_mutex",
    "str_mutex",
};

// How many locks of the order have a trace level of 1 or more; while there
// is one, every thread keeps the locks of the order it holds and checks each
// new one against them.
std::atomic<int> lock_order_checks{0};

// The locks of the order that this thread holds, oldest first, each with the
// site that took it first and its depth. Fixed size: the pool's own lock
// passes through here, so nothing may allocate. Locks beyond the last slot
// are not followed.
struct held_lock {
    const mutex* lock;
    const char* function;
    int number;
    int depth;
};
struct held_locks {
    static const int size = 16;
    held_lock entries[size];
    int count;
};
thread_local held_locks held;
thread_local bool is_real_time_thread = false;

held_lock* find_held(const mutex& m) {
    for (int i = held.count - 1; i >= 0; i--)
        if (held.entries[i].lock == &m) return &held.entries[i];
    return nullptr;
}

// Before waiting for m: alerts a real-time thread taking a lock without
// priority inheritance, and a lock taken while this thread holds one that
// stands at or below it in the order. A lock held already is taken again
// without a check.
void check_lock_order(mutex& m, const char* function, int number) {
    if (is_real_time_thread && !lock_rank_is_real_time(m.rank))
        mutex_alert(m, number, "Real-time thread takes a lock without priority inheritance",
                    function);
    if (m.rank == lock_rank_none || find_held(m)) return;
    const held_lock* worst = nullptr;
    for (int i = 0; i < held.count; i++)
        if (held.entries[i].lock->rank >= m.rank &&
            (!worst || held.entries[i].lock->rank > worst->lock->rank))
            worst = &held.entries[i];
    if (!worst) return;
    char message[160];
    snprintf(message, sizeof message, "Locking against the lock order, holding %s from %s %d",
             rank_names[worst->lock->rank], worst->function ? worst->function : "", worst->number);
    mutex_alert(m, number, message, function);
}

void note_held(mutex& m, const char* function, int number) {
    if (m.rank == lock_rank_none) return;
    if (held_lock* h = find_held(m)) {
        h->depth++;
        return;
    }
    if (held.count < held_locks::size) held.entries[held.count++] = {&m, function, number, 1};
}

void note_released(const mutex& m) {
    held_lock* h = find_held(m);
    if (!h || --h->depth > 0) return;
    held_lock* end = held.entries + held.count;
    for (held_lock* p = h; p + 1 < end; p++)
        *p = p[1];
    held.count--;
}

inline void cpu_relax() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#elif defined(__aarch64__)
    asm volatile("yield");
#endif
}

// Pauses of some 20 ns each: about 20 us, the order of a sleep and wake-up
// in the kernel, for an ordinary thread; about 2 us for the real-time thread,
// whose processor the holder may need.
const int spin_limit = 1000;
const int real_time_spin_limit = 100;

// A lock that inherits priority hands itself to a sleeping waiter through
// the kernel, so once threads sleep on it every release costs a wake-up and
// the lock moves in a convoy. A thread therefore first waits a little for it
// to come free before it sleeps.
void take_platform_lock(mutex& m) {
    if (lock_rank_is_real_time(m.rank)) {
        if (pthread_mutex_trylock(&m.lock) == 0) return;  // free, or held by this thread
        int limit = is_real_time_thread ? real_time_spin_limit : spin_limit;
        for (int i = 0; i < limit; i++) {
            cpu_relax();
            if (__atomic_load_n(&m.lock.__data.__lock, __ATOMIC_RELAXED) == 0 &&
                pthread_mutex_trylock(&m.lock) == 0)
                return;
        }
    }
    pthread_mutex_lock(&m.lock);
}

// Takes the platform lock within 15 s; a result other than 0 means it was
// not taken.
int lock_with_deadline(pthread_mutex_t* lock) {
#if KORVANE_UNDER_TSAN
    // ThreadSanitizer follows pthread_mutex_timedlock but not clocklock.
    timespec deadline;
    clock_gettime(CLOCK_REALTIME, &deadline);
    deadline.tv_sec += 15;
    return pthread_mutex_timedlock(lock, &deadline);
#else
    timespec deadline = time_deadline_ms(15000);
    return pthread_mutex_clocklock(lock, CLOCK_MONOTONIC, &deadline);
#endif
}

inline bool owned_by_caller(const mutex& m) {
    return m.has_owner.load(std::memory_order_relaxed) &&
           pthread_equal(m.owner.load(std::memory_order_relaxed), pthread_self());
}

inline int previous_depth(const mutex& m) {
    if (m.count == 0) return 0;
    return m.ring_depth[(m.next_index + mutex::ring_size - 1) % mutex::ring_size];
}

void add_entry(mutex& m, const char* function, int number, int depth, unsigned char kind,
               time_ns t) {
    unsigned i = m.next_index;
    m.ring_function[i] = function;
    m.ring_number[i] = number;
    m.ring_depth[i] = depth;
    m.ring_kind[i] = kind;
    m.ring_time[i] = t;
    if (m.count < unsigned(mutex::ring_size)) m.count++;
    m.next_index = (i + 1) % mutex::ring_size;
}

}  // namespace

const char* lock_rank_name(lock_rank rank) {
    return rank < lock_rank_count ? rank_names[rank] : "";
}

void mutex_mark_real_time_thread() {
    is_real_time_thread = true;
}

mutex::~mutex() {
    // The platform lock is left as it is: objects destroyed later at exit may
    // still lock it.
    if (trace_level.load() >= 1 && has_owner.load())
        mutex_alert(*this, 0, "Destructor called when mutex still locked", nullptr);
}

void mutex_lock(mutex& m, const char* function, int number) {
    if (single_threaded.load(std::memory_order_relaxed)) return;
    bool checking = lock_order_checks.load(std::memory_order_relaxed) > 0;
    if (checking) check_lock_order(m, function, number);
    unsigned level = m.trace_level.load(std::memory_order_relaxed);
    if (level == 0) {
        take_platform_lock(m);
        if (checking) note_held(m, function, number);
        return;
    }
    if (lock_with_deadline(&m.lock) != 0) {
        mutex_alert(m, number, "Locking the mutex timed out", function);
        pthread_mutex_lock(&m.lock);
    }
    if (checking) note_held(m, function, number);
    m.owner.store(pthread_self(), std::memory_order_relaxed);
    m.has_owner.store(true, std::memory_order_relaxed);
    add_entry(m, function, number, m.count == 0 ? 1 : previous_depth(m) + 1, 0, 0);
    m.lock_time = level >= 2 ? time_ns_now() : 0;
}

void mutex_unlock(mutex& m, const char* function, int number) {
    if (single_threaded.load(std::memory_order_relaxed)) return;
    // Followed also when the checks were switched off since the lock.
    if (held.count > 0) note_released(m);
    unsigned level = m.trace_level.load(std::memory_order_relaxed);
    if (level >= 1) {
        if (m.count == 0) mutex_alert(m, number, "Unlocking without previous locking", function);
        if (level >= 2 && m.lock_time != 0) {
            int64_t held_ms = time_ns_diff_ms(time_ns_now(), m.lock_time);
            if (held_ms > 500)
                mutex_alert(m, number, "Mutex was locked for more than 500 ms", function);
        }
        int depth = m.count == 0 ? 0 : previous_depth(m) - 1;
        if (depth < 0) depth = 0;
        add_entry(m, function, number, depth, 0, 0);
        if (depth == 0) {
            m.has_owner.store(false, std::memory_order_relaxed);
            m.lock_time = 0;
        }
    }
    if (pthread_mutex_unlock(&m.lock) != 0 && level >= 1)
        mutex_alert(m, number, "Unlocking the mutex failed", function);
}

void mutex_must_own(mutex& m, const char* function, int number) {
    unsigned level = m.trace_level.load(std::memory_order_relaxed);
    if (level == 0 || single_threaded.load(std::memory_order_relaxed)) return;
    if (!owned_by_caller(m)) {
        mutex_alert(m, number, "Must own", function);
        return;
    }
    add_entry(m, function, number, previous_depth(m), 1, level >= 2 ? time_ns_now() : 0);
}

void mutex_must_not_own(mutex& m, const char* function, int number) {
    unsigned level = m.trace_level.load(std::memory_order_relaxed);
    if (level == 0 || single_threaded.load(std::memory_order_relaxed)) return;
    if (owned_by_caller(m)) mutex_alert(m, number, "Must not own", function);
}

void mutex_alert(mutex& m, int number, const char* message, const char* function) {
    // Created private to the daemon's user, like every file it writes.
    int fd = open("mutex.txt", O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0) return;
    FILE* f = fdopen(fd, "a");
    if (!f) {
        close(fd);
        return;
    }
    if (message && function)
        fprintf(f, "%s: %s %d\r\n", message, function, number);
    else if (message)
        fprintf(f, "Alert: %s %d\r\n", message, number);
    if (m.name) fprintf(f, "Name: %s\r\n", m.name);
    fprintf(f, "Time: %d\r\n", int(time_ms_now() / 1000));
    fprintf(f, "PID: %d\r\n", int(getpid()));
    unsigned count = m.count, index = m.next_index;
    for (unsigned k = 1; k <= count; k++) {
        unsigned i = (index + mutex::ring_size * 2 - k) % mutex::ring_size;
        const char* fn = m.ring_function[i] ? m.ring_function[i] : "";
        if (m.ring_kind[i] == 1) {
            if (m.ring_time[i] != 0 && m.lock_time != 0)
                fprintf(f, "  [T] %d %s:%d\r\n", int(time_ns_diff_ms(m.ring_time[i], m.lock_time)),
                        fn, m.ring_number[i]);
            else
                fprintf(f, "  [T] %s:%d\r\n", fn, m.ring_number[i]);
        } else {
            fprintf(f, "  [%d] %s:%d\r\n", m.ring_depth[i], fn, m.ring_number[i]);
        }
    }
    fclose(f);
}

void mutex_set_trace_level(mutex& m, unsigned level) {
    unsigned before = m.trace_level.exchange(level);
    if (m.rank == lock_rank_none || (before == 0) == (level == 0)) return;
    lock_order_checks.fetch_add(level == 0 ? -1 : 1);
}

void mutex_set_name(mutex& m, const char* name) {
    m.name = name;
}

// Wake-up events. The table is guarded by a plain platform mutex that, like
// the traced locks, inherits the priority of its waiters; condition variables
// wait on the monotonic clock.
namespace {

struct event_entry {
    pthread_cond_t condition;
    int pending;
};

pthread_mutex_t wakeup_event_lock = {
    {__PTHREAD_MUTEX_INITIALIZER(PTHREAD_MUTEX_TIMED_NP | platform_mutex_prio_inherit)}};
int next_event_id = 1;

std::map<int, event_entry*>& event_table() {
    static std::map<int, event_entry*>* table = new std::map<int, event_entry*>();
    return *table;
}

// wakeup_event_lock held.
event_entry* ensure_event(wakeup_event& e) {
    if (e.id == 0) {
        e.id = next_event_id++;
        event_entry* entry = new event_entry;
        pthread_condattr_t attr;
        pthread_condattr_init(&attr);
        pthread_condattr_setclock(&attr, CLOCK_MONOTONIC);
        pthread_cond_init(&entry->condition, &attr);
        pthread_condattr_destroy(&attr);
        entry->pending = 0;
        event_table()[e.id] = entry;
    }
    return event_table()[e.id];
}

event_entry* find_event(int id) {
    auto it = event_table().find(id);
    return it == event_table().end() ? nullptr : it->second;
}

// wakeup_event_lock held. A negative ms, taken as unsigned, is weeks long:
// the wait lasts until a signal comes.
int timed_wait(event_entry* entry, int ms) {
    for (;;) {
        if (entry->pending > 0) {
            entry->pending--;
            return 2;
        }
        int rc;
        if (ms < 0) {
            rc = pthread_cond_wait(&entry->condition, &wakeup_event_lock);
        } else {
            timespec deadline = time_deadline_ms(uint32_t(ms));
            rc = pthread_cond_timedwait(&entry->condition, &wakeup_event_lock, &deadline);
        }
        if (rc == ETIMEDOUT) {
            if (entry->pending > 0) {
                entry->pending--;
                return 2;
            }
            return 1;
        }
        if (rc != 0) return 0;
    }
}

}  // namespace

wakeup_event::~wakeup_event() {
    if (id == 0) return;
    pthread_mutex_lock(&wakeup_event_lock);
    auto it = event_table().find(id);
    if (it != event_table().end()) {
        pthread_cond_destroy(&it->second->condition);
        delete it->second;
        event_table().erase(it);
    }
    pthread_mutex_unlock(&wakeup_event_lock);
}

void wakeup_event_init(wakeup_event& e) {
    pthread_mutex_lock(&wakeup_event_lock);
    ensure_event(e);
    pthread_mutex_unlock(&wakeup_event_lock);
}

void wakeup_event_signal(wakeup_event& e) {
    pthread_mutex_lock(&wakeup_event_lock);
    event_entry* entry = ensure_event(e);
    entry->pending++;
    pthread_cond_signal(&entry->condition);
    pthread_mutex_unlock(&wakeup_event_lock);
}

int wakeup_event_wait_ms(wakeup_event& e, int ms) {
    pthread_mutex_lock(&wakeup_event_lock);
    int result = timed_wait(ensure_event(e), ms);
    pthread_mutex_unlock(&wakeup_event_lock);
    return result;
}

int wakeup_event_wait(wakeup_event& e) {
    pthread_mutex_lock(&wakeup_event_lock);
    event_entry* entry = ensure_event(e);
    int result = 2;
    while (entry->pending == 0) {
        if (pthread_cond_wait(&entry->condition, &wakeup_event_lock) != 0) {
            result = 0;
            break;
        }
    }
    if (result == 2) entry->pending--;
    pthread_mutex_unlock(&wakeup_event_lock);
    return result;
}

void wakeup_event_signal_id(int id) {
    pthread_mutex_lock(&wakeup_event_lock);
    if (event_entry* entry = find_event(id)) {
        entry->pending++;
        pthread_cond_signal(&entry->condition);
    }
    pthread_mutex_unlock(&wakeup_event_lock);
}

int wakeup_event_wait_ms_id(int id, int ms) {
    pthread_mutex_lock(&wakeup_event_lock);
    event_entry* entry = find_event(id);
    int result = entry ? timed_wait(entry, ms) : 0;
    pthread_mutex_unlock(&wakeup_event_lock);
    return result;
}
