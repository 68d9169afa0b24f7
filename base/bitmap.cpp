// Small in-memory pictures with a palette, and their Windows BMP form.
#include "base/bitmap.h"

#include <cstdint>

namespace {

void put_u16(str& out, uint32_t v) {
    str_append_char(out, (unsigned char)v);
    str_append_char(out, (unsigned char)(v >> 8));
}

}  // namespace

void append_u32_le(str& out, uint32_t v) {
    for (int i = 0; i < 4; i++)
        str_append_char(out, (unsigned char)(v >> (8 * i)));
}

void bitmap_create(bitmap& b, int width, int height, int bits) {
    b.width = width;
    b.height = height;
    b.bits = bits;
    if (bits >= 2 && bits <= 23) b.palette = str_repeat('\0', 4 << bits);
    b.stride = (width * bits + 31) / 32 * 4;
    b.pixels = str_repeat('\0', b.stride * height);
}

void set_palette_color(bitmap& b, int index, int blue, int green, int red) {
    if (index < 0 || 4 * index + 3 >= str_length(b.palette)) return;
    str_set_char_at(b.palette, 4 * index, (unsigned char)blue);
    str_set_char_at(b.palette, 4 * index + 1, (unsigned char)green);
    str_set_char_at(b.palette, 4 * index + 2, (unsigned char)red);
    str_set_char_at(b.palette, 4 * index + 3, 255);
}

void set_pixel(bitmap& b, int x, int y, int colour) {
    if (b.bits != 4 || x < 0 || y < 0 || x >= b.width || y >= b.height) return;
    int at = y * b.stride + x / 2;
    unsigned char byte = str_char_at(b.pixels, at);
    if (x % 2 == 0)
        byte = (unsigned char)((byte & 0x0F) | ((colour & 0x0F) << 4));
    else
        byte = (unsigned char)((byte & 0xF0) | (colour & 0x0F));
    str_set_char_at(b.pixels, at, byte);
}

int get_pixel(const bitmap& b, int x, int y) {
    if (b.bits != 4 || x < 0 || y < 0 || x >= b.width || y >= b.height) return 0;
    unsigned char byte = str_char_at(b.pixels, y * b.stride + x / 2);
    return x % 2 == 0 ? byte >> 4 : byte & 0x0F;
}

void draw_hline(bitmap& b, int x, int y, int colour, int n) {
    for (int i = 0; i < n && x + i < b.width; i++)
        set_pixel(b, x + i, y, colour);
}

void draw_vline(bitmap& b, int x, int y, int colour, int n) {
    for (int i = 0; i < n && y + i < b.height; i++)
        set_pixel(b, x, y + i, colour);
}

str encode_bmp(const bitmap& b) {
    if (b.bits != 4) return str_empty;
    uint32_t offset = 54 + uint32_t(str_length(b.palette));
    str out("BM");
    append_u32_le(out, offset + uint32_t(str_length(b.pixels)));
    append_u32_le(out, 0);
    append_u32_le(out, offset);
    append_u32_le(out, 40);
    append_u32_le(out, uint32_t(b.width));
    append_u32_le(out, uint32_t(b.height));
    put_u16(out, 1);
    put_u16(out, 4);
    append_u32_le(out, 0);
    append_u32_le(out, 0);
    append_u32_le(out, 3780);
    append_u32_le(out, 3780);
    append_u32_le(out, 16);
    append_u32_le(out, 16);
    str_append(out, b.palette);
    str_append(out, b.pixels);
    return out;
}

void draw_line(bitmap& b, int x0, int y0, int x1, int y1, int colour) {
    if (x0 == x1 && y0 == y1) {
        set_pixel(b, x0, y0, colour);
        return;
    }
    int dx = x1 - x0;
    int dy = y1 - y0;
    if ((dx < 0 ? -dx : dx) < (dy < 0 ? -dy : dy)) {
        int step = dy > 0 ? 1 : -1;
        for (int j = step; j != dy + step; j += step)
            set_pixel(b, x0 + (dx * j + dy / 2) / dy, y0 + j, colour);
    } else {
        int step = dx > 0 ? 1 : -1;
        for (int i = step; i != dx + step; i += step)
            set_pixel(b, x0 + i, y0 + (dy * i + dx / 2) / dx, colour);
    }
}

str performance_bar_chart(const str& letters) {
    int n = str_length(letters);
    if (n > max_chart_letters) n = max_chart_letters;
    int height = 1;
    for (int i = 0; i < n; i++) {
        int c = str_char_at(letters, i);
        if (c >= 98 && c <= 224 && c - 97 > height) height = c - 97;
    }
    bitmap picture;
    bitmap_create(picture, n, height, 4);
    set_palette_color(picture, 0, 255, 255, 255);
    set_palette_color(picture, 1, 0, 0, 0);
    set_palette_color(picture, 2, 0, 0, 255);
    set_palette_color(picture, 3, 0, 255, 0);
    for (int j = 0; j < n; j++) {
        int c = str_char_at(letters, j);
        if (c >= 98 && c <= 224) draw_vline(picture, j, 0, j == 0 ? 2 : 3, c - 97);
    }
    return encode_bmp(picture);
}
