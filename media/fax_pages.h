// Fax pages: the sender's T.4 page data (one- or two-dimensional) cut into
// coded lines at their EOLs, each line checked to code exactly one line of
// pixels, the codes of the good lines kept packed, and each page finished as
// PDF objects of the fax document (media/pdf_writer.h).
#pragma once

#include <cstdint>
#include <vector>

#include "base/str.h"

struct fax_receiver;

// Bounds on what one sender can make a reception hold.
const int fax_max_line_bits = 32768;             // a coded line without EOL
const int fax_max_page_rows = 8192;              // accepted rows of one page
const int fax_max_page_bytes = 4 * 1024 * 1024;  // packed codes of one page

// The page and line state of one reception, the member `pages` of
// fax_receiver (media/fax_reception.h). A copy starts with no line buffers
// and an empty current line; the page and document so far are copied.
struct fax_pages {
    fax_pages() = default;
    fax_pages(const fax_pages& other);
    fax_pages& operator=(const fax_pages& other);
    ~fax_pages();

    // Set by the DCS: pixels per line (1728), and 0 for one-dimensional or
    // 4 for two-dimensional coding. reset_fax_page keeps both.
    int page_width = 0;
    int k_parameter = 0;

    // The current coded line, one byte (0 or 1) per bit; the buffer grows by
    // 1000 bits and is held for the whole reception.
    unsigned char* line_bits = nullptr;
    int line_length = 0;
    int line_capacity = 0;
    bool line_too_long = false;  // past fax_max_line_bits: dropped up to the next EOL
    int zero_run = 0;            // 0 bits at the end of the line, at most 11

    // The last accepted line and the line being decoded, page_width bytes of
    // 1 (white) or 0 (black); allocated by allocate_fax_lines.
    unsigned char* reference_line = nullptr;
    unsigned char* coding_line = nullptr;
    int a0 = 0;  // last pixel written on the current line; -1 before the first
    int b1 = 0;
    int b2 = 0;

    // The packed codes of the page's accepted lines.
    std::vector<unsigned char> page_data;
    int out_byte = 0;
    int out_mask = 128;
    int page_rows = 0;
    bool page_full = false;       // a page bound was reached; the rest of the page is ignored
    bool long_line_seen = false;  // a line past fax_max_line_bits was logged on this page

    // The document so far (media/pdf_writer.h).
    int page_count = 0;
    str pdf_text;
    std::vector<int> object_offsets;  // by object number; 0: none recorded
    bool document_full = false;       // a document bound was reached
    bool document_written = false;    // handed to the audio thread
};

// Entry points for the receiver (media/fax_reception.h). All run under
// srv_run_mutex.

// A t4-non-ecm-data field: in state 5 (receiving a page) each octet's bits,
// most significant first, go to the line decoder; otherwise ignored.
void take_t4_data(fax_receiver& r, const str& octets);
void take_t4_data(fax_receiver& r, const uint8_t* octets, int length);
// A t4-non-ecm-sig-end field: its octets as above, then in state 5 the page
// is finished (written when it holds a row) and state 6 entered; in state 3
// (end of the training check) state 4 is entered.
void end_t4_data(fax_receiver& r, const str& octets);
void end_t4_data(fax_receiver& r, const uint8_t* octets, int length);
// The sender's EOP: nothing in state 7; otherwise state 7, and the document,
// when it holds a page and was not written yet, is finished and handed to
// the audio thread, which creates the file anew (never over an existing
// one), then logs "Port %d: Successfully received %d FAX pages from %s" and
// posts FileWritten; a failed write, or no page at all, logs
// "Port %d: Receiving FAX failed".
void write_fax_document(fax_receiver& r);
// The call ended before EOP: the pages completed so far are written as
// above, and the fax is logged as incomplete. Nothing without a page, or
// when the document was written already.
void save_unfinished_fax(fax_receiver& r);

// Page state back to an empty page (line, rows, packed codes); when
// free_buffers is set the line buffers are freed and the document so far is
// dropped as well. Run at every page end, by reset_fax_receiver and when the
// receiver is destroyed.
void reset_fax_page(fax_receiver& r, bool free_buffers);
// For the DCS: a fresh reference line and coding line of page_width bytes
// each, freeing earlier ones.
void allocate_fax_lines(fax_receiver& r);

// The same on the page state alone, as the receiver's functions use them;
// port names the call port in log lines (outside 0..511: the system log only).
void reset_fax_page(fax_pages& p, bool free_buffers);
void allocate_fax_lines(fax_pages& p);
void take_t4_octets(fax_pages& p, const uint8_t* octets, int length, int port);
// The end of a page's data: a page with accepted rows becomes PDF objects
// unless a document bound was reached; the page state is reset. True when the
// page was added to the document.
bool end_fax_page(fax_pages& p, int port);

// The T.4 line decoders, on the current line (line_bits, line_length): the
// decoded pixels go to coding_line, a0 ends at the last pixel reached and
// line_length is cut back to the end of the last complete code. True when
// the codes describe exactly page_width pixels.
bool decode_t4_line_1d(fax_pages& p, int start);
bool decode_t4_line_2d(fax_pages& p, int start);
// One coded line that ended in its EOL: decoded and, when it is good, its
// codes kept for the page.
void end_t4_line(fax_pages& p, int port);
