// Offer and answer of call ports against the real codec registry: received
// descriptions taken apart, the codecs answered by preference, hold, packet
// time, RTCP and media addresses, SDES crypto lines, malformed descriptions
// refused, the dialog state deciding what goes out, and relayed video.
#include "sip/callport/port_sdp.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "base/encoding.h"
#include "media/codec_registry.h"
#include "process/wiring_server.h"
#include "sip/callport/port_shared.h"
#include "tests/sip/callport/port_fixture.h"
#include "tests/sip/sent_packets.h"

namespace {
namespace process_port_sdp {

// What the port's SIP side sent since the last call.
struct sent_sdp {
    std::string what;  // "response 183", "UPDATE", "INVITE"
    bool has_body = false;
    std::string body;  // printed as the message would carry it
};
// Draining sent_packets means a second call reports just what was sent in between. For a message
// with several descriptions the first one is kept; without any, body stays empty.
std::vector<sent_sdp> take_sent_sdp() {
    std::vector<sent_sdp> out;
    for (const sip_message& m : sent_packets) {
        sent_sdp s;
        s.what = m.request ? text_of(m.method) : "response " + std::to_string(m.status);
        s.has_body = !m.sdps.empty();
        if (s.has_body) s.body = text_of(sdp_print(m.sdps.front(), false));
        out.push_back(s);
    }
    sent_packets.clear();
    return out;
}

// The 40 base64 characters make 30 bytes, which is the 16 byte master key plus the 14 byte salt
// that the AES_CM_128 suites take from an inline key.
const char* const rfc4568_key = "WVNfX19zZW1jdGwgKCkgewkyMjA7fQp9CnVubGVz";  // 30 bytes

// An SDP body from lines joined with CR LF.
sdp sdp_of(const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& l : lines)
        text += l + "\r\n";
    return sdp(str(text.c_str()));
}

std::vector<std::string> offer_lines(const std::string& connection, const std::string& media,
                                     const std::vector<std::string>& attributes) {
    std::vector<std::string> lines = {
        "v=0", "o=peer 1 1 IN IP4 192.0.2.1", "s=-", "c=IN " + connection, "t=0 0", "m=" + media};
    lines.insert(lines.end(), attributes.begin(), attributes.end());
    return lines;
}

// An empty list gives "", which is how the tables below express an answer without formats.
std::string joined(const std::vector<str>& items) {
    std::string out;
    for (const str& i : items)
        out += (out.empty() ? "" : " ") + text_of(i);
    return out;
}

// The whole line has to match, in whichever media section of our description it stands.
bool has_line(const call_port& port, const std::string& line) {
    for (const sdp_media& m : port.local_sdp.media)
        for (const str& l : m.lines)
            if (text_of(l) == line) return true;
    return false;
}

// Returns the first match over all media sections, or "" when there is none. Calling rfind with
// position 0 tests just the start of the line.
std::string line_starting(const call_port& port, const std::string& prefix) {
    for (const sdp_media& m : port.local_sdp.media)
        for (const str& l : m.lines)
            if (text_of(l).rfind(prefix, 0) == 0) return text_of(l);
    return "";
}

// The text must equal a complete log line, so callers build it with the "Port N: " prefix
// included.
bool logged(const std::string& text) {
    std::vector<std::string> lines = captured_log_lines();
    return std::find(lines.begin(), lines.end(), text) != lines.end();
}

class port_sdp : public port_table_test {
  protected:
    // As a fixture member the recorder lives through SetUp, the test body and TearDown, so what
    // the ports send during a test ends up in sent_packets.
    sent_packet_recorder recorder;

    void SetUp() override {
        port_table_test::SetUp();
        init_codecs();
        wire_server_half();
        sent_packets.clear();
        // These 20 ms are the fallback that the packet time cases expect when an offer names no
        // usable ptime.
        set_setting("packet_size", "20");
        set_setting("always_send_ptime", "false");
        set_setting("search_audio", "");
        set_setting("rtcp_loss_rle", "false");
        set_setting("rtcp_dup_rle", "false");
        set_setting("rtcp_rcpt_times", "false");
        set_setting("rtcp_rcvr_rtt", "false");
        set_setting("rtcp_stat_summary", "false");
        set_setting("rtcp_voip_metrics", "false");
    }

    // Gives the port number and not the reference, because linking two legs with set_other_port or
    // send_to needs the number. The local tag is derived from the Call-ID, so distinct Call-IDs
    // also give distinct tags.
    static int new_port(const char* call_id) {
        int n = allocate_call_port(str(call_id), str(("tag-" + std::string(call_id)).c_str()));
        EXPECT_GE(n, 0);
        setup_call_port(get_call_port(n), str(call_id));
        // A dialog with the peer, for the requests of the port.
        get_call_port(n).route_sets[str()].hops.emplace_back(str("<sip:peer@192.0.2.1>"));
        return n;
    }

