// Small in-memory pictures with a palette, and their Windows BMP form.
#include "web/bitmap.h"

#include <cstdint>

namespace {

// Keeps a picture as packed rows plus a palette of four-byte entries and writes it out as an
// uncompressed BMP. bitmap_create must run first, since it sizes both buffers on which the other
// functions rely. Pixel access, lines and encoding work for 4 bits per pixel only; at other depths
// they draw nothing, read 0 or return an empty string.
void put_u32(str& out, uint32_t v) {
    for (int i = 0; i < 4; i++)
        str_append_char(out, (unsigned char)(v >> (8 * i)));
}

void put_u16(str& out, uint32_t v) {
    str_append_char(out, (unsigned char)v);
    str_append_char(out, (unsigned char)(v >> 8));
}

}  // namespace

void bitmap_create(bitmap& b, int width, int height, int bits) {
    b.width = width;
    b.height = height;
    b.bits = bits;
    // Rows are padded to whole 32-bit words, as BMP requires: 10 pixels of 4 bits give (40 + 31) /
    // 32 * 4 = 8 bytes.
    b.stride = (width * bits + 31) / 32 * 4;
    b.pixels = str_repeat('\0', b.stride * height);
    b.palette = str_repeat('\0', 4 << bits);
}

void set_palette_color(bitmap& b, int index, int blue, int green, int red) {
    // With 4 bits the palette has 64 bytes, so index 15 ends at byte 63 and 16 is ignored.
    if (index < 0 || 4 * index + 3 >= str_length(b.palette)) return;
    str_set_char_at(b.palette, 4 * index, (unsigned char)blue);
    str_set_char_at(b.palette, 4 * index + 1, (unsigned char)green);
    str_set_char_at(b.palette, 4 * index + 2, (unsigned char)red);
    str_set_char_at(b.palette, 4 * index + 3, 255);
}

void set_pixel(bitmap& b, int x, int y, int colour) {
    if (b.bits != 4 || x < 0 || y < 0 || x >= b.width || y >= b.height) return;
    // Two pixels share a byte, the even x in the high half: with a stride of 8, x 5 and y 2 land
    // in the low half of byte 18.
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
    // The right edge ends the loop; set_pixel drops points left of or outside the picture.
    for (int i = 0; i < n && x + i < b.width; i++)
        set_pixel(b, x + i, y, colour);
}

void draw_vline(bitmap& b, int x, int y, int colour, int n) {
    for (int i = 0; i < n && y + i < b.height; i++)
        set_pixel(b, x, y + i, colour);
}

str encode_bmp(const bitmap& b) {
    if (b.bits != 4) return str_empty;
    // The pixels follow the 14-byte file header, the 40-byte info header and the palette: 54 + 64
    // = 118.
    uint32_t offset = 54 + uint32_t(str_length(b.palette));
    str out("BM");
    put_u32(out, offset + uint32_t(str_length(b.pixels)));
    put_u32(out, 0);
    put_u32(out, offset);
    put_u32(out, 40);
    put_u32(out, uint32_t(b.width));
    // A positive height means bottom-up rows in BMP, so viewers show y 0 as the lowest line.
    put_u32(out, uint32_t(b.height));
    put_u16(out, 1);
    put_u16(out, 4);
    put_u32(out, 0);
    put_u32(out, 0);
    put_u32(out, 3780);
    put_u32(out, 3780);
    put_u32(out, 16);
    put_u32(out, 16);
    str_append(out, b.palette);
    str_append(out, b.pixels);
    return out;
}
