// Fax pages: coded lines cut at their EOLs and checked by decoding (one- and
// two-dimensional), the kept codes packed without gaps, the bounds on lines,
// pages and documents, and the PDF text of the document.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/log.h"
#include "media/fax_pages.h"
#include "media/fax_reception.h"
#include "media/pdf_writer.h"
#include "support/hex.h"
#include "support/log_capture.h"
#include "tests/media/audio_support.h"

namespace {
namespace media_fax_pages {

// Goes in as the port argument of the page functions and comes out in their log lines, as in "Port
// 512: Received FAX 1100 lines so far", which a case below matches literally.
const int no_port = 512;
// Eleven zeros and a one. Bits between two of these are one line, and zeros added before an EOL
// only lengthen its run of zeros, so the cases can insert fill there without changing the line.
const std::string eol = "000000000001";

// Codes of T.4, written out for the cases.
const std::string white_0 = "00110101", white_1728 = "010011011", white_1664 = "011000",
                  white_63 = "00110100", white_1 = "000111", white_64 = "11011",
                  white_36 = "00010101", white_1600 = "010011010", white_1792 = "00000001000",
                  black_28 = "000011001100", black_1728 = "0000001100101",
                  black_0 = "0000110111", black_1 = "010";

// The first bit of the string becomes the highest bit of the first octet: bit 9 sets 0x40 in octet
// 1. The octets start as zeros, so a string that is not a multiple of 8 long ends in zero bits.
std::vector<uint8_t> octets_of(const std::string& bits) {
    std::vector<uint8_t> out((bits.size() + 7) / 8, 0);
    for (size_t i = 0; i < bits.size(); i++)
        if (bits[i] == '1') out[i / 8] |= uint8_t(0x80 >> (i % 8));
    return out;
}

// The inverse of octets_of for whole octets, highest bit first. The result is a multiple of 8
// long, so padding bits show up in it and must be part of what it is compared with.
std::string bits_of(const std::vector<unsigned char>& data) {
    std::string s;
    for (unsigned char b : data)
        for (int m = 0x80; m; m >>= 1) s += (b & m) ? '1' : '0';
    return s;
}

// The state of an unfinished line stays in p, so a second call goes on where the first stopped.
void feed(fax_pages& p, const std::string& bits) {
    std::vector<uint8_t> o = octets_of(bits);
    // Whole octets only: a tail of zeros would be taken as fill.
    take_t4_octets(p, o.data(), int(o.size()), no_port);
}

// A page state as the DCS leaves it.
void start_pages(fax_pages& p, int k) {
    // The width is set before allocate_fax_lines, as a DCS would give it. Without that last call p
    // has no line buffers and drops all page data. With k 0 the lines carry no tag bit; with k 4
    // the first bit after each EOL tells one-dimensional (1) from two-dimensional (0).
    reset_fax_page(p, true);
    p.page_width = 1728;
    p.k_parameter = k;
    allocate_fax_lines(p);
}

// Seventeen bits become 24, and a multiple of 8 stays as it is. After a closing EOL the added
// zeros are harmless, because they count as the start of the next EOL's run of zeros.
std::string padded(const std::string& bits) {
    std::string s = bits;
    while (s.size() % 8) s += '0';
    return s;
}

// Counts log lines, not occurrences within a line. It covers what was captured since the last
// restart_log_capture, so a test with several blocks restarts the capture between them.
int log_lines_with(const std::string& text) {
    int n = 0;
    for (const std::string& l : captured_log_lines())
        if (l.find(text) != std::string::npos) n++;
    return n;
}

// For the tests that count log lines: the media level has to be high enough for the progress and
// limit messages to be written at all.
class FaxPageLog : public testing::Test {
  protected:
    void SetUp() override {
        logging_active = true;
        set_log_level(LOG_MEDIA, str("9"));
        set_log_max_entries(-1);
        restart_log_capture();
    }
};

TEST(FaxLines, OneDimensionalLinesAreKeptOnlyAtTheFullWidth) {
    // The run lengths of each line add up to the pixels named: 64 + 36 white, 28 black and 1600
    // white make 1728, while 1664 + 63 make 1727. A make-up code (64 and up) needs a terminating
    // code (0 to 63) after it, which is why the full white line ends in white_0. The invalid code
    // has only eight zeros before its one, so it cannot pass for an EOL.
    struct {
        const char* what;
        std::string line;
        bool kept;
    } const cases[] = {
        {"1728 white", white_1728 + white_0, true},
        {"100 white, 28 black, 1600 white", white_64 + white_36 + black_28 + white_1600 + white_0,
         true},
        {"a line that begins black", white_0 + black_1728 + black_0, true},
        {"1727 pixels", white_1664 + white_63, false},
        {"1729 pixels", white_1728 + white_0 + black_1, false},
        {"1729 white", white_1728 + white_1, false},
        {"an extended make-up code past the end", white_1792 + white_0, false},
        {"a make-up code without its terminating code", white_1728, false},
        {"an invalid code", "00000000" "1" + white_1728 + white_0, false},
        {"an empty line", "", false},
    };
    for (const auto& c : cases) {
        fax_pages p;
        start_pages(p, 0);
        // Fill of any length between the line and its EOL never reaches
        // the page.
        feed(p, padded(eol + c.line + "0000000000000000000" + eol + eol));
        EXPECT_EQ(p.page_rows, c.kept ? 1 : 0) << c.what;
        // page_data holds only full octets. The bits of the last, partly filled one are in
        // out_byte, and out_mask marks the next free bit, 128 meaning that none is pending. The
        // white line of 9 + 8 = 17 bits gives two octets and one pending bit, with out_mask at
        // 0x40.
        std::string kept = bits_of(p.page_data);
        if (p.out_mask != 128) {
            for (int m = 0x80; m != p.out_mask; m >>= 1) kept += (p.out_byte & m) ? '1' : '0';
        }
        EXPECT_EQ(kept, c.kept ? c.line : "") << c.what;
    }
}

TEST(FaxLines, KeptCodesFollowEachOtherWithoutAGapAndThePageIsPadded) {
    fax_pages p;
    start_pages(p, 0);
    std::string a = white_1728 + white_0;
    std::string b = white_64 + white_36 + black_28 + white_1600 + white_0;
    // The four ones before the first EOL belong to no line, the three zeros after a are fill, and
    // the line between a and b is damaged. None of these bits may show up in the packed codes.
    feed(p, padded("1111" + eol + a + "000" + eol + "0000000" "1" "0101" + eol + b + eol + eol));
    EXPECT_EQ(p.page_rows, 2);
    std::string packed = a + b;
    while (packed.size() % 8) packed += '0';
    // The two lines have 17 + 42 = 59 bits, padded here to 64. Before the page ends only seven
    // full octets are in page_data, so just their part of the expected string is compared.
    EXPECT_EQ(bits_of(p.page_data), packed.substr(0, p.page_data.size() * 8));
    fax_pages q;
    start_pages(q, 0);
    feed(q, padded(eol + a + eol + b + eol));
    ASSERT_EQ(q.page_rows, 2);
    // Ending the page writes out the pending 3 bits filled up with zeros, so the stream in the PDF
    // has all 8 octets and /Length says 8.
    ASSERT_TRUE(end_fax_page(q, no_port));
    std::string text(str_data(q.pdf_text), size_t(str_length(q.pdf_text)));
    // The first match is the start of the image data, and the codes follow its 7 characters
    // directly.
    size_t at = text.find("stream\n");
    ASSERT_NE(at, std::string::npos);
    std::vector<unsigned char> data(text.begin() + long(at + 7),
                                    text.begin() + long(at + 7 + packed.size() / 8));
    EXPECT_EQ(bits_of(data), packed);
    EXPECT_NE(text.find("/Length " + std::to_string(packed.size() / 8) + "\n"), std::string::npos);
}

// Two-dimensional lines against a reference line of white with black at
// 100..127 (the first line, coded one-dimensionally with its tag bit 1).
TEST(FaxLines, TwoDimensionalLinesAreCheckedAgainstTheLastKeptLine) {
    std::string first = "1" + white_64 + white_36 + black_28 + white_1600 + white_0;
    // Each vertical code places a colour change relative to the reference line's next change: V0
    // at the same pixel, VR1 one to the right, VL1 one to the left. Pass skips a run of the
    // reference without changing colour, and horizontal is followed by two run-length codes, white
    // and black here.
    std::string v0 = "1", vr1 = "011", vl1 = "010", pass = "0001", horizontal = "001";
    struct range {
        // The end is exclusive: {100, 128} is the black run at pixels 100 to 127.
        int from, to;
    };
    // The reference changes colour at 100, 128 and the end, 1728. VR1, VL1, V0 therefore give 101,
    // 127 and 1728. V0, V0, VL1 reach 1727 and turn black, so one more V0 is needed to fill the
    // last pixel. In the case of white 50 and black 48 the line stands at 98; VL3 from the change
    // at 100 asks for 97, which lies behind it, and the line is dropped.
    struct {
        const char* what;
        std::string line;
        bool kept;
        std::vector<range> black;  // the black pixels of the kept line
    } const cases[] = {
        {"V0 three times copies the reference", "0" + v0 + v0 + v0, true, {{100, 128}}},
        {"VR1, VL1 and V0", "0" + vr1 + vl1 + v0, true, {{101, 127}}},
        {"V0, VL3 and V0", "0" + v0 + "0000010" + v0, true, {{100, 125}}},
        {"pass, then V0 to the end", "0" + pass + v0, true, {}},
        {"horizontal first: runs of exactly the coded lengths",
         "0" + horizontal + white_64 + white_36 + black_28 + v0, true, {{100, 128}}},
        {"one-dimensional line with its tag", first, true, {{100, 128}}},
        {"the last pixel (VL1), then the end (V0)", "0" + v0 + v0 + vl1 + v0, true,
         {{100, 128}, {1727, 1728}}},
        {"the last pixel without a code for the end", "0" + v0 + v0 + vl1, false, {}},
        {"the last code goes past the end (VR1)", "0" + v0 + v0 + vr1, false, {}},
        {"a changing element left of the last (white 50, black 48, VL3)",
         "0" + horizontal + "01010011" + "000001100100" + "0000010" + v0 + v0, false, {}},
        {"stops before the end", "0" + v0 + v0, false, {}},
        {"horizontal with an invalid first run", "0" + horizontal + "000000001" + v0, false, {}},
        {"horizontal with its first run only", "0" + horizontal + white_64 + white_36, false, {}},
        {"extension code", "0" + v0 + "0000001111" + v0, false, {}},
    };
    for (const auto& c : cases) {
        fax_pages p;
        start_pages(p, 4);
        feed(p, padded(eol + first + eol + c.line + eol));
        // The first line has to be kept, or the second would have no reference and its result
        // would say nothing about the codes under test.
        ASSERT_GE(p.page_rows, 1) << c.what;
        EXPECT_EQ(p.page_rows, c.kept ? 2 : 1) << c.what;
        if (!c.kept) continue;
        // In reference_line 1 is white and 0 is black. After a kept line it holds that line's
        // pixels, which is how the decoded picture can be read here.
        std::string expected(1728, '1'), got;
        for (const range& b : c.black)
            for (int i = b.from; i < b.to; i++) expected[size_t(i)] = '0';
        for (int i = 0; i < 1728; i++) got += char('0' + p.reference_line[i]);
        EXPECT_EQ(got, expected) << c.what;
    }
}

TEST(FaxLines, ADroppedLineIsNoReferenceForTheNext) {
    fax_pages p;
    start_pages(p, 4);
    // The damaged line puts its changes at 101 and 129 and stops short of 1728. Were it taken as
    // the reference, the three V0 codes after it would copy black at 101 to 128 instead of 100 to
    // 127.
    std::string first = "1" + white_64 + white_36 + black_28 + white_1600 + white_0;
    // The damaged line would move the black run; V0 V0 V0 after it is
    // checked against the first line and copies it.
    feed(p, padded(eol + first + eol + "0" + "011" + "011" + eol + "0111" + eol));
    EXPECT_EQ(p.page_rows, 2);
    for (int i = 0; i < 1728; i++)
        ASSERT_EQ(p.reference_line[i], (i >= 100 && i < 128) ? 0 : 1) << i;
}

TEST(FaxLines, PageDataBeforeTheLineBuffersIsDropped) {
    // A DCS of under three octets allocates no line buffers.
    fax_pages p;
    // The width is valid and the line fed is a good one, so the missing line buffers alone keep it
    // out.
    p.page_width = 1728;
    feed(p, padded(eol + white_1728 + white_0 + eol));
    EXPECT_EQ(p.page_rows, 0);
    EXPECT_EQ(p.line_length, 0);
    EXPECT_FALSE(end_fax_page(p, no_port));
    EXPECT_EQ(p.page_count, 0);
}

TEST(FaxLines, ACopyStartsWithoutLineBuffersAndKeepsTheDocument) {
    fax_pages p;
    start_pages(p, 0);
    feed(p, padded(eol + white_1728 + white_0 + eol));
    ASSERT_TRUE(end_fax_page(p, no_port));
    // Leaves a line without its closing EOL in p, so that the copy is made in the middle of a
    // line. The copy does not take over that line, only the finished page.
    feed(p, padded(eol + white_1728));
    fax_pages q(p);
    EXPECT_EQ(q.line_bits, nullptr);
    EXPECT_EQ(q.reference_line, nullptr);
    EXPECT_EQ(q.line_length, 0);
    EXPECT_EQ(q.page_count, 1);
    EXPECT_TRUE(str_equals(q.pdf_text, p.pdf_text));
    fax_pages r;
    start_pages(r, 4);
    // Assignment behaves like the copy even though r had line buffers of its own: they are gone
    // afterwards. Either way allocate_fax_lines has to be called again before the object can take
    // page data.
    r = p;
    EXPECT_EQ(r.coding_line, nullptr);
    EXPECT_EQ(r.page_count, 1);
}

TEST_F(FaxPageLog, APageOf1100LinesLogsEveryHundredRows) {
    fax_pages p;
    start_pages(p, 0);
    std::string line = white_64 + white_36 + black_28 + white_1600 + white_0;
    std::string bits = eol;
    for (int i = 0; i < 1100; i++) bits += line + eol;
    // With the EOL that closes the last row these make six in a row. The empty lines between them
    // do not count as rows, so the page stays at 1100.
    feed(p, padded(bits + eol + eol + eol + eol + eol));
    EXPECT_EQ(p.page_rows, 1100);
    // One line for each hundred rows: 1100 / 100 = 11.
    EXPECT_EQ(log_lines_with("Received FAX "), 11);
    EXPECT_EQ(log_lines_with("Port 512: Received FAX 1100 lines so far"), 1);
    ASSERT_TRUE(end_fax_page(p, no_port));
    std::string text(str_data(p.pdf_text), size_t(str_length(p.pdf_text)));
    EXPECT_NE(text.find("/Width 1728\n/Height 1100\n"), std::string::npos);
    EXPECT_NE(text.find("<< /K 0 /Rows 1100 /Columns 1728 /BlackIs1 false >>"), std::string::npos);
}

TEST_F(FaxPageLog, BoundsIgnoreTheRestWithOneLogLineAndKeepWhatCameBefore) {
    std::string good = white_1728 + white_0;
    // A line with no EOL for more than 32768 bits is dropped up to the
    // next EOL; the lines around it stay.
    {
        fax_pages p;
        start_pages(p, 0);
        // The longest run of zeros where two pieces meet is three, so no EOL can be found inside.
        // The string ends up 40005 bits long, past the limit of 32768.
        std::string junk;
        while (junk.size() < 40000) junk += "0101100";  // never eleven zeros
        // Two overlong lines, yet one log line: the message is not repeated within the page. The
        // good lines before and after them make the two rows.
        feed(p, padded(eol + good + eol + junk + eol + junk + eol + good + eol));
        EXPECT_EQ(p.page_rows, 2);
        EXPECT_EQ(log_lines_with("FAX line without EOL after 32768 bits dropped"), 1);
    }
    restart_log_capture();
    // A page ends at 8192 rows.
    {
        fax_pages p;
        start_pages(p, 0);
        std::string bits = eol;
        // Eight rows more than a page takes. They are ignored, with one log line for all of them,
        // and the page can still be ended and counted.
        for (int i = 0; i < 8200; i++) bits += good + eol;
        feed(p, padded(bits));
        EXPECT_EQ(p.page_rows, 8192);
        EXPECT_EQ(log_lines_with("FAX page ends at 8192 rows"), 1);
        ASSERT_TRUE(end_fax_page(p, no_port));
        EXPECT_EQ(p.page_count, 1);
        // The next page starts afresh.
        feed(p, padded(eol + good + eol));
        EXPECT_EQ(p.page_rows, 1);
    }
    // The next block counts "FAX page ends at", which would also match the message about 8192 rows
    // from the block above.
    restart_log_capture();
    // A page ends at 4 MiB of codes: lines of alternating single pixels.
    {
        fax_pages p;
        start_pages(p, 0);
        std::string dense;
        // 864 pairs of one white and one black pixel fill the 1728 columns. A pair takes 6 + 3 = 9
        // bits, so a row has 7776 bits or 972 octets, and 4 MiB are full after about 4315 rows,
        // well before the limit of 8192 rows.
        for (int i = 0; i < 864; i++) dense += white_1 + black_1;
        // The EOL stands in front, so a row is completed only by the EOL of the next call.
        std::vector<uint8_t> line = octets_of(padded(eol + dense));
        int rows = 0;
        // The bound of 8000 rows ends the loop if page_full is not set, and the check after it
        // then fails.
        while (!p.page_full && rows < 8000) {
            take_t4_octets(p, line.data(), int(line.size()), no_port);
            rows++;
        }
        EXPECT_TRUE(p.page_full);
        EXPECT_LE(int(p.page_data.size()), fax_max_page_bytes);
        // A row that does not fit is left out whole, so less than one row of 972 octets should be
        // missing; 2000 leaves some margin.
        EXPECT_GT(int(p.page_data.size()), fax_max_page_bytes - 2000);
        EXPECT_EQ(log_lines_with("FAX page ends at"), 1);
        // Read before end_fax_page, after which the count starts again for the next page.
        int kept = p.page_rows;
        ASSERT_TRUE(end_fax_page(p, no_port));
        std::string text(str_data(p.pdf_text), size_t(str_length(p.pdf_text)));
        EXPECT_NE(text.find("/Rows " + std::to_string(kept) + " "), std::string::npos);
    }
}

TEST_F(FaxPageLog, ADocumentEndsAt200PagesOr32MiB) {
    std::vector<uint8_t> page = octets_of(padded(eol + white_1728 + white_0 + eol));
    fax_pages p;
    start_pages(p, 0);
    for (int i = 0; i < 205; i++) {
        take_t4_octets(p, page.data(), int(page.size()), no_port);
        // Pages 0 to 199 are accepted. The last five are refused, and together they cause one log
        // line.
        EXPECT_EQ(end_fax_page(p, no_port), i < 200) << i;
    }
    EXPECT_EQ(p.page_count, 200);
    EXPECT_EQ(log_lines_with("FAX document ends at 200 pages"), 1);

    restart_log_capture();
    fax_pages q;
    start_pages(q, 0);
    int added = 0;
    for (int i = 0; i < 10; i++) {
        // A full page of codes as one row: the writer does not look inside.
        q.page_data.assign(size_t(fax_max_page_bytes), 0x55);
        // A page without rows would not be written, whatever codes it holds.
        q.page_rows = 1;
        if (end_fax_page(q, no_port)) added++;
    }
    // Seven pages of 4 MiB take 28 MiB. An eighth would bring the codes alone to 32 MiB, with no
    // room for the PDF objects around them.
    EXPECT_EQ(added, 7);
    EXPECT_EQ(q.page_count, 7);
    EXPECT_EQ(log_lines_with("FAX document ends at 7 pages"), 1);
    finish_pdf_document(q);
    // The page tree, the table and the trailer are added only now, so the page limit has to leave
    // room for them too.
    EXPECT_LE(str_length(q.pdf_text), fax_max_pdf_bytes);
}

TEST(FaxLines, APageWithoutRowsIsNeitherWrittenNorCounted) {
    fax_pages p;
    start_pages(p, 0);
    // The only line has 1727 pixels and is dropped. The document text stays empty as well: even
    // the PDF header waits for the first page that has a row.
    feed(p, padded(eol + white_1664 + white_63 + eol + eol));
    EXPECT_FALSE(end_fax_page(p, no_port));
    EXPECT_EQ(p.page_count, 0);
    EXPECT_EQ(str_length(p.pdf_text), 0);
}

// The objects of a two-page document, its page tree, cross-reference table
// and trailer.
TEST(FaxDocument, TwoPagesMakeObjects3To10AndAnElevenEntryTable) {
    fax_pages p;
    start_pages(p, 0);
    for (int page = 0; page < 2; page++) {
        feed(p, padded(eol + white_1728 + white_0 + eol));
        ASSERT_TRUE(end_fax_page(p, no_port));
    }
    finish_pdf_document(p);
    std::string text(str_data(p.pdf_text), size_t(str_length(p.pdf_text)));
    EXPECT_EQ(text.substr(0, 9), "%PDF-1.3\n");
    EXPECT_EQ(text.substr(9, 7), "% \xE2\xE3\xCF\xD3\n");
    EXPECT_NE(text.find("% Generated by "), std::string::npos);
    // Each page takes four objects, 3 to 6 and 7 to 10, and the page object is the last of them.
    // The second page draws its image under the name I7. The table size of 11 is these ten objects
    // and the free entry 0.
    EXPECT_NE(text.find("/Kids [ 6 0 R 10 0 R ]\n/Count 2\n"), std::string::npos);
    EXPECT_NE(text.find("/I7 Do Q"), std::string::npos);
    EXPECT_NE(text.find("trailer\n<<\n/Size 11\n/Root 1 0 R\n>>\nstartxref\n"),
              std::string::npos);
    EXPECT_EQ(text.substr(text.size() - 6), "%%EOF\n");

    size_t xref = text.find("xref\n0 11 \n0000000000 65535 f \n");
    ASSERT_NE(xref, std::string::npos);
    // Skips the 10 characters of the keyword and its newline. The number after it must be the
    // offset at which the table was found.
    size_t start = text.find("startxref\n") + 10;
    EXPECT_EQ(std::stoul(text.substr(start)), xref);
    // Every table entry is exactly 20 bytes long, including the blank before the newline, so the
    // entries can be reached by counting from entry 0.
    size_t entry = text.find("0000000000 65535 f \n") + 20;
    for (int object = 1; object <= 10; object++, entry += 20) {
        std::string e = text.substr(entry, 20);
        // Stops here on a misplaced entry, before its first ten characters are read as a number.
        ASSERT_EQ(e.substr(10), " 00000 n \n") << object;
        size_t offset = std::stoul(e.substr(0, 10));
        // Six is the length of " 0 obj"; for object 10 the text compared is 8 characters long.
        EXPECT_EQ(text.substr(offset, std::to_string(object).size() + 6),
                  std::to_string(object) + " 0 obj")
            << object;
    }
    // After ten entries the position is just past the table, so the trailer must follow at once.
    EXPECT_EQ(text.substr(entry, 7), "trailer");
}

// The receiver's side: page data only while a page is received, the ends
// of pages and of the training, and the document written once, into a new
// file, with its report only after the file was written.
class FaxDocumentFile : public audio_test {
  protected:
    // A receiver after a DCS, receiving its first page.
    void start_receiver(const std::string& file) {
        // State 5 is the one in which take_t4_data accepts lines. The line buffers are allocated
        // after the width is set, and again for each receiver that was assigned anew, since
        // assignment leaves it without them.
        r.file_name = to_str(file);
        r.remote_id = str("+1 555 0100");
        r.pages.page_width = 1728;
        r.pages.k_parameter = 0;
        allocate_fax_lines(r);
        r.state = 5;
    }
    // Ending the page moves the receiver to state 6, so a test that sends another page has to set
    // state 5 again first.
    void send_page(int rows) {
        std::string bits = eol;
        for (int i = 0; i < rows; i++) bits += white_1728 + white_0 + eol;
        std::vector<uint8_t> o = octets_of(padded(bits));
        take_t4_data(r, o.data(), int(o.size()));
        end_t4_data(r, str_empty);
    }
    fax_receiver r;
};

TEST_F(FaxDocumentFile, PageDataCountsOnlyWhileAPageIsReceived) {
    start_receiver(folder.file("a.pdf"));
    std::vector<uint8_t> line = octets_of(padded(eol + white_1728 + white_0 + eol));
    struct {
        int state;
        int rows;
    } const cases[] = {{0, 0}, {3, 0}, {4, 0}, {6, 0}, {7, 0}, {5, 1}};
    for (const auto& c : cases) {
        // Clears the rows of the case before, so that each state is judged by its own rows.
        reset_fax_page(r, false);
        r.state = c.state;
        take_t4_data(r, line.data(), int(line.size()));
        EXPECT_EQ(r.pages.page_rows, c.rows) << c.state;
    }
    // The end of the training check confirms it; the end of a page
    // finishes the page.
    r.state = 3;
    end_t4_data(r, str_empty);
    EXPECT_EQ(r.state, 4);
    r.state = 5;
    // The end of a page can bring octets of page data with it, which are passed in the same call.
    end_t4_data(r, str(reinterpret_cast<const char*>(line.data()), int(line.size())));
    EXPECT_EQ(r.state, 6);
    EXPECT_EQ(r.pages.page_count, 1);
    // A page without a row is not counted.
    r.state = 5;
    end_t4_data(r, str_empty);
    EXPECT_EQ(r.state, 6);
    EXPECT_EQ(r.pages.page_count, 1);
}

TEST_F(FaxDocumentFile, EopWritesANewFileThenLogsAndReports) {
    std::string file = folder.file("in/fax.pdf");
    start_receiver(file);
    send_page(3);
    r.state = 5;
    send_page(2);
    write_fax_document(r);
    EXPECT_EQ(r.state, 7);
    // Nothing is claimed before the audio thread has written the file.
    EXPECT_FALSE(logged("Successfully received"));
    // Does the audio thread's work here: the file is written, and the log line and the report come
    // after it.
    process_media_queue();
    EXPECT_TRUE(logged("Port 512: Successfully received 2 FAX pages from +1 555 0100"));
    // A report is the page count, a bar and the file name. Taking the reports empties the list, so
    // the check after the second EOP sees new ones only.
    EXPECT_EQ(take_file_reports(), std::vector<std::string>{"2|" + file});
    EXPECT_EQ(read_bytes_of(file), text_of(r.pages.pdf_text));
    EXPECT_NE(read_bytes_of(file).find("/Count 2"), std::string::npos);

    // A second EOP is confirmed again but writes nothing; neither does the
    // end of the call.
    r.state = 6;
    write_fax_document(r);
    EXPECT_EQ(r.state, 7);
    save_unfinished_fax(r);
    process_media_queue();
    EXPECT_TRUE(take_file_reports().empty());
}

TEST_F(FaxDocumentFile, FailuresAreNeverReportedAsSuccess) {
    // EOP without a page: no file.
    std::string file = folder.file("none.pdf");
    start_receiver(file);
    r.state = 6;
    write_fax_document(r);
    process_media_queue();
    EXPECT_TRUE(logged("Port 512: Receiving FAX failed"));
    EXPECT_FALSE(file_exists(to_str(file)));
    EXPECT_TRUE(take_file_reports().empty());

    // An existing file is neither truncated nor overwritten.
    restart_log_capture();
    fax_receiver fresh;
    // Starts over with an unused receiver: no pages, no document and no line buffers, which
    // start_receiver then allocates.
    r = fresh;
    file = folder.file("taken.pdf");
    write_bytes_to(file, "earlier fax");
    start_receiver(file);
    send_page(1);
    write_fax_document(r);
    process_media_queue();
    EXPECT_EQ(read_bytes_of(file), "earlier fax");
    EXPECT_TRUE(logged("Port 512: Receiving FAX failed"));
    EXPECT_FALSE(logged("Successfully received"));
    EXPECT_TRUE(take_file_reports().empty());
}

TEST_F(FaxDocumentFile, ACallEndingBeforeEopKeepsItsCompletePages) {
    std::string file = folder.file("early.pdf");
    start_receiver(file);
    send_page(4);
    // The page in progress when the call ends is not complete.
    r.state = 5;
    std::vector<uint8_t> o = octets_of(padded(eol + white_1728 + white_0 + eol));
    // The row is taken, but end_t4_data is not called, so the page is not counted and the file
    // holds the one finished page.
    take_t4_data(r, o.data(), int(o.size()));
    save_unfinished_fax(r);
    process_media_queue();
    EXPECT_TRUE(logged("Port 512: Received an incomplete FAX of 1 pages from +1 555 0100"));
    EXPECT_EQ(take_file_reports(), std::vector<std::string>{"1|" + file});
    std::string pdf = read_bytes_of(file);
    EXPECT_NE(pdf.find("/Count 1"), std::string::npos);
    EXPECT_EQ(pdf.substr(pdf.size() - 6), "%%EOF\n");

    // Without a complete page the call's end writes nothing.
    fax_receiver fresh;
    r = fresh;
    start_receiver(folder.file("empty.pdf"));
    save_unfinished_fax(r);
    process_media_queue();
    EXPECT_FALSE(file_exists(to_str(folder.file("empty.pdf"))));
    EXPECT_TRUE(take_file_reports().empty());
}

}  // namespace media_fax_pages
}  // namespace
