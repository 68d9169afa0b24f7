// Bitmaps: rows, pixels, lines and the performance bar chart.
#include "base/bitmap.h"

#include <gtest/gtest.h>

namespace {
namespace base_bitmap {

int u32_at(const str& b, int at) {
    return str_char_at(b, at) | str_char_at(b, at + 1) << 8 | str_char_at(b, at + 2) << 16 |
           str_char_at(b, at + 3) << 24;
}

TEST(bitmap, rows_pixels_and_lines) {
    bitmap b;
    bitmap_create(b, 1, 1, 4);
    EXPECT_EQ(str_length(encode_bmp(b)), 122);
    bitmap_create(b, 3, 2, 4);
    EXPECT_EQ(b.stride, 4);
    bitmap_create(b, 9, 2, 4);
    EXPECT_EQ(b.stride, 8);
    set_pixel(b, 2, 1, 5);
    set_pixel(b, 3, 1, 5);
    EXPECT_EQ(get_pixel(b, 2, 1), 5);
    EXPECT_EQ(get_pixel(b, 3, 1), 5);
    set_pixel(b, 9, 0, 7);
    set_pixel(b, 0, -1, 7);
    EXPECT_EQ(get_pixel(b, 9, 0), 0);
    bitmap_create(b, 10, 4, 4);
    draw_hline(b, 8, 0, 1, 10);
    EXPECT_EQ(get_pixel(b, 8, 0) + get_pixel(b, 9, 0), 2);
    draw_vline(b, 0, 3, 1, 5);
    EXPECT_EQ(get_pixel(b, 0, 3), 1);
    bitmap_create(b, 4, 2, 4);
    draw_line(b, 0, 0, 3, 1, 2);
    EXPECT_EQ(get_pixel(b, 0, 0), 0);
    EXPECT_EQ(get_pixel(b, 1, 0), 2);
    EXPECT_EQ(get_pixel(b, 2, 1), 2);
    EXPECT_EQ(get_pixel(b, 3, 1), 2);
}

TEST(bitmap, performance_bar_chart) {
    str acb = performance_bar_chart(str("acb"));
    EXPECT_EQ(u32_at(acb, 18), 3);
    EXPECT_EQ(u32_at(acb, 22), 2);
    // Rows of 4 bytes from offset 118; column 1 green (3) two high, column 2 one.
    EXPECT_EQ(str_char_at(acb, 118), 0x03);
    EXPECT_EQ(str_char_at(acb, 119), 0x30);
    EXPECT_EQ(str_char_at(acb, 122), 0x03);
    str b = performance_bar_chart(str("b"));
    EXPECT_EQ(str_char_at(b, 118) >> 4, 2) << "the first bar is red";
    str empty = performance_bar_chart(str());
    EXPECT_EQ(u32_at(empty, 18), 0);
    EXPECT_EQ(u32_at(empty, 22), 1);
    EXPECT_EQ(str_length(empty), 118);
    EXPECT_EQ(u32_at(performance_bar_chart(str(std::string(1000, 'z').c_str())), 18), 256);
}

}  // namespace base_bitmap
}  // namespace
