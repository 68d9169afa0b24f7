// The string handle: buffer sharing through a ring of handles, copy on write,
// construction, release and the shared constants.
//
// Threads: a handle is used by one thread at a time, but the handles of one
// ring may live on different threads. Linking and unlinking handles, and the
// move of a lone handle by compress, are made under the ring lock of the
// block; a handle's own thread reads its window and bytes without it. Only a
// sole owner writes its block, and it sees that it is alone by its next
// link: a handle leaving a ring stores that link last, with release, after
// its last use of the block.
//
// A lone handle gives up its block without the ring lock: no other thread may
// reach a handle that is being cleared or destroyed, and a handle that left
// its ring made its last use of the block before the release of that link.
// Only the dump reaches owners from outside; it announces its walk and waits
// on every thread with a process-wide memory barrier (str_begin_ring_walk),
// and a lone handle that sees a walk under way takes the lock as before.
#include "base/str.h"

#include <linux/membarrier.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <climits>
#include <cstring>
#include <new>
#include <utility>

#include "base/memory_stats.h"
#include "base/mutex.h"
#include "base/pool.h"
#include "base/spin_lock.h"

mutex str_mutex{lock_rank_str};

namespace {

char empty_c_string[1] = {0};

// The ring locks: 4096, each on a cache line of its own, chosen by a hash of
// the block's address.
const int ring_lock_bits = 12;
struct alignas(64) ring_lock_slot {
    spin_lock lock;
};
ring_lock_slot ring_locks[1 << ring_lock_bits];

inline spin_lock& ring_lock_of(const pool_block* b) {
    uint64_t h = uint64_t(reinterpret_cast<uintptr_t>(b)) * 0x9e3779b97f4a7c15u;
    return ring_locks[h >> (64 - ring_lock_bits)].lock;
}

// Dumps walking the rings of owners (str_begin_ring_walk to str_end_ring_walk).
std::atomic<int> ring_walks{0};

inline bool threads_running() {
    return !single_threaded.load(std::memory_order_relaxed);
}

// The ring lock of one block, or of two (taken in table order), held until
// unlock or the end of the scope.
class ring_guard {
  public:
    explicit ring_guard(const pool_block* b) : first(nullptr), second(nullptr) {
        if (!threads_running()) return;
        first = &ring_lock_of(b);
        spin_lock_acquire(*first);
    }
    ring_guard(const pool_block* a, const pool_block* b) : first(nullptr), second(nullptr) {
        if (!threads_running()) return;
        first = &ring_lock_of(a);
        second = &ring_lock_of(b);
        if (second == first)
            second = nullptr;
        else if (second < first)
            std::swap(first, second);
        spin_lock_acquire(*first);
        if (second) spin_lock_acquire(*second);
    }
    ~ring_guard() { unlock(); }
    ring_guard(const ring_guard&) = delete;
    ring_guard& operator=(const ring_guard&) = delete;
    void unlock() {
        if (second) spin_lock_release(*second);
        if (first) spin_lock_release(*first);
        first = second = nullptr;
    }

