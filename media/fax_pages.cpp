// Fax pages: T.4 coded lines cut at their EOLs, checked by decoding them,
// and the codes of the good lines packed into the page's data.
//
// A line is checked the way a PDF reader will decode the kept codes: it is
// decoded into the coding line and becomes the reference for the next line
// only when it is accepted, so a damaged line that is dropped never serves
// as the reference of a two-dimensional line that is kept. A
// two-dimensional line is read until a code reaches the line's end (its
// imaginary changing element past the last pixel) and is accepted only when
// one does exactly, none goes past the end and none moves backwards.
#include "media/fax_pages.h"

#include <cstdlib>
#include <cstring>

#include "base/format.h"
#include "base/log.h"
#include "media/audio_thread.h"
#include "media/fax_reception.h"
#include "media/pdf_writer.h"
#include "sip/callport/call_port.h"

namespace {

// Code tables of T.4 (modified Huffman): terminating codes for runs 0 to 63,
// make-up codes 64 to 1728 for each colour, and the extended make-up codes
// 1792 to 2560 that both colours share.
struct run_code {
    const char* bits;
    int run;
};

const run_code white_codes[] = {
    {"00110101", 0},    {"000111", 1},      {"0111", 2},        {"1000", 3},
    {"1011", 4},        {"1100", 5},        {"1110", 6},        {"1111", 7},
    {"10011", 8},       {"10100", 9},       {"00111", 10},      {"01000", 11},
    {"001000", 12},     {"000011", 13},     {"110100", 14},     {"110101", 15},
    {"101010", 16},     {"101011", 17},     {"0100111", 18},    {"0001100", 19},
    {"0001000", 20},    {"0010111", 21},    {"0000011", 22},    {"0000100", 23},
    {"0101000", 24},    {"0101011", 25},    {"0010011", 26},    {"0100100", 27},
    {"0011000", 28},    {"00000010", 29},   {"00000011", 30},   {"00011010", 31},
    {"00011011", 32},   {"00010010", 33},   {"00010011", 34},   {"00010100", 35},
    {"00010101", 36},   {"00010110", 37},   {"00010111", 38},   {"00101000", 39},
    {"00101001", 40},   {"00101010", 41},   {"00101011", 42},   {"00101100", 43},
    {"00101101", 44},   {"00000100", 45},   {"00000101", 46},   {"00001010", 47},
    {"00001011", 48},   {"01010010", 49},   {"01010011", 50},   {"01010100", 51},
    {"01010101", 52},   {"00100100", 53},   {"00100101", 54},   {"01011000", 55},
    {"01011001", 56},   {"01011010", 57},   {"01011011", 58},   {"01001010", 59},
    {"01001011", 60},   {"00110010", 61},   {"00110011", 62},   {"00110100", 63},
    {"11011", 64},      {"10010", 128},     {"010111", 192},    {"0110111", 256},
    {"00110110", 320},  {"00110111", 384},  {"01100100", 448},  {"01100101", 512},
    {"01101000", 576},  {"01100111", 640},  {"011001100", 704}, {"011001101", 768},
    {"011010010", 832}, {"011010011", 896}, {"011010100", 960}, {"011010101", 1024},
    {"011010110", 1088}, {"011010111", 1152}, {"011011000", 1216}, {"011011001", 1280},
    {"011011010", 1344}, {"011011011", 1408}, {"010011000", 1472}, {"010011001", 1536},
    {"010011010", 1600}, {"011000", 1664},  {"010011011", 1728},
};

const run_code black_codes[] = {
    {"0000110111", 0},     {"010", 1},            {"11", 2},             {"10", 3},
    {"011", 4},            {"0011", 5},           {"0010", 6},           {"00011", 7},
    {"000101", 8},         {"000100", 9},         {"0000100", 10},       {"0000101", 11},
    {"0000111", 12},       {"00000100", 13},      {"00000111", 14},      {"000011000", 15},
    {"0000010111", 16},    {"0000011000", 17},    {"0000001000", 18},    {"00001100111", 19},
    {"00001101000", 20},   {"00001101100", 21},   {"00000110111", 22},   {"00000101000", 23},
    {"00000010111", 24},   {"00000011000", 25},   {"000011001010", 26},  {"000011001011", 27},
    {"000011001100", 28},  {"000011001101", 29},  {"000001101000", 30},  {"000001101001", 31},
    {"000001101010", 32},  {"000001101011", 33},  {"000011010010", 34},  {"000011010011", 35},
    {"000011010100", 36},  {"000011010101", 37},  {"000011010110", 38},  {"000011010111", 39},
    {"000001101100", 40},  {"000001101101", 41},  {"000011011010", 42},  {"000011011011", 43},
    {"000001010100", 44},  {"000001010101", 45},  {"000001010110", 46},  {"000001010111", 47},
    {"000001100100", 48},  {"000001100101", 49},  {"000001010010", 50},  {"000001010011", 51},
    {"000000100100", 52},  {"000000110111", 53},  {"000000111000", 54},  {"000000100111", 55},
    {"000000101000", 56},  {"000001011000", 57},  {"000001011001", 58},  {"000000101011", 59},
    {"000000101100", 60},  {"000001011010", 61},  {"000001100110", 62},  {"000001100111", 63},
    {"0000001111", 64},    {"000011001000", 128}, {"000011001001", 192}, {"000001011011", 256},
    {"000000110011", 320}, {"000000110100", 384}, {"000000110101", 448}, {"0000001101100", 512},
    {"0000001101101", 576}, {"0000001001010", 640}, {"0000001001011", 704},
    {"0000001001100", 768}, {"0000001001101", 832}, {"0000001110010", 896},
    {"0000001110011", 960}, {"0000001110100", 1024}, {"0000001110101", 1088},
    {"0000001110110", 1152}, {"0000001110111", 1216}, {"0000001010010", 1280},
    {"0000001010011", 1344}, {"0000001010100", 1408}, {"0000001010101", 1472},
    {"0000001011010", 1536}, {"0000001011011", 1600}, {"0000001100100", 1664},
    {"0000001100101", 1728},
};

const run_code extended_codes[] = {
    {"00000001000", 1792},  {"00000001100", 1856},  {"00000001101", 1920},
    {"000000010010", 1984}, {"000000010011", 2048}, {"000000010100", 2112},
    {"000000010101", 2176}, {"000000010110", 2240}, {"000000010111", 2304},
    {"000000011100", 2368}, {"000000011101", 2432}, {"000000011110", 2496},
    {"000000011111", 2560},
};

// A code tree: node 0 is the root; a branch is 0 (invalid: no code goes
// that way, such as the eight 0 bits that only begin an EOL or fill), the
// index of the next node, or a leaf holding -(run + 1).
struct code_tree {
    int16_t branch[256][2] = {};
    int nodes = 1;

