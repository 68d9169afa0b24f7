// Fax pages converted per second on one core: page data recorded from
// libspandsp's T.4 transmitter (sparse "text" and dense random runs, one-
// and two-dimensional, fine resolution, 2200 rows) goes through
// take_t4_data in 36-octet fields (14400 bit/s in 20 ms), end_t4_data and
// the PDF writer. Beside it in the same run, the reference: libspandsp's T.4
// receiver decoding the same data into a TIFF page. The counters give the
// memory the reception holds after the page: the receiver record, its line
// buffers and the document text.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "base/mutex.h"
#include "media/fax_pages.h"
#include "media/fax_reception.h"
#include "media/pdf_writer.h"
#include "tests/media/fax_page_images.h"

namespace {

const bool threads_started = (single_threaded = false, true);

struct recorded_page {
    std::vector<uint8_t> data;
    int rows = 0;
};

std::string temp_name(const char* name) {
    static std::string folder = [] {
        char pattern[] = "/tmp/korvane-fax-bench-XXXXXX";
        return std::string(mkdtemp(pattern));
    }();
    return folder + "/" + name;
}

// Page data per kind: index 0 sparse 1D, 1 dense 1D, 2 sparse 2D, 3 dense 2D.
const recorded_page& recorded(int kind) {
    static std::vector<recorded_page> pages = [] {
        std::vector<recorded_page> out(4);
        for (int k = 0; k < 4; k++) {
            bool dense = k & 1;
            std::vector<fax_images::bitmap> page = {fax_images::draw_page(dense, 2200, 11)};
            std::string tiff = temp_name("sent.tif");
            fax_images::write_tiff(tiff, page, true);
            auto coded = fax_images::code_pages(
                tiff, 1, k < 2 ? T4_COMPRESSION_ITU_T4_1D : T4_COMPRESSION_ITU_T4_2D);
            if (!coded.empty()) out[size_t(k)].data = coded[0];
            out[size_t(k)].rows = 2200;
            unlink(tiff.c_str());
        }
        return out;
    }();
    return pages[size_t(kind)];
}

int64_t held_bytes(const fax_receiver& r) {
    const fax_pages& p = r.pages;
    return int64_t(sizeof r) + p.line_capacity + 2 * p.page_width +
           int64_t(p.page_data.capacity()) + buffer_size(p.pdf_text) +
           int64_t(p.object_offsets.capacity() * sizeof(int));
}

void ours(benchmark::State& state) {
    int kind = int(state.range(0));
    const recorded_page& page = recorded(kind);
    fax_receiver r;
    r.pages.page_width = 1728;
    r.pages.k_parameter = kind < 2 ? 0 : 4;
    allocate_fax_lines(r);
    const int field = 36;
    int64_t pdf_bytes = 0;
    for (auto _ : state) {
        // One page, one document.
        reset_fax_page(r.pages, false);
        r.pages.page_count = 0;
        r.pages.object_offsets.clear();
        r.state = 5;
        size_t n = page.data.size();
        for (size_t at = 0; at < n; at += field)
            take_t4_data(r, page.data.data() + at, int(std::min<size_t>(field, n - at)));
        end_t4_data(r, page.data.data(), 0);
        finish_pdf_document(r.pages);
        pdf_bytes = str_length(r.pages.pdf_text);
        if (r.pages.page_count != 1) state.SkipWithError("the page was not kept");
    }
    state.SetItemsProcessed(state.iterations());
    state.SetBytesProcessed(state.iterations() * int64_t(page.data.size()));
    state.counters["page_data_bytes"] = double(page.data.size());
    state.counters["pdf_bytes"] = double(pdf_bytes);
    state.counters["held_bytes"] = double(held_bytes(r));
}

void spandsp_decoder(benchmark::State& state) {
    int kind = int(state.range(0));
    const recorded_page& page = recorded(kind);
    std::string file = temp_name("received.tif");
    t4_rx_state_t* s =
        t4_rx_init(nullptr, file.c_str(), kind < 2 ? T4_COMPRESSION_ITU_T4_1D
                                                   : T4_COMPRESSION_ITU_T4_2D);
    t4_rx_set_rx_encoding(s, kind < 2 ? T4_COMPRESSION_ITU_T4_1D : T4_COMPRESSION_ITU_T4_2D);
    t4_rx_set_image_width(s, 1728);
    t4_rx_set_x_resolution(s, T4_X_RESOLUTION_R8);
    t4_rx_set_y_resolution(s, T4_Y_RESOLUTION_FINE);
    std::vector<uint8_t> bits(page.data.size());
    // The receiver takes octets least significant bit first.
    for (size_t i = 0; i < bits.size(); i++) bits[i] = bit_reverse8(page.data[i]);
    const int field = 36;
    for (auto _ : state) {
        t4_rx_start_page(s);
        for (size_t at = 0; at < bits.size(); at += field)
            t4_rx_put_chunk(s, bits.data() + at, int(std::min<size_t>(field, bits.size() - at)));
        t4_rx_end_page(s);
    }
    t4_stats_t stats;
    t4_rx_get_transfer_statistics(s, &stats);
    if (stats.length != page.rows || stats.bad_rows != 0) state.SkipWithError("rows lost");
    t4_rx_free(s);
    unlink(file.c_str());
    state.SetItemsProcessed(state.iterations());
    state.SetBytesProcessed(state.iterations() * int64_t(page.data.size()));
}

void kinds(benchmark::internal::Benchmark* b) {
    b->ArgNames({"sparse1d_dense1d_sparse2d_dense2d"});
    for (int k = 0; k < 4; k++) b->Arg(k);
    b->Unit(benchmark::kMillisecond);
}

BENCHMARK(ours)->Apply(kinds);
BENCHMARK(spandsp_decoder)->Apply(kinds);

}  // namespace