  private:
    spin_lock* first;
    spin_lock* second;
};

// The fields of a handle that other threads write (links, under the ring
// lock) or read (a copier finding the buffer, the dump walking the ring) are
// accessed atomically; on the handle's own thread these are plain moves.
inline pool_block* buffer_of(const str& h) {
    return std::atomic_ref<pool_block*>(h.buffer).load(std::memory_order_acquire);
}
inline str* next_of(const str& h) {
    return std::atomic_ref<str*>(h.next).load(std::memory_order_acquire);
}
inline void set_next(const str& h, str* n, std::memory_order order = std::memory_order_relaxed) {
    std::atomic_ref<str*>(h.next).store(n, order);
}
inline void set_prev(const str& h, str* p) {
    std::atomic_ref<str*>(h.prev).store(p, std::memory_order_relaxed);
}
inline int32_t start_of(const str& h) {
    return std::atomic_ref<int32_t>(h.start).load(std::memory_order_relaxed);
}
inline int32_t end_of(const str& h) {
    return std::atomic_ref<int32_t>(h.end).load(std::memory_order_relaxed);
}
inline void set_window(const str& h, int32_t start, int32_t end) {
    std::atomic_ref<int32_t>(h.start).store(start, std::memory_order_relaxed);
    std::atomic_ref<int32_t>(h.end).store(end, std::memory_order_relaxed);
}

// Ring lock held. Puts h into the ring right after `after`.
void join_ring(const str& h, const str& after) {
    str* n = after.next;
    set_next(h, n);
    set_prev(h, const_cast<str*>(&after));
    set_prev(*n, const_cast<str*>(&h));
    set_next(after, const_cast<str*>(&h));
}

// Ring lock held. Takes a sharing handle out of its ring. The previous
// handle's next link is stored last: its thread may find itself alone by it
// and write the block at once.
void leave_ring(const str& h) {
    str* p = h.prev;
    str* n = h.next;
    set_block_owner(h.buffer, n);
    set_prev(*n, p);
    set_next(*p, n, std::memory_order_release);
    set_next(h, const_cast<str*>(&h));
    set_prev(h, const_cast<str*>(&h));
}

// Whether a lone handle's window would fit the class below its block's.
bool compressible(const str& g, const pool_block* b) {
    if (block_is_pinned(b) || b->capacity <= size_class_capacity(0)) return false;
    int a = size_class_of(b->capacity);
    int c = a == pool_large_class ? size_class_capacity(pool_class_count - 1)
                                  : size_class_capacity(a - 1);
    return end_of(g) - start_of(g) <= c;
}

// Moves a lone handle whose window would fit a smaller class to the smallest
// block that holds it, so that a short part of a large buffer does not keep
// the large block alive; it runs when such a handle is about to be shared.
// The handle may be read by other threads too (a shared constant), so the
// move is made under the ring locks of both blocks, after checking that the
// handle is still where it was; the new block is taken and the unused one
// released outside them.
void compress(const str& g, pool_block* b) {
    int32_t length = end_of(g) - start_of(g);
    pool_block* nb = pool_get_block(length);
    bool moved = false;
    {
        ring_guard guard(b, nb);
        if (buffer_of(g) == b && next_of(g) == &g && end_of(g) - start_of(g) == length &&
            !block_is_pinned(b)) {
            if (length) memcpy(nb->bytes(), b->bytes() + start_of(g), size_t(length));
            set_block_owner(b, nullptr);
            set_window(g, 0, length);
            std::atomic_ref<pool_block*>(g.buffer).store(nb, std::memory_order_release);
            set_block_owner(nb, const_cast<str*>(&g));
            moved = true;
        }
    }
    pool_release_block(moved ? b : nb);
}

// Makes h, which has no buffer, share the source's buffer with the window
// [from, to) of the source's window (to < 0: up to its end). A lone source
// that compress would shrink is shrunk first.
void share(const str& h, const str& source, int32_t from, int32_t to) {
    for (;;) {
        pool_block* b = buffer_of(source);
        if (!b) return;
        {
            ring_guard guard(b);
            if (buffer_of(source) != b) continue;  // moved by another thread's compress
            if (next_of(source) != &source || !compressible(source, b)) {
                int32_t base = start_of(source);
                h.buffer = b;
                set_window(h, base + from, to < 0 ? end_of(source) : base + to);
                join_ring(h, source);
                return;
            }
        }
        compress(source, b);
    }
}

// Gives up the handle's buffer: the sole owner releases the block, a sharing
// handle leaves the ring. The handle becomes empty.
void give_up(const str& s) {
    pool_block* b = s.buffer;
    if (next_of(s) == &s) {
        // Alone. Clearing the owner first, then looking for a walk, pairs
        // with the walk's announcement and barrier: either the walk finds no
        // owner here, or this handle sees the walk and waits for the lock
        // the walk holds while it reads the ring.
        set_block_owner(b, nullptr);
        std::atomic_signal_fence(std::memory_order_seq_cst);
        if (ring_walks.load(std::memory_order_relaxed)) {
            ring_guard guard(b);
        }
        s.buffer = nullptr;
        s.start = 0;
        s.end = 0;
        pool_release_block(b);
        return;
    }
    ring_guard guard(b);
    bool alone = s.next == &s;
    if (alone)
        set_block_owner(b, nullptr);
    else
        leave_ring(s);
    guard.unlock();
    s.buffer = nullptr;
    s.start = 0;
    s.end = 0;
    if (alone) pool_release_block(b);
}

// Moves the source's buffer and window to h, which has none, and empties
// the source. A lone source hands its block over without the ring lock, as
// give_up releases one: no other thread reaches a handle being moved from.
// A sharing source is replaced by h in its ring under the lock.
void take_over(const str& h, const str& source) {
    pool_block* b = source.buffer;
    if (!b) return;
    if (next_of(source) == &source) {
        h.buffer = b;
        set_window(h, source.start, source.end);
        set_block_owner(b, const_cast<str*>(&h));
        std::atomic_signal_fence(std::memory_order_seq_cst);
        if (ring_walks.load(std::memory_order_relaxed)) {
            // A walk may have found the source as owner before the store
            // above; it holds the lock while it reads the source.
            ring_guard guard(b);
        }
    } else {
        ring_guard guard(b);
        h.buffer = b;
        set_window(h, source.start, source.end);
        if (source.next == &source) {
            set_block_owner(b, const_cast<str*>(&h));
        } else {
            str* p = source.prev;
            str* n = source.next;
            set_next(h, n);
            set_prev(h, p);
            if (block_owner(b) == &source) set_block_owner(b, const_cast<str*>(&h));
            set_prev(*n, const_cast<str*>(&h));
            set_next(*p, const_cast<str*>(&h), std::memory_order_release);
            set_next(source, const_cast<str*>(&source));
            set_prev(source, const_cast<str*>(&source));
        }
    }
    source.buffer = nullptr;
    source.start = 0;
    source.end = 0;
}

// A handle without buffer takes a new block for length bytes; the block names
// it as owner once the handle is complete, for the dump.
void allocate(const str& s, int64_t length) {
    pool_block* b = pool_get_block(length);
    s.buffer = b;
    s.start = 0;
    s.end = int32_t(length);
    set_block_owner(b, const_cast<str*>(&s));
}

// The digits come out last first, by division by the constant 10; zeros pad
// to `minimum` places in all (sign included) when that is 1 to 10 digits.
void decimal_text(str& s, unsigned value, bool negative, int minimum) {
    char reversed[10];
    int count = 0;
    do {
        reversed[count++] = char('0' + value % 10);
        value /= 10;
    } while (value);
    if (negative) minimum--;
    int width = minimum >= 1 && minimum <= 10 && minimum > count ? minimum : count;
    int n = width + (negative ? 1 : 0);
    allocate(s, n);
    char* out = s.buffer->bytes();
    if (negative) *out++ = '-';
    for (int i = count; i < width; i++)
        *out++ = '0';
    while (count)
        *out++ = reversed[--count];
}

}  // namespace

