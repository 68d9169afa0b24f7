#include "media/fax_reception.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "base/files.h"
#include "media/udptl.h"
#include "sip/sdp.h"
#include "support/log_capture.h"
#include "tests/media/fax_fixture.h"

namespace {
namespace media_fax_reception {

const time_ns tick = 20 * 1000 * 1000LL;

int lines_containing(const std::string& text) {
    int n = 0;
    for (const std::string& l : captured_log_lines())
        if (l.find(text) != std::string::npos) n++;
    return n;
}

// The primary IFP of a packet as hex; "" for an empty packet.
std::string primary_of(const str& packet) {
    if (str_length(packet) < 3) return "";
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    int n = str_char_at(packet, 2);
    for (int i = 0; i < n && 3 + i < str_length(packet); i++) {
        unsigned char c = str_char_at(packet, 3 + i);
        if (i) out += ' ';
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

int seq_of(const str& packet) {
    return str_length(packet) < 2 ? -1 : (str_char_at(packet, 0) << 8) | str_char_at(packet, 1);
}

void take_frame(fax_receiver& r, const std::string& frame) {
    take_hdlc_data(r, reinterpret_cast<const uint8_t*>(frame.data()), int(frame.size()), true);
}

std::string identity_octets(const std::string& text) {
    // Last character first, each with its bits reversed.
    std::string out;
    for (auto it = text.rbegin(); it != text.rend(); ++it)
        out += char(reverse_bits(uint8_t(*it)));
    return out;
}

TEST_F(fax_port_test, StartT38SwitchesThePortAndOffersT38) {
    call_port& port = fax_port("start@test");
    int local = get_udp_port(port.rtp_socket);
    start_fax_reception(port, str("recordings/in.pdf"));
    fax_receiver& r = *port.fax.get();
    EXPECT_TRUE(fax_is_active(r));
    EXPECT_EQ(text_of(r.local_id), "Fax Desk");
    EXPECT_EQ(text_of(r.file_name), "recordings/in.pdf");
    EXPECT_EQ(r.port, port.number);
    EXPECT_EQ(get_udp_port(port.t38_socket), local);
    EXPECT_FALSE(udp_is_open(port.rtp_socket));
    EXPECT_EQ(port.ptime, 20);
    ASSERT_EQ(fax_record().requests.size(), 1u);
    const std::string offer = fax_record().requests[0];
    EXPECT_NE(offer.find("m=image " + std::to_string(local) +
                         " udptl t38\r\n"
                         "a=T38FaxVersion:0\r\na=T38MaxBitRate:14400\r\n"
                         "a=T38FaxRateManagement:transferredTCF\r\n"
                         "a=T38FaxUdpEC:t38UDPRedundancy"),
              std::string::npos)
        << offer;

    // Already receiving: only the name (and identity) change.
    start_fax_reception(port, str("recordings/other.pdf"));
    EXPECT_EQ(text_of(r.file_name), "recordings/other.pdf");
    EXPECT_EQ(fax_record().requests.size(), 1u);
    EXPECT_EQ(lines_containing("Set FAX filename to recordings/other.pdf "), 1);
}

TEST_F(fax_port_test, RecordFilesStayInRecordings) {
    ASSERT_EQ(mkdir("recordings", 0700), 0);
    ASSERT_EQ(symlink("/tmp", "recordings/elsewhere"), 0);
    ASSERT_TRUE(write_file(str("old fax"), str("recordings/fax-1.pdf")));
    struct {
        const char* name;
        bool kept;
    } cases[] = {
        {"recordings/a.pdf", true},
        {"recordings/new/sub/b.pdf", true},
        {"/etc/a.pdf", false},
        {"../a.pdf", false},
        {"recordings/../a.pdf", false},
        {"a.pdf", false},
        {"recordings/elsewhere/a.pdf", false},
        {"", false},
    };
    for (auto& c : cases) {
        call_port& port = fax_port("files@test");
        restart_log_capture();
        start_fax_reception(port, str(c.name));
        std::string used = text_of(port.fax.get()->file_name);
        if (c.kept) {
            EXPECT_EQ(used, c.name);
        } else {
            EXPECT_EQ(used.rfind("recordings/fax-", 0), 0u) << c.name;
            EXPECT_NE(used, "recordings/fax-1.pdf") << "an existing fax is never reused";
            EXPECT_EQ(lines_containing("refused, receiving into " + used), 1) << c.name;
        }
        release_all();
    }
}

TEST_F(fax_port_test, PeersOfferIsAnsweredOnly) {
    ASSERT_EQ(mkdir("recordings", 0700), 0);
    str first = next_fax_file_name();
    ASSERT_TRUE(write_file(str("x"), first));  // a fax of an earlier run
    call_port& port = fax_port("offer@test");
    int local = get_udp_port(port.rtp_socket);
    sdp offer(
        str("v=0\r\no=- 1 1 IN IP4 192.0.2.9\r\ns=-\r\nc=IN IP4 192.0.2.9\r\nt=0 0\r\n"
            "m=image 5004 udptl t38\r\nc=IN IP4 127.0.0.1\r\na=T38FaxVersion:0\r\n"
            "a=T38FaxUdpEC:t38UDPRedundancy\r\n"));
    EXPECT_TRUE(accept_t38_offer(port, offer));
    EXPECT_TRUE(fax_record().requests.empty()) << "no offer of ours crosses the peer's";
    ASSERT_EQ(fax_record().responses.size(), 1u);
    const std::string answer = fax_record().responses[0];
    EXPECT_EQ(answer.rfind("200 Ok\n", 0), 0u);
    EXPECT_NE(answer.find("m=image " + std::to_string(local) + " udptl t38\r\n"), std::string::npos)
        << answer;
    EXPECT_NE(answer.find("a=T38FaxUdpEC:t38UDPRedundancy"), std::string::npos);
    EXPECT_EQ(text_of(print_adr_port(port.t38_destination)), "127.0.0.1:5004");
    std::string name = text_of(port.fax.get()->file_name);
    EXPECT_EQ(name.rfind("recordings/fax-", 0), 0u);
    EXPECT_NE(name, text_of(first));
}

TEST_F(fax_port_test, T38ComesFromThePeerOrOneLatchedSource) {
    call_port& port = fax_port("latch@test");
    start_fax_reception(port, str("recordings/l.pdf"));
    fax_receiver& r = *port.fax.get();
    adr_port a, b, c;
    adr_port_init(a, parse_ip_adr(str("127.0.0.1")), 4000);
    adr_port_init(b, parse_ip_adr(str("127.0.0.2")), 4002);
    adr_port_init(c, parse_ip_adr(str("127.0.0.3")), 4004);
    auto send = [&](const adr_port& from, int seq, time_ns when) {
        std::string d = udptl_bytes(seq, hdlc_octet_ifp(uint8_t(seq)), {});
        receive_t38_packet(port, reinterpret_cast<const uint8_t*>(d.data()), int(d.size()), from,
                           when);
    };
    time_ns now = time_ns_now();
    // Without a window no stranger is taken.
    port.source_window_end = 0;
    send(b, 0, now);
    EXPECT_EQ(r.expected_seq, 0);
    // The answer names a; a malformed datagram latches nothing.
    sdp answer(
        str("v=0\r\no=- 1 1 IN IP4 127.0.0.1\r\ns=-\r\nc=IN IP4 127.0.0.1\r\nt=0 0\r\n"
            "m=image 4000 udptl t38\r\n"));
    open_rtp_source_window(port);
    set_fax_state(r, 2);
    update_t38_peer(port, answer);
    EXPECT_EQ(r.state, 0) << "the answer restarts the reception";
    std::string bad("\x00\x00\x09", 3);
    receive_t38_packet(port, reinterpret_cast<const uint8_t*>(bad.data()), 3, b, now);
    // The first valid packet from b within the window latches b.
    send(b, 0, now);
    EXPECT_EQ(r.expected_seq, 1);
    EXPECT_EQ(text_of(print_adr_port(port.t38_destination)), "127.0.0.2:4002");
    EXPECT_EQ(lines_containing("Receiving T.38 from 127.0.0.2:4002"), 1);
    // Any other source is dropped.
    send(c, 1, now);
    send(a, 1, now);
    EXPECT_EQ(r.expected_seq, 1);
    send(b, 1, now);
    EXPECT_EQ(r.expected_seq, 2);
    EXPECT_EQ(port.last_rtp_time, now);
}

TEST_F(fax_port_test, NoDcsFourTriesThenFailureAndHangUp) {
    call_port& port = fax_port("nodcs@test");
    start_fax_reception(port, str("recordings/none.pdf"));
    fax_receiver& r = *port.fax.get();
    time_ns now = 1000 * tick;
    int last_seq = -1;
    std::vector<int> no_signal_ticks, preamble_ticks, dis_end_ticks;
    int i = 0;
    for (; i < 2000 && r.state != 9; i++) {
        now += tick;
        const str& p = next_fax_packet(r, now);
        int seq = seq_of(p);
        if (seq >= 0 && seq != last_seq) {
            std::string ifp = primary_of(p);
            if (ifp == "00") no_signal_ticks.push_back(i);
            if (ifp == "06") preamble_ticks.push_back(i);
            if (ifp == "C0 01 40") dis_end_ticks.push_back(i);
            last_seq = seq;
        }
        if (r.state == 2 && r.deadline == now + 250 * tick) {
            EXPECT_EQ(r.retries, int(dis_end_ticks.size()) - 1);
        }
    }
    ASSERT_EQ(r.state, 9);
    // The no-signal indicator about 400 ms after the start, CSI and DIS
    // (after their preamble) from 600 ms on.
    ASSERT_FALSE(no_signal_ticks.empty());
    EXPECT_EQ(no_signal_ticks[0], 20);
    ASSERT_EQ(preamble_ticks.size(), 4u);
    EXPECT_EQ(preamble_ticks[0], 30 + 10);
    ASSERT_EQ(dis_end_ticks.size(), 4u);
    // Each retry starts 5 s (250 ticks) after the transmission before ended.
    for (int k = 1; k < 4; k++) {
        int gap = preamble_ticks[size_t(k)] - dis_end_ticks[size_t(k - 1)];
        EXPECT_GE(gap, 250 + 10) << k;
        EXPECT_LE(gap, 250 + 13) << k;
    }
    EXPECT_EQ(lines_containing("Receiving FAX failed"), 1);
    EXPECT_EQ(str_length(next_fax_packet(r, now + tick)), 0);
    send_fax_batch(port, now + 2 * tick);
    // The failed reception hangs the call up.
    EXPECT_TRUE(port.cleanup_started);
    EXPECT_EQ(text_of(port.disconnect_cause), "bye");
}

TEST_F(fax_port_test, HdlcFramesDriveTheStates) {
    call_port& port = fax_port("hdlc@test");
    start_fax_reception(port, str("recordings/h.pdf"));
    fax_receiver& r = *port.fax.get();

    // CSI carries the identity padded to 20, last character first, bits
    // reversed.
    set_fax_state(r, 1);
    std::string scheduled;
    for (auto& item : r.schedule)
        if (item.second.length == 1) scheduled += char(item.second.bytes[0]);
    std::string csi = std::string("\xff\xc0\x02", 3) + identity_octets("Fax Desk            ");
    EXPECT_EQ(scheduled.substr(0, 23), csi);
    EXPECT_EQ(scheduled.substr(23), std::string("\xff\xc8\x01\x00\x76\x1e", 6));

    // A DCS while CSI and DIS still go out: state 3 at once, nothing more
    // of them is sent.
    take_frame(r, std::string("\xff\xc8\x41\x00\x01\x00", 6));
    EXPECT_EQ(r.state, 3);
    EXPECT_TRUE(r.schedule.empty());
    EXPECT_EQ(r.pages.k_parameter, 4);
    EXPECT_EQ(r.pages.page_width, 1728);
    EXPECT_NE(r.pages.reference_line, nullptr);

    // A DCS of two information octets: state 3, settings and line buffers
    // unchanged; a first DCS so short leaves the receiver without them.
    take_frame(r, std::string("\xff\xc8\xc1\x00\x00", 5));
    EXPECT_EQ(r.state, 3);
    EXPECT_NE(r.pages.reference_line, nullptr);
    EXPECT_EQ(r.pages.k_parameter, 4);
    fax_receiver fresh;
    take_frame(fresh, std::string("\xff\xc8\xc1\x00\x00", 5));
    EXPECT_EQ(fresh.state, 3);
    EXPECT_EQ(fresh.pages.reference_line, nullptr);
    EXPECT_EQ(fresh.pages.page_width, 0);
    // Its page data is dropped, never decoded.
    set_fax_state(fresh, 5);
    std::string page(400, '\x00');
    page[10] = '\x01';
    take_t4_data(fresh, reinterpret_cast<const uint8_t*>(page.data()), int(page.size()));
    end_t4_data(fresh, nullptr, 0);
    EXPECT_EQ(fresh.pages.page_count, 0);
    EXPECT_EQ(fresh.state, 6);

    // TSI: trimmed identity; octets before the address are dropped one by one.
    restart_log_capture();
    take_frame(r, std::string("\x12\x34\xff\xc0\xc2", 5) + identity_octets("  +49 30 1234       "));
    EXPECT_EQ(text_of(r.remote_id), "+49 30 1234");
    EXPECT_EQ(lines_containing("Receive FAX from +49 30 1234"), 1);
    // (A repeated line is folded into the log's repeat count.)
    EXPECT_GE(lines_containing("Dropping HDLC byte"), 1);
    take_frame(r, std::string("\xff\xc0\x42", 3) + identity_octets("                    "));
    EXPECT_EQ(text_of(r.remote_id), "");

    // MPS: the page is confirmed with MCF.
    take_frame(r, std::string("\xff\xc8\x72", 3));
    EXPECT_EQ(r.state, 7);
    ASSERT_FALSE(r.schedule.empty());
    std::string mcf;
    for (auto& item : r.schedule)
        if (item.second.length == 1) mcf += char(item.second.bytes[0]);
    EXPECT_EQ(mcf, std::string("\xff\xc8\x31", 3));

    // HDLC data without a frame end is held up to 256 octets, with one log
    // line.
    restart_log_capture();
    std::string junk(200, '\x55');
    take_hdlc_data(r, reinterpret_cast<const uint8_t*>(junk.data()), 200, false);
    take_hdlc_data(r, reinterpret_cast<const uint8_t*>(junk.data()), 200, false);
    take_hdlc_data(r, reinterpret_cast<const uint8_t*>(junk.data()), 200, false);
    EXPECT_EQ(str_length(r.hdlc_buffer), 256);
    EXPECT_EQ(lines_containing("rest dropped"), 1);
}

// A frame whose octets may have gone with a lost packet is dropped whole:
// a TSI split by a gap gives no identity; a post-page command after a gap
// is asked again with CRP and the receiver goes back to waiting for it; a
// gap followed by an indicator (a new transmission) spoils nothing.
TEST_F(fax_port_test, FramesAcrossLostPacketsAreDropped) {
    std::string tsi = std::string("\xff\xc0\x42", 3) + identity_octets("+1 555 0199         ");
    auto part = [](const std::string& octets) {
        return std::string("\xc0\x01\x80\x00", 4) + char(octets.size() - 1) + octets;
    };
    const std::string preamble("\x06", 1);  // the V.21 preamble indicator
    const std::string mps("\xff\xc8\x72", 3);
    struct {
        const char* name;
        int state;
        std::vector<std::string> ifps;  // by sequence number; "" is lost
        int state_after;
        const char* remote_id;
    } cases[] = {
        {"TSI split by a gap", 2, {part(tsi.substr(0, 10)), "", hdlc_frame_ifp(tsi.substr(12))},
         2, ""},
        {"TSI after a gap and an indicator", 2, {part(tsi.substr(0, 10)), "", preamble,
                                                 hdlc_frame_ifp(tsi)}, 2, "+1 555 0199"},
        {"MPS after a gap", 6, {preamble, "", hdlc_frame_ifp(mps)}, 8, ""},
        {"MPS after a gap and an indicator", 6, {preamble, "", preamble, hdlc_frame_ifp(mps)}, 7,
         ""},
    };
    for (auto& c : cases) {
        call_port& port = fax_port("gap@test");
        start_fax_reception(port, str("recordings/g.pdf"));
        fax_receiver& r = *port.fax.get();
        set_fax_state(r, c.state);
        restart_log_capture();
        for (size_t seq = 0; seq < c.ifps.size(); seq++) {
            if (c.ifps[seq].empty()) continue;
            std::string packet = udptl_bytes(int(seq), c.ifps[seq], {});
            EXPECT_TRUE(
                read_udptl_packet(r, reinterpret_cast<const uint8_t*>(packet.data()),
                                  int(packet.size())));
        }
        EXPECT_EQ(r.state, c.state_after) << c.name;
        EXPECT_EQ(text_of(r.remote_id), c.remote_id) << c.name;
        bool dropped = c.state_after == c.state || c.state_after == 8;
        EXPECT_EQ(lines_containing("Dropping an HDLC frame with lost octets") > 0, dropped)
            << c.name;
        if (c.state_after == 8) {
            std::string crp;
            for (auto& item : r.schedule)
                if (item.second.length == 1) crp += char(item.second.bytes[0]);
            EXPECT_EQ(crp, std::string("\xff\xc8\x58", 3)) << c.name;
            // Once CRP is out the receiver waits for the command again.
            time_ns now = time_ns_now();
            for (int i = 0; i < 200 && r.state == 8; i++) next_fax_packet(r, now += tick);
            EXPECT_EQ(r.state, c.state) << c.name;
        }
        release_all();
    }
}

}  // namespace media_fax_reception
}  // namespace