    // The port answers the offer with the codec preference: the offer is
    // taken, the codec list and our audio built and the send codec chosen.
    static call_port& answer(const char* call_id, const sdp& offer, const char* preference,
                             bool over_tls = false, const char* dtmf_mode = "") {
        // The order matters: the preference and the remote formats feed the codec list, the list
        // feeds our audio lines, and the send codec is chosen last. No message is sent by these
        // steps on their own account; tests that look at packets call update_media or
        // update_codecs.
        call_port& port = get_call_port(new_port(call_id));
        set_codec_preference(port, str(preference), false, str(dtmf_mode));
        EXPECT_TRUE(process_remote_sdp(port, offer, over_tls));
        build_codec_list(port);
        build_local_media(port);
        choose_answer_codec(port);
        return port;
    }
};

TEST_F(port_sdp, offers_are_answered_by_preference) {
    struct {
        const char* name;
        std::vector<std::string> attributes;
        const char* media;
        // Entries may be payload numbers or names in any case: "3 g729" against an offer of 18 and
        // 3 gives "3 18", with GSM as the send codec.
        const char* preference;
        const char* dtmf_mode;
        // The numbers are the far end's. Telephone events offered as 96 are answered as 96, not as
        // our own 101, and they come behind the audio codecs. If no audio codec is shared, the
        // events are left out as well and the list is empty.
        const char* formats;  // of our answer
        const char* send_codec;
        // This is 1 when the offer has no telephone-event, or when the dtmf mode is "true"
        // although the events stay in the answer. In the case without a common codec it stays 0.
        int inband_dtmf;
    } cases[] = {
        {"preference orders the answer",
         {"a=rtpmap:0 PCMU/8000", "a=rtpmap:8 PCMA/8000", "a=rtpmap:101 telephone-event/8000",
          "a=fmtp:101 0-16"},
         "audio 4000 RTP/AVP 0 8 101",
         "PCMA PCMU",
         "",
         "8 0 101",
         "PCMA/8000",
         0},
        {"dtmf mode true keeps the events but detects in band",
         {"a=rtpmap:101 telephone-event/8000"},
         "audio 4000 RTP/AVP 0 8 101",
         "PCMU PCMA",
         "true",
         "0 8 101",
         "PCMU/8000",
         1},
        {"without telephone-event the answer has none and DTMF goes in band",
         {},
         "audio 4000 RTP/AVP 0 8",
         "G722 PCMU",
         "",
         "0",
         "PCMU/8000",
         1},
        {"telephone-event keeps the far end's payload type",
         {"a=rtpmap:96 telephone-event/8000"},
         "audio 4000 RTP/AVP 9 0 96",
         "PCMU G722",
         "",
         "0 9 96",
         "PCMU/8000",
         0},
        {"payload numbers and names both select",
         {"a=rtpmap:18 G729/8000", "a=fmtp:18 annexb=no"},
         "audio 4000 RTP/AVP 18 3",
         "3 g729",
         "",
         "3 18",
         "GSM/8000",
         1},
        {"no common codec leaves the answer empty",
         {"a=rtpmap:101 telephone-event/8000"},
         "audio 4000 RTP/AVP 0 101",
         "G729 GSM",
         "",
         "",
         "",
         0},
        {"an rtpmap naming G722 under payload type 0 decodes it as G722",
         {"a=rtpmap:0 G722/8000"},
         "audio 4000 RTP/AVP 0",
         "G722 PCMU",
         "",
         "0",
         "G722/8000",
         1},
        {"an rtpmap of PCMU under a dynamic type after the static 0 changes nothing",
         {"a=rtpmap:97 PCMU/8000"},
         "audio 4000 RTP/AVP 0 97",
         "PCMU",
         "",
         "0",
         "PCMU/8000",
         1},
        {"unknown names are passed over",
         {"a=rtpmap:98 opus/48000/2"},
         "audio 4000 RTP/AVP 98 8",
         "PCMU PCMA",
         "",
         "8",
         "PCMA/8000",
         1},
    };
    int i = 0;
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh Call-ID per case gives each case its own port, so nothing carries over from the
        // one before.
        std::string id = "offer-" + std::to_string(i++) + "@test";
        call_port& port =
            answer(id.c_str(), sdp_of(offer_lines("IP4 192.0.2.10", c.media, c.attributes)),
                   c.preference, false, c.dtmf_mode);
        EXPECT_EQ(joined(port.local_sdp.media[0].formats), c.formats);
        EXPECT_EQ(text_of(send_codec_name(port)), c.send_codec);
        EXPECT_EQ(int(port.use_inband_dtmf), c.inband_dtmf);
        // The media address is taken from the offer even when no codec is shared, so this holds
        // for the empty answer too.
        EXPECT_EQ(text_of(print_adr_port(port.sdp_media_address)), "192.0.2.10:4000");
        // The search is by substring and hits just the "0 9 96" case. That offer has no fmtp line,
        // so the range 0-16 in our answer is our own statement about the events.
        if (std::string(c.formats).find("96") != std::string::npos) {
            EXPECT_TRUE(has_line(port, "a=fmtp:96 0-16"));
        }
        // Here the offer did carry annexb=no, and the answer has to repeat it under the same
        // payload type 18.
        if (std::string(c.formats).find("18") != std::string::npos) {
            EXPECT_TRUE(has_line(port, "a=fmtp:18 annexb=no"));
        }
        EXPECT_TRUE(has_line(port, "a=sendrecv"));
    }
}