void str_ring_lock(const pool_block* block) {
    if (threads_running()) spin_lock_acquire(ring_lock_of(block));
}

void str_ring_unlock(const pool_block* block) {
    if (threads_running()) spin_lock_release(ring_lock_of(block));
}

bool str_begin_ring_walk() {
    ring_walks.fetch_add(1, std::memory_order_seq_cst);
    // Every thread of the process passes a full barrier before this returns,
    // so each lone handle giving up its block either has cleared its owner
    // where the walk reads it, or sees the walk.
    static std::atomic<int> registered{0};
    if (registered.load(std::memory_order_acquire) == 0)
        registered.store(
            syscall(SYS_membarrier, MEMBARRIER_CMD_REGISTER_PRIVATE_EXPEDITED, 0, 0) == 0 ? 1 : -1,
            std::memory_order_release);
    if (registered.load(std::memory_order_acquire) == 1 &&
        syscall(SYS_membarrier, MEMBARRIER_CMD_PRIVATE_EXPEDITED, 0, 0) == 0)
        return true;
    if (!threads_running() || syscall(SYS_membarrier, MEMBARRIER_CMD_GLOBAL, 0, 0) == 0)
        return true;
    ring_walks.fetch_sub(1, std::memory_order_seq_cst);
    return false;
}

