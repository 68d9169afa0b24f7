#include "media/progress_tones.h"

#include <atomic>
#include <cstring>

#include "base/log.h"
#include "link/srv_registry.h"

namespace {

// 2 cos(2 pi f / 8000) x 32768 of 350, 400, 425, 440, 450, 480 and 620 Hz.
const int64_t coefficients[7] = {63075, 62328, 61919, 61662, 61485, 60934, 57918};
const int tone_gain_setting = 31;

// The setting tone_gain (256 = unity), read while it is 0.
std::atomic<int> gain{0};

int current_gain() {
    int g = gain.load(std::memory_order_relaxed);
    if (g == 0) {
        g = str_to_int(srv_read_registry(tone_gain_setting));
        gain.store(g, std::memory_order_relaxed);
    }
    return g;
}

void take_block(tone_detector& d) {
    char c = classify_tone_block(d);
    d.fill = 0;
    if (c != 'n') {
        if (c == d.last_class) {
            d.run++;
            if (d.last_class != 's' && d.run > 37) {
                log_format(LOG_MEDIA, 8, "Media: Constant tone detected");
                d.busy = true;
            }
        } else {
            if (d.run < 2 || d.run > 8) {
                d.cadence = 0;
            } else if (c != 's') {
                d.cadence++;
                if (d.cadence > d.repeat_count) d.busy = true;
            }
            d.run = 1;
        }
    } else if (d.last_class == 'n') {
        d.run = 0;
        d.cadence = 0;
    }
    d.last_class = c;
}

}  // namespace

void tone_goertzel(tone_detector& d) {
    for (int k = 0; k < 7; k++) {
        int64_t c = coefficients[k], s1 = 0, s2 = 0;
        for (int i = 0; i < 640; i++) {
            int64_t s = ((c * (s1 >> 8)) >> 7) + d.samples[i] - s2;
            s2 = s1;
            s1 = s;
        }
        int64_t a = s1 >> 8, b = s2 >> 8;
        int64_t p = ((a * a) >> 15) + ((b * b) >> 15) - ((((a * b) >> 15) * c) >> 15);
        d.power[k] = int(p > INT32_MAX ? INT32_MAX : p < INT32_MIN ? INT32_MIN : p);
    }
}

char classify_tone_block(tone_detector& d) {
    tone_goertzel(d);
    int max = 0;
    for (int k = 0; k < 7; k++)
        if (d.power[k] > max) max = d.power[k];
    if (get_log_level(LOG_MEDIA) > 8 && log_enabled(LOG_MEDIA, 9)) {
        char digits[8];
        for (int k = 0; k < 7; k++)
            digits[k] =
                char('0' + (max < 1 || d.power[k] < 1 ? 0 : int(int64_t(d.power[k]) * 9 / max)));
        digits[7] = 0;
        log_format(LOG_MEDIA, 9, "Media: Tone %s %d %d %d", str(digits), max, d.run, d.cadence);
    }
    if (max < d.threshold) return 's';
    int on[7], n = 0;
    for (int k = 0; k < 7; k++)
        if (d.power[k] > max / 4) on[n++] = k;
    if (n == 1 && on[0] <= 4) return char('0' + on[0]);
    if (n == 2 && on[0] == 5 && on[1] == 6) return 'd';
    return 'n';
}

void tone_detector_feed(tone_detector& d, const str& audio) {
    if (d.busy) return;
    const unsigned char* p = reinterpret_cast<const unsigned char*>(str_data(audio));
    int n = str_length(audio) / 2;
    int g = current_gain();
    for (int i = 0; i < n; i++) {
        int16_t x;
        memcpy(&x, p + 2 * i, 2);
        int64_t v = int64_t(x) * g / 256;
        d.samples[d.fill++] = int(v > INT32_MAX ? INT32_MAX : v < INT32_MIN ? INT32_MIN : v);
        if (d.fill == 640) take_block(d);
    }
}