TEST_F(port_sdp, no_common_codec_sends_nothing) {
    call_port& port = get_call_port(new_port("none@test"));
    set_codec_preference(port, str("G729"), false, str());
    // An offer without a shared codec is still well formed, so it is accepted; the lack shows up
    // later, when the codec list is built.
    ASSERT_TRUE(process_remote_sdp(
        port, sdp_of(offer_lines("IP4 192.0.2.10", "audio 4000 RTP/AVP 0 8", {})), false));
    // With an offer held, code 200 and a pending INVITE, a 200 with a body would normally go out,
    // as the "final answer" case of the dialog table shows. The silence below is therefore due to
    // the empty codec list.
    port.state_code = 200;
    port.received_invite.request = true;
    port.received_invite.method = str("INVITE");
    update_media(port);
    EXPECT_TRUE(port.codecs.empty());
    EXPECT_TRUE(take_sent_sdp().empty());
    // The logged preference size is 2 although a single name was set.
    EXPECT_TRUE(logged("Port " + std::to_string(port.number) +
                       ": Update codecs preference size 2, available codecs list is empty"));
}

TEST_F(port_sdp, sipp_uac_offer_is_answered) {
    // The description sipp's built-in uac scenario sends, its keywords filled.
    sdp offer =
        sdp_of({"v=0", "o=user1 53655765 2353687637 IN IP4 127.0.0.1", "s=-", "c=IN IP4 127.0.0.1",
                "t=0 0", "m=audio 6000 RTP/AVP 0", "a=rtpmap:0 PCMU/8000"});
    call_port& port = answer("sipp@test", offer, "PCMA PCMU");
    EXPECT_EQ(joined(port.local_sdp.media[0].formats), "0");
    EXPECT_EQ(text_of(print_adr_port(port.sdp_media_address)), "127.0.0.1:6000");
    // Without an a=rtcp line RTCP goes to the media port plus one, so 6000 gives 6001.
    EXPECT_EQ(text_of(print_adr_port(port.rtcp_destination)), "127.0.0.1:6001");
    // Our port is not a number yet at this stage: the description holds the placeholder
    // {x-pre-lport}, which is filled in when the message is sent.
    std::string printed = text_of(sdp_print(port.local_sdp, false));
    EXPECT_NE(printed.find("m=audio {x-pre-lport} RTP/AVP 0\r\na=rtpmap:0 PCMU/8000\r\n"),
              std::string::npos)
        << printed;
}

TEST_F(port_sdp, hold_and_direction) {
    struct {
        const char* connection;
        const char* direction;  // line of the offer, "" none
        bool webrtc;
        const char* answer;
    } cases[] = {
        {"IP4 192.0.2.10", "", false, "a=sendrecv"},
        {"IP4 192.0.2.10", "a=sendonly", false, "a=recvonly"},
        {"IP4 192.0.2.10", "a=recvonly", false, "a=sendonly"},
        {"IP4 192.0.2.10", "a=inactive", false, "a=inactive"},
        {"IP4 0.0.0.0", "", false, "a=recvonly"},
        {"IP4 0.0.0.0", "", true, "a=sendrecv"},
    };
    int i = 0;
    for (auto& c : cases) {
        SCOPED_TRACE(std::string(c.connection) + " " + c.direction);
        std::vector<std::string> attributes = {"a=rtpmap:0 PCMU/8000"};
        if (*c.direction) attributes.push_back(c.direction);
        std::string id = "hold-" + std::to_string(i++) + "@test";
        call_port& port = get_call_port(new_port(id.c_str()));
        // The flag must be set before the offer is read, which is why the steps of answer() are
        // spelled out here.
        port.webrtc = c.webrtc;
        set_codec_preference(port, str("PCMU"), false, str());
        ASSERT_TRUE(process_remote_sdp(
            port, sdp_of(offer_lines(c.connection, "audio 4000 RTP/AVP 0", attributes)), false));
        build_codec_list(port);
        build_local_media(port);
        // Joining all four lookups also catches a second, contradicting direction: sendrecv beside
        // recvonly would give a longer text than the expected one.
        EXPECT_EQ(line_starting(port, "a=sendrecv") + line_starting(port, "a=sendonly") +
                      line_starting(port, "a=recvonly") + line_starting(port, "a=inactive"),
                  c.answer);
    }
}