void str_end_ring_walk() {
    ring_walks.fetch_sub(1, std::memory_order_seq_cst);
}

pool_block* str_lock_ring_of(const str& handle) {
    for (;;) {
        pool_block* b = buffer_of(handle);
        if (!b) return nullptr;
        str_ring_lock(b);
        if (buffer_of(handle) == b) return b;
        str_ring_unlock(b);
    }
}

str::str(const str& other) : buffer(nullptr), next(this), prev(this), start(0), end(0) {
    share(*this, other, 0, -1);
}

str::str(str&& other) noexcept : buffer(nullptr), next(this), prev(this), start(0), end(0) {
    take_over(*this, other);
}

str::str(const char* text) : str() {
    if (!text || !*text) return;
    size_t n = strlen(text);
    if (n > size_t(INT_MAX) - 64) throw std::bad_alloc();
    allocate(*this, int64_t(n));
    memcpy(buffer->bytes(), text, n);
}

str::str(const char* data, int length) : str() {
    if (length <= 0) return;
    allocate(*this, length);
    if (data) memcpy(buffer->bytes(), data, size_t(length));
}

str::str(const unsigned char* data, int length)
    : str(reinterpret_cast<const char*>(data), length) {}

str::str(const void* data, int length) : str(static_cast<const char*>(data), length) {}

str::str(int value, int min_digits) : str() {
    bool negative = value < 0;
    unsigned magnitude = negative ? 0u - unsigned(value) : unsigned(value);
    decimal_text(*this, magnitude, negative, min_digits);
}

str::str(unsigned value, int min_digits) : str() {
    decimal_text(*this, value, false, min_digits);
}

str::~str() {
    if (buffer) give_up(*this);
}

str& str::operator=(const str& other) {
    if (this == &other) return *this;
    if (buffer == buffer_of(other)) {
        // The same ring (or no buffer on either side): only the window moves.
        if (buffer) set_window(*this, start_of(other), end_of(other));
        return *this;
    }
    if (buffer) give_up(*this);
    share(*this, other, 0, -1);
    return *this;
}

str& str::operator=(str&& other) noexcept {
    if (this == &other) return *this;
    if (buffer) give_up(*this);
    take_over(*this, other);
    return *this;
}

str str_from_int(int value, int min_digits) {
    return str(value, min_digits);
}
str str_from_unsigned(unsigned value, int min_digits) {
    return str(value, min_digits);
}

str str_repeat(char byte, int count) {
    if (count <= 0) return str_empty;
    str s(static_cast<const char*>(nullptr), count);
    memset(s.buffer->bytes(), byte, size_t(count));
    return s;
}

str str_repeat(unsigned char byte, int count) {
    return str_repeat(char(byte), count);
}

str str_bytes(unsigned char b1, unsigned char b2) {
    const unsigned char b[] = {b1, b2};
    return str(b, 2);
}

str str_bytes(unsigned char b1, unsigned char b2, unsigned char b3) {
    const unsigned char b[] = {b1, b2, b3};
    return str(b, 3);
}

str str_bytes(unsigned char b1, unsigned char b2, unsigned char b3, unsigned char b4) {
    const unsigned char b[] = {b1, b2, b3, b4};
    return str(b, 4);
}

