// libspandsp's T.38 terminal as the calling fax of the fax tests: the
// caller, with transferred TCF and ECM off, sending a TIFF over UDP from
// 127.0.0.1. It wraps spandsp's IFPs in UDPTL with three secondaries and
// unwraps ours; it can lose datagrams on the way. Also the two pages it
// sends, drawn with PIL, and their comparison with the pages of a PDF.
#pragma once

#include <sys/socket.h>

#include <deque>
#include <string>
#include <vector>

extern "C" {
#include <spandsp.h>
}

#include "net/udp.h"
#include "support/shell.h"
#include "tests/media/audio_support.h"
#include "tests/media/udptl_bytes.h"

struct calling_fax {
    t38_terminal_state_t* terminal = nullptr;
    t38_core_state_t* core = nullptr;
    UDP socket;
    adr_port address;  // the calling fax's own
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
    // Earlier IFPs repeated in each datagram (0: no redundancy).
    size_t secondaries = 3;
    // Also lost: the nth datagram of HDLC data after the first page's data
    // (0: none); and, once lossy is set by the test, every `every`th.
    int hdlc_after_page = 0;
    int hdlc_datagrams = 0;
    bool lossy = true;

    calling_fax() {
        open_udp(socket, 0, parse_ip_adr(str("127.0.0.1")), false);
        adr_port_init(address, parse_ip_adr(str("127.0.0.1")), get_udp_port(socket));
    }
    ~calling_fax() { stop(); }

    int port() const { return get_udp_port(socket); }

    // spandsp's terminal, sending the TIFF once it has heard the receiver.
    void start(const std::string& tiff) {
        terminal = t38_terminal_init(nullptr, 1, tx, this);
        core = t38_terminal_get_t38_core_state(terminal);
        t38_set_t38_version(core, 0);
        t38_set_data_rate_management_method(core, T38_DATA_RATE_MANAGEMENT_TRANSFERRED_TCF);
        t30_state_t* t30 = t38_terminal_get_t30_state(terminal);
        t30_set_ecm_capability(t30, 0);
        t30_set_tx_ident(t30, "+49 30 1234");
        t30_set_tx_file(t30, tiff.c_str(), -1, -1);
        t30_set_phase_e_handler(t30, phase_e, this);
    }
    void stop() {
        if (terminal) t38_terminal_free(terminal);
        terminal = nullptr;
        core = nullptr;
    }
    // The datagrams go to the receiver there.
    void send_to(const adr_port& receiver) { set_destination(socket, receiver); }

    // One 20-ms tick of spandsp's clock; the packets it made go out, but for
    // those the loss pattern drops. in_page: the receiver takes a page's
    // data (not the training check).
    void tick(bool in_page) {
        t38_terminal_send_timeout(terminal, 160);
        for (const std::string& d : outbox) {
            if (lose(d, in_page)) {
                lost++;
                continue;
            }
            udp_sendto(socket, d.data(), int(d.size()));
        }
        outbox.clear();
    }
    // Every datagram of the receiver's that has arrived, to spandsp.
    void take_arrived() {
        uint8_t buffer[2048];
        for (;;) {
            ssize_t n = recv(udp_socket(socket), buffer, sizeof buffer, MSG_DONTWAIT);
            if (n < 0) break;
            // Our packets: sequence number, primary IFP with one length octet.
            if (n < 3 || buffer[2] + 3 > n) continue;
            t38_core_rx_ifp_packet(core, buffer + 3, buffer[2],
                                   uint16_t((buffer[0] << 8) | buffer[1]));
        }
    }
    bool finished() const { return completion >= 0; }

    static int tx(t38_core_state_t*, void* user, const uint8_t* buf, int len, int) {
        auto* f = static_cast<calling_fax*>(user);
        std::string ifp(reinterpret_cast<const char*>(buf), size_t(len));
        std::string packet = udptl_bytes(
            f->send_seq, ifp, std::vector<std::string>(f->recent.begin(), f->recent.end()));
        f->send_seq = (f->send_seq + 1) & 0xffff;
        f->recent.push_front(ifp);
        if (f->recent.size() > f->secondaries) f->recent.pop_back();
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

    bool lose(const std::string& packet, bool in_page) {
        sent++;
        // Page data: t4-non-ecm-data fields in the primary.
        if (in_page && packet.size() > 5 && (uint8_t(packet[3]) & 0xc0) == 0xc0 &&
            (uint8_t(packet[5]) & 0x70) == 0x60)
            page_datagrams++;
        if (page_datagrams > 0 && hdlc_after_page && packet.size() > 5 &&
            (uint8_t(packet[3]) & 0xc0) == 0xc0 && (uint8_t(packet[5]) & 0x70) == 0x00 &&
            ++hdlc_datagrams == hdlc_after_page)
            return true;
        if (every && lossy && sent % every == 0) return true;
        if (burst && burst_left < 0 && page_datagrams == burst_at) burst_left = burst;
        if (burst_left > 0) {
            burst_left--;
            return true;
        }
        return false;
    }
};

// Two pages of 1728 pixels, 204 x 196 dpi, Group 3, drawn with PIL into
// the folder's "send.tif"; the pages also as "page1.pbm" and "page2.pbm"
// for the comparison. The TIFF's path.
inline std::string draw_fax_pages(const temp_folder& folder) {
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

// The number of pages of the PDF whose images (from pdfimages) equal the
// drawn pages pixel for pixel.
inline int pages_matching_drawn(const temp_folder& folder, const std::string& pdf) {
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