    void add(const run_code& c) {
        int node = 0;
        size_t n = strlen(c.bits);
        for (size_t i = 0; i < n; i++) {
            int bit = c.bits[i] - '0';
            if (i + 1 == n) {
                branch[node][bit] = int16_t(-(c.run + 1));
            } else {
                if (branch[node][bit] == 0) branch[node][bit] = int16_t(nodes++);
                node = branch[node][bit];
            }
        }
    }
};

code_tree make_tree(const run_code* codes, size_t count) {
    code_tree t;
    for (size_t i = 0; i < count; i++) t.add(codes[i]);
    for (const run_code& c : extended_codes) t.add(c);
    return t;
}

const code_tree white_tree =
    make_tree(white_codes, sizeof white_codes / sizeof white_codes[0]);
const code_tree black_tree =
    make_tree(black_codes, sizeof black_codes / sizeof black_codes[0]);

const int white = 1;

void page_log(int port, int level, const str& text) {
    if (port >= 0 && port < 512) {
        port_log(get_call_port(port), LOG_MEDIA, level, text);
    } else if (log_enabled(LOG_MEDIA, level)) {
        log_add_message(LOG_MEDIA, level, 0, str_format("Port %d: %s", port, text), str_empty);
    }
}

bool page_log_enabled(int port, int level) {
    if (log_enabled(LOG_MEDIA, level)) return true;
    if (port < 0 || port >= 512) return false;
    int domain = int(get_call_port(port).log_domain);
    return domain > 0 && log_enabled_domain(LOG_MEDIA, level, domain);
}

// One code of the colour from pos (which advances); a make-up code is
// followed by further codes of the same colour until a terminating one.
// -1 when the bits run out or a branch is invalid.
int read_t4_run(const fax_pages& p, int& pos, int colour) {
    const code_tree& tree = colour == white ? white_tree : black_tree;
    int total = 0;
    for (;;) {
        int node = 0;
        int run;
        for (;;) {
            if (pos >= p.line_length) return -1;
            int next = tree.branch[node][p.line_bits[pos++]];
            if (next == 0) return -1;
            if (next < 0) {
                run = -next - 1;
                break;
            }
            node = next;
        }
        total += run;
        if (run < 64) return total;
    }
}

// The first position from `from` on whose pixel is the value; w when none.
int find_pixel(const unsigned char* line, int from, int w, int value) {
    if (from >= w) return w;
    const void* hit = memchr(line + from, value, size_t(w - from));
    return hit ? int(static_cast<const unsigned char*>(hit) - line) : w;
}

// b1: the first changing element of the reference line after a0 whose pixel
// differs from the colour (the pixel before the line counting as the
// colour); b2: the next changing element after b1. Either is page_width when
// there is none.
void find_b1_b2(fax_pages& p, int colour, bool with_b2) {
    const unsigned char* ref = p.reference_line;
    int w = p.page_width;
    int q = p.a0 + 1;
    // Inside a run of the other colour, its end comes first.
    if (q > 0 && q < w && ref[q - 1] != colour) q = find_pixel(ref, q, w, colour);
    p.b1 = find_pixel(ref, q, w, colour ^ 1);
    if (with_b2) p.b2 = find_pixel(ref, p.b1 + 1, w, colour);
}

// Pixels up to a (exclusive) in the colour, then the colour switched when
// asked, and the pixel at a in the (new) colour; a0 stops at the last pixel.
void fill_coding_line(fax_pages& p, int a, int& colour, bool change) {
    int last = p.page_width - 1;
    int stop = a - 1 < last ? a - 1 : last;
    if (p.a0 < stop) {
        memset(p.coding_line + p.a0 + 1, colour, size_t(stop - p.a0));
        p.a0 = stop;
    }
    if (change) colour ^= 1;
    if (p.a0 < a && p.a0 < last) p.coding_line[++p.a0] = (unsigned char)colour;
}

void put_fax_bit(fax_pages& p, int bit) {
    if (bit) p.out_byte |= p.out_mask;
    p.out_mask >>= 1;
    if (p.out_mask == 0) {
        p.page_data.push_back((unsigned char)p.out_byte);
        p.out_byte = 0;
        p.out_mask = 128;
    }
}

void grow_line(fax_pages& p) {
    int capacity = p.line_capacity + 1000;
    auto* bits = static_cast<unsigned char*>(realloc(p.line_bits, size_t(capacity)));
    if (!bits) std::abort();
    p.line_bits = bits;
    p.line_capacity = capacity;
}

void free_lines(fax_pages& p) {
    free(p.line_bits);
    free(p.reference_line);
    free(p.coding_line);
    p.line_bits = p.reference_line = p.coding_line = nullptr;
    p.line_capacity = 0;
    p.line_length = 0;
}

void drop_line(fax_pages& p) {
    p.line_length = 0;
    p.line_too_long = false;
    p.zero_run = 0;
}

void take_t4_bit(fax_pages& p, int bit, int port) {
    if (bit) {
        if (p.zero_run == 11) {
            // The end of an EOL: the line, with the EOL's eleven zeros.
            p.zero_run = 0;
            end_t4_line(p, port);
            return;
        }
        p.zero_run = 0;
    } else {
        // Fill beyond eleven zeros is dropped.
        if (p.zero_run == 11) return;
        p.zero_run++;
    }
    if (p.line_too_long) return;
    if (p.line_length == fax_max_line_bits) {
        p.line_too_long = true;
        p.line_length = 0;
        if (!p.long_line_seen) {
            p.long_line_seen = true;
            page_log(port, 4,
                     str_format("FAX line without EOL after %d bits dropped", fax_max_line_bits));
        }
        return;
    }
    if (p.line_length == p.line_capacity) grow_line(p);
    p.line_bits[p.line_length++] = (unsigned char)bit;
}

void keep_line(fax_pages& p, int port) {
    if (p.page_rows >= fax_max_page_rows ||
        int(p.page_data.size()) + p.line_length / 8 + 1 > fax_max_page_bytes) {
        p.page_full = true;
        page_log(port, 4,
                 str_format("FAX page ends at %d rows (%d bytes); the rest of the page is ignored",
                            p.page_rows, int(p.page_data.size())));
        return;
    }
    int byte = p.out_byte, mask = p.out_mask;
    for (int i = 0; i < p.line_length; i++) {
        byte |= mask & -int(p.line_bits[i]);
        mask >>= 1;
        if (mask == 0) {
            p.page_data.push_back((unsigned char)byte);
            byte = 0;
            mask = 128;
        }
    }
    p.out_byte = byte;
    p.out_mask = mask;
    memcpy(p.reference_line, p.coding_line, size_t(p.page_width));
    p.page_rows++;
    if (p.page_rows % 100 == 0 && page_log_enabled(port, 9)) {
        page_log(port, 9,
                 str_format("Received FAX %d lines so far (%d bytes)", p.page_rows,
                            int(p.page_data.size())));
    }
}

}  // namespace