TEST_F(port_sdp, addresses_ptime_and_rtcp) {
    struct {
        const char* name;
        const char* connection;
        std::vector<std::string> attributes;
        const char* media_address;
        // The default is the media address with its port plus one, 4000 giving 4001. A bare a=rtcp
        // port replaces just the port, and a full one replaces the IP address too. A port of 70000
        // does not fit into 16 bits, so the default stays.
        const char* rtcp_destination;
        // The line is repeated just when the offered value was taken. ptime 30 gives both the line
        // and 30, while 25 gives no line and falls back to the 20 of packet_size.
        const char* ptime_line;  // of our answer, "" none
        int ptime;
    } cases[] = {
        {"IPv4", "IP4 192.0.2.10", {}, "192.0.2.10:4000", "192.0.2.10:4001", "", 20},
        {"IPv6", "IP6 2001:db8::5", {}, "[2001:db8::5]:4000", "[2001:db8::5]:4001", "", 20},
        {"a media-level c= line wins",
         "IP4 192.0.2.10",
         {"c=IN IP6 2001:db8::7"},
         "[2001:db8::7]:4000",
         "[2001:db8::7]:4001",
         "",
         20},
        {"ptime 30 is taken and repeated",
         "IP4 192.0.2.10",
         {"a=ptime:30"},
         "192.0.2.10:4000",
         "192.0.2.10:4001",
         "a=ptime:30",
         30},
        {"ptime 25 falls back to packet_size",
         "IP4 192.0.2.10",
         {"a=ptime:25"},
         "192.0.2.10:4000",
         "192.0.2.10:4001",
         "",
         20},
        {"ptime with trailing text is refused",
         "IP4 192.0.2.10",
         {"a=ptime:30{x-pre-adrs}"},
         "192.0.2.10:4000",
         "192.0.2.10:4001",
         "",
         20},
        {"rtcp with only a port",
         "IP4 192.0.2.10",
         {"a=rtcp:5009"},
         "192.0.2.10:4000",
         "192.0.2.10:5009",
         "",
         20},
        {"rtcp with an address",
         "IP4 192.0.2.10",
         {"a=RTCP:5009 in ip4 198.51.100.3"},
         "192.0.2.10:4000",
         "198.51.100.3:5009",
         "",
         20},
        {"rtcp with a port out of range",
         "IP4 192.0.2.10",
         {"a=rtcp:70000"},
         "192.0.2.10:4000",
         "192.0.2.10:4001",
         "",
         20},
    };
    int i = 0;
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> attributes = {"a=rtpmap:0 PCMU/8000"};
        // The case's own attributes follow the rtpmap line and thus the m= line, which makes the
        // IPv6 c= line of the third case media-level.
        attributes.insert(attributes.end(), c.attributes.begin(), c.attributes.end());
        std::string id = "adr-" + std::to_string(i++) + "@test";
        call_port& port =
            answer(id.c_str(),
                   sdp_of(offer_lines(c.connection, "audio 4000 RTP/AVP 0", attributes)), "PCMU");
        EXPECT_EQ(text_of(print_adr_port(port.sdp_media_address)), c.media_address);
        EXPECT_EQ(text_of(print_adr_port(port.rtcp_destination)), c.rtcp_destination);
        EXPECT_EQ(line_starting(port, "a=ptime:"), c.ptime_line);
        EXPECT_EQ(port.ptime, c.ptime);
    }
}

