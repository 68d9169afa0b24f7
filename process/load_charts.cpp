// The charts of the load history, drawn into a copy of the prepared template.
#include "process/load_charts.h"

#include "process/load_stats.h"
#include "store/settings_registry.h"
#include "base/bitmap.h"

namespace {

const int chart_width = 241;
const int chart_height = 101;

// Palette entries as blue, green, red: white, black, grey, green, blue, red,
// green.
const int chart_palette[7][3] = {
    {255, 255, 255}, {0, 0, 0}, {192, 192, 192}, {0, 255, 0}, {255, 0, 0}, {0, 0, 255}, {0, 255, 0},
};

bitmap build_template() {
    bitmap b;
    bitmap_create(b, chart_width, chart_height, 4);
    for (int i = 0; i < 7; i++)
        set_palette_color(b, i, chart_palette[i][0], chart_palette[i][1], chart_palette[i][2]);
    for (int i = 0; i <= 24; i++)
        if (i % 6 != 0) draw_vline(b, 10 * i, 0, 2, chart_height);
    draw_hline(b, 0, 25, 2, chart_width);
    draw_hline(b, 0, 75, 2, chart_width);
    for (int x : {0, 60, 120, 180, 240})
        draw_vline(b, x, 0, 1, chart_height);
    for (int y : {0, 50, 100})
        draw_hline(b, 0, y, 1, chart_width);
    return b;
}

void draw_marker(bitmap& b) {
    if (load_sampler.current_slot != 0) draw_vline(b, load_sampler.current_slot + 1, 1, 6, 99);
}

}  // namespace

const bitmap& chart_template() {
    static const bitmap b = build_template();
    return b;
}

void draw_series(bitmap& b, int max, const int* values, int count, int colour) {
    if (max < 1 || count < 1) return;
    int y = values[0] * 100 / max, x = 0;
    for (int k = 0; k < count; k++) {
        int c = values[k] * 100 / max;
        while (y != c) {
            set_pixel(b, x, y, colour);
            y += c > y ? 1 : -1;
        }
        for (int i = 0; i < stats_slots / count; i++)
            set_pixel(b, x++, y, colour);
    }
    for (; y >= 0; y--)
        set_pixel(b, x, y, colour);
}

str draw_stats_chart(const slot_stats& stats) {
    bitmap b = chart_template();
    draw_marker(b);
    int m = get_stats_max(stats);
    draw_series(b, m, stats.values, stats_slots, 4);
    draw_series(b, m, stats.values + stats_slots, stats_slots, 5);
    return encode_bmp(b);
}

str draw_domain_stats_chart(const str& key) {
    auto it = call_stats.find(key);
    return draw_stats_chart(it == call_stats.end() ? slot_stats() : it->second);
}

str draw_system_stats_chart() {
    return draw_stats_chart(registration_stats);
}

str draw_load_chart() {
    bitmap b = chart_template();
    str limit_text = read_setting("performance_limit");
    int limit = str_to_int(limit_text);
    if (!str_is_empty(limit_text) && limit > 0 && limit < 100)
        draw_hline(b, 0, limit, 4, chart_width);
    draw_marker(b);
    for (int i = 0; i < stats_slots; i++) {
        int average = load_sampler.load_average[i], max = load_sampler.load_max[i];
        for (int y = 1; y <= average; y++)
            set_pixel(b, i, y, 3);
        for (int y = average + 1; y <= max; y++)
            set_pixel(b, i, y, 4);
    }
    return encode_bmp(b);
}

str draw_traffic_chart() {
    bitmap b = chart_template();
    draw_marker(b);
    int m = get_traffic_max();
    draw_series(b, m, load_sampler.slot_sip_packets, stats_slots, 5);
    draw_series(b, m, load_sampler.slot_web_requests, stats_slots, 4);
    return encode_bmp(b);
}
