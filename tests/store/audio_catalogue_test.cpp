/*
 * Checks the list of prompt names, the scan of audio folders for languages and prompts, and the
 * choice of music on hold for a domain. Loading the registry is what runs the scan, so that test
 * loads it again after each change to the files. The music test adds rows to mohs and then varies
 * only the moh cell of domain 1, so each expectation there depends on the writes before it.
 */
#include "store/audio_catalogue.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "store/settings_catalogue.h"
#include "store/settings_registry.h"
#include "store/table.h"
#include "store/table_catalogue.h"
#include "store/table_loading.h"
#include "support/hex.h"
#include "tests/store/scratch_dir.h"

namespace {
namespace store_audio_catalogue {

TEST(AudioCatalogue, PromptNamesMatchTheirFingerprint) {
    std::string all;
    for (int i = 0; i < audio_prompt_count; i++)
        all += std::string(i ? "," : "") + audio_prompt_catalogue[i];
    // The hash covers the names joined by commas in table order, so adding, renaming or moving one
    // changes it.
    EXPECT_EQ(fnv1a(all), 553005149u);
    EXPECT_STREQ(audio_prompt_catalogue[0], "aa_sales");
    EXPECT_STREQ(audio_prompt_catalogue[95], "mb_to_mark_private");
}

TEST(AudioCatalogue, ScanFindsLanguagesAndOptionalPrompts) {
    scratch_dir dir;
    set_settings_file_path(str());
    ctrl_load_registry();
    EXPECT_EQ(text_of(get_setting_value(slot_languages_audio)), "en");  // nothing found: defaults stay

    write_whole("audio_en/ringback.wav", "RIFF");
    write_whole("audio_en/bi_1.wav", "RIFF");
    write_whole("audio_en/mb_to_move2.wav", "RIFF");
    write_whole("audio_en/aa_sales.wav", "RIFF");
    write_whole("audio_en/aa_bar.wav", "");  // empty counts as absent
    write_whole("audio_en/not_listed.wav", "RIFF");
    write_whole("audio_de/bi_1.wav", "RIFF");
    write_whole("audio_fr/aa_sales.wav", "RIFF");  // no bi_1.wav: no prompts
    // This folder and audio_moh hold a bi_1.wav too, yet neither may be listed as a language.
    write_whole("audio_upload/bi_1.wav", "RIFF");
    write_whole("audio_moh/bi_1.wav", "RIFF");
    write_whole("audio_file", "RIFF");
    ctrl_load_registry();

    std::string audio = text_of(get_setting_value(slot_languages_audio));
    // Either order passes, because a directory listing has no fixed order.
    EXPECT_TRUE(audio == "en de" || audio == "de en") << audio;
    // Tones need ringback.wav, which only audio_en has; audio_de counts for prompts alone.
    EXPECT_EQ(text_of(get_setting_value(slot_languages_tones)), "en");
    // With a slash, the last path part is looked up without its extension, so //x//aa_sales.y
    // finds aa_sales; a bare aa_sales.wav is taken whole and fails.
    struct {
        const char* reference;
        const char* language;
        bool found;
    } cases[] = {
        {"$a/mb_to_move2.wav", "en", true},
        {"aa_sales", "en", true},
        {"aa_sales.wav", "en", false},
        {"//x//aa_sales.y", "en", true},
        {"aa_bar", "en", false},
        {"not_listed", "en", false},
        {"aa_sales", "fr", false},
        {"aa_sales", "de", false},
    };
    for (auto& c : cases)
        EXPECT_EQ(has_audio_prompt(str(c.reference), str(c.language)), c.found) << c.reference;
    // Entries are never removed by later scans.
    std::filesystem::remove("audio_en/aa_sales.wav");
    ctrl_load_registry();
    EXPECT_TRUE(has_audio_prompt(str("aa_sales"), str("en")));
}

TEST(MusicOnHold, DomainChoiceSharedSourceOrDefault) {
    scratch_dir dir;
    register_tables();
    EXPECT_EQ(text_of(get_moh_source(1)), "moh.wav");
    // The file is dropped for wavein; other types are joined to it by a colon, even an empty type.
    EXPECT_EQ(text_of(format_moh_source(str("wavein"), str("x"))), "wavein");
    EXPECT_EQ(text_of(format_moh_source(str("rtp"), str("239.0.0.1:5000"))), "rtp:239.0.0.1:5000");
    EXPECT_EQ(text_of(format_moh_source(str(""), str("a.wav"))), ":a.wav");

    auto add_moh = [](int32_t id, const char* type, const char* file, const char* domain) {
        set_cell(mohs, id, "type", str(type), false, false);
        set_cell(mohs, id, "file", str(file), false, false);
        set_cell(mohs, id, "domain", str(domain), false, false);
    };
    add_moh(2, "file", "other.wav", "9");
    EXPECT_EQ(text_of(get_moh_source(1)), "moh.wav");
    // Written before row 3, yet row 3 is the shared default expected below, so being written first
    // does not decide.
    add_moh(4, "rtp", "shared-late", "");
    add_moh(3, "file", "shared.wav", "");
    // Belonging to domain 1 is not enough: this row is used only once the domain's moh cell names
    // it.
    add_moh(5, "wavein", "ignored", "1");
    set_cell(domains, 1, "moh", str(""), false, false);
    EXPECT_EQ(text_of(get_moh_source(1)), "file:shared.wav");
    set_cell(domains, 1, "moh", str("5"), false, false);
    EXPECT_EQ(text_of(get_moh_source(1)), "wavein");
    set_cell(domains, 1, "moh", str("4"), false, false);
    EXPECT_EQ(text_of(get_moh_source(1)), "rtp:shared-late");
    set_cell(domains, 1, "moh", str("2"), false, false);  // another domain's
    EXPECT_EQ(text_of(get_moh_source(1)), "file:shared.wav");
    // No row 99 exists, so the choice falls back to shared row 3, as it did for row 2 of domain 9.
    set_cell(domains, 1, "moh", str("99"), false, false);
    EXPECT_EQ(text_of(get_moh_source(1)), "file:shared.wav");
}

}  // namespace store_audio_catalogue
}  // namespace
