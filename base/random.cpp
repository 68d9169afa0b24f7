// Random values come from the kernel's generator: they make session ids,
// passwords, keys and nonces. Ranges are drawn without modulo bias. Small
// draws are served from a per-thread stock of the kernel's bytes, so a
// tag or a nonce per SIP request costs no system call each.
#include "base/random.h"

#include <pthread.h>
#include <sys/random.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace {

void kernel_fill(unsigned char* p, size_t n) {
    while (n > 0) {
        ssize_t got = getrandom(p, n, 0);
        if (got < 0) {
            if (errno == EINTR) continue;
            abort();  // no entropy source at all: nothing safe can be made
        }
        p += got;
        n -= size_t(got);
    }
}

// Bytes handed out are wiped from the stock. A forked child starts with an
// empty stock: it never repeats what its parent hands out.
struct random_stock {
    unsigned char bytes[512];
    size_t left = 0;
};
thread_local random_stock stock;
const size_t largest_stocked_draw = 64;

void empty_stock() {
    memset(stock.bytes, 0, sizeof stock.bytes);
    stock.left = 0;
}

const bool fork_handler_set = pthread_atfork(nullptr, nullptr, empty_stock) == 0;

}  // namespace

void random_fill(void* data, int n) {
    if (n <= 0) return;
    unsigned char* p = static_cast<unsigned char*>(data);
    if (size_t(n) > largest_stocked_draw) {
        kernel_fill(p, size_t(n));
        return;
    }
    if (stock.left < size_t(n)) {
        kernel_fill(stock.bytes, sizeof stock.bytes);
        stock.left = sizeof stock.bytes;
    }
    unsigned char* from = stock.bytes + sizeof stock.bytes - stock.left;
    memcpy(p, from, size_t(n));
    memset(from, 0, size_t(n));
    stock.left -= size_t(n);
}

uint32_t random_range(uint32_t low, uint32_t high) {
    if (high <= low) return low;
    uint32_t span = high - low;
    // Reject the top values that would make some results more likely.
    uint32_t limit = uint32_t(0) - (uint32_t(0) - span) % span;  // multiple of span, or 0 = 2^32
    uint32_t r;
    do {
        random_fill(&r, sizeof r);
    } while (limit != 0 && r >= limit);
    return low + r % span;
}

str random_bytes(int n) {
    if (n <= 0) return str_empty;
    str out(static_cast<const char*>(nullptr), n);
    random_fill(str_data_writable(out), n);
    return out;
}

str random_token(int n) {
    static const char alphabet[] = "0123456789abcdefghijklmnopqrstuvwxyz";
    if (n <= 0) return str_empty;
    str out(static_cast<const char*>(nullptr), n);
    char* p = str_data_writable(out);
    unsigned char b[64];
    int used = sizeof b;
    for (int i = 0; i < n; i++) {
        unsigned char v;
        do {  // 252 = 7 * 36: larger bytes are dropped to keep the draw even
            if (used == int(sizeof b)) {
                random_fill(b, sizeof b);
                used = 0;
            }
            v = b[used++];
        } while (v >= 252);
        p[i] = alphabet[v % 36];
    }
    return out;
}

namespace {

str random_text(const char* alphabet, int alphabet_size, int n) {
    str text;
    for (int i = 0; i < n; i++)
        str_append_char(text, (unsigned char)alphabet[random_range(0, uint32_t(alphabet_size))]);
    return text;
}

}  // namespace

str make_random_password() {
    static const char alphabet[] =
        "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ!$+#*_-";
    return random_text(alphabet, int(sizeof alphabet) - 1, 16);
}

str make_random_digits() {
    return random_text("0123456789", 10, 10);
}
