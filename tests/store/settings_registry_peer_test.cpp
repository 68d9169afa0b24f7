// The saved settings file read by xmllint.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "store/settings_catalogue.h"
#include "store/settings_registry.h"
#include "tests/store/scratch_dir.h"

namespace {
namespace store_settings_registry_peer {

TEST(SettingsFilePeer, SavedFileIsWellFormedWithEverySetting) {
    // Slot 7 covers the five characters XML escapes plus a two-byte UTF-8 letter. Slot 220 is
    // saved enciphered, so the well-formedness check meets that element form as well.
    scratch_dir dir;
    set_settings_file_path(str());
    ctrl_load_registry();
    registry.values[7] = str("<&>\"' \xc3\xa9");
    registry.values[220] = str("mail-secret");
    ctrl_save_registry();
    EXPECT_EQ(run("xmllint --noout pbx.xml 2>&1"), "");
    EXPECT_EQ(run("xmllint --xpath 'count(/pbx-config/*)' pbx.xml"), "275");
    EXPECT_EQ(run("xmllint --xpath 'string(/pbx-config/log_sip_watchlist)' pbx.xml"),
              "<&>\"' \xc3\xa9");
    // XPath counts from 1, so this is the 150th saved setting, 149 places after the first.
    EXPECT_EQ(run("xmllint --xpath 'name(/pbx-config/*[150])' pbx.xml"), "codec_preference");
}

}  // namespace store_settings_registry_peer
}  // namespace