fax_pages::fax_pages(const fax_pages& other)
    : page_width(other.page_width),
      k_parameter(other.k_parameter),
      page_data(other.page_data),
      out_byte(other.out_byte),
      out_mask(other.out_mask),
      page_rows(other.page_rows),
      page_full(other.page_full),
      long_line_seen(other.long_line_seen),
      page_count(other.page_count),
      pdf_text(other.pdf_text),
      object_offsets(other.object_offsets),
      document_full(other.document_full),
      document_written(other.document_written) {}

fax_pages& fax_pages::operator=(const fax_pages& other) {
    if (this == &other) return *this;
    free_lines(*this);
    line_too_long = false;
    zero_run = 0;
    a0 = b1 = b2 = 0;
    page_width = other.page_width;
    k_parameter = other.k_parameter;
    page_data = other.page_data;
    out_byte = other.out_byte;
    out_mask = other.out_mask;
    page_rows = other.page_rows;
    page_full = other.page_full;
    long_line_seen = other.long_line_seen;
    page_count = other.page_count;
    pdf_text = other.pdf_text;
    object_offsets = other.object_offsets;
    document_full = other.document_full;
    document_written = other.document_written;
    return *this;
}

fax_pages::~fax_pages() {
    free_lines(*this);
}

void reset_fax_page(fax_pages& p, bool free_buffers) {
    drop_line(p);
    p.a0 = p.b1 = p.b2 = 0;
    p.page_rows = 0;
    p.page_data.clear();
    p.out_byte = 0;
    p.out_mask = 128;
    p.page_full = false;
    p.long_line_seen = false;
    // The line before a page's first line is white.
    if (p.reference_line) memset(p.reference_line, white, size_t(p.page_width));
    if (!free_buffers) return;
    free_lines(p);
    std::vector<unsigned char>().swap(p.page_data);
    p.page_count = 0;
    str_clear(p.pdf_text);
    p.object_offsets.clear();
    p.document_full = false;
    p.document_written = false;
}

