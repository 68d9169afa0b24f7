// The life of a call port: the RTP port choice, set-up from the settings,
// the media sockets, the SIP trace and its cap, and clearing and erasing
// with the port's links and the messages to the control half.
#include "sip/callport/port_life.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "net/interfaces.h"
#include "sip/callport/port_shared.h"
#include "tests/sip/callport/port_fixture.h"

namespace {
namespace sip_callport_port_life {

using port_life = port_table_test;

// A port allocated and set up as a new call, its From tag the local tag.
int new_call(const char* call_id, const char* tag) {
    // A negative number means that no port could be allocated. It is handed back before
    // get_call_port can use it as an index, so each test checks n >= 0 first.
    int n = allocate_call_port(str(call_id), str(tag));
    if (n < 0) return n;
    setup_call_port(get_call_port(n), str(call_id));
    // The tag goes in after set-up. Erasing the call later names it by this Call-ID and tag, as in
    // <Tag>fa</Tag> for a call made with "fa".
    sip_address_set_tag(get_call_port(n).from, str(tag));
    return n;
}

// Links as the port links make them: source sends into (kind 0) or is
// listened into by (kind 1) the receiver, whose buffer names the source.
void link_ports(int source, int receiver, int kind) {
    // A link has two halves, the receiver's number in the source's set and the source's number in
    // the receiver's jitter buffer. Both are made here, because the erase test checks that both
    // are undone.
    call_port& s = get_call_port(source);
    if (kind == 0)
        s.send_to.insert(receiver);
    else
        s.listeners.insert(receiver);
    // ASSERT_NE returns from this helper alone, so after a failure the calling test is marked
    // failed but still runs on.
    ASSERT_NE(claim_jitter_buffer(get_call_port(receiver), source, kind), nullptr);
}

// Hook lambdas here capture nothing, so they need a place outside the test body to record to. The
// erase test empties it first, since it outlives a single test.
std::vector<std::string> calls;

TEST_F(port_life, random_rtp_port_stays_in_its_range) {
    // Arguments of 0 mean "take the setting", and each bound is resolved on its own: with begin 0
    // and end 40004 the range is 40000 from the setting up to 40004 from the argument. Settings
    // that are reversed, empty or not numeric give 49152 to 57344.
    struct {
        const char* begin_setting;
        const char* end_setting;
        unsigned begin, end;
        unsigned low, high;  // every result even and in [low, high)
    } cases[] = {
        {"40000", "40010", 0, 0, 40000, 40010},
        {"50000", "40000", 0, 0, 49152, 57344},
        {"", "", 0, 0, 49152, 57344},
        {"abc", "", 0, 0, 49152, 57344},
        {"40000", "40010", 30000, 30004, 30000, 30004},
        {"40000", "40010", 0, 40004, 40000, 40004},
        // An odd begin can give the even number below it.
        {"", "", 30001, 30005, 30000, 30005},
    };
    for (auto& c : cases) {
        set_setting("port_begin", c.begin_setting);
        set_setting("port_end", c.end_setting);
        std::set<unsigned> seen;
        // The port is random, so one draw would prove little. The narrowest range, 30000 to 30004,
        // holds just the even ports 30000 and 30002, and 200 draws should meet both.
        for (int i = 0; i < 200; i++) {
            unsigned p = random_rtp_port(c.begin, c.end);
            EXPECT_EQ(p % 2, 0u) << p;
            EXPECT_GE(p, c.low) << c.begin_setting << " " << c.begin;
            EXPECT_LT(p, c.high) << c.begin_setting << " " << c.begin;
            seen.insert(p);
        }
        // More than one distinct port must turn up, or a function that returns the low bound every
        // time would pass the checks above.
        EXPECT_GT(seen.size(), 1u) << c.begin_setting << " " << c.begin;
    }
}

TEST_F(port_life, setup_reads_the_settings) {
    // The mix of "true" and "TRUE" is deliberate input: symmetrical_rtp takes "TRUE" as on, while
    // rtcp_dup_rle and sdp_savp take just the lower-case form of the two.
    struct {
        const char* name;
        const char* value;
    } settings[] = {
        {"max_ring_duration", "60"}, {"tos_rtp", "ef"},        {"port_begin", "41000"},
        {"port_end", "42000"},       {"symmetrical_rtp", "TRUE"}, {"packet_size", "30"},
        {"rtcp_loss_rle", "true"},   {"rtcp_dup_rle", "TRUE"},   {"rtcp_rcpt_times", ""},
        {"rtcp_rcvr_rtt", "true"},   {"rtcp_stat_summary", "false"},
        {"rtcp_voip_metrics", "true"}, {"sdp_savp", "true"},     {"timeout_connected", "5"},
    };
    for (auto& s : settings)
        set_setting(s.name, s.value);
    // Static, so that the hook can write to it without a capture. The separate assignment puts it
    // back to -1 on every run of the test, and -1 left over would show that the hook was not
    // called.
    static int rtp_timeout_seconds;
    rtp_timeout_seconds = -1;
    call_port_hooks.set_rtp_timeout = [](call_port&, int seconds) {
        rtp_timeout_seconds = seconds;
    };
    call_port_hooks.default_codec_preference = [](std::vector<int>& out) { out = {3, 1, 2}; };

    // Settings and hooks have to be in place before this call, because setup_call_port reads them
    // while the port is being set up.
    int n = new_call("setup@test", "t1");
    ASSERT_GE(n, 0);
    call_port& port = get_call_port(n);
    // The INVITE timeout is the ring duration plus 32, so 60 gives 92.
    EXPECT_EQ(port.invite_timeout, 92u);
    EXPECT_EQ(text_of(port.tos), "ef");
    EXPECT_EQ(port.rtp_port_begin, 41000u);
    EXPECT_EQ(port.rtp_port_end, 42000u);
    EXPECT_EQ(port.symmetric_rtp, 1);
    EXPECT_EQ(port.ptime, 30);
    // Six flags are joined into one string so that a failure shows them all at once. In order:
    // "true" gives 1, "TRUE" gives 0, empty gives 0, "true" 1, "false" 0 and "true" 1.
    EXPECT_EQ(std::string() + char('0' + port.xr_loss_rle) + char('0' + port.xr_dup_rle) +
                  char('0' + port.xr_rcpt_times) + char('0' + port.xr_rcvr_rtt) +
                  char('0' + port.xr_stat_summary) + char('0' + port.xr_voip_metrics),
              "100101");
    // The setting of 5 arrives as 10, while 120 at the end of this test passes unchanged, so small
    // timeouts are raised to a minimum.
    EXPECT_EQ(rtp_timeout_seconds, 10);
    // The contact keeps its placeholders in the port; no concrete address is written into it at
    // set-up.
    EXPECT_EQ(text_of(uri_print(port.local_contact)),
              "sip:{x-pre-adr}:{x-pre-port};transport={x-pre-trans}");
    // The hook's order 3, 1, 2 has to survive as it is, because the position in the list is the
    // preference. Sorting it would lose that.
    EXPECT_EQ(port.preferred_codecs, (std::vector<int>{3, 1, 2}));
    // The digest counter starts at 1, and a request sent with stored digest state counts up from
    // there, so the first such request carries 2.
    EXPECT_EQ(port.auth.count, 1);
    EXPECT_EQ(port.sfc, ~0u);
    EXPECT_EQ(port.srd, -1);

    // The port's own audio line, secure by the setting, with fresh keys.
    EXPECT_EQ(text_of(port.media_profile), "RTP/SAVP");
    ASSERT_EQ(port.local_sdp.media.size(), 1u);
    const sdp_media& audio = port.local_sdp.media[0];
    EXPECT_EQ(text_of(audio.media_type), "audio");
    EXPECT_EQ(text_of(audio.port), "{x-pre-lport}");
    EXPECT_EQ(text_of(audio.profile), "RTP/SAVP");
    EXPECT_EQ(text_of(audio.direction), "a=sendrecv");
    EXPECT_EQ(text_of(port.local_sdp.origin_address), "{x-pre-adrs}");
    EXPECT_EQ(text_of(port.local_sdp.connection_address), "{x-pre-adrs}");
    // A new session description starts with its version equal to its id.
    EXPECT_EQ(text_of(port.local_sdp.session_id), text_of(port.local_sdp.session_version));
    // These 30 bytes are a 16-byte key followed by a 14-byte salt, the split in which the SRTP
    // hook receives them.
    EXPECT_EQ(str_length(port.srtp_local_key), 30);
    EXPECT_EQ(str_length(port.ssrc), 4);
    EXPECT_EQ(text_of(port.srtp_suite), "AES_CM_128_HMAC_SHA1_32");

    // Turning secure RTP off leaves the profile; turning it on sets it.
    set_secure_rtp(port, false);
    EXPECT_EQ(text_of(port.media_profile), "RTP/SAVP");
    // "TRUE" does not switch sdp_savp on, so the next set-up goes back to plain RTP/AVP. That
    // gives set_secure_rtp a profile it has to change.
    set_setting("sdp_savp", "TRUE");
    setup_call_port(port, str("setup@test"));
    EXPECT_EQ(text_of(port.media_profile), "RTP/AVP");
    set_secure_rtp(port, true);
    EXPECT_EQ(text_of(port.media_profile), "RTP/SAVP");
    EXPECT_EQ(port.secure_rtp, 1);

    set_setting("timeout_connected", "120");
    // Set-up may be run again on a port already in use. It reads the settings anew, so the changed
    // timeout reaches the hook without a new allocation.
    setup_call_port(port, str("setup@test"));
    EXPECT_EQ(rtp_timeout_seconds, 120);
}

TEST_F(port_life, setup_starts_every_call_afresh) {
    int n = new_call("fresh@test", "t1");
    ASSERT_GE(n, 0);
    call_port& port = get_call_port(n);
    // The first sequence number is random, so a single round could land in the range by luck. Each
    // round also soils the fields again with values that differ from their starting ones.
    for (int i = 0; i < 50; i++) {
        port.highest_seq = 5;
        port.send_codec = 8;
        port.state_code = 486;
        port.cleanup_started = 1;
        port.report_dtmf = 0;
        port.other_port = 3;
        setup_call_port(port, str("fresh@test"));
        // The range is the middle half of the 16-bit sequence space. Even from 49151 there are
        // 16384 steps left to 65535, so the number does not wrap early in a call.
        EXPECT_GE(port.send_seq, 16384);
        EXPECT_LE(port.send_seq, 49151);
        EXPECT_EQ(port.highest_seq, 32768);
        EXPECT_EQ(port.send_codec, -1);
        EXPECT_EQ(port.state_code, 0);
        EXPECT_EQ(port.cleanup_started, 0);
        EXPECT_EQ(port.report_dtmf, 1);
        // No partner is -1, because 0 is a valid port number.
        EXPECT_EQ(port.other_port, -1);
        // The port's number is its place in the table and not part of the call, so set-up must
        // leave it alone.
        EXPECT_EQ(port.number, n);
    }
    // After more than fifty set-ups under the same Call-ID the lookup still leads to this port.
    EXPECT_EQ(first_port_of_call_id(str("fresh@test")), n);
}

TEST_F(port_life, setup_drops_links_left_behind) {
    int n = new_call("dangling@test", "t1");
    ASSERT_GE(n, 0);
    call_port& port = get_call_port(n);
    // The numbers 300 to 302 are put in on this side only, with no matching entry at the other
    // end, so set-up has to drop them from this port's own data.
    port.send_to.insert(300);
    port.listeners.insert(301);
    port.jitter_buffers[1].source_port = 302;
    // Capture restarts after the port was made, so the first lines seen come from the second
    // set-up, the one that finds the leftovers.
    restart_log_capture();
    setup_call_port(port, str("dangling@test"));
    EXPECT_TRUE(port.send_to.empty());
    EXPECT_TRUE(port.listeners.empty());
    EXPECT_EQ(port.jitter_buffers[1].source_port, -1);
    // Then the fresh keys of the call, logged with their random SSRC.
    std::vector<std::string> lines = captured_log_lines();
    // Checked before the resize, which would otherwise fill a short list up with empty strings
    // instead of cutting a long one down.
    ASSERT_GE(lines.size(), 3u);
    lines.resize(3);
    EXPECT_EQ(lines, (std::vector<std::string>{
                         "Dangling connection for call dangling@test, cleaning up",
                         "Still other ports listening into call call dangling@test, cleaning up",
                         "Still other ports sending into call call dangling@test, cleaning up"}));
}

TEST_F(port_life, media_sockets_open_once_on_an_even_pair) {
    // The address family switches are global, so their values are kept and put back at the end.
    // With IPv6 off, rtp_socket6 has to stay closed.
    bool v4 = use_ipv4, v6 = use_ipv6;
    use_ipv4 = true;
    use_ipv6 = false;
    int n = new_call("media@test", "t1");
    ASSERT_GE(n, 0);
    call_port& port = get_call_port(n);
    port.rtp_port_begin = 50000;
    port.rtp_port_end = 60000;
    allocate_ports(port);
    // A port of 0 means that no sockets have been opened; clearing the call brings it back to 0.
    unsigned p = port.rtp_port;
    ASSERT_NE(p, 0u);
    EXPECT_EQ(p % 2, 0u);
    EXPECT_GE(p, 50000u);
    EXPECT_LT(p, 60000u);
    EXPECT_EQ(get_udp_port(port.rtp_socket), int(p));
    // RTCP sits on the odd port directly above RTP, which is why the RTP port has to be even.
    EXPECT_EQ(get_udp_port(port.rtcp_socket), int(p + 1));
    EXPECT_FALSE(udp_is_open(port.rtp_socket6));
    // Open sockets are kept for every further message.
    allocate_ports(port);
    EXPECT_EQ(port.rtp_port, p);
    EXPECT_EQ(get_udp_port(port.rtp_socket), int(p));

    clear_call_port(port);
    EXPECT_EQ(port.rtp_port, 0u);
    EXPECT_FALSE(udp_is_open(port.rtp_socket));
    EXPECT_FALSE(udp_is_open(port.rtcp_socket));
    use_ipv4 = v4;
    use_ipv6 = v6;
}

TEST_F(port_life, sip_trace_is_capped_at_64_kilobytes) {
    int n = new_call("trace@test", "t1");
    ASSERT_GE(n, 0);
    call_port& port = get_call_port(n);
    // 65000 is just below the cap of 65536. The next entry is still added whole although it takes
    // the trace past 67000, because the cap is tested against the length before the entry.
    port.sip_trace = str_repeat('x', 65000);
    add_sip_trace(port, str_repeat('p', 2000), "Tx", str("udp:192.0.2.1:5060"), true);
    std::string trace = text_of(port.sip_trace);
    ASSERT_GT(trace.size(), 67000u);
    // The entry's heading runs from offset 65000 through its first line break. The added 2 takes
    // in the "\r\n", and subtracting 65000 turns the position into a length.
    std::string head = trace.substr(65000, trace.find("\r\n", 65000) + 2 - 65000);
    EXPECT_NE(head.find(" Tx: udp:192.0.2.1:5060 (2000 bytes)\r\n"), std::string::npos) << head;
    EXPECT_EQ(trace.substr(trace.size() - 2000), std::string(2000, 'p'));
    for (int i = 0; i < 3; i++)
        add_sip_trace(port, str("BYE"), "Rx", str("udp:192.0.2.1:5060"), true);
    trace = text_of(port.sip_trace);
    // Three more messages leave one marker of 7 characters after the 2000 of the last full entry,
    // hence 2007. None of their text is kept, and the marker is not repeated.
    EXPECT_EQ(trace.substr(trace.size() - 2007), std::string(2000, 'p') + "[...]\r\n");

    // Collection switched off leaves the trace alone.
    set_setting("sip_log_collection", "false");
    // The trace is emptied first, so that the switch and not the cap is what keeps the message
    // out.
    port.sip_trace = str();
    add_sip_trace(port, str("INVITE"), "Rx", str("udp:192.0.2.1:5060"), true);
    EXPECT_EQ(text_of(port.sip_trace), "");
}

TEST_F(port_life, sip_trace_log_line) {
    // The packet level is raised so that the line can be logged at all, which leaves the settings
    // and the quiet flag to decide. It is put back to 0 at the end.
    set_log_level(LOG_PACKETS, str("9"));
    int n = new_call("tracelog@test", "t1");
    ASSERT_GE(n, 0);
    call_port& port = get_call_port(n);
    struct {
        const char* log_sip_dialog;
        const char* watchlist;
        bool quiet;
        bool logged;
    } cases[] = {
        {"true", "", false, true},
        {"true", "", true, false},
        {"false", "", false, false},
        {"false", "192.0.2.1", false, true},
        {"false", "198.51.100.7", false, false},
    };
    // An address on the watch list is logged even with dialog logging off; a listed address that
    // differs from the peer's has no effect. With dialog logging on, the quiet flag still
    // suppresses the line.
    for (auto& c : cases) {
        set_setting("log_sip_dialog", c.log_sip_dialog);
        set_setting("log_sip_watchlist", c.watchlist);
        restart_log_capture();
        add_sip_trace(port, str("OPTIONS sip:a SIP/2.0\r\n\r\n"), "Rx", str("udp:192.0.2.1:5060"),
                      c.quiet);
        std::vector<std::string> lines = captured_log_lines();
        EXPECT_EQ(lines, c.logged ? std::vector<std::string>{"SIP Rx udp:192.0.2.1:5060:"}
                                  : std::vector<std::string>{})
            << c.log_sip_dialog << " " << c.watchlist << " " << c.quiet;
    }
    set_log_level(LOG_PACKETS, str("0"));
}

TEST_F(port_life, maximum_call_duration) {
    int n = new_call("duration@test", "t1");
    ASSERT_GE(n, 0);
    call_port& port = get_call_port(n);
    // A limit of 0 means no limit, so no timer is armed.
    set_max_call_duration(port, 0);
    EXPECT_FALSE(timeout_is_armed(port.duration_timer));
    set_max_call_duration(port, 3600);
    EXPECT_TRUE(timeout_is_armed(port.duration_timer));
    EXPECT_EQ(text_of(port.duration_text), "Maximum call duration");
    set_max_call_duration(port, -5);
    EXPECT_TRUE(timeout_is_armed(port.duration_timer));
    // The timer must end with the call, or it could fire on a later call that uses the same
    // record.
    clear_call_port(port);
    EXPECT_FALSE(timeout_is_armed(port.duration_timer));
}

TEST_F(port_life, erase_ends_links_and_tells_the_control_half) {
    calls.clear();
    // A monitor's forced clean-up ends its media with an RTCP BYE.
    call_port_hooks.send_rtcp_bye = [](call_port& p, const str& reason) {
        calls.push_back("rtcp bye " + std::to_string(p.number) + " " + text_of(reason));
    };
    call_port_hooks.determine_pt_mode = [](call_port& p) {
        calls.push_back("pt " + std::to_string(p.number));
    };
    // Allocation starts after the cursor, so moving it past the last port makes the next one wrap
    // round to 0. The expected texts below name ports by number and rely on this.
    move_cursor_past(call_port_count - 1);
    int a = new_call("erase@test", "fa");      // 0
    int twin = new_call("erase@test", "fb");   // 1: same Call-ID
    int b = new_call("partner@test", "fp");    // 2: A sends into it
    int c = new_call("source@test", "fs");     // 3: sends into A
    int l1 = new_call("monitor1@test", "m1");  // 4, 5: listen into A
    int l2 = new_call("monitor2@test", "m2");
    ASSERT_EQ(l2, 5);
    link_ports(a, b, 0);
    link_ports(c, a, 0);
    link_ports(a, l1, 1);
    link_ports(a, l2, 1);
    // The reference stays usable after the erase, because the record remains in the table and is
    // merely emptied.
    call_port& port = get_call_port(a);
    port.webrtc = 1;  // a browser leg: the control half drops its DTLS session
    port.recorders[str("r1")] = recording_entry();
    port.dialog_timeouts[str("t")] = timeout();
    port.dialog_timeout_names.insert(str("t"));
    callback(port.ring_timer, sip_timer_scheduler, time_ns_from_seconds(60), callback_argument());
    // Messages queued by the set-ups are taken out here, so that the first one read below belongs
    // to the erase.
    drain();
    restart_log_capture();

    erase_call_port(a);

    // The hooks are compared as one ordered list: each monitor gets one RTCP BYE, and partner 2
    // has its mode determined last. Port 3, which only sent into the erased call, does not appear.
    EXPECT_EQ(calls, (std::vector<std::string>{"pt 0", "rtcp bye 4 Disconnect Call", "pt 0",
                                               "rtcp bye 5 Disconnect Call", "pt 2"}));
    EXPECT_EQ(text_of(get_call_port(l1).disconnect_cause), "bye");
    EXPECT_EQ(text_of(get_call_port(l2).disconnect_cause), "bye");
    std::vector<std::string> lines = captured_log_lines();
    EXPECT_NE(std::find(lines.begin(), lines.end(), "Port 4: Monitored call ended"), lines.end());
    EXPECT_NE(std::find(lines.begin(), lines.end(), "Port 5: Monitored call ended"), lines.end());
    EXPECT_NE(std::find(lines.begin(), lines.end(), "Port 0: Clearing port with SIP Call-ID erase@test"),
              lines.end());
    // The ports on both ends of every link forget this one.
    EXPECT_EQ(find_jitter_buffer(get_call_port(b), a, 0), nullptr);
    EXPECT_EQ(find_jitter_buffer(get_call_port(l1), a, 1), nullptr);
    EXPECT_EQ(find_jitter_buffer(get_call_port(l2), a, 1), nullptr);
    EXPECT_EQ(get_call_port(c).send_to.count(a), 0u);
    // Only its own map entry goes; the twin stays findable.
    EXPECT_EQ(first_port_of_call_id(str("erase@test")), twin);
    EXPECT_EQ(find_port(str("erase@test"), str("fb"), str()), twin);
    // Six calls were made and one was erased, which leaves five entries.
    EXPECT_EQ(call_port_map_size(), 5);
    // Everything of the call is gone and the record is free.
    EXPECT_TRUE(is_port_free(port));
    EXPECT_EQ(text_of(port.call_id), "");
    EXPECT_TRUE(port.send_to.empty());
    EXPECT_TRUE(port.listeners.empty());
    EXPECT_TRUE(port.recorders.empty());
    EXPECT_TRUE(port.dialog_timeouts.empty());
    EXPECT_FALSE(timeout_is_armed(port.ring_timer));
    EXPECT_EQ(port.jitter_buffers[0].source_port, -1);
    EXPECT_EQ(port.jitter_buffers[1].source_port, -1);
    // In this order: the DTLS session dropped, the CSeq entry, the end.
    EXPECT_EQ(body_of_next(),
              "<sns:DtlsInput><Call-Id>erase@test</Call-Id><Message-Type>dtlsclean</Message-Type>"
              "<Message></Message></sns:DtlsInput>");
    // The entry is named by Call-ID and tag together, so the twin's entry under "fb" is not
    // touched.
    EXPECT_EQ(body_of_next(),
              "<sns:CSeqDelete><CallId>erase@test</CallId><Tag>fa</Tag></sns:CSeqDelete>");
    // Despite the element's name, this message carries the port number 0 and not the SIP Call-ID.
    EXPECT_EQ(body_of_next(), "<sns:DialogEND><Call-ID>0</Call-ID></sns:DialogEND>");
    EXPECT_EQ(body_of_next(), "none");
}

// A call without a browser leg or DTLS handshake has no DTLS session in the
// control half to end.
TEST_F(port_life, plain_call_end_posts_no_dtls_clean) {
    int n = new_call("plain@test", "p");
    ASSERT_GE(n, 0);
    drain();
    erase_call_port(n);
    // The first message is already the CSeq one; a DTLS clean-up would have come before it.
    EXPECT_EQ(body_of_next(),
              "<sns:CSeqDelete><CallId>plain@test</CallId><Tag>p</Tag></sns:CSeqDelete>");
    drain();
}

TEST_F(port_life, erasing_nothing_changes_nothing) {
    int n = new_call("kept@test", "k");
    ASSERT_GE(n, 0);
    drain();
    // With a single call in the table its neighbour is free, and the remainder wraps the number
    // when the call sits in the last port.
    int free_port = (n + 1) % call_port_count;
    for (int number : {-1, 512, 100000, free_port})
        erase_call_port(number);
    clear_call_port(get_call_port(free_port));
    EXPECT_EQ(body_of_next(), "none");
    EXPECT_EQ(call_port_map_size(), 1);
    EXPECT_EQ(get_call_port(n).number, n);
}

TEST_F(port_life, address_is_set) {
    struct {
        const char* ip;
        int port;
        bool set;
    } cases[] = {
        {"192.0.2.1", 5004, true}, {"192.0.2.1", 0, false}, {"0.0.0.0", 5004, false},
        {"", 5004, false},         {"::", 5004, true},      {"2001:db8::1", 5004, true},
    };
    // An address counts as set when the port is not 0 and the IP is neither empty nor 0.0.0.0. The
    // IPv6 wildcard "::" does count as set, unlike its IPv4 counterpart.
    for (auto& c : cases) {
        adr_port a;
        adr_port_init(a, parse_ip_adr(str(c.ip)), c.port);
        EXPECT_EQ(adr_port_is_set(a), c.set) << c.ip << " " << c.port;
    }
}

}  // namespace sip_callport_port_life
}  // namespace
