// libspandsp's T.38 terminal calls and sends a two-page fax to a call port
// receiving over T.38: in process, on a simulated 20-ms clock, over loopback
// UDP. The driver wraps spandsp's IFPs in UDPTL with three secondaries and
// unwraps ours; it can lose datagrams on the way to the port.
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <string>

#include "media/audio_thread.h"
#include "media/fax_reception.h"
#include "support/log_capture.h"
#include "support/shell.h"
#include "tests/media/calling_fax.h"
#include "tests/media/fax_fixture.h"

namespace {
namespace media_fax_reception_peer {

const time_ns tick = 20 * 1000 * 1000LL;

std::string captured_log() {
    std::string all;
    for (const std::string& l : captured_log_lines()) all += l + "\n";
    return all;
}

int lines_containing_gap() {
    int n = 0;
    for (const std::string& l : captured_log_lines())
        if (l.find("T.38 packets, going on at") != std::string::npos) n++;
    return n;
}

class fax_peer_test : public fax_port_test {
  protected:
    // Runs a reception of the TIFF from the calling fax; the simulated
    // seconds it took, -1 when it did not end.
    // With stop_after_pages the run ends (0) once the port has that many
    // pages.
    // With loss_after_document the calling fax's loss pattern starts once
    // the port has the whole document (its last MCF on the way).
    int run(calling_fax& f, const std::string& tiff, call_port& port, int stop_after_pages = 0,
            bool loss_after_document = false) {
        f.lossy = !loss_after_document;
        f.start(tiff);
        start_fax_reception(port, str("recordings/peer.pdf"));
        // The answer names the calling fax's address.
        std::string answer =
            "v=0\r\no=- 1 1 IN IP4 127.0.0.1\r\ns=-\r\nc=IN IP4 127.0.0.1\r\n"
            "t=0 0\r\nm=image " +
            std::to_string(f.port()) + " udptl t38\r\n";
        open_rtp_source_window(port);
        update_t38_peer(port, sdp(to_str(answer)));
        adr_port port_address;
        adr_port_init(port_address, parse_ip_adr(str("127.0.0.1")), get_udp_port(port.t38_socket));
        f.send_to(port_address);

        time_ns now = time_ns_now();
        uint8_t buffer[2048];
        for (int i = 0; i < 30000; i++) {
            now += tick;
            f.tick(port.fax.get()->state == 5);
            // Loopback has delivered them: the RTP thread's part.
            for (;;) {
                sockaddr_storage from;
                socklen_t from_length = sizeof from;
                ssize_t n =
                    recvfrom(udp_socket(port.t38_socket), buffer, sizeof buffer, MSG_DONTWAIT,
                             reinterpret_cast<sockaddr*>(&from), &from_length);
                if (n < 0) break;
                receive_t38_packet(port, buffer, int(n), f.address, now);
            }
            send_fax_batch(port, now);
            if (port.fax.get()->pages.document_written) f.lossy = true;
            f.take_arrived();
            if (stop_after_pages && port.fax.get()->pages.page_count >= stop_after_pages) {
                f.stop();
                return 0;
            }
            if (f.finished()) {
                f.stop();
                return int(i / 50);
            }
        }
        f.stop();
        return -1;
    }

