/*
 * Pins the settings catalogue in two ways. One test joins all slots into a text and compares its
 * hash, which catches any change but cannot say where; the other checks counts and a few known
 * slots, which helps to locate one. A deliberate change to the catalogue needs the expected
 * numbers here updated with it.
 */
#include "store/settings_catalogue.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "tests/store/scratch_dir.h"

namespace {
namespace store_settings_catalogue {

// Kinds enter the fingerprint as words, so renumbering the enum alone does not change it.
const char* kind_name(setting_kind k) {
    switch (k) {
        case setting_bool:
            return "bool";
        case setting_int:
            return "int";
        case setting_text:
            return "text";
        case setting_list:
            return "list";
        default:
            return "reserved";
    }
}

// The whole catalogue, slot by slot (name, kind, default), against a
// fingerprint taken when it was entered: any changed, missing or moved setting
// changes it.
TEST(SettingsCatalogue, MatchesItsFingerprintSlotBySlot) {
    std::string all;
    for (const setting_entry& e : setting_catalogue) {
        // A reserved slot still adds its own piece of text, so a setting that moves across one
        // changes the result.
        if (e.kind == setting_reserved) {
            all += "|reserved|;";
            continue;
        }
        all += std::string(e.name) + "|" + kind_name(e.kind) + "|" +
               (e.default_value ? e.default_value : "<none>") + ";";
    }
    EXPECT_EQ(fnv1a(all), 549530127u);
}

TEST(SettingsCatalogue, CountsAndLandmarks) {
    int named = 0, without_default = 0;
    for (const setting_entry& e : setting_catalogue) {
        // Reads the first character, so even an unnamed slot needs an empty string here, not null.
        if (*e.name) named++;
        if (!e.default_value) without_default++;
    }
    EXPECT_EQ(named, 275);
    EXPECT_EQ(without_default, 9);
    struct {
        int slot;
        const char* name;
        const char* value;
    } cases[] = {
        {0, "log_filename", ""},
        {1, "log_length", "100"},
        {38, "http_hsts", "false"},
        {101, "random", ""},
        {149, "codec_preference", "0 8 9 18 2 3"},
        {162, "tls_allow_tls10", "true"},
        {186, "cdr_field_seperator", ","},
        {181, "multiple_hot_destking", "false"},
        {256, "write_cobjs_to_fs", "false"},
        {274, "thread_level", ""},
    };
    for (auto& c : cases) {
        EXPECT_STREQ(setting_catalogue[c.slot].name, c.name) << c.slot;
        EXPECT_STREQ(setting_catalogue[c.slot].default_value, c.value) << c.slot;
    }
    // These go through the named slot constants, which must keep pointing at the right entries
    // when slots move.
    EXPECT_EQ(setting_catalogue[slot_codec_preference].kind, setting_list);
    EXPECT_STREQ(setting_catalogue[slot_languages_audio].name, "languages_audio");
    EXPECT_STREQ(setting_catalogue[slot_syslog_server_ip].name, "syslog_server_ip");
}

}  // namespace store_settings_catalogue
}  // namespace
