// RC4 key schedule and keystream.
#include "crypto/rc4.h"

// Shuffles a 256-entry table by the key, then keeps swapping its entries to draw one keystream
// byte per data byte; rc4_init must run before rc4_crypt on the same state.
void rc4_init(rc4_state& state, const str& key) {
    state.i = state.j = 0;
    for (int x = 0; x < 256; x++)
        state.s[x] = uint32_t(x);
    int length = str_length(key);
    const unsigned char* k = reinterpret_cast<const unsigned char*>(str_data(key));
    static const unsigned char zero = 0;
    // An empty key acts as a single zero byte, so k[position] has something to read.
    if (length == 0) {
        k = &zero;
        length = 1;
    }
    uint32_t j = 0;
    int position = 0;
    for (int x = 0; x < 256; x++) {
        j = (j + k[position] + state.s[x]) & 255;
        uint32_t t = state.s[x];
        state.s[x] = state.s[j];
        state.s[j] = t;
        if (++position == length) position = 0;
    }
}

str rc4_crypt(rc4_state& state, const str& data) {
    int n = str_length(data);
    if (n == 0) return str();
    str out(str_data(data), n);
    unsigned char* o = reinterpret_cast<unsigned char*>(str_data_writable(out));
    uint32_t i = state.i, j = state.j;
    uint32_t* s = state.s;
    for (int x = 0; x < n; x++) {
        i = (i + 1) & 255;
        j = (j + s[i]) & 255;
        uint32_t t = s[i];
        s[i] = s[j];
        s[j] = t;
        // Indexed after the swap; the sum can reach 510, so the mask wraps it into the table.
        o[x] ^= uint8_t(s[(s[i] + s[j]) & 255]);
    }
    // The table was swapped in place, so i and j must be stored too for the next call to continue
    // the stream.
    state.i = i;
    state.j = j;
    return out;
}
