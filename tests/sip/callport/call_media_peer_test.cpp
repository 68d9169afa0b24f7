// Calls with media through korvane-sipd: each leg is a call of the
// exchange's to a sipp phone that answers with PCMU and plays a tone of its
// own (sox's sine as RTP from a capture file) while tshark records the
// loopback traffic of the phones' media ports. Two legs joined by
// ConnectCalls, and three legs in one conference, must carry every stream
// both ways without a lost packet or a sequence fault (tshark's RTP stream
// analysis), and each phone must receive the other phones' tones and not
// its own (sox's band-pass level of the received audio).
#include <sys/socket.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "support/free_ports.h"
#include "support/paths.h"
#include "support/shell.h"
#include "tests/sip/trunk/trunk_peers.h"

namespace {
namespace sip_callport_call_media_peer {

using trunk_peers::after_ms;
using trunk_peers::file_holds;
using trunk_peers::pause_ms;
using trunk_peers::process;
using trunk_peers::scratch;

bool udp_free(int port) {
    return free_ports_detail::bindable(AF_INET, SOCK_DGRAM, port);
}

void put_le(std::string& out, uint32_t value, int bytes) {
    for (int i = 0; i < bytes; i++)
        out += char((value >> (8 * i)) & 0xff);
}

void put_be(std::string& out, uint32_t value, int bytes) {
    for (int i = bytes - 1; i >= 0; i--)
        out += char((value >> (8 * i)) & 0xff);
}

// The sine of hz at -10 dB for the seconds as a capture file (Ethernet,
// IPv4, UDP) of PCMU RTP packets of 20 ms, for sipp to play; the audio is
// sox's. sipp sends the packets from its media port to the far end's and
// keeps their RTP headers.
void write_tone_capture(const std::string& path, int hz, int seconds) {
    std::string audio = path + ".ul";
    run_command("sox -n -r 8000 -c 1 -e u-law -t raw " + audio + " synth " +
                std::to_string(seconds) + " sine " + std::to_string(hz) + " gain -10");
    std::ifstream in(audio, std::ios::binary);
    std::string samples((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::string out;
    put_le(out, 0xa1b2c3d4, 4);  // pcap, microseconds
    put_le(out, 2, 2);
    put_le(out, 4, 2);
    put_le(out, 0, 4);
    put_le(out, 0, 4);
    put_le(out, 65535, 4);
    put_le(out, 1, 4);  // Ethernet
    const int frame = 160;
    for (size_t i = 0; i + frame <= samples.size(); i += frame) {
        uint32_t n = uint32_t(i / frame);
        std::string rtp;
        put_be(rtp, 0x8000, 2);  // version 2, PCMU
        put_be(rtp, 1000 + n, 2);
        put_be(rtp, n * frame, 4);
        put_be(rtp, 0x1234, 4);
        rtp += samples.substr(i, frame);
        std::string packet(12, '\0');
        put_be(packet, 0x0800, 2);
        put_be(packet, 0x4500, 2);
        put_be(packet, uint32_t(28 + rtp.size()), 2);
        put_be(packet, 0, 4);
        put_be(packet, 0x4011, 2);  // TTL 64, UDP
        put_be(packet, 0, 2);
        put_be(packet, 0x7f000001, 4);
        put_be(packet, 0x7f000001, 4);
        put_be(packet, 6000, 2);
        put_be(packet, 6002, 2);
        put_be(packet, uint32_t(8 + rtp.size()), 2);
        put_be(packet, 0, 2);
        packet += rtp;
        uint32_t microseconds = n * 20000;
        put_le(out, microseconds / 1000000, 4);
        put_le(out, microseconds % 1000000, 4);
        put_le(out, uint32_t(packet.size()), 4);
        put_le(out, uint32_t(packet.size()), 4);
        out += packet;
    }
    std::ofstream(path, std::ios::binary) << out;
}

// A sipp phone of uas_play_tone.xml that plays its tone for 3 s once it has
// answered, on free ports, in a folder of its own (where its tone file is).
struct tone_phone {
    scratch files;
    int hz;
    int port = free_loopback_port();
    int media = free_media_ports();
    process sipp;
    explicit tone_phone(int tone) : hz(tone) {
        write_tone_capture(files.dir + "/tone.pcap", hz, 3);
        sipp.start({"sh", "-c", "cd \"$0\" && exec \"$@\"", files.dir, "timeout", "90", "sipp",
                    "-sf", std::string(source_dir()) + "/tests/sip/sipp/uas_play_tone.xml", "-i",
                    "127.0.0.1", "-p", std::to_string(port), "-mp", std::to_string(media), "-m",
                    "1", "-t", "u1", "-nostdin", "-trace_err", "-error_file",
                    files.dir + "/errors.log", "-trace_logs", "-log_file",
                    files.dir + "/played.log"},
                   files.dir + "/sipp.log");
    }
    // Waits until sipp has bound its port; false at once when it ended.
    bool ready() {
        auto end = after_ms(10000);
        while (std::chrono::steady_clock::now() < end) {
            if (!udp_free(port)) return true;
            if (sipp.wait_exit(0) >= 0) return false;
            pause_ms(10);
        }
        return false;
    }
    // Waits until the tone has been played and the pause after it is over.
    bool played() {
        auto end = after_ms(60000);
        while (std::chrono::steady_clock::now() < end) {
            if (file_holds(files.dir + "/played.log", "played")) return true;
            if (sipp.wait_exit(0) >= 0) return false;
            pause_ms(50);
        }
        return false;
    }
    std::string address() const { return "127.0.0.1:" + std::to_string(port); }
    std::string log() { return run_command("cat " + files.dir + "/*.log"); }
};

// tshark writing the UDP packets of the ports on the loopback interface to a
// file, and printing each one's destination port: a probe datagram of the
// test's own shows when it has started and, at the end, that every packet
// before it is in the file. (The trunk tests' packet_watch prints the SIP
// fields of every packet, more than its unread pipe holds for a call's
// RTP.)
struct capture {
    scratch files;
    std::string file = files.dir + "/media.pcapng";
    int probe_port = free_loopback_port();
    pid_t pid = -1;
    int output = -1;
    std::string pending;

    explicit capture(const std::vector<int>& ports) {
        std::string filter = "udp and (port " + std::to_string(probe_port);
        for (int p : ports)
            filter += " or port " + std::to_string(p);
        filter += ")";
        int out[2];
        if (pipe(out) != 0) return;
        pid = fork();
        if (pid == 0) {
            prctl(PR_SET_PDEATHSIG, SIGTERM);
            dup2(out[1], 1);
            int null = open("/dev/null", O_WRONLY);
            if (null >= 0) dup2(null, 2);
            close(out[0]);
            execlp("tshark", "tshark", "-i", "lo", "-n", "-l", "-P", "-w", file.c_str(), "-f",
                   filter.c_str(), "-T", "fields", "-e", "udp.dstport",
                   static_cast<char*>(nullptr));
            _exit(127);
        }
        close(out[1]);
        output = out[0];
    }
    ~capture() { stop(); }
    // Sends probes until tshark shows one.
    bool probe() {
        bool shown = false;
        auto end = after_ms(30000);
        while (!shown && std::chrono::steady_clock::now() < end) {
            send_loopback_probe(probe_port);
            shown = probe_shown(200);
        }
        return shown;
    }
    bool probe_shown(int timeout_ms) {
        auto end = after_ms(timeout_ms);
        std::string wanted = std::to_string(probe_port);
        for (;;) {
            size_t nl;
            while ((nl = pending.find('\n')) != std::string::npos) {
                std::string line = pending.substr(0, nl);
                pending.erase(0, nl + 1);
                if (line == wanted) return true;
            }
            int left = int(std::chrono::duration_cast<std::chrono::milliseconds>(
                               end - std::chrono::steady_clock::now())
                               .count());
            if (left <= 0 || output < 0) return false;
            pollfd p{output, POLLIN, 0};
            if (poll(&p, 1, left) <= 0) return false;
            char buffer[4096];
            ssize_t got = read(output, buffer, sizeof buffer);
            if (got <= 0) return false;
            pending.append(buffer, size_t(got));
        }
    }
    // Every packet so far into the file, then tshark ends.
    bool finish() {
        bool flushed = probe();
        stop();
        return flushed;
    }
    void stop() {
        if (pid > 0) {
            kill(pid, SIGTERM);
            waitpid(pid, nullptr, 0);
            pid = -1;
        }
        if (output >= 0) close(output);
        output = -1;
    }
};

// One row of tshark's RTP stream analysis.
struct rtp_stream {
    int source_port = 0;
    int destination_port = 0;
    long packets = 0;
    long lost = 0;
    bool problems = false;  // a sequence or timestamp fault
    std::string row;
};

const char* const rtp_options = " -n -o rtp.heuristic_rtp:TRUE";

std::vector<rtp_stream> rtp_streams(const std::string& file) {
    std::string table =
        run_command("tshark -r " + file + rtp_options + " -q -z rtp,streams 2>/dev/null");
    std::vector<rtp_stream> out;
    std::istringstream lines(table);
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream words(line);
        std::vector<std::string> w;
        std::string word;
        while (words >> word)
            w.push_back(word);
        // start end source port destination port SSRC payload packets
        // lost (percent) six delta and jitter figures [X]
        if (w.size() < 17 || w[2].find('.') == std::string::npos) continue;
        rtp_stream s;
        s.source_port = atoi(w[3].c_str());
        s.destination_port = atoi(w[5].c_str());
        s.packets = atol(w[8].c_str());
        s.lost = atol(w[9].c_str());
        s.problems = w.size() > 17;
        s.row = line;
        out.push_back(s);
    }
    return out;
}

// The PCMU audio that reached the port, as a file of u-law samples.
std::string received_audio(const capture& c, int port, const std::string& folder) {
    std::string hex = run_command("tshark -r " + c.file + rtp_options + " -Y 'rtp.p_type == 0 && " +
                                  "udp.dstport == " + std::to_string(port) +
                                  "' -T fields -e rtp.payload 2>/dev/null");
    std::string bytes;
    int high = -1;
    for (char ch : hex) {
        int v = isdigit((unsigned char)ch)                    ? ch - '0'
                : (ch >= 'a' && ch <= 'f')                    ? ch - 'a' + 10
                : (ch >= 'A' && ch <= 'F') ? ch - 'A' + 10 : -1;
        if (v < 0) continue;
        if (high < 0) {
            high = v;
        } else {
            bytes += char(high * 16 + v);
            high = -1;
        }
    }
    std::string path = folder + "/received_" + std::to_string(port) + ".ul";
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
}

// The RMS level (full scale 1) of the audio in a band of 120 Hz around hz,
// from sox.
double tone_level(const std::string& audio, int hz) {
    std::string report = run_command("sox -t ul -r 8000 -c 1 " + audio + " -n sinc " +
                                     std::to_string(hz - 60) + "-" + std::to_string(hz + 60) +
                                     " stat 2>&1 | grep 'RMS *amplitude'");
    size_t colon = report.find(':');
    return colon == std::string::npos ? -1 : atof(report.c_str() + colon + 1);
}

// korvane-sipd on a free port, as the server half whose calls the test
// starts, joins and ends as the control half would; its packet time is the
// daemon's default.
struct exchange {
    int port = free_loopback_port();
    harness h{{"--set", "ip_sip_udp_port=" + std::to_string(port), "--set",
               "ip_sip_tcp_port=" + std::to_string(port), "--set", "codec_preference=0 8",
               "--set", "packet_size=20"}};
    bool ready() { return h.wait_for("READY") == "READY"; }
    void call(const std::string& call_id, const tone_phone& phone) {
        std::string bob = "&lt;sip:bob@" + phone.address() + "&gt;";
        h.send("<sns:StartDialog><CallID>" + call_id + "</CallID><Domain>1</Domain><URI>" + bob +
               "</URI><From>&quot;Alice&quot; &lt;sip:alice@127.0.0.1&gt;</From><To>" + bob +
               "</To><OutboundProxy></OutboundProxy><CodecLock>false</CodecLock>"
               "</sns:StartDialog>");
    }
    // Whether the next `calls` final answers are all 200.
    bool answered(int calls) {
        for (int i = 0; i < calls; i++) {
            std::string line = h.wait_for("CTRL <sns:DialogResponse>");
            if (line.find("<Code>200</Code>") == std::string::npos) return false;
        }
        return true;
    }
    void hang_up(const std::string& call_id) {
        h.send("<sns:SetDialogState><CallID>" + call_id +
               "</CallID><StateCode>487</StateCode></sns:SetDialogState>");
    }
};

// The phones' streams to the exchange and back are whole: every packet of
// each arrived in sequence.
void expect_whole_streams(const std::vector<rtp_stream>& streams,
                          const std::vector<tone_phone*>& phones, const std::string& table) {
    for (tone_phone* phone : phones) {
        int sent = 0, received = 0;
        for (const rtp_stream& s : streams) {
            bool from = s.source_port == phone->media, to = s.destination_port == phone->media;
            if (!from && !to) continue;
            (from ? sent : received)++;
            EXPECT_EQ(s.lost, 0) << s.row;
            EXPECT_FALSE(s.problems) << s.row;
            // 3 s of 20-ms packets from the phone; the exchange's stream
            // runs at least as long.
            EXPECT_GE(s.packets, 140) << s.row;
        }
        EXPECT_EQ(sent, 1) << "phone on " << phone->media << "\n" << table;
        EXPECT_GE(received, 1) << "phone on " << phone->media << "\n" << table;
    }
}

// Each phone hears every other phone's tone and not its own.
void expect_tones(const capture& c, const std::vector<tone_phone*>& phones) {
    for (tone_phone* phone : phones) {
        std::string audio = received_audio(c, phone->media, c.files.dir);
        for (tone_phone* other : phones) {
            double level = tone_level(audio, other->hz);
            if (other == phone)
                EXPECT_LT(level, 0.02) << "own tone " << other->hz << " Hz comes back";
            else
                EXPECT_GT(level, 0.08) << other->hz << " Hz missing at the phone of "
                                       << phone->hz << " Hz";
        }
    }
}

TEST(call_media_peer, two_calls_connected_carry_each_others_tone_both_ways) {
    tone_phone a(700), b(1300);
    ASSERT_TRUE(a.ready()) << a.log();
    ASSERT_TRUE(b.ready()) << b.log();
    capture c({a.media, b.media});
    ASSERT_TRUE(c.probe());
    exchange x;
    ASSERT_TRUE(x.ready());
    x.call("a@media.test", a);
    x.call("b@media.test", b);
    ASSERT_TRUE(x.answered(2)) << x.h.seen << a.log() << b.log();
    x.h.send("<sns:ConnectCalls><CallID>a@media.test</CallID><CallID>b@media.test</CallID>"
             "</sns:ConnectCalls>");
    EXPECT_TRUE(a.played()) << a.log();
    EXPECT_TRUE(b.played()) << b.log();
    x.hang_up("a@media.test");
    x.hang_up("b@media.test");
    EXPECT_EQ(a.sipp.wait_exit(30000), 0) << a.log();
    EXPECT_EQ(b.sipp.wait_exit(30000), 0) << b.log();
    ASSERT_TRUE(c.finish());

    std::string table = run_command("tshark -r " + c.file + rtp_options + " -q -z rtp,streams");
    std::vector<tone_phone*> phones = {&a, &b};
    expect_whole_streams(rtp_streams(c.file), phones, table);
    expect_tones(c, phones);
}

TEST(call_media_peer, three_calls_in_a_conference_hear_the_other_two) {
    tone_phone a(500), b(1100), d(1900);
    std::vector<tone_phone*> phones = {&a, &b, &d};
    for (tone_phone* p : phones)
        ASSERT_TRUE(p->ready()) << p->log();
    capture c({a.media, b.media, d.media});
    ASSERT_TRUE(c.probe());
    exchange x;
    ASSERT_TRUE(x.ready());
    const std::vector<std::string> ids = {"a@conf.test", "b@conf.test", "d@conf.test"};
    for (size_t i = 0; i < phones.size(); i++)
        x.call(ids[i], *phones[i]);
    ASSERT_TRUE(x.answered(3)) << x.h.seen;
    // The control half puts each answered leg into conference 7.
    for (const std::string& id : ids)
        x.h.send("<sns:SetDialogState><CallID>" + id +
                 "</CallID><StateCode>200</StateCode><ConfDest>7</ConfDest></sns:SetDialogState>");
    for (tone_phone* p : phones)
        EXPECT_TRUE(p->played()) << p->log();
    for (const std::string& id : ids)
        x.hang_up(id);
    for (tone_phone* p : phones)
        EXPECT_EQ(p->sipp.wait_exit(30000), 0) << p->log();
    ASSERT_TRUE(c.finish());

    std::string table = run_command("tshark -r " + c.file + rtp_options + " -q -z rtp,streams");
    expect_whole_streams(rtp_streams(c.file), phones, table);
    expect_tones(c, phones);
}

}  // namespace sip_callport_call_media_peer
}  // namespace