    std::string draw_pages() { return draw_fax_pages(folder); }
    int matching_pages(const std::string& pdf) { return pages_matching_drawn(folder, pdf); }
};

TEST_F(fax_peer_test, SpandspSendsTwoPagesWithAndWithoutLoss) {
    std::string tiff = draw_pages();
    struct {
        const char* name;
        int every, burst, burst_at;
        bool exact;
        size_t secondaries = 3;
    } cases[] = {
        {"no loss", 0, 0, 0, true},
        {"every 5th datagram", 5, 0, 0, true},
        {"6 in a row in a page", 0, 6, 40, false},
    };
    for (auto& c : cases) {
        call_port& port = fax_port("peer@test");
        restart_log_capture();
        calling_fax f;
        f.every = c.every;
        f.burst = c.burst;
        f.burst_at = c.burst_at;
        f.secondaries = c.secondaries;
        int seconds = run(f, tiff, port);
        ASSERT_GE(seconds, 0) << c.name;
        EXPECT_EQ(f.completion, T30_ERR_OK)
            << c.name << ": " << t30_completion_code_to_str(f.completion);
        EXPECT_EQ(f.pages, 2) << c.name;
        if (c.every || c.burst) {
            EXPECT_GT(f.lost, 0) << c.name;
        }
        // The audio thread's part: the file, then the report.
        process_media_queue();
        std::vector<std::string> reports = take_file_reports();
        ASSERT_EQ(reports.size(), 1u) << c.name << "\n" << captured_log();
        EXPECT_EQ(reports[0], "2|recordings/peer.pdf") << c.name;
        std::string pdf = folder.file("recordings/peer.pdf");
        EXPECT_NE(
            run_command("qpdf --check '" + pdf + "'").find("No syntax or stream encoding errors"),
            std::string::npos)
            << c.name;
        // Blanks squeezed, so the columns compare as single-spaced text.
        std::string info = run_command("pdfinfo '" + pdf + "' | tr -s ' '");
        EXPECT_NE(info.find("Pages: 2\n"), std::string::npos) << info;
        EXPECT_NE(info.find("Page size: 612 x 792 pts"), std::string::npos) << info;
        std::string images = run_command("pdfimages -list '" + pdf + "' | tr -s ' '");
        EXPECT_NE(images.find("1728"), std::string::npos) << images;
        EXPECT_NE(images.find("ccitt"), std::string::npos) << images;
        // Both pages 1728 x 320, CCITT-coded; with rows lost, fewer rows.
        int full_pages = 0;
        const std::string full = "image 1728 320 gray 1 1 ccitt";
        for (size_t at = images.find(full); at != std::string::npos;
             at = images.find(full, at + full.size()))
            full_pages++;
        EXPECT_EQ(full_pages, c.exact ? 2 : 1) << images;
        if (c.exact) {
            EXPECT_EQ(matching_pages(pdf), 2) << c.name;
        }
        if (c.burst) {
            EXPECT_EQ(lines_containing_gap(), 1) << c.name;
        }
        run_command("rm -f '" + pdf + "' '" + folder.file("got") + "'-*");
        release_all();
    }
}

TEST_F(fax_peer_test, CallEndingBeforeEopKeepsTheCompletePages) {
    std::string tiff = draw_pages();
    call_port& port = fax_port("early@test");
    calling_fax f;
    ASSERT_EQ(run(f, tiff, port, 1), 0);
    restart_log_capture();
    release_all();  // the call ends
    process_media_queue();
    std::vector<std::string> reports = take_file_reports();
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0], "1|recordings/peer.pdf");
    std::string pdf = folder.file("recordings/peer.pdf");
    std::string info = run_command("pdfinfo '" + pdf + "' | tr -s ' '");
    EXPECT_NE(info.find("Pages: 1\n"), std::string::npos) << info;
    EXPECT_NE(run_command("qpdf --check '" + pdf + "'").find("No syntax or stream encoding errors"),
              std::string::npos);
    bool incomplete = false;
    for (const std::string& l : captured_log_lines())
        if (l.find("incomplete FAX of 1 pages from +49 30 1234") != std::string::npos)
            incomplete = true;
    EXPECT_TRUE(incomplete);
}

// Without redundancy lost datagrams cost HDLC octets. A frame gathered
// across a gap is dropped, never taken with octets missing: a post-page
// command is asked again (CRP), and loss after the last MCF changes nothing
// of the document. Where every try of the sender's DCS loses an octet, the
// fax fails on both sides instead of succeeding on one.
TEST_F(fax_peer_test, LostHdlcOctetsWithoutRedundancy) {
    std::string tiff = draw_pages();
    struct {
        const char* name;
        int every, hdlc_after_page;
        bool after_document;
        int pages;  // 0: the fax fails
    } cases[] = {
        {"the MPS loses an octet", 0, 2, false, 2},
        {"every 10th datagram after the last MCF", 10, 0, true, 2},
        {"every 10th datagram throughout", 10, 0, false, 0},
    };
    for (auto& c : cases) {
        call_port& port = fax_port("bare@test");
        restart_log_capture();
        calling_fax f;
        f.secondaries = 0;
        f.every = c.every;
        f.hdlc_after_page = c.hdlc_after_page;
        ASSERT_GE(run(f, tiff, port, 0, c.after_document), 0) << c.name;
        EXPECT_GT(f.lost, 0) << c.name;
        std::string log = captured_log();
        // A damaged TSI never becomes the remote identity.
        for (const std::string& l : captured_log_lines())
            if (l.find("Receive FAX from") != std::string::npos) {
                EXPECT_NE(l.find("from +49 30 1234"), std::string::npos) << c.name << ": " << l;
            }
        if (c.pages == 0) {
            EXPECT_NE(f.completion, T30_ERR_OK) << c.name;
            release_all();
            process_media_queue();
            EXPECT_TRUE(take_file_reports().empty()) << c.name << "\n" << log;
            EXPECT_NE(log.find("Dropping an HDLC frame with lost octets"), std::string::npos);
            continue;
        }
        EXPECT_EQ(f.completion, T30_ERR_OK)
            << c.name << ": " << t30_completion_code_to_str(f.completion) << "\n" << log;
        EXPECT_EQ(f.pages, c.pages) << c.name;
        if (c.hdlc_after_page) {
            EXPECT_NE(log.find("Asking the sender to repeat its command"), std::string::npos)
                << c.name << "\n" << log;
        }
        release_all();
        process_media_queue();
        std::vector<std::string> reports = take_file_reports();
        ASSERT_EQ(reports.size(), 1u) << c.name << "\n" << log;
        EXPECT_EQ(reports[0], "2|recordings/peer.pdf") << c.name;
        std::string pdf = folder.file("recordings/peer.pdf");
        std::string info = run_command("pdfinfo '" + pdf + "' | tr -s ' '");
        EXPECT_NE(info.find("Pages: 2\n"), std::string::npos) << c.name << "\n" << info;
        EXPECT_EQ(matching_pages(pdf), 2) << c.name;
        run_command("rm -f '" + pdf + "' '" + folder.file("got") + "'-*");
    }
}

}  // namespace media_fax_reception_peer
}  // namespace