void str_clear(str& s) {
    if (s.buffer) give_up(s);
}

void str_set_bytes(str& s, const void* data, int length) {
    if (length < 0) length = 0;
    pool_block* b = s.buffer;
    if (b && next_of(s) == &s && b->capacity >= length) {
        // Alone with room: the block is reused, nothing is allocated.
        set_window(s, 0, length);
    } else {
        if (b) give_up(s);
        if (length == 0) return;
        allocate(s, length);
    }
    if (length) memcpy(s.buffer->bytes(), data, size_t(length));
}

void linkto(str& handle, const str& source) {
    if (!handle.buffer) share(handle, source, 0, -1);
}

void linkto(str& handle, const str& source, int from, int to) {
    if (!handle.buffer) share(handle, source, from, to);
}

str operator+(const str& a, const str& b) {
    int64_t total = int64_t(str_length(a)) + str_length(b);
    if (total == 0) return str_empty;
    str r;
    allocate(r, total);
    if (str_length(a))
        memcpy(r.buffer->bytes(), a.buffer->bytes() + a.start, size_t(str_length(a)));
    if (str_length(b))
        memcpy(r.buffer->bytes() + str_length(a), b.buffer->bytes() + b.start,
               size_t(str_length(b)));
    return r;
}

void writable(str& s, int n) {
    if (n < 0) n = 0;
    pool_block* b = s.buffer;
    if (!b) {
        if (n > 0) allocate(s, n);
        return;
    }
    int64_t grown = int64_t(s.end) + n;
    if (next_of(s) == &s && b->capacity >= grown) {
        // Alone: no other handle sees these bytes.
        if (n) std::atomic_ref<int32_t>(s.end).store(int32_t(grown), std::memory_order_relaxed);
        return;
    }
    int length = str_length(s);
    pool_block* nb = pool_get_block(int64_t(length) + n);
    if (length) memcpy(nb->bytes(), b->bytes() + s.start, size_t(length));
    give_up(s);
    s.buffer = nb;
    s.start = 0;
    s.end = length + n;
    set_block_owner(nb, &s);
}

unsigned char str_char_at(const str& s, int i) {
    if (i < 0 || i >= str_length(s)) return 0;
    return static_cast<unsigned char>(s.buffer->bytes()[s.start + i]);
}

const char* c_str(const str& s) {
    if (!s.buffer) return empty_c_string;
    pin_block(s.buffer);
    return s.buffer->bytes() + s.start;
}

const char* str_data(const str& s) {
    return c_str(s);
}

char* str_data_writable(str& s) {
    writable(s, 0);
    if (!s.buffer) return empty_c_string;
    pin_block(s.buffer);
    return s.buffer->bytes() + s.start;
}

int buffer_size(const str& s) {
    pool_block* b = buffer_of(s);
    return b ? b->capacity : 0;
}

void set_str_mutex_trace(int level) {
    mutex_set_trace_level(str_mutex, unsigned(level));
}

// The shared constants are built before every other static object, so other
// files may copy them during their own static initialisation.
#define STR_CONSTANT(name, ...) const str name __attribute__((init_priority(200))) (__VA_ARGS__)
const constinit str str_empty;
STR_CONSTANT(str_whitespace, " \t\r\n");
STR_CONSTANT(str_crlf, "\r\n");
STR_CONSTANT(str_space, " ");
STR_CONSTANT(str_comma_space, ", ");
STR_CONSTANT(str_lf, "\n");
STR_CONSTANT(str_true, "true");
STR_CONSTANT(str_false, "false");
STR_CONSTANT(str_nul, "", 1);
STR_CONSTANT(str_one_byte, "\x01", 1);
STR_CONSTANT(str_ff_byte, "\xff", 1);
STR_CONSTANT(str_backslash, "\\");
STR_CONSTANT(str_slash, "/");
STR_CONSTANT(str_dot, ".");
STR_CONSTANT(str_dotdot, "..");
#undef STR_CONSTANT
