// The string handle: buffer sharing through a ring of handles, copy on write,
// construction, release and the shared constants.
#include "base/str.h"

#include <climits>
#include <cstring>
#include <new>

#include "base/mutex.h"
#include "base/pool.h"

mutex str_mutex;

namespace {

char empty_c_string[1] = {0};

inline void str_lock(const char* function, int number) {
    mutex_lock(str_mutex, function, number);
}
inline void str_unlock(const char* function, int number) {
    mutex_unlock(str_mutex, function, number);
}
inline void str_must_own(const char* function, int number) {
    mutex_must_own(str_mutex, function, number);
}

// Lock held (taken by `function`). An allocation that fails releases the lock
// before the failure reaches the caller, so other threads can go on.
pool_block* take_block(int64_t size, str* owner, const char* function, int unlock_number) {
    try {
        return get_cstring_static(size, owner);
    } catch (...) {
        str_unlock(function, unlock_number);
        throw;
    }
}

// Lock held.
void join_ring(const str& h, const str& after) {
    h.next = after.next;
    h.prev = const_cast<str*>(&after);
    after.next->prev = const_cast<str*>(&h);
    after.next = const_cast<str*>(&h);
}

// Lock held. Takes a sharing handle out of its ring.
void leave_ring(const str& h) {
    h.buffer->owner = h.next;
    h.prev->next = h.next;
    h.next->prev = h.prev;
    h.next = const_cast<str*>(&h);
    h.prev = const_cast<str*>(&h);
}

// Lock held. Moves the bytes of a ring whose windows use only a small part of
// a large block into the smallest block that holds them. It is only called
// on a handle that the calling thread is using and that is alone in its ring,
// so no other thread can be reading the bytes it moves.
void compress(const str& g) {
    str_must_own("compress", 1);
    pool_block* b = g.buffer;
    if (!b || (b->flags & pool_block_pinned)) return;
    int a = size_class_of(b->capacity);
    if (a == 0) return;
    int c = a == pool_large_class ? size_class_capacity(pool_class_count - 1)
                                  : size_class_capacity(a - 1);
    if (g.end - g.start > c) return;
    int32_t low = g.start, high = g.end;
    int others = 0;
    for (str* h = g.next; h != &g; h = h->next) {
        if (++others > 16) return;
        if (h->start < low) low = h->start;
        if (h->end > high) high = h->end;
        if (high - low > c) return;
    }
    pool_block* nb = get_cstring_static(high - low, const_cast<str*>(&g));
    if (high > low) memcpy(nb->bytes(), b->bytes() + low, size_t(high - low));
    release_cstring(b);
    const str* h = &g;
    do {
        h->buffer = nb;
        h->start -= low;
        h->end -= low;
        h = h->next;
    } while (h != &g);
}

// Lock held. Gives up the handle's buffer (the body of str_clear).
void cleanup_nolock(const str& s) {
    str_must_own("cleanup_nolock", 1);
    if (!s.buffer) return;
    if (s.next == &s)
        release_cstring(s.buffer);
    else
        leave_ring(s);
    s.buffer = nullptr;
    s.start = 0;
    s.end = 0;
}

// Lock held.
void linkto_nolock(const str& h, const str& source) {
    if (!source.buffer) return;
    if (source.next == &source && source.buffer->capacity > 32) compress(source);
    h.buffer = source.buffer;
    h.start = source.start;
    h.end = source.end;
    join_ring(h, source);
}

void allocate(str& s, int64_t length) {
    str_lock("str", 1);
    s.buffer = take_block(length, &s, "str", 2);
    str_unlock("str", 2);
    s.start = 0;
    s.end = int32_t(length);
}

void decimal_text(str& s, unsigned value, bool negative, int minimum) {
    char digits[12];
    int n = 0;
    if (negative) {
        digits[n++] = '-';
        minimum--;
    }
    bool started = false;
    unsigned divisor = 1000000000;
    for (int k = 10; k >= 1; k--, divisor /= 10) {
        if (started || value >= divisor || k == 1 || k == minimum) {
            digits[n++] = char('0' + value / divisor);
            value %= divisor;
            started = true;
        }
    }
    allocate(s, n);
    memcpy(s.buffer->bytes(), digits, size_t(n));
}

}  // namespace

