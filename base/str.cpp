// The string handle: buffers shared by a count of their handles, copy on
// write, construction, release and the shared constants.
//
// Threads: a handle is used by one thread at a time, but the handles of one
// block may live on different threads. The block counts its handles
// atomically: a copy adds one, a handle letting go takes one away, and the
// one that takes the last away releases the block. No lock is taken. A
// handle that reads a count of one is the sole owner: no other handle exists
// that could add to the count, and every handle that left took itself away
// with release after its last use of the bytes, so the sole owner may write
// the block and give it back without a read-modify-write. Blocks never move
// under their handles: a lone small window of a large block is copied for
// the new handle, unless its block is pinned by raw access.
#include "base/str.h"

#include <atomic>
#include <climits>
#include <cstring>
#include <new>

#include "base/mutex.h"
#include "base/pool.h"

mutex str_mutex{lock_rank_str};

namespace {

char empty_c_string[1] = {0};

// Whether the handle is the only one on its block.
inline bool alone(const str& h) {
    return block_references(h.buffer).load(std::memory_order_acquire) == 1;
}

// The handle, which has none, takes the new block as its sole owner with the
// window [start, end); the block names it as the handle that took it.
inline void take_block(str& h, pool_block* b, int32_t start, int32_t end) {
    b->references = 1;
    h.buffer = b;
    h.start = start;
    h.end = end;
    set_block_owner(b, &h);
}

// Whether a lone handle's window would fit the class below its block's: a
// small part of a large buffer, which a copy should not keep alive. A
// pinned block is a working buffer whose bytes were handed out raw (a
// frame refilled in place, say): its copies share it.
bool compressible(const str& g, const pool_block* b) {
    if (block_is_pinned(b) || b->capacity <= size_class_capacity(0)) return false;
    int a = size_class_of(b->capacity);
    int c = a == pool_large_class ? size_class_capacity(pool_class_count - 1)
                                  : size_class_capacity(a - 1);
    return g.end - g.start <= c;
}

// Makes h, which has no buffer, share the source's buffer with the window
// [from, to) of the source's window (to < 0: up to its end). When the
// source is alone with a small window of a large block, h takes a block of
// its own for its bytes instead, the smallest that holds them, so that the
// large block goes back with the source.
void share(str& h, const str& source, int32_t from, int32_t to) {
    pool_block* b = source.buffer;
    if (!b) return;
    int32_t first = source.start + from;
    int32_t last = to < 0 ? source.end : source.start + to;
    if (alone(source) && compressible(source, b)) {
        int32_t length = last - first;
        if (length <= 0) return;  // the empty string needs no block
        pool_block* nb = pool_get_block(length);
        memcpy(nb->bytes(), b->bytes() + first, size_t(length));
        take_block(h, nb, 0, length);
        return;
    }
    block_references(b).fetch_add(1, std::memory_order_relaxed);
    h.buffer = b;
    h.start = first;
    h.end = last;
}

// Gives up the handle's buffer: the last handle releases the block. The
// handle becomes empty.
void give_up(str& s) {
    pool_block* b = s.buffer;
    s.buffer = nullptr;
    s.start = 0;
    s.end = 0;
    if (block_references(b).load(std::memory_order_acquire) == 1 ||
        block_references(b).fetch_sub(1, std::memory_order_acq_rel) == 1)
        pool_release_block(b);
}

// Moves the source's buffer and window to h, which has none, and empties
// the source; the count does not change.
void take_over(str& h, str& source) {
    h.buffer = source.buffer;
    h.start = source.start;
    h.end = source.end;
    source.buffer = nullptr;
    source.start = 0;
    source.end = 0;
}

// A handle without buffer takes a new block for length bytes.
void allocate(str& s, int64_t length) {
    take_block(s, pool_get_block(length), 0, int32_t(length));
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

str::str(const str& other) : buffer(nullptr), start(0), end(0) {
    share(*this, other, 0, -1);
}

str::str(str&& other) noexcept : buffer(nullptr), start(0), end(0) {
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
    if (buffer == other.buffer) {
        // The same block (or no buffer on either side): only the window moves.
        if (buffer) {
            start = other.start;
            end = other.end;
        }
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
    if (b && alone(s) && b->capacity >= length) {
        // Alone with room: the block is reused, nothing is allocated.
        s.start = 0;
        s.end = length;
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
    if (alone(s) && b->capacity >= grown) {
        // Alone: no other handle sees these bytes.
        s.end = int32_t(grown);
        return;
    }
    int length = str_length(s);
    pool_block* nb = pool_get_block(int64_t(length) + n);
    if (length) memcpy(nb->bytes(), b->bytes() + s.start, size_t(length));
    give_up(s);
    take_block(s, nb, 0, length + n);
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
    return s.buffer ? s.buffer->capacity : 0;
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
