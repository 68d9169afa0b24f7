// libspandsp's T.38 terminal calls and sends a two-page fax to a call port
// receiving over T.38: in process, on a simulated 20-ms clock, over loopback
// UDP. The driver wraps spandsp's IFPs in UDPTL with three secondaries and
// unwraps ours; it can lose datagrams on the way to the port.
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <deque>
#include <regex>
#include <string>
#include <vector>

extern "C" {
#include <spandsp.h>
}

#include "media/audio_thread.h"
#include "media/fax_reception.h"
#include "support/log_capture.h"
#include "support/shell.h"
#include "tests/media/fax_fixture.h"

namespace {

const time_ns tick = 20 * 1000 * 1000LL;

int lines_containing_gap() {
    int n = 0;
    for (const std::string& l : captured_log_lines())
        if (l.find("T.38 packets, going on at") != std::string::npos) n++;
    return n;
}

// The calling fax with its UDPTL framing and a loss pattern.
struct calling_fax {
    t38_terminal_state_t* terminal = nullptr;
    UDP socket;
    adr_port port_address;  // where the call port listens
    adr_port address;       // the calling fax's own
    int send_seq = 0;
    std::deque<std::string> recent;  // the last IFPs sent, most recent first
    std::vector<std::string> outbox;
    int completion = -1;
    int pages = 0;
    // Loss: every nth datagram (0: none); or `burst` datagrams in a row from
    // the burst_at-th page-data datagram on.
    int every = 0;
    int burst = 0;
    int burst_at = 0;
    int sent = 0;
    int page_datagrams = 0;
    int burst_left = -1;
    int lost = 0;

    static int tx(t38_core_state_t*, void* user, const uint8_t* buf, int len, int) {
        auto* f = static_cast<calling_fax*>(user);
        std::string ifp(reinterpret_cast<const char*>(buf), size_t(len));
        std::string packet = udptl_bytes(
            f->send_seq, ifp, std::vector<std::string>(f->recent.begin(), f->recent.end()));
        f->send_seq = (f->send_seq + 1) & 0xffff;
        f->recent.push_front(ifp);
        if (f->recent.size() > 3) f->recent.pop_back();
        f->outbox.push_back(packet);
        return 0;
    }
    static void phase_e(t30_state_t* s, void* user, int result) {
        auto* f = static_cast<calling_fax*>(user);
        f->completion = result;
        t30_stats_t stats;
        t30_get_transfer_statistics(s, &stats);
        f->pages = stats.pages_tx;
    }

    // in_page: the receiver takes a page's data (not the training check).
    bool lose(const std::string& packet, bool in_page) {
        sent++;
        // Page data: t4-non-ecm-data fields in the primary.
        if (in_page && packet.size() > 5 && (uint8_t(packet[3]) & 0xc0) == 0xc0 &&
            (uint8_t(packet[5]) & 0x70) == 0x60)
            page_datagrams++;
        if (every && sent % every == 0) return true;
        if (burst && burst_left < 0 && page_datagrams == burst_at) burst_left = burst;
        if (burst_left > 0) {
            burst_left--;
            return true;
        }
        return false;
    }
};

class fax_peer_test : public fax_port_test {
  protected:
    // Runs a reception of the TIFF from the calling fax; the simulated
    // seconds it took, -1 when it did not end.
    // With stop_after_pages the run ends (0) once the port has that many
    // pages.
    int run(calling_fax& f, const std::string& tiff, call_port& port, int stop_after_pages = 0) {
        open_udp(f.socket, 0, parse_ip_adr(str("127.0.0.1")), false);
        f.terminal = t38_terminal_init(nullptr, 1, calling_fax::tx, &f);
        t38_core_state_t* core = t38_terminal_get_t38_core_state(f.terminal);
        t38_set_t38_version(core, 0);
        t38_set_data_rate_management_method(core, T38_DATA_RATE_MANAGEMENT_TRANSFERRED_TCF);
        t30_state_t* t30 = t38_terminal_get_t30_state(f.terminal);
        t30_set_ecm_capability(t30, 0);
        t30_set_tx_ident(t30, "+49 30 1234");
        t30_set_tx_file(t30, tiff.c_str(), -1, -1);
        t30_set_phase_e_handler(t30, calling_fax::phase_e, &f);

        start_fax_reception(port, str("recordings/peer.pdf"));
        // The answer names the calling fax's address.
        std::string answer =
            "v=0\r\no=- 1 1 IN IP4 127.0.0.1\r\ns=-\r\nc=IN IP4 127.0.0.1\r\n"
            "t=0 0\r\nm=image " +
            std::to_string(get_udp_port(f.socket)) + " udptl t38\r\n";
        open_rtp_source_window(port);
        update_t38_peer(port, sdp(to_str(answer)));
        adr_port_init(f.port_address, parse_ip_adr(str("127.0.0.1")),
                      get_udp_port(port.t38_socket));
        set_destination(f.socket, f.port_address);
        adr_port_init(f.address, parse_ip_adr(str("127.0.0.1")), get_udp_port(f.socket));

        time_ns now = time_ns_now();
        uint8_t buffer[2048];
        for (int i = 0; i < 30000; i++) {
            now += tick;
            t38_terminal_send_timeout(f.terminal, 160);
            for (const std::string& d : f.outbox) {
                if (f.lose(d, port.fax.get()->state == 5)) {
                    f.lost++;
                    continue;
                }
                udp_sendto(f.socket, d.data(), int(d.size()));
            }
            f.outbox.clear();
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
            for (;;) {
                ssize_t n = recv(udp_socket(f.socket), buffer, sizeof buffer, MSG_DONTWAIT);
                if (n < 0) break;
                // Our packets: sequence number, primary IFP with one length octet.
                if (n < 3 || buffer[2] + 3 > n) continue;
                t38_core_rx_ifp_packet(core, buffer + 3, buffer[2],
                                       uint16_t((buffer[0] << 8) | buffer[1]));
            }
            if (stop_after_pages && port.fax.get()->pages.page_count >= stop_after_pages) {
                t38_terminal_free(f.terminal);
                f.terminal = nullptr;
                return 0;
            }
            if (f.completion >= 0) {
                t38_terminal_free(f.terminal);
                f.terminal = nullptr;
                return int(i / 50);
            }
        }
        t38_terminal_free(f.terminal);
        f.terminal = nullptr;
        return -1;
    }