str::str(const str& other) : buffer(nullptr), next(this), prev(this), start(0), end(0) {
    if (!other.buffer) return;
    str_lock("linkto", 1);
    linkto_nolock(*this, other);
    str_unlock("linkto", 2);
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
    if (!buffer) return;
    str_lock("~str", 1);
    str_must_own("~str", 2);
    if (next == this)
        release_cstring(buffer);
    else
        leave_ring(*this);
    buffer = nullptr;
    str_unlock("~str", 3);
}

str& str::operator=(const str& other) {
    if (this == &other) return *this;
    str_lock("operator=", 1);
    if (buffer == other.buffer) {
        start = other.start;
        end = other.end;
    } else {
        cleanup_nolock(*this);
        linkto_nolock(*this, other);
    }
    str_unlock("operator=", 2);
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
    if (!s.buffer) return;
    str_lock("cleanup", 1);
    str_must_own("cleanup", 2);
    cleanup_nolock(s);
    str_unlock("cleanup", 3);
}

void linkto(str& handle, const str& source) {
    str_lock("linkto", 1);
    if (!handle.buffer) linkto_nolock(handle, source);
    str_unlock("linkto", 2);
}

str operator+(const str& a, const str& b) {
    int64_t total = int64_t(str_length(a)) + str_length(b);
    if (total == 0) return str_empty;
    str r;
    str_lock("operator+", 1);
    r.buffer = take_block(total, &r, "operator+", 2);
    str_unlock("operator+", 2);
    r.start = 0;
    r.end = int32_t(total);
    if (str_length(a))
        memcpy(r.buffer->bytes(), a.buffer->bytes() + a.start, size_t(str_length(a)));
    if (str_length(b))
        memcpy(r.buffer->bytes() + str_length(a), b.buffer->bytes() + b.start,
               size_t(str_length(b)));
    return r;
}

void writable(str& s, int n) {
    if (n < 0) n = 0;
    str_lock("writable", 1);
    if (!s.buffer) {
        if (n > 0) {
            s.buffer = take_block(n, &s, "writable", 2);
            s.start = 0;
            s.end = n;
        }
        str_unlock("writable", 2);
        return;
    }
    str_must_own("writable", 3);
    int64_t grown = int64_t(s.end) + n;
    if (s.next == &s && s.buffer->capacity >= grown) {
        s.end = int32_t(grown);
        str_unlock("writable", 4);
        return;
    }
    int64_t length = int64_t(str_length(s)) + n;
    pool_block* nb = take_block(length, &s, "writable", 5);
    if (str_length(s)) memcpy(nb->bytes(), s.buffer->bytes() + s.start, size_t(str_length(s)));
    if (s.next == &s)
        release_cstring(s.buffer);
    else
        leave_ring(s);
    s.buffer = nb;
    s.start = 0;
    s.end = int32_t(length);
    str_unlock("writable", 5);
}

unsigned char str_char_at(const str& s, int i) {
    if (i < 0 || i >= str_length(s)) return 0;
    return static_cast<unsigned char>(s.buffer->bytes()[s.start + i]);
}

const char* c_str(const str& s) {
    if (!s.buffer) return empty_c_string;
    s.buffer->flags |= pool_block_pinned;
    return s.buffer->bytes() + s.start;
}

const char* str_data(const str& s) {
    return c_str(s);
}

char* str_data_writable(str& s) {
    writable(s, 0);
    if (!s.buffer) return empty_c_string;
    s.buffer->flags |= pool_block_pinned;
    return s.buffer->bytes() + s.start;
}

int buffer_size(const str& s) {
    str_lock("buffer_size", 1);
    int size = s.buffer ? s.buffer->capacity : 0;
    str_unlock("buffer_size", 2);
    return size;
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