TEST_F(port_sdp, sdes_crypto_lines) {
    std::string key = rfc4568_key;
    struct {
        const char* name;
        std::vector<std::string> crypto;
        // A key is taken only when the description came over TLS. The first case and the plain
        // transport case offer the same crypto line and differ in this flag alone.
        bool over_tls;
        const char* suite;  // "" when no key is taken
        int tag;
        // Counted in bytes: the 80-bit suite gives 10 and the 32-bit suite gives 4.
        int tag_length;
        // The part "1:4" behind the lifetime means an MKI of value 1 in 4 bytes, so 4 is expected.
        // With "1:999" the length is not acceptable and the whole key is refused, not just its
        // MKI.
        int mki_length;
    } cases[] = {
        {"80-bit tag accepted",
         {"a=crypto:1 AES_CM_128_HMAC_SHA1_80 inline:" + key},
         true,
         "AES_CM_128_HMAC_SHA1_80",
         1,
         10,
         0},
        {"32-bit tag accepted with lifetime and MKI",
         {"a=crypto:3 AES_CM_128_HMAC_SHA1_32 inline:" + key + "|2^20|1:4"},
         true,
         "AES_CM_128_HMAC_SHA1_32",
         3,
         4,
         4},
        {"a suite without authentication tag is refused",
         {"a=crypto:1 AES_CM_128_HMAC_SHA1_0 inline:" + key},
         true,
         "",
         0,
         0,
         0},
        {"an unlisted suite is skipped for the next line",
         {"a=crypto:1 F8_128_HMAC_SHA1_80 inline:" + key,
          "a=crypto:2 AES_CM_128_HMAC_SHA1_80 inline:" + key},
         true,
         "AES_CM_128_HMAC_SHA1_80",
         2,
         10,
         0},
        {"crypto lines over plain transport are ignored",
         {"a=crypto:1 AES_CM_128_HMAC_SHA1_80 inline:" + key},
         false,
         "",
         0,
         0,
         0},
        {"a short key is refused",
         {"a=crypto:1 AES_CM_128_HMAC_SHA1_80 inline:QUJD"},
         true,
         "",
         0,
         0,
         0},
        {"a key without inline is refused",
         {"a=crypto:1 AES_CM_128_HMAC_SHA1_80 " + key},
         true,
         "",
         0,
         0,
         0},
        {"a malformed MKI is refused",
         {"a=crypto:1 AES_CM_128_HMAC_SHA1_80 inline:" + key + "|2^20|1:999"},
         true,
         "",
         0,
         0,
         0},
        {"a tag that is no number is refused",
         {"a=crypto:x AES_CM_128_HMAC_SHA1_80 inline:" + key},
         true,
         "",
         0,
         0,
         0},
    };
    int i = 0;
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> attributes = c.crypto;
        attributes.push_back("a=rtpmap:0 PCMU/8000");
        std::string id = "srtp-" + std::to_string(i++) + "@test";
        // A refused key does not refuse the offer: answer() still expects process_remote_sdp to
        // succeed, and the refusal shows in the empty key fields.
        call_port& port = answer(
            id.c_str(), sdp_of(offer_lines("IP4 192.0.2.10", "audio 4000 RTP/SAVP 0", attributes)),
            "PCMU", c.over_tls);
        if (*c.suite) {
            // The port holds the raw 30 bytes, while the SDP line carries them as base64.
            EXPECT_EQ(text_of(port.srtp_remote_key), text_of(base64_decode(str(key.c_str()))));
            EXPECT_EQ(text_of(port.srtp_suite), c.suite);
            EXPECT_EQ(port.srtp_tag, c.tag);
            // One suite governs both directions, so the tag length has to be the same for
            // receiving and sending.
            EXPECT_EQ(port.srtp_in.tag_length, c.tag_length);
            EXPECT_EQ(port.srtp_out.tag_length, c.tag_length);
            EXPECT_EQ(port.srtp_in.mki_length, c.mki_length);
            EXPECT_EQ(text_of(port.media_profile), "RTP/SAVP");
            // Our answer carries our own key under the far end's suite and tag.
            std::string line = line_starting(port, "a=crypto:");
            // Comparing the full line also proves that our answer adds no lifetime or MKI, even
            // when the far end's line had them.
            EXPECT_EQ(line, "a=crypto:" + std::to_string(c.tag) + " " + c.suite +
                                " inline:" + text_of(base64_encode(port.srtp_local_key, 18)));
            EXPECT_EQ(str_length(port.srtp_local_key), 30);
            std::string printed = text_of(sdp_print(port.local_sdp, true));
            EXPECT_NE(printed.find("m=audio {x-pre-lport} RTP/SAVP 0"), std::string::npos);
        } else {
            // Without an accepted remote key no local key is made either, so the answer cannot
            // promise encryption in one direction.
            EXPECT_TRUE(str_is_empty(port.srtp_remote_key));
            EXPECT_TRUE(str_is_empty(port.srtp_local_key));
            EXPECT_EQ(line_starting(port, "a=crypto:"), "");
        }
    }
}