void allocate_fax_lines(fax_pages& p) {
    free(p.reference_line);
    free(p.coding_line);
    p.reference_line = p.coding_line = nullptr;
    if (p.page_width <= 0) return;
    p.reference_line = static_cast<unsigned char*>(malloc(size_t(p.page_width)));
    p.coding_line = static_cast<unsigned char*>(malloc(size_t(p.page_width)));
    if (!p.reference_line || !p.coding_line) std::abort();
    memset(p.reference_line, white, size_t(p.page_width));
    memset(p.coding_line, white, size_t(p.page_width));
}

namespace {

// Each octet's bits, first bit first, one byte (0 or 1) each.
struct octet_bit_table {
    unsigned char bits[256][8];
    octet_bit_table() {
        for (int v = 0; v < 256; v++)
            for (int b = 0; b < 8; b++) bits[v][b] = (unsigned char)((v >> (7 - b)) & 1);
    }
};
const octet_bit_table octet_table;
const auto& octet_bits = octet_table.bits;

}  // namespace

void take_t4_octets(fax_pages& p, const uint8_t* octets, int length, int port) {
    // Without line buffers (no DCS with its information octets) page data
    // is never decoded.
    if (!p.reference_line || p.page_full) return;
    for (int i = 0; i < length && !p.page_full; i++) {
        unsigned byte = octets[i];
        // The common case: room for the octet's bits on the line, and no
        // EOL end or fill among them, so the octet's bits go on the line
        // as they are.
        if (p.line_too_long || p.line_length + 8 > fax_max_line_bits) {
            for (int b = 7; b >= 0; b--) take_t4_bit(p, int(byte >> b) & 1, port);
            continue;
        }
        if (p.line_length + 8 > p.line_capacity) grow_line(p);
        int leading = byte ? __builtin_clz(byte) - 24 : 8;
        if (p.zero_run + leading <= (byte ? 10 : 11)) {
            memcpy(p.line_bits + p.line_length, octet_bits[byte], 8);
            p.line_length += 8;
            p.zero_run = byte ? __builtin_ctz(byte) : p.zero_run + 8;
            continue;
        }
        for (int b = 7; b >= 0; b--) take_t4_bit(p, int(byte >> b) & 1, port);
    }
}

