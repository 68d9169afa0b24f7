// Fuzz target for the T.4 line decoders: any page data, one- or
// two-dimensional by the first byte, whose other bits choose the size of
// the pieces it arrives in. Checks the bounds on lines and pages, that the
// kept codes do not depend on how the data was cut into pieces, and that a
// page with rows becomes a document that ends as PDF text must.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "media/fax_pages.h"
#include "media/pdf_writer.h"

namespace {

void check(bool condition) {
    if (!condition) std::abort();
}

void start(fax_pages& p, int k) {
    p.page_width = 1728;
    p.k_parameter = k;
    allocate_fax_lines(p);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    int k = (data[0] & 1) ? 4 : 0;
    int piece = 1 + (data[0] >> 1);
    data++;
    size--;

    fax_pages whole, pieces;
    start(whole, k);
    start(pieces, k);
    take_t4_octets(whole, data, int(size), 512);
    for (size_t at = 0; at < size; at += size_t(piece)) {
        int n = int(size - at < size_t(piece) ? size - at : size_t(piece));
        take_t4_octets(pieces, data + at, n, 512);
    }
    for (fax_pages* p : {&whole, &pieces}) {
        check(p->line_length >= 0 && p->line_length <= fax_max_line_bits);
        check(p->zero_run >= 0 && p->zero_run <= 11);
        check(p->page_rows >= 0 && p->page_rows <= fax_max_page_rows);
        check(int(p->page_data.size()) <= fax_max_page_bytes);
        for (int i = 0; i < 1728; i++) check(p->reference_line[i] <= 1);
    }
    check(whole.page_rows == pieces.page_rows);
    check(whole.page_data == pieces.page_data);
    check(whole.out_byte == pieces.out_byte && whole.out_mask == pieces.out_mask);

    int rows = whole.page_rows;
    bool added = end_fax_page(whole, 512);
    check(added == (rows > 0));
    check(whole.page_rows == 0 && whole.page_data.empty() && whole.line_length == 0);
    if (added) {
        finish_pdf_document(whole);
        const char* text = str_data(whole.pdf_text);
        int length = str_length(whole.pdf_text);
        check(length > 6 && memcmp(text + length - 6, "%%EOF\n", 6) == 0);
        check(memcmp(text, "%PDF-1.3\n", 9) == 0);
    }
    return 0;
}
