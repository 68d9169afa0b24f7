// Fax pages against outside programs: pages drawn here, coded by libspandsp's
// T.4 transmitter (one- and two-dimensional), taken line by line and
// written as PDF; the file is checked with qpdf and poppler's pdfinfo,
// pdfimages (the image extracted equals the sent bitmap pixel for pixel)
// and pdftoppm (the rendered page, scaled, matches the sent page).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "media/fax_pages.h"
#include "media/pdf_writer.h"
#include "support/shell.h"
#include "tests/media/audio_support.h"
#include "tests/media/fax_page_images.h"

namespace {
namespace media_fax_pages_peer {

using namespace fax_images;


// Netpbm P4 (bitmap) or P5 (grey, 8 bits) as rows of values.
struct netpbm {
    int w = 0, h = 0;
    std::vector<uint8_t> v;  // P4: 1 for black; P5: the grey value
};

netpbm read_netpbm(const std::string& path) {
    netpbm p;
    std::ifstream in(path, std::ios::binary);
    std::string magic;
    int maxval = 1;
    in >> magic >> p.w >> p.h;
    if (magic == "P5") in >> maxval;
    in.get();
    if (!in || (magic != "P4" && magic != "P5")) return netpbm();
    if (magic == "P4") {
        int stride = (p.w + 7) / 8;
        std::vector<uint8_t> raw(size_t(stride) * size_t(p.h));
        in.read(reinterpret_cast<char*>(raw.data()), std::streamsize(raw.size()));
        p.v.resize(size_t(p.w) * size_t(p.h));
        for (int r = 0; r < p.h; r++)
            for (int c = 0; c < p.w; c++)
                p.v[size_t(r) * size_t(p.w) + size_t(c)] =
                    (raw[size_t(r) * size_t(stride) + size_t(c / 8)] >> (7 - c % 8)) & 1;
    } else {
        p.v.resize(size_t(p.w) * size_t(p.h));
        in.read(reinterpret_cast<char*>(p.v.data()), std::streamsize(p.v.size()));
    }
    return p;
}

// The value of one "Name:   value" line of pdfinfo.
std::string info_value(const std::string& info, const std::string& name) {
    size_t at = info.find(name + ":");
    if (at == std::string::npos) return "";
    at = info.find_first_not_of(' ', at + name.size() + 1);
    return info.substr(at, info.find('\n', at) - at);
}

// The document of the coded pages, as the receiver builds it.
std::string make_document(const std::vector<std::vector<uint8_t>>& coded, int k) {
    fax_pages p;
    p.page_width = width;
    p.k_parameter = k;
    allocate_fax_lines(p);
    for (const auto& data : coded) {
        // In pieces as T.38 fields carry them.
        for (size_t at = 0; at < data.size(); at += 37)
            take_t4_octets(p, data.data() + at, int(std::min<size_t>(37, data.size() - at)), 512);
        EXPECT_TRUE(end_fax_page(p, 512));
    }
    finish_pdf_document(p);
    return std::string(str_data(p.pdf_text), size_t(str_length(p.pdf_text)));
}

// The rendered page against the sent one, in blocks of 4 x 4 rendered
// pixels (so that the renderer's own scaling filter does not count): each
// block's mean grey against the share of white in the part of the bitmap it
// covers, the image being drawn 610.56 x 794.88 points from the page's top
// left corner. Tolerance: a mean difference of at most 10 grey levels of
// 255, and at least 97% of the blocks within 32.
void expect_render_matches(const netpbm& render, const bitmap& b, int dpi, const std::string& what) {
    ASSERT_EQ(render.w, int(std::lround(612.0 * dpi / 72))) << what;
    ASSERT_EQ(render.h, int(std::lround(792.0 * dpi / 72))) << what;
    // Black pixels above and left of each point.
    std::vector<int64_t> sum(size_t(b.rows + 1) * (width + 1), 0);
    auto at = [&](int r, int c) -> int64_t& { return sum[size_t(r) * (width + 1) + size_t(c)]; };
    for (int r = 0; r < b.rows; r++)
        for (int c = 0; c < width; c++)
            at(r + 1, c + 1) = at(r, c + 1) + at(r + 1, c) - at(r, c) + b.at(r, c);
    const int block = 4;
    double scale = dpi / 72.0;
    double cols_per_px = width / (610.56 * scale), rows_per_px = b.rows / (794.88 * scale);
    double total = 0;
    long close = 0, counted = 0;
    for (int y = 0; y + block <= render.h; y += block) {
        for (int x = 0; x + block <= render.w; x += block) {
            int c0 = int(x * cols_per_px), c1 = int(std::ceil((x + block) * cols_per_px));
            int r0 = int(y * rows_per_px), r1 = int(std::ceil((y + block) * rows_per_px));
            if (c1 > width || r1 > b.rows) continue;  // beyond the image's edges
            int64_t black = at(r1, c1) - at(r0, c1) - at(r1, c0) + at(r0, c0);
            double expected = 255.0 * (1.0 - double(black) / double((c1 - c0) * (r1 - r0)));
            double grey = 0;
            for (int j = 0; j < block; j++)
                for (int i = 0; i < block; i++)
                    grey += render.v[size_t(y + j) * size_t(render.w) + size_t(x + i)];
            double diff = std::fabs(expected - grey / (block * block));
            total += diff;
            if (diff <= 32) close++;
            counted++;
        }
    }
    ASSERT_GT(counted, 0) << what;
    EXPECT_LE(total / double(counted), 10.0) << what;
    EXPECT_GE(double(close) / double(counted), 0.97) << what;
}

// Each case: the pages, their coding, and the document checked whole.
TEST(FaxPagesPeer, PagesCodedByLibspandspBecomeAValidPdfOfTheSameImages) {
    struct {
        const char* what;
        int encoding;
        int k;
        bool fine;
        std::vector<bool> dense;  // per page
    } const cases[] = {
        {"one-dimensional, standard resolution", T4_COMPRESSION_ITU_T4_1D, 0, false, {false, true}},
        {"two-dimensional, fine resolution", T4_COMPRESSION_ITU_T4_2D, 4, true, {false, true}},
        {"two-dimensional, standard resolution", T4_COMPRESSION_ITU_T4_2D, 4, false, {true}},
    };
    for (const auto& c : cases) {
        temp_folder dir;
        std::vector<bitmap> pages;
        int rows = c.fine ? 2200 : 1100;
        for (size_t n = 0; n < c.dense.size(); n++)
            pages.push_back(draw_page(c.dense[n], rows - int(n) * 50, 7u + uint32_t(n)));
        std::string tiff = dir.file("sent.tif");
        ASSERT_TRUE(write_tiff(tiff, pages, c.fine)) << c.what;
        auto coded = code_pages(tiff, int(pages.size()), c.encoding);
        ASSERT_EQ(coded.size(), pages.size()) << c.what;
        std::string pdf = dir.file("fax.pdf");
        {
            std::ofstream out(pdf, std::ios::binary);
            out << make_document(coded, c.k);
        }

        std::string check = run_command("qpdf --check '" + pdf + "' 2>&1; echo rc=$?");
        EXPECT_NE(check.find("No syntax or stream encoding errors found"), std::string::npos)
            << c.what << "\n" << check;
        EXPECT_NE(check.find("rc=0"), std::string::npos) << c.what << "\n" << check;

        std::string info = run_command("pdfinfo '" + pdf + "' 2>&1");
        EXPECT_EQ(info_value(info, "Pages"), std::to_string(pages.size())) << c.what << info;
        EXPECT_EQ(info_value(info, "Page size"), "612 x 792 pts (letter)") << c.what << info;

        // page num type width height color comp bpc enc ...
        std::istringstream list(run_command("pdfimages -list '" + pdf + "' 2>&1"));
        std::string line;
        std::getline(list, line);
        std::getline(list, line);
        for (size_t n = 0; n < pages.size(); n++) {
            ASSERT_TRUE(std::getline(list, line)) << c.what;
            std::istringstream f(line);
            std::string page, num, type, w, h, colour, comp, bpc, enc;
            f >> page >> num >> type >> w >> h >> colour >> comp >> bpc >> enc;
            EXPECT_EQ(page, std::to_string(n + 1)) << c.what;
            EXPECT_EQ(type, "image") << c.what;
            EXPECT_EQ(w, "1728") << c.what;
            EXPECT_EQ(h, std::to_string(pages[n].rows)) << c.what;
            EXPECT_EQ(bpc, "1") << c.what;
            EXPECT_EQ(enc, "ccitt") << c.what;
        }

        run_command("pdfimages '" + pdf + "' '" + dir.file("img") + "' 2>&1");
        run_command("pdftoppm -gray -r 50 '" + pdf + "' '" + dir.file("page") + "' 2>&1");
        for (size_t n = 0; n < pages.size(); n++) {
            char name[32];
            snprintf(name, sizeof name, "img-%03d.pbm", int(n));
            netpbm image = read_netpbm(dir.file(name));
            ASSERT_EQ(image.w, width) << c.what << " page " << n;
            ASSERT_EQ(image.h, pages[n].rows) << c.what << " page " << n;
            long differ = 0;
            for (size_t i = 0; i < image.v.size(); i++) differ += image.v[i] != pages[n].black[i];
            EXPECT_EQ(differ, 0) << c.what << " page " << n;

            snprintf(name, sizeof name, "page-%d.pgm", int(n + 1));
            netpbm render = read_netpbm(dir.file(name));
            expect_render_matches(render, pages[n], 50, std::string(c.what) + " page " +
                                                            std::to_string(n));
        }
    }
}

}  // namespace media_fax_pages_peer
}  // namespace