TEST_F(port_sdp, crypto_line_refreshed_with_new_key) {
    std::string key = rfc4568_key;
    call_port& port =
        answer("refresh@test",
               sdp_of(offer_lines("IP4 192.0.2.10", "audio 4000 RTP/SAVP 0",
                                  {"a=crypto:1 AES_CM_128_HMAC_SHA1_80 inline:" + key})),
               "PCMU", true);
    std::string before = line_starting(port, "a=crypto:");
    // Again 30 characters, the length the suite needs. The crypto line is stored as text in
    // local_sdp, so changing the key alone would leave the old one in it until
    // refresh_crypto_attribute rewrites it.
    port.srtp_local_key = str("0123456789abcdef0123456789abcd");
    refresh_crypto_attribute(port);
    std::string after = line_starting(port, "a=crypto:");
    EXPECT_NE(before, after);
    // Tag 1 and the suite survive the refresh, since they must keep matching the line the far end
    // offered.
    EXPECT_EQ(after, "a=crypto:1 AES_CM_128_HMAC_SHA1_80 inline:" +
                         text_of(base64_encode(port.srtp_local_key, 18)));
}

TEST_F(port_sdp, malformed_descriptions_are_refused_unchanged) {
    // Ports 99999 and -5 lie outside the 16 bit range, payload type 300 is above the RTP limit of
    // 127, and the rtpmap key abc is no number. The last text is not SDP at all.
    const char* texts[] = {
        "v=0\r\ns=-\r\nc=IN IP4 192.0.2.1\r\nt=0 0\r\nm=audio 4000 RTP/AVP 0\r\n",  // no o=
        "v=0\r\no=a 1 1 IN IP4 192.0.2.1\r\ns=-\r\nt=0 0\r\nm=audio 99999 RTP/AVP 0\r\n",
        "v=0\r\no=a 1 1 IN IP4 192.0.2.1\r\ns=-\r\nt=0 0\r\nm=audio 4000 RTP/AVP 300\r\n",
        ("v=0\r\no=a 1 1 IN IP4 192.0.2.1\r\ns=-\r\nt=0 0\r\nm=audio 4000 RTP/AVP 0\r\n"
         "a=rtpmap:abc PCMU/8000\r\n"),
        "v=0\r\no=a 1 1 IN IP4 192.0.2.1\r\ns=-\r\nt=0 0\r\nm=audio -5 RTP/AVP 0\r\n",
        "v=0\r\no=a 1 1 IN IP4 192.0.2.1\r\ns=-\r\nt=0 0\r\nm=\r\n",
        "\x01\x02\xff garbage",
    };
    int i = 0;
    for (const char* t : texts) {
        SCOPED_TRACE(i);
        std::string id = "bad-" + std::to_string(i++) + "@test";
        call_port& port = get_call_port(new_port(id.c_str()));
        set_codec_preference(port, str("PCMU"), false, str());
        EXPECT_FALSE(process_remote_sdp(port, sdp(str(t)), true));
        // A refusal must come before anything is stored: the state is still 0, there is no remote
        // media and no media address, so the port could go on as if the description had never
        // arrived.
        EXPECT_EQ(port.sdp_state, 0u);
        EXPECT_TRUE(port.remote_sdp.media.empty());
        EXPECT_TRUE(adr_port_is_empty(port.sdp_media_address));
    }
}

TEST_F(port_sdp, double_sdp_is_ignored) {
    call_port& port = get_call_port(new_port("double@test"));
    sdp offer = sdp_of(offer_lines("IP4 192.0.2.10", "audio 4000 RTP/AVP 0", {}));
    ASSERT_TRUE(process_remote_sdp(port, offer, false));
    // State 1 means that an offer has been taken and still waits for our answer.
    EXPECT_EQ(port.sdp_state, 1u);
    port.sdp_media_address.port = 1234;  // would be reset by a second reading
    // The repeated description counts as success but is not read again, so the marker port 1234
    // survives; a second reading would put 4000 back.
    ASSERT_TRUE(process_remote_sdp(port, offer, false));
    EXPECT_EQ(port.sdp_media_address.port, 1234);
    EXPECT_TRUE(logged("Port " + std::to_string(port.number) + ": Ignore double SDP"));
}

