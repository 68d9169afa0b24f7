/*
 * Checks the filter that keeps media names relative: a leading slash, backslash or tilde, a drive
 * prefix, or a ".." path component gets a name refused, alone or as an item of a play list.
 */
#include "names/media_names.h"
#include "support/hex.h"

#include <gtest/gtest.h>

#include <string>

namespace {
namespace names_media_names {

TEST(media_names, names_outside_the_media_folders_are_refused) {
    // Two dots count only as a whole component between slashes of either kind, so "a..b.wav" and
    // "..wav" pass while "recordings/.." does not.
    struct {
        const char* name;
        bool allowed;
    } cases[] = {
        {"", true},
        {"audio_en/welcome.wav", true},
        {"recordings/201/a..b.wav", true},
        {"..wav", true},
        {"/etc/passwd", false},
        {"\\windows\\x.wav", false},
        {"~/x.wav", false},
        {"C:x.wav", false},
        {"..", false},
        {"../x.wav", false},
        {"recordings/../../x.wav", false},
        {"recordings\\..\\x.wav", false},
        {"recordings/..", false},
    };
    for (auto& c : cases)
        EXPECT_EQ(media_name_allowed(str(c.name)), c.allowed) << c.name;
}

TEST(media_names, play_lists_keep_only_the_allowed_items) {
    EXPECT_EQ(text_of(allowed_play_list(str("audio_en/a.wav /etc/passwd audio_moh/moh.wav"))),
              "audio_en/a.wav audio_moh/moh.wav");
    EXPECT_EQ(text_of(allowed_play_list(str("../x.wav"))), "");
    EXPECT_EQ(text_of(allowed_play_list(str(""))), "");
}

}  // namespace names_media_names
}  // namespace
