// Fax pages for the tests and benchmarks: bitmaps drawn here (sparse "text"
// and dense random runs), written as a TIFF file and coded by libspandsp's
// T.4 transmitter, one- or two-dimensionally, as a sending fax codes them.
#pragma once

#include <spandsp.h>
#include <tiffio.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

namespace fax_images {

const int width = 1728;

// A page as rows of 1728 pixels, 1 for black.
struct bitmap {
    int rows = 0;
    std::vector<uint8_t> black;
    uint8_t at(int r, int c) const { return black[size_t(r) * width + size_t(c)]; }
};

inline uint32_t next_random(uint32_t& seed) {
    seed = seed * 1103515245u + 12345u;
    return seed >> 16;
}

// Sparse: blocks of "text" in lines, a frame and a rule from edge to edge.
// Dense: random runs of one to six pixels over the whole page.
inline bitmap draw_page(bool dense, int rows, uint32_t seed) {
    bitmap b;
    b.rows = rows;
    b.black.assign(size_t(rows) * width, 0);
    auto set = [&](int r, int c) { b.black[size_t(r) * width + size_t(c)] = 1; };
    if (dense) {
        for (int r = 0; r < rows; r++) {
            int c = 0, colour = int(next_random(seed) & 1);
            while (c < width) {
                int run = 1 + int(next_random(seed) % 6);
                for (int i = 0; i < run && c < width; i++, c++)
                    if (colour) set(r, c);
                colour ^= 1;
            }
        }
        return b;
    }
    for (int c = 0; c < width; c++) set(rows / 2, c);  // edge to edge
    for (int r = 0; r < rows; r++) {
        set(r, 0);
        set(r, width - 1);
    }
    for (int line = 40; line + 20 < rows; line += 36) {
        for (int c = 80; c + 12 < width - 80; c += 16) {
            if (next_random(seed) % 5 == 0) continue;  // a blank between words
            int shape = int(next_random(seed) % 4);
            for (int r = line; r < line + 20; r++)
                for (int x = c; x < c + 12; x++) {
                    bool on = shape == 0   ? (x - c < 3 || r - line < 3)
                              : shape == 1 ? (x - c + r - line) % 9 < 3
                              : shape == 2 ? (r - line > 16 || x - c > 8)
                                           : ((x - c) / 3 + (r - line) / 4) % 2 == 0;
                    if (on) set(r, x);
                }
        }
    }
    return b;
}

// The pages as a TIFF file (1728 wide, 204 dpi across, 98 or 196 lines
// per inch), as libspandsp reads them.
inline bool write_tiff(const std::string& path, const std::vector<bitmap>& pages, bool fine) {
    TIFF* t = TIFFOpen(path.c_str(), "w");
    if (!t) return false;
    std::vector<uint8_t> row(width / 8);
    bool ok = true;
    for (size_t n = 0; n < pages.size(); n++) {
        const bitmap& b = pages[n];
        TIFFSetField(t, TIFFTAG_SUBFILETYPE, FILETYPE_PAGE);
        TIFFSetField(t, TIFFTAG_IMAGEWIDTH, width);
        TIFFSetField(t, TIFFTAG_IMAGELENGTH, b.rows);
        TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 1);
        TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 1);
        TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_NONE);
        TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE);
        TIFFSetField(t, TIFFTAG_FILLORDER, FILLORDER_MSB2LSB);
        TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
        TIFFSetField(t, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
        TIFFSetField(t, TIFFTAG_XRESOLUTION, 204.0f);
        TIFFSetField(t, TIFFTAG_YRESOLUTION, fine ? 196.0f : 98.0f);
        TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, b.rows);
        TIFFSetField(t, TIFFTAG_PAGENUMBER, int(n), int(pages.size()));
        for (int r = 0; r < b.rows; r++) {
            std::fill(row.begin(), row.end(), 0);
            for (int c = 0; c < width; c++)
                if (b.at(r, c)) row[size_t(c / 8)] |= uint8_t(0x80 >> (c % 8));
            if (TIFFWriteScanline(t, row.data(), uint32_t(r), 0) != 1) ok = false;
        }
        if (TIFFWriteDirectory(t) != 1) ok = false;
    }
    TIFFClose(t);
    return ok;
}

// The page data of each page as libspandsp's transmitter sends it: its bits
// in the order they go on the line, eight to an octet, first bit highest.
inline std::vector<std::vector<uint8_t>> code_pages(const std::string& tiff, int pages, int encoding) {
    std::vector<std::vector<uint8_t>> out;
    t4_tx_state_t* s = t4_tx_init(nullptr, tiff.c_str(), -1, -1);
    if (!s) return out;
    t4_tx_set_tx_encoding(s, encoding);
    t4_tx_set_min_bits_per_row(s, 0);
    for (int n = 0; n < pages; n++) {
        if (t4_tx_start_page(s) != 0) break;
        std::vector<uint8_t> data;
        int byte = 0, count = 0;
        // After the page's last bit (its RTC) the transmitter reports the
        // end of the data with a negative status.
        for (int bit = t4_tx_get_bit(s); bit >= 0; bit = t4_tx_get_bit(s)) {
            byte = byte << 1 | (bit & 1);
            if (++count == 8) {
                data.push_back(uint8_t(byte));
                byte = count = 0;
            }
        }
        if (count) data.push_back(uint8_t(byte << (8 - count)));
        out.push_back(data);
        t4_tx_end_page(s);
    }
    t4_tx_free(s);
    return out;
}

}  // namespace fax_images
