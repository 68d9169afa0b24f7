// Random values come from the kernel's generator: they make session ids,
// passwords, keys and nonces. Ranges are drawn without modulo bias.
#include "base/random.h"

#include <sys/random.h>

#include <cerrno>
#include <cstdlib>

void random_fill(void* data, int n) {
    unsigned char* p = static_cast<unsigned char*>(data);
    while (n > 0) {
        ssize_t got = getrandom(p, size_t(n), 0);
        if (got < 0) {
            if (errno == EINTR) continue;
            abort();  // no entropy source at all: nothing safe can be made
        }
        p += got;
        n -= int(got);
    }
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
