// Paging groups of the running daemon: sipp phones register with Digest over
// UDP on loopback. 201 pages the group 300 live: the members 202 and 203
// answer by themselves and tshark sees the rising begin tone, the caller's
// 440-Hz voice and the falling end tone reach each of them before their BYE.
// The group 301 records 201's page and replays it to the members once he
// has hung up, and the page message is gone afterwards. The group 302 sends
// the page to a multicast address inside a network of the test's own, where
// a python socket joined to the group hears it with the group's payload type.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <cmath>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "support/free_ports.h"
#include "support/paths.h"
#include "support/shell.h"
#include "tests/process/daemon_fixture.h"

namespace {
namespace process_paging_peer {

using namespace daemon_fixture;

std::vector<extension_columns> extensions_201_to_203() {
    std::vector<extension_columns> rows;
    for (int i = 0; i < 3; i++)
        rows.emplace_back("<password>pw-" + std::to_string(201 + i) +
                          "-secret</password><web_pass>web-" + std::to_string(201 + i) +
                          "-secret</web_pass><mb_enable>false</mb_enable>");
    return rows;
}

std::vector<std::pair<std::string, std::string>> group(int account, int row, const char* name,
                                                       const std::string& columns) {
    std::string a = std::to_string(account), r = std::to_string(row);
    return {{"users/" + a + ".xml", "<row><alias>" + a +
                                        "</alias><domain>1</domain><type>hoots</type><id>" + r +
                                        "</id></row>"},
            {"user_alias/" + a + ".xml",
             "<row><user>" + a + "</user><domain>1</domain><name>" + name + "</name></row>"},
            {"hoots/" + r + ".xml", "<row>" + columns + "</row>"}};
}

// A WAV file of a tone: 8000 Hz, mono, 16-bit PCM, half of full scale.
std::string tone_wav(int hertz, int seconds) {
    auto le = [](std::string& out, uint32_t value, int bytes) {
        for (int i = 0; i < bytes; i++)
            out += char((value >> (8 * i)) & 0xffu);
    };
    uint32_t samples = uint32_t(8000 * seconds), data = samples * 2;
    std::string w = "RIFF";
    le(w, 36 + data, 4);
    w += "WAVEfmt ";
    for (uint32_t v : {16u, 1u | (1u << 16), 8000u, 16000u, 2u | (16u << 16)})
        le(w, v, 4);
    w += "data";
    le(w, data, 4);
    for (uint32_t i = 0; i < samples; i++)
        le(w, uint32_t(int32_t(16000 * std::sin(2 * M_PI * hertz * i / 8000.0))) & 0xffffu, 2);
    return w;
}

// The daemon with extensions 201 to 203; the live group 300 (account 4) and
// the recording group 301 (account 5) page 202 and 203 and let 201 page;
// the multicast group 302 (account 6) sends A-law to the address given.
struct paging_daemon : sip_daemon {
    static std::vector<std::pair<std::string, std::string>> groups(const std::string& multicast) {
        auto rows = group(4, 1, "300", "<ext>202 203</ext><perm>201</perm><display>All</display>");
        for (auto& r :
             group(5, 2, "301", "<ext>202 203</ext><perm>201</perm><record>true</record>"))
            rows.push_back(r);
        for (auto& r :
             group(6, 3, "302", "<mode>multicast</mode><ip>" + multicast + "</ip><perm>*</perm>"))
            rows.push_back(r);
        // The stored audio file 1 of the domain.
        rows.emplace_back("audiofiles/1.xml",
                          "<row><name>recordings/notice.wav</name><domain>1</domain></row>");
        rows.emplace_back("recordings/notice.wav", tone_wav(440, 2));
        return rows;
    }
    explicit paging_daemon(const std::string& multicast = "239.1.2.3:5004:8")
        : sip_daemon("<save_registration>true</save_registration>", extensions_201_to_203(), "",
                     groups(multicast)) {
        run_command("sox -n -r 8000 -c 1 -t ul " + dir.path + "/tone.ul synth 2 sine 300 vol 0.3");
        run_command("sox -n -r 8000 -c 1 -t ul " + dir.path + "/page.ul synth 2 sine 440 vol 0.5");
    }
    static std::string credentials(const std::string& user) {
        return "-key user " + user + " -au " + user + " -ap pw-" + user + "-secret";
    }
    bool register_phone(const std::string& user, int port) {
        return register_sipp_phone(user, port, credentials(user));
    }
    bool prompts_made() const {
        return access((dir.path + "/audio_moh/page_begin.wav").c_str(), F_OK) == 0 &&
               access((dir.path + "/audio_moh/page_end.wav").c_str(), F_OK) == 0;
    }
};

// A registered member phone answering the one call it gets.
struct member_phone {
    int port = free_loopback_port();
    int media = free_media_ports();
    std::string trace_file;
    std::unique_ptr<background_command> sipp;

