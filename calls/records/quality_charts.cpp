// The quality charts: a grid of 241 by 101 pixels at 4 bits, the ring of
// slot columns erased as the day goes round, and the marks of the legs.
#include "calls/records/quality_charts.h"

#include <map>

#include "base/time_values.h"
#include "base/timezone.h"
#include "store/settings_registry.h"

namespace {

// Draws MOS marks into small bitmaps whose columns are the six-minute slots of the day.
// `choose_quality_chart` picks the chart, `init_quality_chart` creates its picture on first use,
// and `bring_up_to_date` redraws the empty grid in columns the clock has entered since, before
// marks are added or the picture is encoded. Slots are 0 to 239; column 240 closes the grid on the
// right.
const int chart_width = 241, chart_height = 101, slots_per_day = 240;
// The values are palette indices, so their order must match the table in `init_quality_chart`.
enum colour { white, black, silver, green, red, blue, magenta };

quality_chart system_quality_chart;
std::map<int, quality_chart> trunk_quality_charts;
std::map<int, quality_chart> extension_quality_charts;

// Erases the columns the clock has entered since the chart was last used.
void bring_up_to_date(quality_chart& chart) {
    int now = current_time_slot();
    // A position ahead of the clock means midnight has passed. With position 239 and slot 2 it
    // becomes -1, and the loop clears columns 0, 1 and 2.
    if (chart.position > now) chart.position -= slots_per_day;
    while (chart.position < now) {
        chart.position++;
        if (chart.position >= 0) draw_chart_column(chart, chart.position);
    }
}

}  // namespace

quality_chart& choose_quality_chart(int trunk_id, int account_id) {
    if (trunk_id) return trunk_quality_charts[trunk_id];
    if (account_id) return extension_quality_charts[account_id];
    return system_quality_chart;
}

int time_slot_of(int64_t seconds) {
    local_time t = get_localtime3(uint32_t(seconds), read_setting("timezone"));
    // 14:27 gives 140 + 4 = slot 144.
    return t.hour * 10 + t.minute / 6;
}

int current_time_slot() {
    return time_slot_of(time_ms_to_seconds(time_ms_now()));
}

void init_quality_chart(quality_chart& chart) {
    if (chart.picture.stride) return;
    bitmap_create(chart.picture, chart_width, chart_height, 4);
    const int colours[][3] = {{255, 255, 255}, {0, 0, 0},   {192, 192, 192}, {0, 255, 0},
                              {0, 0, 255},     {255, 0, 0}, {255, 0, 255}};
    for (int i = 0; i <= magenta; i++)
        set_palette_color(chart.picture, i, colours[i][0], colours[i][1], colours[i][2]);
    for (int x = 0; x < chart_width; x++)
        draw_chart_column(chart, x);
}

void draw_chart_column(quality_chart& chart, int x) {
    bitmap& b = chart.picture;
    if (!b.stride) return;
    for (int y = 1; y <= 100; y++) {
        // Black lines fall every six hours and silver ones every hour. The silver rows, 20 apart,
        // are whole MOS values, as marks lie at twice the tenths.
        int c = x % 60 == 0 ? black : x % 10 == 0 ? silver : (y % 20 == 0) ? silver : white;
        set_pixel(b, x, y, c);
    }
    set_pixel(b, x, 0, black);
    set_pixel(b, x, 100, black);
}

void record_leg_quality(int mos, int64_t start, int64_t end, int trunk_id, int account_id) {
    quality_chart& chart = choose_quality_chart(trunk_id, account_id);
    // Rounds up to whole slots: 360 seconds mark one column, 361 mark two, and a leg of zero
    // length marks none.
    uint32_t slots = (uint32_t(end - start) + 359u) / 360u;
    bring_up_to_date(chart);
    init_quality_chart(chart);
    int first = time_slot_of(start);
    int y = 2 * mos;
    int c = trunk_id ? red : blue;
    // Marks stop at the right edge and do not continue at column 0.
    for (uint32_t i = 0; i < slots && first + int64_t(i) < chart_width; i++) {
        int x = first + int(i);
        set_pixel(chart.picture, x, y, c);
        set_pixel(chart.picture, x, y + 1, c);
    }
}

str render_call_statistics(int trunk_id, int account_id, int mode) {
    quality_chart& chart = choose_quality_chart(trunk_id, account_id);
    init_quality_chart(chart);
    bring_up_to_date(chart);
    if (mode != 1) return encode_bmp(chart.picture);
    // The green holds only for this moment, so it goes on a copy. Only white pixels change, which
    // keeps grid lines and marks visible.
    bitmap copy = chart.picture;
    int x = current_time_slot();
    for (int y = 0; y <= 100; y++)
        if (get_pixel(copy, x, y) == white) set_pixel(copy, x, y, green);
    return encode_bmp(copy);
}

void reset_system_quality_chart() {
    for (int x = 0; x < chart_width; x++)
        draw_chart_column(system_quality_chart, x);
}