bool decode_t4_line_1d(fax_pages& p, int start) {
    p.a0 = -1;
    if (!p.reference_line) return false;
    int w = p.page_width;
    int colour = white;
    int pos = start;
    int end = start;
    while (pos < p.line_length) {
        int run = read_t4_run(p, pos, colour);
        if (run < 0) break;
        end = pos;
        // Pixels past the line's end are counted, not written, so that a
        // line that is too long fails the width check.
        int from = p.a0 + 1;
        int to = from + run < w ? from + run : w;
        if (to > from) memset(p.coding_line + from, colour, size_t(to - from));
        p.a0 += run;
        colour ^= 1;
    }
    p.line_length = end;
    return p.a0 + 1 == w;
}

bool decode_t4_line_2d(fax_pages& p, int start) {
    p.a0 = -1;
    if (!p.reference_line) return false;
    int w = p.page_width;
    int colour = white;
    int pos = start;
    int n = p.line_length;
    // Where the codes put the last changing element, unbounded; whether
    // the last code ended the line, and whether any code was out of order.
    int at = 0;
    bool ended = false;
    bool bad = false;
    auto bit = [&](int i) { return i < n ? p.line_bits[i] : 0; };
    auto vertical = [&](int delta) {
        find_b1_b2(p, colour, false);
        int a1 = p.b1 + delta;
        // Past the first code a changing element lies beyond the last one.
        if (a1 < at || (p.a0 >= 0 && a1 == at) || a1 > w) bad = true;
        at = a1;
        ended = a1 == w;
        fill_coding_line(p, a1, colour, true);
    };
    // The line goes on until a code reaches its end: a code that puts the
    // last pixel is followed by the one for the end, which must be kept.
    while (pos < n && at < w && !bad) {
        unsigned code = 0;
        for (int i = 0; i < 7; i++) code = (code << 1) | bit(pos + i);
        int left = n - pos;
        if ((code >> 3) == 0x1 && left >= 4) {  // 0001 pass
            pos += 4;
            find_b1_b2(p, colour, true);
            at = p.b2;
            ended = false;
            fill_coding_line(p, p.b2, colour, false);
        } else if ((code >> 4) == 0x1 && left >= 3) {  // 001 horizontal
            pos += 3;
            // A horizontal code without both of its runs is damage.
            int run = read_t4_run(p, pos, colour);
            if (run < 0) {
                bad = true;
                break;
            }
            int a1 = at + run;
            // Only the line's first run may be empty.
            if (a1 > w || (run == 0 && p.a0 >= 0)) bad = true;
            at = a1;
            ended = a1 == w;
            fill_coding_line(p, p.a0 < 0 ? run : p.a0 + run, colour, true);
            int run2 = read_t4_run(p, pos, colour);
            if (run2 < 0) {
                bad = true;
                break;
            }
            int a2 = at + run2;
            // The second run is empty only at the line's end.
            if (a2 > w || (run2 == 0 && at != w)) bad = true;
            at = a2;
            ended = a2 == w;
            fill_coding_line(p, p.a0 + run2, colour, true);
        } else if ((code >> 6) == 0x1) {  // 1 V0
            pos += 1;
            vertical(0);
        } else if ((code >> 4) == 0x3 && left >= 3) {  // 011 VR1
            pos += 3;
            vertical(1);
        } else if ((code >> 4) == 0x2 && left >= 3) {  // 010 VL1
            pos += 3;
            vertical(-1);
        } else if ((code >> 1) == 0x3 && left >= 6) {  // 000011 VR2
            pos += 6;
            vertical(2);
        } else if ((code >> 1) == 0x2 && left >= 6) {  // 000010 VL2
            pos += 6;
            vertical(-2);
        } else if (code == 0x3 && left >= 7) {  // 0000011 VR3
            pos += 7;
            vertical(3);
        } else if (code == 0x2 && left >= 7) {  // 0000010 VL3
            pos += 7;
            vertical(-3);
        } else {
            break;  // extension codes, an EOL, damage
        }
    }
    p.line_length = pos < n ? pos : n;
    return !bad && ended && p.a0 + 1 == w;
}

