#include "media/inband_dtmf.h"

#include <atomic>
#include <cmath>

#include "link/srv_registry.h"

namespace {

// 2 cos(2 pi f / 8000) x 32768 of 697, 770, 852, 941, 1100, 1209, 1336,
// 1477 and 1633 Hz: four rows, the fax calling tone, four columns.
const int64_t coefficients[9] = {55959, 53913, 51403, 48438, 42562, 38145, 32649, 26169, 18630};
const char keys[4][4] = {
    {'1', '2', '3', 'A'}, {'4', '5', '6', 'B'}, {'7', '8', '9', 'C'}, {'*', '0', '#', 'D'}};
const int fax_bin = 4;
const int dtmf_gain_setting = 30;

// The setting dtmf_gain (256 = unity), read while it is 0.
std::atomic<int> gain{0};

int current_gain() {
    int g = gain.load(std::memory_order_relaxed);
    if (g == 0) {
        g = str_to_int(srv_read_registry(dtmf_gain_setting));
        gain.store(g, std::memory_order_relaxed);
    }
    return g;
}

char classify(dtmf_detector& d) {
    int64_t strongest = 0;
    for (int k = 0; k < 9; k++) {
        int64_t c = coefficients[k], s1 = 0, s2 = 0;
        for (int i = 0; i < 160; i++) {
            int64_t s = ((c * (s1 >> 8)) >> 7) + d.block[i] - s2;
            s2 = s1;
            s1 = s;
        }
        int64_t a = s1 >> 8, b = s2 >> 8;
        int64_t e = ((a * a) >> 15) + ((b * b) >> 15) - ((((a * b) >> 15) * c) >> 15);
        d.energy[k] = int(e > INT32_MAX ? INT32_MAX : e < INT32_MIN ? INT32_MIN : e);
        if (d.energy[k] > strongest) strongest = d.energy[k];
    }
    if (strongest < 50) return ' ';
    int present[9], n = 0;
    for (int k = 0; k < 9; k++)
        if (d.energy[k] > strongest / 10) present[n++] = k;
    if (n == 1) return present[0] == fax_bin ? 'F' : '?';
    if (n != 2) return '?';
    int row = present[0], column = present[1];  // ascending: a row bin comes first
    if (row > 3 || column < 5) return '?';
    return keys[row][column - 5];
}

void add_sample(dtmf_detector& d, int sample, int g) {
    int64_t v = int64_t(sample) * g / 256;
    d.block[d.count++] = int(v > INT32_MAX ? INT32_MAX : v < INT32_MIN ? INT32_MIN : v);
    if (d.count < 160) return;
    d.count = 0;
    char result = classify(d);
    d.history[0] = d.history[1];
    d.history[1] = d.history[2];
    d.history[2] = result;
    if (result == d.history[1] && result != d.history[0])
        str_append_char(d.digits, uint8_t(result));
}

// One whole-period table of a sine of amplitude 2000: n samples, k periods.
struct tone_table {
    int length;
    int16_t samples[65];
};

tone_table make_table(int n, int k) {
    tone_table t{n, {}};
    const double pi = 3.14159265358979323846;
    for (int i = 0; i < n; i++)
        t.samples[i] = int16_t(2000 * std::sin(2 * pi * k * i / n));
    return t;
}

// 697, 770, 852 and 941 Hz; 1209, 1336 and 1477 Hz.
const tone_table& table(int index) {
    static const tone_table tables[7] = {make_table(23, 2), make_table(52, 5), make_table(47, 5),
                                         make_table(17, 2), make_table(53, 8), make_table(6, 1),
                                         make_table(65, 12)};
    return tables[index];
}

// Row and column table of keys 0 to 11.
const int key_row[12] = {3, 0, 0, 0, 1, 1, 1, 2, 2, 2, 3, 3};
const int key_column[12] = {1, 0, 1, 2, 0, 1, 2, 0, 1, 2, 0, 2};

}  // namespace

void dtmf_detector_reset(dtmf_detector& d) {
    d.count = 0;
    d.history[0] = d.history[1] = d.history[2] = '?';
    d.digits = str();
}

void dtmf_detector_feed_samples(dtmf_detector& d, const int16_t* samples, int count) {
    int g = current_gain();
    for (int i = 0; i < count; i++)
        add_sample(d, samples[i], g);
}

void dtmf_detector_feed(dtmf_detector& d, const str& audio) {
    const unsigned char* p = reinterpret_cast<const unsigned char*>(str_data(audio));
    int n = str_length(audio) / 2;
    int g = current_gain();
    for (int i = 0; i < n; i++) {
        int16_t sample;
        __builtin_memcpy(&sample, p + 2 * i, 2);
        add_sample(d, sample, g);
    }
}

char dtmf_stable_key(const dtmf_detector& d) {
    return d.history[0] == d.history[1] && d.history[1] == d.history[2] ? d.history[2] : '?';
}

void dtmf_tone_restart(dtmf_tone& generator) {
    generator.low_index = 0;
    generator.high_index = 0;
}

void dtmf_tone_frame(int16_t* out, dtmf_tone& generator, int key) {
    if (key < 0 || key > 11) {
        for (int i = 0; i < 80; i++)
            out[i] = 0;
        return;
    }
    if (key != generator.key) {
        dtmf_tone_restart(generator);
        generator.key = key;
    }
    const tone_table& low = table(key_row[key]);
    const tone_table& high = table(4 + key_column[key]);
    for (int i = 0; i < 80; i++) {
        out[i] = int16_t(low.samples[generator.low_index] + high.samples[generator.high_index]);
        if (++generator.low_index == low.length) generator.low_index = 0;
        if (++generator.high_index == high.length) generator.high_index = 0;
    }
}
