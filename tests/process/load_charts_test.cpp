// The load charts: BMP layout, grid, marker, series and load bars.
#include "process/load_charts.h"

#include <gtest/gtest.h>

#include <cstdint>

#include "process/load_stats.h"
#include "base/bitmap.h"

namespace {
namespace process_load_charts {

uint32_t u32(const str& s, int at) {
    uint32_t v = 0;
    for (int i = 3; i >= 0; i--)
        v = v * 256 + str_char_at(s, at + i);
    return v;
}

// The colour of pixel (x, y) of a 241 x 101 chart file.
int pixel(const str& bmp, int x, int y) {
    int offset = int(u32(bmp, 10)), stride = (241 * 4 + 31) / 32 * 4;
    unsigned char byte = str_char_at(bmp, offset + y * stride + x / 2);
    return x % 2 == 0 ? byte >> 4 : byte & 0x0F;
}

TEST(load_charts, file_layout_and_grid) {
    load_sampler = load_sampler_state();
    clear(registration_stats);
    str bmp = draw_system_stats_chart();
    ASSERT_EQ(str_length(bmp), 54 + 64 + 124 * 101);
    EXPECT_EQ(str_char_at(bmp, 0), 'B');
    EXPECT_EQ(str_char_at(bmp, 1), 'M');
    EXPECT_EQ(u32(bmp, 2), uint32_t(str_length(bmp)));
    EXPECT_EQ(u32(bmp, 10), 118u);
    EXPECT_EQ(u32(bmp, 14), 40u);
    EXPECT_EQ(u32(bmp, 18), 241u);
    EXPECT_EQ(u32(bmp, 22), 101u);
    EXPECT_EQ(u32(bmp, 38), 3780u);
    EXPECT_EQ(u32(bmp, 46), 16u);
    // Palette entry 5 is red: blue 0, green 0, red 255, then 255.
    EXPECT_EQ(u32(bmp, 54 + 20), 0xFFFF0000u);
    struct {
        int x, y, colour;
    } cases[] = {{0, 37, 1},  {60, 10, 1}, {10, 37, 2},  {7, 25, 2}, {7, 50, 1},
                 {7, 100, 1}, {7, 37, 0},  {240, 99, 1}, {230, 3, 2}};
    for (auto& c : cases)
        EXPECT_EQ(pixel(bmp, c.x, c.y), c.colour) << c.x << "," << c.y;
}

TEST(load_charts, series_marker_and_load_bars) {
    load_sampler = load_sampler_state();
    load_sampler.current_slot = 30;
    slot_stats s;
    s.values[3] = 10;         // series 1 peaks at slot 3
    s.values[240 + 200] = 5;  // series 2 half as high at slot 200 and at the end
    s.values[240 + 239] = 5;
    str bmp = draw_stats_chart(s);
    EXPECT_EQ(pixel(bmp, 31, 50), 6) << "marker";
    EXPECT_EQ(pixel(bmp, 3, 100), 4) << "series 1 at its maximum";
    EXPECT_EQ(pixel(bmp, 200, 50), 5) << "series 2 at half";
    EXPECT_EQ(pixel(bmp, 240, 30), 5) << "the line drops at the right edge";

    load_sampler.current_slot = 0;
    load_sampler.load_average[5] = 20;
    load_sampler.load_max[5] = 40;
    str load = draw_load_chart();
    EXPECT_EQ(pixel(load, 5, 1), 3);
    EXPECT_EQ(pixel(load, 5, 20), 3);
    EXPECT_EQ(pixel(load, 5, 21), 4);
    EXPECT_EQ(pixel(load, 5, 40), 4);
    EXPECT_EQ(pixel(load, 5, 41), 0);
}

}  // namespace process_load_charts
}  // namespace