    // Two pages of 1728 pixels, 204 x 196 dpi, Group 3, drawn with PIL; the
    // pages also as PBM files for the comparison.
    std::string draw_pages() {
        std::string script = folder.file("draw.py");
        write_bytes_to(
            script,
            "from PIL import Image, ImageDraw\n"
            "pages = []\n"
            "for n in range(2):\n"
            "    im = Image.new('1', (1728, 320), 1)\n"
            "    d = ImageDraw.Draw(im)\n"
            "    d.rectangle([40 + n * 300, 30, 700 + n * 200, 120], outline=0, width=6)\n"
            "    d.ellipse([900, 60 + n * 40, 1500, 300], fill=0)\n"
            "    for x in range(0, 1728, 37): d.line([x, 200, x + 20 * n, 310], fill=0, width=2)\n"
            "    d.text((100, 150), 'Page %d of the test fax' % (n + 1), fill=0)\n"
            "    im.save('" +
                folder.file("page") +
                "%d.pbm' % (n + 1))\n"
                "    pages.append(im)\n"
                "pages[0].save('" +
                folder.file("send.tif") +
                "', save_all=True, append_images=pages[1:],\n"
                "              compression='group3', dpi=(204, 196))\n");
        run_command("/usr/bin/python3 " + script);
        return folder.file("send.tif");
    }

    // The pages of the written PDF as PBM files equal to the drawn ones:
    // the number of pages that match pixel for pixel.
    int matching_pages(const std::string& pdf) {
        run_command("pdfimages '" + pdf + "' '" + folder.file("got") + "'");
        std::string script = folder.file("compare.py");
        write_bytes_to(script,
                       "import glob\nfrom PIL import Image, ImageChops\n"
                       "got = sorted(glob.glob('" +
                           folder.file("got") +
                           "-*'))\n"
                           "n = 0\n"
                           "for i, g in enumerate(got[:2]):\n"
                           "    a = Image.open(g).convert('1')\n"
                           "    b = Image.open('" +
                           folder.file("page") +
                           "%d.pbm' % (i + 1)).convert('1')\n"
                           "    if a.size == b.size and ImageChops.difference(a, b).getbbox() is "
                           "None: n += 1\n"
                           "print(n)\n");
        return std::stoi("0" + run_command("/usr/bin/python3 " + script));
    }
};

}  // namespace

TEST_F(fax_peer_test, SpandspSendsTwoPagesWithAndWithoutLoss) {
    std::string tiff = draw_pages();
    struct {
        const char* name;
        int every, burst, burst_at;
        bool exact;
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
        ASSERT_EQ(reports.size(), 1u) << c.name;
        EXPECT_EQ(reports[0], "2|recordings/peer.pdf") << c.name;
        std::string pdf = folder.file("recordings/peer.pdf");
        EXPECT_NE(
            run_command("qpdf --check '" + pdf + "'").find("No syntax or stream encoding errors"),
            std::string::npos)
            << c.name;
        std::string info = run_command("pdfinfo '" + pdf + "'");
        EXPECT_TRUE(std::regex_search(info, std::regex("Pages: +2\n"))) << info;
        EXPECT_TRUE(std::regex_search(info, std::regex("Page size: +612 x 792 pts"))) << info;
        std::string images = run_command("pdfimages -list '" + pdf + "'");
        EXPECT_NE(images.find("1728"), std::string::npos) << images;
        EXPECT_NE(images.find("ccitt"), std::string::npos) << images;
        // Both pages 1728 x 320, CCITT-coded; with rows lost, fewer rows.
        std::regex full("image +1728 +320 +gray +1 +1 +ccitt");
        auto full_pages = std::distance(std::sregex_iterator(images.begin(), images.end(), full),
                                        std::sregex_iterator());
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
    std::string info = run_command("pdfinfo '" + pdf + "'");
    EXPECT_TRUE(std::regex_search(info, std::regex("Pages: +1\n"))) << info;
    EXPECT_NE(run_command("qpdf --check '" + pdf + "'").find("No syntax or stream encoding errors"),
              std::string::npos);
    bool incomplete = false;
    for (const std::string& l : captured_log_lines())
        if (l.find("incomplete FAX of 1 pages from +49 30 1234") != std::string::npos)
            incomplete = true;
    EXPECT_TRUE(incomplete);
}