TEST_F(port_sdp, answer_to_our_offer_chooses_its_first_codec) {
    call_port& port = get_call_port(new_port("ours@test"));
    set_codec_preference(port, str("PCMU PCMA"), false, str());
    // With no remote description yet, the list is our whole preference plus telephone-event under
    // our own number 101.
    build_codec_list(port);
    build_local_media(port);
    EXPECT_EQ(joined(port.local_sdp.media[0].formats), "0 8 101");
    // State 3 stands for our offer being out. It is set by hand because nothing was sent here, and
    // it makes the next description count as an answer and not as a new offer.
    port.sdp_state = 3;
    ASSERT_TRUE(
        process_remote_sdp(port,
                           sdp_of(offer_lines("IP4 192.0.2.10", "audio 4000 RTP/AVP 8 0 101",
                                              {"a=rtpmap:101 telephone-event/8000"})),
                           false));
    EXPECT_EQ(port.sdp_state, 2u);
    // The far end lists 8 before 0, so PCMA is used for sending although our own preference starts
    // with PCMU.
    EXPECT_EQ(text_of(send_codec_name(port)), "PCMA/8000");
    EXPECT_TRUE(
        logged("Port " + std::to_string(port.number) + ": Choose codec PCMA/8000 in answer"));
}

TEST_F(port_sdp, codec_list_puts_the_other_legs_codecs_first) {
    int a = new_port("leg-a@test");
    int b = new_port("leg-b@test");
    call_port& other = get_call_port(b);
    // The other leg gets no codec preference and no codec list; its received description alone
    // influences the order on this port.
    ASSERT_TRUE(process_remote_sdp(other,
                                   sdp_of(offer_lines("IP4 192.0.2.20", "audio 4000 RTP/AVP 9 101",
                                                      {"a=rtpmap:101 telephone-event/8000"})),
                                   false));
    call_port& port = get_call_port(a);
    set_other_port(port, b);
    set_codec_preference(port, str("PCMU PCMA G722 G729"), false, str());
    ASSERT_TRUE(
        process_remote_sdp(port,
                           sdp_of(offer_lines("IP4 192.0.2.10", "audio 4000 RTP/AVP 0 9 101",
                                              {"a=rtpmap:101 telephone-event/8000"})),
                           false));
    build_codec_list(port);
    // G722 moves to the front because the other leg offered 9, although PCMU is preferred. PCMA
    // and G729 drop out as this port's peer offered neither, and the events stay last.
    std::vector<int> expected = {codec_g722, codec_pcmu, codec_telephone_event};
    EXPECT_EQ(port.codecs, expected);
}

TEST_F(port_sdp, dialog_state_decides_what_goes_out) {
    struct {
        const char* name;
        // As the cases use them: 1 holds an unanswered offer, 4 has answered in a 183, 5 has
        // answered in a 200, 3 has our own offer out and 2 has received the answer to it.
        unsigned sdp_state;
        int state_code;
        // Ringing with 180 sends no body and leaves state 1, so the offer is still open for the
        // later answer.
        bool ring_180;
        // A pending INVITE is served by a response; without one the port has to start a request of
        // its own.
        bool invite_pending;
        // This picks the request: UPDATE if the peer supports it, otherwise a re-INVITE, which
        // needs the call to be up. At 183 without UPDATE nothing goes out, yet the state becomes
        // 3.
        bool supports_update;
        unsigned new_state;
        const char* sent;  // "" nothing
        bool with_body;
    } cases[] = {
        {"below 101 nothing", 1, 100, false, true, false, 1, "", false},
        {"300 and above nothing", 1, 486, false, true, false, 1, "", false},
        {"ringing without body", 1, 180, true, true, false, 1, "response 180", false},
        {"early answer", 1, 183, false, true, false, 4, "response 183", true},
        {"final answer", 1, 200, false, true, false, 5, "response 200", true},
        {"early answer becomes final", 4, 200, false, true, false, 5, "response 200", true},
        {"our offer by UPDATE", 2, 200, false, false, true, 3, "UPDATE", true},
        {"our offer by re-INVITE", 5, 200, false, false, false, 5, "INVITE", true},
        {"no re-INVITE before the call is up", 0, 183, false, false, false, 3, "", false},
    };
    int i = 0;
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string id = "state-" + std::to_string(i++) + "@test";
        call_port& port = get_call_port(new_port(id.c_str()));
        set_codec_preference(port, str("PCMU"), false, str());
        // The codecs and our audio have to exist before update_codecs, since a port without codecs
        // sends nothing whatever its state.
        build_codec_list(port);
        build_local_media(port);
        port.sdp_state = c.sdp_state;
        port.state_code = c.state_code;
        port.state_reason = str("Reason");
        port.ring_180 = c.ring_180;
        port.supports_update = c.supports_update;
        if (c.invite_pending) {
            port.received_invite.request = true;
            port.received_invite.method = str("INVITE");
        }
        // Dropping earlier packets makes sure that what is counted below comes from update_codecs.
        sent_packets.clear();
        update_codecs(port);
        std::vector<sent_sdp> sent = take_sent_sdp();
        EXPECT_EQ(port.sdp_state, c.new_state);
        if (*c.sent) {
            ASSERT_EQ(sent.size(), 1u);
            EXPECT_EQ(sent[0].what, c.sent);
            EXPECT_EQ(sent[0].has_body, c.with_body);
            if (c.with_body) {
                // The check ends at format 0, so further formats such as the telephone events may
                // follow.
                EXPECT_NE(sent[0].body.find("m=audio {x-pre-lport} RTP/AVP 0"), std::string::npos);
            }
        } else {
            EXPECT_TRUE(sent.empty());
        }
    }
}