    member_phone(paging_daemon& d, const std::string& user) {
        trace_file = d.trace_path("member-" + user, port);
        if (!d.register_phone(user, port)) return;
        sipp = std::make_unique<background_command>(
            d.sipp("uas_answer.xml", port, "-mp " + std::to_string(media), trace_file));
        eventually([&] { return !free_ports_detail::bindable(AF_INET, SOCK_DGRAM, port); });
    }
    bool ready() const { return sipp && !free_ports_detail::bindable(AF_INET, SOCK_DGRAM, port); }
    int finish() { return sipp && sipp->ended() ? sipp->code : -1; }
    std::string trace() const { return read_all(trace_file); }
};

// One RTP packet tshark saw: when, to which port, and what it carried.
struct packet {
    double time = 0;
    int port = 0;
    int peak = 0;
    int pitch = 0;  // Hz, from the zero crossings of the frame
};

// tshark writing every PCMU packet to the ports with its time.
struct timed_capture {
    work_dir files;
    int probe_port = free_loopback_port();
    std::string output = files.path + "/packets.txt";
    std::unique_ptr<background_command> tshark;

    explicit timed_capture(const std::vector<int>& ports) {
        std::string filter = "udp and (dst port " + std::to_string(probe_port), decode;
        for (int p : ports) {
            filter += " or dst port " + std::to_string(p);
            decode += " -d udp.port==" + std::to_string(p) + ",rtp";
        }
        filter += ")";
        tshark = std::make_unique<background_command>(
            "exec tshark -i lo -n -l" + decode + " -f '" + filter +
            "' -T fields -e frame.time_epoch -e udp.dstport -e rtp.p_type -e rtp.payload > " +
            output + " 2>/dev/null");
    }
    // Sends probes until tshark has written one.
    bool probe() {
        std::string wanted = "\t" + std::to_string(probe_port) + "\t";
        int before = occurrences(read_all(output), wanted);
        return eventually([&] {
            send_loopback_probe(probe_port);
            poll(nullptr, 0, 50);
            return occurrences(read_all(output), wanted) > before;
        });
    }
    std::vector<packet> packets_to(int port) {
        std::vector<packet> out;
        std::istringstream lines(read_all(output));
        std::string line;
        while (std::getline(lines, line)) {
            std::istringstream fields(line);
            packet p;
            std::string type, payload;
            if (!(fields >> p.time >> p.port >> type >> payload) || p.port != port || type != "0")
                continue;
            std::string hex;
            for (char c : payload)
                if (isxdigit(static_cast<unsigned char>(c))) hex += c;
            std::vector<int> samples;
            for (size_t i = 0; i + 1 < hex.size(); i += 2) {
                unsigned u = ~unsigned(std::stoul(hex.substr(i, 2), nullptr, 16)) & 0xffu;
                int magnitude = int((((u & 0x0fu) << 3) + 0x84u) << ((u >> 4) & 7u)) - 0x84;
                samples.push_back((u & 0x80u) ? -magnitude : magnitude);
            }
            int crossings = 0;
            for (size_t i = 1; i < samples.size(); i++) {
                p.peak = std::max(p.peak, std::abs(samples[i]));
                if ((samples[i] < 0) != (samples[i - 1] < 0)) crossings++;
            }
            if (!samples.empty()) p.pitch = int(crossings * 4000 / int(samples.size()));
            out.push_back(p);
        }
        return out;
    }
};

bool is_loud(const packet& p) {
    return p.peak >= 1000;
}
bool is_chime(const packet& p) {
    return is_loud(p) && p.pitch >= 750;
}
bool is_voice(const packet& p) {
    return is_loud(p) && p.pitch >= 350 && p.pitch <= 550;
}

// What a member heard, in order: the first chime, the caller's voice, a
// chime after the voice.
struct heard {
    double first_chime = -1;
    int voice = 0;
    int chime_after_voice = 0;
};
heard what_was_heard(const std::vector<packet>& packets) {
    heard h;
    for (const packet& p : packets) {
        if (is_chime(p) && h.first_chime < 0 && h.voice == 0) h.first_chime = p.time;
        if (is_voice(p)) h.voice++;
        if (is_chime(p) && h.voice >= 25) h.chime_after_voice++;
    }
    return h;
}

double epoch_now() {
    return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

TEST(paging_peer, live_page_reaches_every_member_between_its_tones) {
    paging_daemon d;
    ASSERT_TRUE(d.ready) << d.log();
    ASSERT_TRUE(d.prompts_made()) << "the build made no paging tones";
    member_phone first(d, "202"), second(d, "203");
    ASSERT_TRUE(first.ready() && second.ready()) << d.log();
    timed_capture capture({first.media, second.media});
    ASSERT_TRUE(capture.probe()) << "tshark did not start";

    std::string trace;
    int port = free_loopback_port();
    double started = epoch_now();
    int code = d.run_sipp("call_paging.xml", port,
                          "-s 300 " + paging_daemon::credentials("201") + " -mp " +
                              std::to_string(free_media_ports()),
                          d.trace_path("page-300", port), trace);
    EXPECT_EQ(code, 0) << trace << d.log();
    for (member_phone* m : {&first, &second}) {
        EXPECT_EQ(m->finish(), 0) << m->trace() << d.log();
        std::string rung = m->trace();
        EXPECT_NE(rung.find("BYE sip:"), std::string::npos) << rung;
        // The INVITE comes from the group.
        size_t from = rung.find("\nFrom: ");
        ASSERT_NE(from, std::string::npos) << rung;
        EXPECT_NE(rung.substr(from, rung.find('\n', from + 1) - from).find("sip:300@example.com"),
                  std::string::npos)
            << rung;
    }
    ASSERT_TRUE(capture.probe());
    for (member_phone* m : {&first, &second}) {
        heard h = what_was_heard(capture.packets_to(m->media));
        ASSERT_GT(h.first_chime, 0) << read_all(capture.output);
        EXPECT_LT(h.first_chime - started, 3.0) << read_all(capture.output);
        EXPECT_GE(h.voice, 50) << read_all(capture.output);
        EXPECT_GE(h.chime_after_voice, 10) << read_all(capture.output);
    }
    EXPECT_TRUE(d.log_has("Paging 300: Paging will be disconnected after 7200 seconds")) << d.log();
}

TEST(paging_peer, caller_without_permission_is_refused) {
    paging_daemon d;
    ASSERT_TRUE(d.ready) << d.log();
    member_phone member(d, "203");
    ASSERT_TRUE(member.ready()) << d.log();
    std::string trace;
    int port = free_loopback_port();
    int code = d.run_sipp("call_refused.xml", port,
                          "-s 300 " + paging_daemon::credentials("202") + " -mp " +
                              std::to_string(free_media_ports()),
                          d.trace_path("page-refused", port), trace);
    EXPECT_EQ(code, 0) << trace << d.log();
    EXPECT_NE(trace.find("\nSIP/2.0 403 Permission Denied"), std::string::npos) << trace;
    EXPECT_EQ(member.trace().find("INVITE sip:"), std::string::npos) << member.trace();
}

TEST(paging_peer, recorded_page_is_replayed_after_the_caller_hung_up) {
    paging_daemon d;
    ASSERT_TRUE(d.ready) << d.log();
    member_phone first(d, "202"), second(d, "203");
    ASSERT_TRUE(first.ready() && second.ready()) << d.log();
    timed_capture capture({first.media, second.media});
    ASSERT_TRUE(capture.probe()) << "tshark did not start";

    std::string trace;
    int port = free_loopback_port();
    int code = d.run_sipp("call_paging.xml", port,
                          "-s 301 " + paging_daemon::credentials("201") + " -mp " +
                              std::to_string(free_media_ports()),
                          d.trace_path("page-301", port), trace);
    EXPECT_EQ(code, 0) << trace << d.log();
    double hung_up = epoch_now();
    for (member_phone* m : {&first, &second})
        EXPECT_EQ(m->finish(), 0) << m->trace() << d.log();
    ASSERT_TRUE(capture.probe());
    for (member_phone* m : {&first, &second}) {
        std::vector<packet> packets = capture.packets_to(m->media);
        heard h = what_was_heard(packets);
        EXPECT_GE(h.voice, 50) << read_all(capture.output);
        // Nothing was heard before the caller hung up.
        for (const packet& p : packets)
            EXPECT_GT(p.time, hung_up - 1.0) << read_all(capture.output);
    }
    EXPECT_TRUE(eventually([&] { return d.rows("messages", "<type>page</type>") == 0; }))
        << d.log();
    EXPECT_FALSE(d.log_has("Page playback failed")) << d.log();
}

// A web user asks for the stored audio file 1 to be played to the group
// 300: both members hear it, the page message is gone afterwards and the
// file is kept; a file text that names a path is refused.
TEST(paging_peer, web_request_plays_a_stored_file_to_the_members) {
    paging_daemon d;
    ASSERT_TRUE(d.ready) << d.log();
    member_phone first(d, "202"), second(d, "203");
    ASSERT_TRUE(first.ready() && second.ready()) << d.log();
    timed_capture capture({first.media, second.media});
    ASSERT_TRUE(capture.probe()) << "tshark did not start";
    std::string url = "http://127.0.0.1:" + std::to_string(d.http) +
                      "/playpage.wav?user=" + "201@example.com&dest=300&file=";
    std::string credentials = "-u 201@example.com:web-201-secret";
    EXPECT_EQ(run_command("curl -s -m 30 -o /dev/null -w '%{http_code}' " + credentials + " '" +
                          url + "..%2Fpbx.xml'"),
              "200");
    EXPECT_TRUE(eventually([&] { return d.log_has("Hoot 300: File ../pbx.xml refused"); }))
        << d.log();
    EXPECT_EQ(run_command("curl -s -m 30 -o /dev/null -w '%{http_code}' " + credentials + " '" +
                          url + "1'"),
              "200");
    for (member_phone* m : {&first, &second})
        EXPECT_EQ(m->finish(), 0) << m->trace() << d.log();
    ASSERT_TRUE(capture.probe());
    for (member_phone* m : {&first, &second})
        EXPECT_GE(what_was_heard(capture.packets_to(m->media)).voice, 50)
            << read_all(capture.output);
    EXPECT_TRUE(eventually([&] { return d.rows("messages", "<type>page</type>") == 0; }))
        << d.log();
    EXPECT_EQ(access((d.dir.path + "/recordings/notice.wav").c_str(), F_OK), 0);
}

// The test's own network: loopback up with a route for multicast, entered
// by this thread (so by every process it starts) and left at the end.
struct own_network {
    int original = open("/proc/self/ns/net", O_RDONLY | O_CLOEXEC);
    bool entered = false;
    own_network() {
        if (original < 0 || unshare(CLONE_NEWNET) != 0) return;
        entered = true;
        if (run_command("ip link set lo up && ip route add 224.0.0.0/4 dev lo && echo ok")
                .find("ok") == std::string::npos)
            leave();
    }
    ~own_network() {
        leave();
        if (original >= 0) close(original);
    }
    void leave() {
        if (entered) setns(original, CLONE_NEWNET);
        entered = false;
    }
};

TEST(paging_peer, multicast_page_reaches_the_group_address) {
    own_network network;
    ASSERT_TRUE(network.entered) << "no network namespace (needs CAP_SYS_ADMIN)";
    int group_port = free_loopback_port();
    paging_daemon d("239.1.2.3:" + std::to_string(group_port) + ":8");
    ASSERT_TRUE(d.ready) << d.log();
    work_dir files;
    std::string heard = files.path + "/heard.txt";
    background_command listener("exec python3 " + std::string(source_dir()) +
                                "/tests/process/multicast_listener.py 239.1.2.3 " +
                                std::to_string(group_port) + " 3 > " + heard + " 2>&1");
    ASSERT_TRUE(eventually([&] { return read_all(heard).find("joined") != std::string::npos; }))
        << read_all(heard);

    std::string trace;
    int port = free_loopback_port();
    int code = d.run_sipp("call_paging.xml", port,
                          "-s 302 " + paging_daemon::credentials("202") + " -mp " +
                              std::to_string(free_media_ports()),
                          d.trace_path("page-302", port), trace);
    EXPECT_EQ(code, 0) << trace << d.log();
    ASSERT_TRUE(listener.ended()) << read_all(heard);
    std::string figures = read_all(heard);
    int packets = 0, loud = 0, low = 0;
    size_t at = figures.find("pt 8 packets ");
    ASSERT_NE(at, std::string::npos) << figures << d.log();
    ASSERT_EQ(sscanf(figures.c_str() + at, "pt 8 packets %d loud %d low %d", &packets, &loud, &low),
              3)
        << figures;
    EXPECT_GE(packets, 150) << figures << d.log();
    EXPECT_GE(low, 50) << figures;
    EXPECT_GT(loud, low) << figures;  // the tones
    EXPECT_EQ(figures.find("pt 0 "), std::string::npos) << figures;
}

}  // namespace process_paging_peer
}  // namespace
