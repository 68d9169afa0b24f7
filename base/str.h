// The string and byte-buffer type of the whole system: a handle on a pooled,
// copy-on-write buffer shared by a count of its handles, and its operations.
#pragma once

#include <cstdint>

struct pool_block;
struct mutex;

// A handle is a window [start, end) on a pool block. The block counts the
// handles on it (pool_block::references); a handle without a buffer is the
// empty string.
class str {
  public:
    constexpr str() : buffer(nullptr), start(0), end(0) {}
    str(const str& other);
    // A move hands over the source's block and window and leaves it empty;
    // no copy is made and the count does not change.
    str(str&& other) noexcept;
    str(const char* text);              // up to the terminating zero; null gives ""
    str(const char* data, int length);  // null data with length > 0: uninitialised bytes
    str(const unsigned char* data, int length);
    str(const void* data, int length);
    explicit str(int value, int min_digits);       // decimal text, see str_from_int
    explicit str(unsigned value, int min_digits);  // decimal text of an unsigned value
    ~str();
    str& operator=(const str& other);
    str& operator=(str&& other) noexcept;

    pool_block* buffer;
    int32_t start;
    int32_t end;
};

// Shared constants, built during static initialisation.
extern const str str_empty;
extern const str str_whitespace;  // " \t\r\n"
extern const str str_crlf;
extern const str str_space;
extern const str str_comma_space;
extern const str str_lf;
extern const str str_true;
extern const str str_false;
extern const str str_nul;  // one zero byte
extern const str str_one_byte;
extern const str str_ff_byte;
extern const str str_backslash;
extern const str str_slash;
extern const str str_dot;
extern const str str_dotdot;

// The pool's lock for carving new blocks from the C heap, held by the callers
// of get_cstring_static and release_cstring and while the statistics and the
// dump read the class table. Neither sharing strings nor the usual allocation
// and release take it.
extern mutex str_mutex;
void set_str_mutex_trace(int level);

// Byte-repetition and short byte-sequence constructors.
str str_repeat(char byte, int count);
str str_repeat(unsigned char byte, int count);
str str_bytes(unsigned char b1, unsigned char b2);
str str_bytes(unsigned char b1, unsigned char b2, unsigned char b3);
str str_bytes(unsigned char b1, unsigned char b2, unsigned char b3, unsigned char b4);

// Handle operations.
void str_clear(str& s);
// s becomes a copy of the bytes; a handle alone on a block with room for
// them keeps its block, so buffers refilled per packet allocate only once.
void str_set_bytes(str& s, const void* data, int length);
void linkto(str& handle, const str& source);
// The same for the window [from, to) of the source's own window.
void linkto(str& handle, const str& source, int from, int to);
str operator+(const str& a, const str& b);
void writable(str& s, int n);  // private copy, window grown by n uninitialised bytes
inline int str_length(const str& s) {
    return s.end - s.start;
}
inline bool str_is_empty(const str& s) {
    return s.end == s.start;
}
unsigned char str_char_at(const str& s, int i);
const char* c_str(const str& s);  // not zero-terminated; pins the block
const char* str_data(const str& s);
char* str_data_writable(str& s);
int buffer_size(const str& s);

// Comparison and ordering.
bool str_equals(const str& a, const str& b);
inline bool str_differs(const str& a, const str& b) {
    return !str_equals(a, b);
}
bool str_equals_cstr(const str& s, const char* c);
inline bool str_ne_cstr(const str& s, const char* c) {
    return !str_equals_cstr(s, c);
}
bool str_equals_nocase(const str& a, const str& b);
bool str_equals_nocase_cstr(const str& s, const char* c);
bool str_equals_bytes(const str& s, const void* data, int length);
bool str_equals_bytes_nocase(const str& s, const void* data, int length);
bool str_less(const str& a, const str& b);
inline bool str_greater(const str& a, const str& b) {
    return str_less(b, a);
}

inline bool operator==(const str& a, const str& b) {
    return str_equals(a, b);
}
inline bool operator==(const str& a, const char* b) {
    return str_equals_cstr(a, b);
}
inline bool operator<(const str& a, const str& b) {
    return str_less(a, b);
}

// Numbers. Conversions never fail: no digits give 0 and overflow wraps.
int str_to_int(const str& s);
unsigned str_to_unsigned(const str& s);
bool str_is_number(const str& s);
str str_hex(int value, int digits);
str str_from_int(int value, int min_digits = 0);
str str_from_unsigned(unsigned value, int min_digits = 0);

// Fields and lines; every result is a window on the source buffer.
str str_field_set(const str& s, int n, const str& set);
str str_rest_set(const str& s, int n, const str& set);
str str_field(const str& s, int n, char separator);
str str_rest(const str& s, int n, char separator);
int str_line_start(const str& s, int n, bool fold);
int str_line_end(const str& s, int n, bool fold);
str str_line(const str& s, int n);
str str_take_line(str& buffer);
str get_field_line(const str& text, const str& name, char separator, const str& trim_set);
str get_field_line_alt(const str& text, const str& name, const str& name2, char separator,
                       const str& trim_set);
str get_field_value(const str& text, const str& name, char separator, const str& trim_set);
str get_field_value_alt(const str& text, const str& name, const str& name2, char separator,
                        const str& trim_set);
str set_field_value(const str& text, const str& name, const str& value, char separator,
                    const str& between);
str set_field_value_alt(const str& text, const str& name, const str& name2, const str& value,
                        char separator, const str& between);

// Substrings (windows).
str str_substr(const str& s, int pos, int length);
str str_from(const str& s, int pos);
str str_left(const str& s, int n);
str str_right(const str& s, int n);

// Search.
int str_find(const str& s, const str& needle);
int str_find_last(const str& s, const str& needle);
bool str_contains_char(const str& s, unsigned char byte);
bool char_in_set(unsigned char byte, const str& set);
bool is_sip_token_char(unsigned char byte);

// Trims (windows).
str str_trim(const str& s, const str& set);
str str_trim_left(const str& s, const str& set);
str str_trim_right(const str& s, const str& set);
str str_trim_char(const str& s, char byte);
str str_trim_left_char(const str& s, char byte);
str str_trim_right_char(const str& s, char byte);

// Case and bytes.
str str_lower(const str& s);
str str_upper(const str& s);
str str_and(const str& a, const str& b);
str str_or(const str& a, const str& b);
str str_xor(const str& a, const str& b);
str str_not(const str& s);
void str_xor_byte(str& s, unsigned char byte, int n);

// Writing; every write goes through writable.
void str_set_char_at(str& s, int index, unsigned char byte);
void str_append(str& s, const str& t);
void str_append_char(str& s, unsigned char byte);
void str_append_cstr(str& s, const char* c);
void str_append_bytes(str& s, const void* data, int length);

// Ordering functor for containers keyed by str.
struct str_less_fn {
    bool operator()(const str& a, const str& b) const { return str_less(a, b); }
};