void end_t4_line(fax_pages& p, int port) {
    bool good = false;
    if (!p.line_too_long && p.line_length > 0) {
        if (p.k_parameter == 0) {
            good = decode_t4_line_1d(p, 0);
        } else if (p.line_bits[0]) {
            good = decode_t4_line_1d(p, 1);
        } else {
            good = decode_t4_line_2d(p, 1);
        }
    }
    if (good) keep_line(p, port);
    drop_line(p);
}

bool end_fax_page(fax_pages& p, int port) {
    bool added = false;
    if (p.page_rows > 0) {
        // The last byte is padded with 0 bits.
        while (p.out_mask != 128) put_fax_bit(p, 0);
        added = add_pdf_page(p, port);
    }
    reset_fax_page(p, false);
    return added;
}

namespace {

// The finished document to the audio thread, which creates the file and
// only then logs the success and posts FileWritten with the page count.
void hand_document(fax_receiver& r, bool complete) {
    fax_pages& p = r.pages;
    finish_pdf_document(p);
    p.document_written = true;
    str count = str_from_int(p.page_count);
    str written =
        complete ? str_format("Port %d: Successfully received %d FAX pages from %s", r.port,
                              p.page_count, r.remote_id)
                 : str_format("Port %d: Received an incomplete FAX of %d pages from %s", r.port,
                              p.page_count, r.remote_id);
    str failed = str_format("Port %d: Receiving FAX failed", r.port);
    int domain = r.port >= 0 && r.port < 512 ? int(get_call_port(r.port).log_domain) : 0;
    create_something(count, r.file_name, p.pdf_text, written, failed, domain);
}

}  // namespace

void take_t4_data(fax_receiver& r, const uint8_t* octets, int length) {
    if (r.state != 5 || r.pages.document_written) return;
    take_t4_octets(r.pages, octets, length, r.port);
}

void take_t4_data(fax_receiver& r, const str& octets) {
    take_t4_data(r, reinterpret_cast<const uint8_t*>(str_data(octets)), str_length(octets));
}

void end_t4_data(fax_receiver& r, const uint8_t* octets, int length) {
    take_t4_data(r, octets, length);
    if (r.state == 5) {
        // Pages after the written document are confirmed, not kept.
        if (r.pages.document_written) {
            reset_fax_page(r.pages, false);
        } else {
            end_fax_page(r.pages, r.port);
        }
        set_fax_state(r, 6);
    } else if (r.state == 3) {
        set_fax_state(r, 4);
    }
}

void end_t4_data(fax_receiver& r, const str& octets) {
    end_t4_data(r, reinterpret_cast<const uint8_t*>(str_data(octets)), str_length(octets));
}

void write_fax_document(fax_receiver& r) {
    if (r.state == 7) return;
    set_fax_state(r, 7);
    // A repeated EOP is confirmed; the document is written once.
    if (r.pages.document_written) return;
    if (r.pages.page_count == 0) {
        fax_log(r, 4, str("Receiving FAX failed"));
        return;
    }
    hand_document(r, true);
}

void save_unfinished_fax(fax_receiver& r) {
    if (r.pages.document_written || r.pages.page_count == 0) return;
    hand_document(r, false);
}

void reset_fax_page(fax_receiver& r, bool free_buffers) {
    reset_fax_page(r.pages, free_buffers);
}

void allocate_fax_lines(fax_receiver& r) {
    allocate_fax_lines(r.pages);
}
