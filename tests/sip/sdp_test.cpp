#include "sip/sdp.h"
#include "support/hex.h"

#include <gtest/gtest.h>

#include <string>

namespace {
namespace sip_sdp {

const char offer[] =
    "v=0\r\n"
    "o=- 123 456 IN IP4 10.0.0.1\r\n"
    "s=call\r\n"
    "c=IN IP4 10.0.0.2\r\n"
    "t=0 0\r\n"
    "a=sendonly\r\n"
    "m=audio 4000 RTP/AVP 0 8 101\r\n"
    "a=rtpmap:101 telephone-event/8000\r\n"
    "a=fmtp:101 0-16\r\n";

TEST(sdp, reads_offer) {
    sdp d{str(offer)};
    EXPECT_EQ(text_of(d.origin_user), "-");
    EXPECT_EQ(text_of(d.session_id), "123");
    EXPECT_EQ(text_of(d.session_version), "456");
    EXPECT_EQ(text_of(d.origin_address), "10.0.0.1");
    EXPECT_EQ(text_of(d.session_name), "call");
    EXPECT_EQ(text_of(d.connection_address), "10.0.0.2");
    EXPECT_TRUE(d.attributes.empty());
    ASSERT_EQ(d.media.size(), 1u);
    const sdp_media& m = d.media[0];
    EXPECT_EQ(text_of(m.port), "4000");
    EXPECT_EQ(text_of(m.profile), "RTP/AVP");
    ASSERT_EQ(m.formats.size(), 3u);
    EXPECT_EQ(text_of(m.formats[2]), "101");
    EXPECT_EQ(m.lines.size(), 2u);
    EXPECT_EQ(text_of(m.direction), "a=sendonly");
    EXPECT_EQ(text_of(sdp_get_audio_direction(d)), "sendonly");
    EXPECT_EQ(text_of(sdp_media_get_rtpmap(m, 101)), "101 telephone-event/8000");
    EXPECT_EQ(text_of(sdp_media_get_rtpmap(m, 8)), "");
    EXPECT_EQ(
        text_of(sdp_print(d, false)),
        "v=0\r\no=- 123 456 IN {x-pre-ipv} 10.0.0.1\r\ns=call\r\nc=IN {x-pre-ipv} 10.0.0.2\r\n"
        "t=0 0\r\nm=audio 4000 RTP/AVP 0 8 101\r\na=rtpmap:101 telephone-event/8000\r\n"
        "a=fmtp:101 0-16\r\n");
}

TEST(sdp, media_sections) {
    std::string text = std::string(offer) +
                       "m=video 5000 RTP/AVP 96\na=rtpmap:96 H264/90000\nc=IN IP6 ::1\nbogus\n";
    sdp d{str(text.c_str())};
    ASSERT_EQ(d.media.size(), 2u);
    EXPECT_EQ(text_of(d.media[1].direction), "");
    EXPECT_EQ(d.media[1].lines.size(), 2u);  // "bogus" has no "=" and is dropped
    EXPECT_EQ(text_of(sdp_media_port(d, "video")), "5000");

    sdp media_level{str("v=0\r\nm=audio 0 RTP/AVP\r\nc=IN IP6 ::1\r\n")};
    // A media section's c= line is that section's, not the session's.
    EXPECT_EQ(text_of(media_level.connection_address), "");
    EXPECT_EQ(text_of(sdp_media_connection_address(media_level, media_level.media[0])), "::1");
    EXPECT_EQ(text_of(sdp_print(media_level, false)).find("c=IN {x-pre-ipv}"), std::string::npos);
    EXPECT_EQ(text_of(sdp_print(media_level, false)).find("m=audio 0 RTP/AVP 0\r\n") != std::string::npos,
              true);
    EXPECT_TRUE(sdp_has_no_formats(media_level));

    sdp video_only{str("v=0\r\nm=video 1 RTP/AVP 96\r\n")};
    EXPECT_EQ(text_of(sdp_get_audio_direction(video_only)), "sendrecv");
    sdp no_dir{str("v=0\r\nm=audio 1 RTP/AVP 0\r\n")};
    EXPECT_EQ(text_of(sdp_get_audio_direction(no_dir)), "");
    sdp_set_audio_direction(no_dir, str("inactive"));
    EXPECT_EQ(text_of(no_dir.media[0].direction), "a=inactive");

    sdp empty{str("v=0\r\ns=x\r\n")};
    EXPECT_TRUE(empty.media.empty());
}

TEST(sdp, crypto_only_when_secure) {
    sdp d{
        str("v=0\r\nm=audio 4000 RTP/SAVP 0\r\n"
            "a=crypto:1 AES_CM_128_HMAC_SHA1_80 inline:WVNfX19zZW1jdGwgKCkgewkyMjA7fQp9CnVubGVz\r\n"
            "a=ptime:20\r\n"
            "m=audio 4002 UDP/TLS/RTP/SAVPF 0\r\n")};
    std::string secure = text_of(sdp_print(d, true));
    std::string plain = text_of(sdp_print(d, false));
    EXPECT_NE(secure.find("m=audio 4000 RTP/SAVP 0\r\na=crypto:1 "), std::string::npos);
    EXPECT_NE(plain.find("m=audio 4000 RTP/AVP 0\r\na=ptime:20\r\n"), std::string::npos);
    EXPECT_EQ(plain.find("crypto"), std::string::npos);
    EXPECT_NE(plain.find("UDP/TLS/RTP/SAVPF"), std::string::npos);
    EXPECT_NE(secure.find("UDP/TLS/RTP/SAVPF"), std::string::npos);
    EXPECT_EQ(text_of(sdp_media_get_ptime(d.media[0])), "20");
    EXPECT_EQ(sdp_media_get_attributes(d.media[0], "crypto").size(), 1u);

    sdp no_key{str("v=0\r\nm=audio 4000 RTP/SAVP 0\r\n")};
    EXPECT_NE(text_of(sdp_print(no_key, true)).find("RTP/AVP 0"), std::string::npos);
}

TEST(sdp, attributes_and_new_description) {
    sdp d{
        str("v=0\r\na=ice-ufrag:u\r\nm=audio 1 RTP/AVP 0\r\na=ice-pwd:abc\r\n"
            "a=fingerprint:sha-256 AB:CD\r\na=rtpmap:0 PCMU/8000\r\n")};
    EXPECT_EQ(text_of(sdp_get_session_attribute(d, "ice-ufrag")), "u");
    EXPECT_EQ(text_of(sdp_get_media_attribute(d.media[0], "ice-pwd")), "abc");
    EXPECT_EQ(text_of(sdp_get_media_attribute(d.media[0], "fingerprint")), "sha-256 AB:CD");
    EXPECT_EQ(text_of(sdp_get_media_attribute(d.media[0], "ICE-PWD")), "");
    sdp_media_remove_rtpmap(d.media[0], 0);
    EXPECT_EQ(text_of(sdp_media_get_rtpmap(d.media[0], 0)), "");

    // An rtpmap is found by its exact payload type, never by a number that
    // wraps or is padded to it.
    sdp odd{
        str("v=0\r\nm=audio 1 RTP/AVP 101\r\na=rtpmap:4294967397 wrapped/8000\r\n"
            "a=rtpmap:0101 padded/8000\r\na=rtpmap:101 telephone-event/8000\r\n")};
    EXPECT_EQ(text_of(sdp_media_get_rtpmap(odd.media[0], 101)), "101 telephone-event/8000");
    EXPECT_FALSE(sdp_well_formed(odd));  // 4294967397 is no payload type

    sdp fresh;
    std::string id = text_of(fresh.session_id);
    EXPECT_FALSE(id.empty());
    EXPECT_EQ(text_of(sdp_print(fresh, false)),
              "v=0\r\no=- " + id + " " + id +
                  " IN {x-pre-ipv} \r\ns=-\r\nc=IN {x-pre-ipv} \r\nt=0 0\r\n");
    sdp copy = fresh;
    EXPECT_TRUE(sdp_equals(copy, fresh));
    copy.session_name = str("x");
    EXPECT_TRUE(sdp_differs(copy, fresh));
}

}  // namespace sip_sdp
}  // namespace
