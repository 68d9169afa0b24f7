// The path segments of the REST dispatcher and the texts of the status
// resource's scales.
#include <gtest/gtest.h>

#include <string>

#include "web/rest/rest_dispatch.h"
#include "support/hex.h"
#include "web/rest/rest_media.h"
#include "web/rest/rest_status.h"
#include "web/rest/rest_texts.h"

namespace {
namespace web_rest_rest_dispatch {

// Calls the small text helpers of the REST code directly, with no daemon running. Path segments
// are joined with a bar, so that an empty or extra one would show in the comparison. The other
// tests check number formats, zone names, and which image types and file names are accepted.
TEST(rest_segments, lower_case_then_decoded_without_empty_fields) {
    // Lower case comes before decoding: %41 turns into a capital A that stays, as in "Ab c". A
    // plus becomes a space and a plain = a colon.
    struct {
        const char* path;
        const char* joined;
    } cases[] = {
        {"rest/System/Config", "rest|system|config"},
        {"rest//system///config/", "rest|system|config"},
        {"rest/user/40%40d1.test/recs", "rest|user|40@d1.test|recs"},
        {"rest/dict/%41b+c", "rest|dict|Ab c"},
        {"rest/a=b", "rest|a:b"},
        {"", ""},
        {"///", ""},
    };
    for (auto& c : cases) {
        std::string joined;
        for (const str& segment : rest_segments(str(c.path)))
            joined += (joined.empty() ? "" : "|") + text_of(segment);
        EXPECT_EQ(joined, c.joined) << c.path;
    }
}

TEST(rest_status_texts, traffic_scale_and_free_share) {
    EXPECT_EQ(text_of(traffic_limit_text(3600)), "10.0");
    // 3600 gives 10.0, so the scale is 360 to one: 17 is 0.047 and rounds to 0.0, 18 is 0.05 and
    // rounds up to 0.1.
    EXPECT_EQ(text_of(traffic_limit_text(17)), "0.0");
    EXPECT_EQ(text_of(traffic_limit_text(18)), "0.1");
    EXPECT_EQ(text_of(free_share_text(0, 100)), "0%");
    EXPECT_EQ(text_of(free_share_text(100, 100)), "100%");
    // A total of zero has no share, so the text is empty.
    EXPECT_EQ(text_of(free_share_text(0, 0)), "");
}

TEST(rest_texts_entries, time_zone_entries_restored) {
    // A zone name from a path arrives in lower case with its plus turned into a space; both are
    // undone.
    EXPECT_EQ(text_of(timezone_entry(str("gmt 01:00"))), "GMT+01:00");
    EXPECT_EQ(text_of(timezone_entry(str("europe/berlin"))), "EUROPE/BERLIN");
}

TEST(rest_media_names, image_types_and_music_on_hold_files) {
    for (const char* type : {"image/png", "image/jpeg", "image/gif"})
        EXPECT_TRUE(is_image_type(str(type))) << type;
    // The match is exact, so capitals in the type fail too.
    for (const char* type : {"image/svg+xml", "text/html", "", "image/PNG"})
        EXPECT_FALSE(is_image_type(str(type))) << type;
    // Two dots inside a name are accepted; what is refused is a separator of either kind, or a
    // name that is empty or only dots.
    for (const char* name : {"tune.wav", "a..b.wav"})
        EXPECT_TRUE(is_moh_file_name(str(name))) << name;
    for (const char* name : {"", ".", "..", "../pbx.xml", "sub/tune.wav", "/etc/passwd", "a\\b"})
        EXPECT_FALSE(is_moh_file_name(str(name))) << name;
}

}  // namespace web_rest_rest_dispatch
}  // namespace
