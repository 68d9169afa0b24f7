// Traced recursive locks with their alert file "mutex.txt", and wake-up
// events kept in one process-wide table.
#include "base/mutex.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <map>

std::atomic<bool> single_threaded{true};

namespace {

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

mutex::~mutex() {
    // The platform lock is left as it is: objects destroyed later at exit may
    // still lock it.
    if (trace_level.load() >= 1 && has_owner.load())
        mutex_alert(*this, 0, "Destructor called when mutex still locked", nullptr);
}

void mutex_lock(mutex& m, const char* function, int number) {
    if (single_threaded.load(std::memory_order_relaxed)) return;
    unsigned level = m.trace_level.load(std::memory_order_relaxed);
    if (level == 0) {
        pthread_mutex_lock(&m.lock);
        return;
    }
    timespec deadline = time_deadline_ms(15000);
    if (pthread_mutex_clocklock(&m.lock, CLOCK_MONOTONIC, &deadline) != 0) {
        mutex_alert(m, number, "Locking the mutex timed out", function);
        pthread_mutex_lock(&m.lock);
    }
    m.owner.store(pthread_self(), std::memory_order_relaxed);
    m.has_owner.store(true, std::memory_order_relaxed);
    add_entry(m, function, number, m.count == 0 ? 1 : previous_depth(m) + 1, 0, 0);
    m.lock_time = level >= 2 ? time_ns_now() : 0;
}

void mutex_unlock(mutex& m, const char* function, int number) {
    if (single_threaded.load(std::memory_order_relaxed)) return;
    unsigned level = m.trace_level.load(std::memory_order_relaxed);
    if (level >= 1) {
        if (m.count == 0) mutex_alert(m, number, "Unlocking without previous locking", function);
        if (level >= 2 && m.lock_time != 0) {
            int64_t held = time_ns_diff_ms(time_ns_now(), m.lock_time);
            if (held > 500)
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
    m.trace_level.store(level);
}

void mutex_set_name(mutex& m, const char* name) {
    m.name = name;
}

// Wake-up events. The table is guarded by a plain platform mutex; condition
// variables wait on the monotonic clock.
namespace {

struct event_entry {
    pthread_cond_t condition;
    int pending;
};

pthread_mutex_t wakeup_event_lock = PTHREAD_MUTEX_INITIALIZER;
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