TEST_F(port_sdp, video_offer_is_relayed_to_the_other_leg) {
    int a = new_port("relay-a@test");
    int b = new_port("relay-b@test");
    call_port& from = get_call_port(a);
    call_port& to = get_call_port(b);
    from.send_to.insert(b);
    to.send_to.insert(a);
    // An established call and support for UPDATE let this leg pass the changed description on at
    // once.
    to.state_code = 200;
    to.supports_update = 1;
    sdp offer = sdp_of({"v=0", "o=peer 1 1 IN IP4 192.0.2.1", "s=-", "c=IN IP4 192.0.2.1", "t=0 0",
                        "a=tool:{x-pre-adrs}", "m=audio 4000 RTP/AVP 0", "m=video 4002 RTP/AVP 96",
                        "a=rtpmap:96 H264/90000"});
    ASSERT_TRUE(process_remote_sdp(from, offer, false));
    EXPECT_EQ(from.sdp_relay_state, 2u);
    EXPECT_EQ(to.sdp_relay_state, 2u);
    // Index 2 is the kind that media_kind gives for video. The socket belongs to the receiving
    // leg, and its port is what that leg's peer is told to send video to.
    ASSERT_TRUE(udp_is_open(to.extra_media[2].socket));
    int relay_port = get_udp_port(to.extra_media[2].socket);
    // The leg that got the offer remembers where its own peer wants the video, here port 4002.
    EXPECT_EQ(text_of(print_adr_port(from.extra_media[2].address)), "192.0.2.1:4002");
    std::vector<sent_sdp> sent = take_sent_sdp();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].what, "UPDATE");
    const std::string& body = sent[0].body;
    EXPECT_NE(body.find("m=audio {x-pre-lport} RTP/AVP 0"), std::string::npos) << body;
    // The peer's 4002 must not leak through: the other side would then send around the relay.
    EXPECT_NE(body.find("m=video " + std::to_string(relay_port) + " RTP/AVP 96"), std::string::npos)
        << body;
    EXPECT_NE(body.find("c=IN {x-pre-ipv} {x-pre-adrs}"), std::string::npos) << body;
    // The peer's own text carries no placeholder that the transport would fill.
    EXPECT_NE(body.find("a=tool:[x-pre-adrs}"), std::string::npos) << body;
    EXPECT_EQ(body.find("a=tool:{x-pre-"), std::string::npos) << body;
    // The o= line carries the session id of the receiving leg's own description, not the "peer 1
    // 1" of the offer.
    EXPECT_NE(body.find("o=- " + text_of(to.local_sdp.session_id)), std::string::npos) << body;
}

TEST_F(port_sdp, media_kinds_and_addresses) {
    struct {
        const char* type;
        const char* profile;
        // Kind 1 is fax over udptl, 2 is video over RTP/AVP or RTP/SAVP, and 0 is the rest. The
        // profile is compared with its case, so "UDPTL" gives 0 where "udptl" gives 1.
        int kind;
    } kinds[] = {{"image", "udptl", 1},     {"video", "RTP/AVP", 2}, {"video", "RTP/SAVP", 2},
                 {"video", "RTP/SAVPF", 0}, {"audio", "RTP/AVP", 0}, {"image", "UDPTL", 0}};
    for (auto& k : kinds) {
        sdp_media m;
        m.media_type = str(k.type);
        m.profile = str(k.profile);
        EXPECT_EQ(media_kind(m), k.kind) << k.type << " " << k.profile;
    }
    adr_port address;
    address.ip = parse_ip_adr(str("192.0.2.1"));
    address.port = 4000;
    // Of several c= lines the last one wins, and just the IP address changes; port 4000 is kept.
    get_media_address(address, {str("a=rtpmap:0 PCMU/8000"), str("c=IN IP4 192.0.2.2"),
                                str("c=IN IP4 192.0.2.3")});
    EXPECT_EQ(text_of(print_adr_port(address)), "192.0.2.3:4000");
    // Without a c= line the address passed in stays as it was, which lets a session-level address
    // hold for media that names none.
    get_media_address(address, {str("a=sendrecv")});
    EXPECT_EQ(text_of(print_adr_port(address)), "192.0.2.3:4000");
}

}  // namespace process_port_sdp
}  // namespace
