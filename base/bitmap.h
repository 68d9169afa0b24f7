// Small in-memory pictures with a palette, and their Windows BMP form, for
// the charts of the status pages and reports.
#pragma once

#include <cstdint>

#include "base/str.h"

// Row 0 is the bottom row; each row takes (width * bits + 31) / 32 * 4 bytes.
struct bitmap {
    int width = 0;
    int height = 0;
    int bits = 0;
    int stride = 0;
    str pixels;
    str palette;  // 4 bytes per colour: blue, green, red, 255
};

void bitmap_create(bitmap& b, int width, int height, int bits);
void set_palette_color(bitmap& b, int index, int blue, int green, int red);
// Points outside the picture are ignored. 4 bits per pixel only.
void set_pixel(bitmap& b, int x, int y, int colour);
int get_pixel(const bitmap& b, int x, int y);
// n pixels to the right of and including (x, y), up to the right edge.
void draw_hline(bitmap& b, int x, int y, int colour, int n);
// n pixels upwards from (x, y), up to the top.
void draw_vline(bitmap& b, int x, int y, int colour, int n);
// A straight line; the start point is left out, the end point drawn.
void draw_line(bitmap& b, int x0, int y0, int x1, int y1, int colour);
// A BMP file of a 4-bit picture; empty for other depths.
str encode_bmp(const bitmap& b);
void append_u32_le(str& out, uint32_t value);

// The longest text a performance bar chart draws; later letters are ignored.
const int max_chart_letters = 256;
// The bar chart of the performance page: one column per letter, "b" one
// pixel high, "c" two and so on; the first bar red, the others green.
str performance_bar_chart(const str& letters);
