/*
 * Checks the settings registry against the pbx.xml it loads and saves in a scratch directory. The
 * registry is one process-wide object, so the fixture copies it, loads it with no file present and
 * puts the copy back after each of its tests. Tests change it through the write functions, or
 * directly in registry.values when hooks, posts and saves should stay out of it. They then compare
 * the file's text or what a new load brings back. Two callbacks record what a write passes on: the
 * poster, which the fixture installs, and the setting hooks, which a test registers by name.
 */
#include "store/settings_registry.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "base/log.h"
#include "store/settings_catalogue.h"
#include "store/table.h"
#include "store/table_catalogue.h"
#include "support/hex.h"
#include "tests/store/scratch_dir.h"

namespace {
namespace store_settings_registry {

const std::string declaration = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n";

// What the registry forwarded to the server half, in order.
std::vector<std::pair<str, str>> posted_settings;
void record_post(const str& name, const str& value) {
    posted_settings.emplace_back(name, value);
}

// The calls of the setting hooks, as "name=value".
std::vector<std::string> hook_calls;
void record_hook(const str& name, const str& value) {
    hook_calls.push_back(text_of(name) + "=" + text_of(value));
}

// The scratch directory is a member, so it exists before SetUp runs and is still there during
// TearDown. hook_calls is not reset here; a test that uses hooks clears it itself.
struct settings : ::testing::Test {
    scratch_dir dir;
    void SetUp() override {
        // The copy must be taken before the load below, which already changes the registry.
        saved = registry;
        set_settings_file_path(str());
        ctrl_load_registry();
        posted_settings.clear();
        // Installed after the load and the clear, so a test's list starts empty and holds the
        // posts of its own writes.
        setting_poster = record_post;
    }
    // The registry is process-wide: the next test finds it as this one did.
    void TearDown() override {
        setting_poster = nullptr;
        registry = saved;
    }
    settings_registry saved;
    // Loads on top of what the registry already holds: a setting that has no default and is
    // missing from the body keeps its earlier value.
    void load_file(const std::string& body) {
        write_whole("pbx.xml", body);
        ctrl_load_registry();
    }
    // Gives the stored text as it is. ctrl_read_registry differs for the codec list, which it
    // normalises.
    std::string value(int slot) { return text_of(get_setting_value(slot)); }
};

// The element names of a saved file, in order.
std::vector<std::string> element_names(const std::string& file) {
    std::vector<std::string> names;
    size_t at = file.find("<pbx-config>");
    if (at == std::string::npos) return names;
    // The opening tag is 12 characters long, so the search starts at the first setting and leaves
    // out the root element.
    at += 12;
    // Works on the raw text because values are saved with their angle brackets escaped, so a bare
    // one starts a tag.
    while ((at = file.find('<', at)) != std::string::npos) {
        if (file[at + 1] == '/') {
            // Steps past the bracket of a closing tag; otherwise the next find would stop at the
            // same place for ever.
            at++;
            continue;
        }
        // A name ends at a blank, a slash or a closing bracket, which covers the three saved
        // forms: with an attribute, empty and plain. For <log_filename/> the end is the slash and
        // the name is log_filename.
        size_t end = file.find_first_of(" />", at);
        names.push_back(file.substr(at + 1, end - at - 1));
        at = end;
    }
    return names;
}

TEST_F(settings, FindSettingIgnoresCaseAndFindsEverySlot) {
    EXPECT_EQ(find_setting(str("LOG_LENGTH")), 1);
    // A miss is answered with setting_slots, the first number that is not a slot, so callers must
    // compare with it before indexing.
    EXPECT_EQ(find_setting(str("no_such_setting")), setting_slots);
    EXPECT_EQ(find_setting(str()), setting_slots);
    for (int slot = 0; slot < setting_slots; slot++) {
        const char* name = setting_catalogue[slot].name;
        // An unnamed slot cannot be found by name, since the empty name counts as a miss.
        if (!*name) continue;
        EXPECT_EQ(find_setting(str_upper(str(name))), slot) << name;
    }
    // The two slots once reserved hold the web server's HSTS and TLS 1.0
    // switches.
    EXPECT_EQ(text_of(get_setting_name(38)), "http_hsts");
    EXPECT_EQ(text_of(get_setting_name(162)), "tls_allow_tls10");
    EXPECT_EQ(text_of(get_setting_name(275)), "");
}

TEST_F(settings, CodecPreferenceReadsBackNormalised) {
    struct {
        const char* stored;
        const char* read;
    } cases[] = {
        {"0 8 9 18 2 3", "0 8 9 18 2 3"},
        {"ulaw g729 speex 8 96 -3 PCMA", "0 18 8"},
        {"ulaw 0", "0 0"},
        {"speex", ""},
        {"  alaw   GSM g722 l16 g726 ", "8 3 9 10 2"},
        {"", ""},
    };
    for (auto& c : cases) {
        registry.values[slot_codec_preference] = str(c.stored);
        EXPECT_EQ(text_of(ctrl_read_registry(slot_codec_preference)), c.read) << c.stored;
        // Normalising happens on reading only; the stored text keeps the unknown names and the
        // spacing.
        EXPECT_EQ(value(slot_codec_preference), c.stored);
    }
    std::map<str, str, str_less_fn> map;
    copy_settings_to_map(map);
    EXPECT_EQ(map.size(), 275u);
    EXPECT_EQ(text_of(map[str("codec_preference")]), "");
}

TEST_F(settings, DefaultsAfterLoadingWithoutFile) {
    for (int slot = 0; slot < setting_slots; slot++) {
        const setting_entry& e = setting_catalogue[slot];
        // A null default means the slot has none. A load leaves such a slot as it was, so there is
        // no fixed value to compare with.
        if (e.default_value) {
            EXPECT_EQ(value(slot), e.default_value) << slot;
        }
    }
    EXPECT_EQ(text_of(ctrl_read_registry(slot_codec_preference)), "0 8 9 18 2 3");
}

TEST_F(settings, OutOfRangeSlotsDoNothing) {
    EXPECT_EQ(text_of(ctrl_read_registry(275)), "");
    EXPECT_EQ(text_of(ctrl_read_registry(-1)), "");
    EXPECT_EQ(text_of(get_setting_value(-1)), "");
    // The last argument asks for a save. A bad slot must stop that too, which the missing file
    // below shows, since loading does not create one.
    ctrl_write_registry(300, str("x"), true);
    ctrl_write_setting(-2, str("x"));
    EXPECT_TRUE(posted_settings.empty());
    EXPECT_FALSE(exists("pbx.xml"));
}

TEST_F(settings, WritesCallHooksOnlyOnChange) {
    const int ldap_slot = 17;
    hook_calls.clear();
    set_setting_hook("log_event_ldap", record_hook);
    set_setting_hook("write_legs_to_fs", record_hook);
    // No hook runs for this first write either, so "5" is what the slot already held after the
    // load.
    ctrl_write_registry(ldap_slot, str("5"), false);
    ctrl_write_registry(ldap_slot, str("5"), true);  // unchanged: no hook, but saved
    EXPECT_TRUE(hook_calls.empty());
    EXPECT_TRUE(exists("pbx.xml"));
    ctrl_write_registry(ldap_slot, str("7"), false);
    EXPECT_EQ(hook_calls, std::vector<std::string>{"log_event_ldap=7"});
    // Three writes, three posts: forwarding does not depend on a change, only the hook does.
    ASSERT_EQ(posted_settings.size(), 3u);
    EXPECT_EQ(text_of(posted_settings[2].first), "log_event_ldap");
    EXPECT_EQ(text_of(posted_settings[2].second), "7");

    ctrl_write_registry(slot_write_legs_to_fs, str("true"), false);
    // Changes are judged by exact text, so "true" to "True" runs the hook again. With the one LDAP
    // call that makes three.
    ctrl_write_registry(slot_write_legs_to_fs, str("True"), false);
    EXPECT_EQ(hook_calls.size(), 3u);
    EXPECT_EQ(hook_calls.back(), "write_legs_to_fs=True");

    // ctrl_write_setting stores and forwards without hook or save.
    std::filesystem::remove("pbx.xml");
    ctrl_write_setting(slot_write_legs_to_fs, str("true"));
    EXPECT_EQ(hook_calls.size(), 3u);
    // The file saved earlier was removed just before this write, so its absence shows that nothing
    // was saved.
    EXPECT_FALSE(exists("pbx.xml"));
    EXPECT_EQ(text_of(posted_settings.back().second), "true");
    // The codec list is forwarded as it reads back.
    ctrl_write_registry(slot_codec_preference, str("alaw speex"), false);
    // alaw is posted as 8 and speex is dropped, the same normalising as on a read.
    EXPECT_EQ(text_of(posted_settings.back().second), "8");
    // TearDown resets the poster and the registry but makes no call for hooks, so the test
    // unregisters its own.
    set_setting_hook("log_event_ldap", nullptr);
    set_setting_hook("write_legs_to_fs", nullptr);
}

TEST_F(settings, SavedFileHoldsEveryNamedSettingInSlotOrder) {
    registry.values[7] = str("a<b&c\"d'e>");
    registry.values[0] = str();
    ctrl_save_registry();
    std::string file = read_whole("pbx.xml");
    // rfind with position 0 tests for a prefix. An empty value is saved as a self-closing element
    // and still takes its place in the order.
    EXPECT_EQ(
        file.rfind(declaration + "<pbx-config><log_filename/><log_length>100</log_length>", 0), 0u);
    // The closing tag has 13 characters, so nothing may follow it, not even a line end.
    EXPECT_EQ(file.substr(file.size() - 13), "</pbx-config>");
    EXPECT_NE(file.find("<log_sip_watchlist>a&lt;b&amp;c&quot;d&apos;e&gt;</log_sip_watchlist>"),
              std::string::npos);
    std::vector<std::string> names = element_names(file);
    ASSERT_EQ(names.size(), 275u);
    EXPECT_EQ(names.front(), "log_filename");
    EXPECT_EQ(names.back(), "thread_level");
    // Emptied so that the text compared after the load can only come from the file.
    registry.values[7] = str();
    ctrl_load_registry();
    EXPECT_EQ(value(7), "a<b&c\"d'e>");
    EXPECT_EQ(value(0), "");
}

// Any value, a secret's too, comes back from the file unchanged.
// The slots of the settings that the network layer reads.
TEST_F(settings, NetworkLimitSlots) {
    // The slot constants are bare indexes into the catalogue. If an entry moved without its
    // constant, the reader would silently get another setting, which these name checks catch.
    EXPECT_STREQ(setting_catalogue[slot_blacklist_attempts].name, "blacklist_attempts");
    EXPECT_STREQ(setting_catalogue[slot_blacklist_period].name, "blacklist_period");
    EXPECT_STREQ(setting_catalogue[slot_max_web_requests].name, "max_web_requests");
}

// A port given for this run only is used but never saved, until the setting
// is written again by other means.
TEST_F(settings, RunOnlyValuesAreNotSaved) {
    int slot = find_setting(str("ip_http_port"));
    ctrl_write_registry(slot, str("8080"), true);
    ctrl_set_run_only_setting(slot, str("9090"));
    // The second run-only value must not make the first one count as the saved value. The file has
    // to keep 8080, not 9090 or 9191.
    ctrl_set_run_only_setting(slot, str("9191"));
    EXPECT_EQ(text_of(ctrl_read_registry(slot)), "9191");
    // Saving any other setting writes the whole registry, and this is where the run-only port
    // could slip into the file.
    ctrl_write_registry(find_setting(str("log_length")), str("123"), true);
    std::string file = read_whole("pbx.xml");
    EXPECT_NE(file.find("<ip_http_port>8080</ip_http_port>"), std::string::npos);
    EXPECT_EQ(file.find("9191"), std::string::npos);
    // An ordinary write ends the run-only state: 7070 is now both the value in use and the saved
    // one.
    ctrl_write_registry(slot, str("7070"), true);
    EXPECT_NE(read_whole("pbx.xml").find("<ip_http_port>7070</ip_http_port>"), std::string::npos);
}

TEST_F(settings, AnyValueSurvivesSaveAndLoad) {
    const int sys_name = 63, email_pass = 220;
    // Each value is one that XML handling tends to alter: outer blanks, line ends a parser would
    // normalise, text that looks like markup or an entity, a byte that is not valid UTF-8, control
    // characters and an embedded zero. "&amp;" must come back as five characters, not as a single
    // ampersand.
    const std::string values[] = {" x ",          "\r\n",
                                  "a\tb\n",       "]]>",
                                  "&amp;",        "&#65;",
                                  "<!-- -->",     "<b>x</b>",
                                  "\xc3\xa4\xff", "\"'",
                                  "=\"x\"",       " ",
                                  "\x01\x7f",     std::string("a\0b", 3)};
    for (const std::string& v : values) {
        // One plain and one enciphered setting, so both ways of writing are covered. The length is
        // passed along because the last value contains a zero byte.
        for (int slot : {sys_name, email_pass})
            registry.values[slot] = str(v.data(), int(v.size()));
        ctrl_save_registry();
        for (int slot : {sys_name, email_pass})
            registry.values[slot] = str("other");
        ctrl_load_registry();
        EXPECT_EQ(value(sys_name), v);
        EXPECT_EQ(value(email_pass), v);
    }
}

TEST_F(settings, LoadingTakesAnyLayoutAndLegacyValues) {
    // Comments, line breaks, attributes and unknown elements do not disturb the load. When a
    // setting appears twice the later one wins, so log_length is 300 and not 250. record_start has
    // its own registry field and also sets the legacy_recording flag.
    load_file(declaration +
              "<!-- kept by hand -->\n<pbx-config>\n  <LOG_LENGTH attr=\"x\">250</LOG_LENGTH>\n"
              "  <unknown>1</unknown>\n  <record_start>8</record_start>\n"
              "  <log_length>300</log_length>\n</pbx-config>\n");
    EXPECT_EQ(value(slot_log_length), "300");
    EXPECT_TRUE(registry.legacy_recording);
    EXPECT_EQ(text_of(registry.legacy_record_start), "8");
    ctrl_save_registry();
    EXPECT_NE(read_whole("pbx.xml").find("<log_length>300</log_length>"), std::string::npos);

    // Cleared by hand so that the check after the load shows that mailbox_call alone does not set
    // the flag.
    registry.legacy_recording = false;
    load_file("<pbx-config><mailbox_call>77</mailbox_call></pbx-config>");
    EXPECT_FALSE(registry.legacy_recording);
    EXPECT_EQ(text_of(registry.legacy_mailbox_call), "77");

    // Under a different root element nothing is taken, so log_length gets its default of 100 and
    // not the 1 in the file.
    load_file("<other><log_length>1</log_length></other>");
    EXPECT_EQ(value(slot_log_length), "100");
}

TEST_F(settings, ReloadKeepsSettingsWithoutDefault) {
    const int app_copyright = 197;
    load_file("<pbx-config><app_copyright>(c) here</app_copyright></pbx-config>");
    EXPECT_EQ(value(app_copyright), "(c) here");
    // The second file lacks app_copyright. A setting with a default would go back to it here, but
    // this one has none and so keeps the text of the first load.
    load_file("<pbx-config><log_length>5</log_length></pbx-config>");
    EXPECT_EQ(value(app_copyright), "(c) here");
    EXPECT_EQ(value(slot_log_length), "5");
}

TEST_F(settings, PostAllSendsEveryNamedSettingThenFinished) {
    ctrl_post_all_settings();
    // 275 settings and one closing "finished" entry, which has to come last.
    ASSERT_EQ(posted_settings.size(), 276u);
    EXPECT_EQ(text_of(posted_settings[0].first), "log_filename");
    EXPECT_EQ(text_of(posted_settings[274].first), "thread_level");
    EXPECT_EQ(text_of(posted_settings[275].first), "finished");
    EXPECT_EQ(text_of(posted_settings[275].second), "true");
}

// Passwords and tokens are kept enciphered in the file and come back clear.
TEST_F(settings, SecretsAreEncipheredInTheFile) {
    const int email_pass = 220, provpass2 = 264;
    // Emptied so that the enciphering starts without a value in this slot. The length check
    // further down shows that writing the secrets filled it with 24 characters.
    registry.values[slot_random] = str();
    ctrl_write_registry(email_pass, str("mail-secret"), false);
    // The first secret was written without a save; this one saves the whole registry, so both land
    // in the file.
    ctrl_write_registry(provpass2, str("prov-secret"), true);
    std::string file = read_whole("pbx.xml");
    EXPECT_EQ(file.find("mail-secret"), std::string::npos);
    EXPECT_EQ(file.find("prov-secret"), std::string::npos);
    EXPECT_NE(file.find("<email_pass encrypted=\"true\">"), std::string::npos);
    EXPECT_EQ(str_length(registry.values[slot_random]), 24);
    // Both secrets are wiped from memory, but slot_random is left as it is before the load.
    registry.values[email_pass] = str();
    registry.values[provpass2] = str();
    ctrl_load_registry();
    EXPECT_EQ(value(email_pass), "mail-secret");
    EXPECT_EQ(value(provpass2), "prov-secret");
}

TEST_F(settings, CellKeyConstantIsASettingOfTheFile) {
    // A constant of 16 characters is there before one is written. The save that follows leaves it
    // out of the file; only a written one gets a cell_key element.
    EXPECT_EQ(str_length(get_cell_key_constant()), 16);
    ctrl_save_registry();
    EXPECT_EQ(read_whole("pbx.xml").find("cell_key"), std::string::npos);
    ctrl_write_cell_key_constant(str("site-constant-01"), true);
    EXPECT_NE(read_whole("pbx.xml").find("<cell_key>site-constant-01</cell_key>"),
              std::string::npos);
    // Wiped so that the constant has to come back from the file.
    registry.cell_key = str();
    ctrl_load_registry();
    EXPECT_EQ(text_of(get_cell_key_constant()), "site-constant-01");
    ctrl_write_cell_key_constant(str(), true);
    EXPECT_EQ(str_length(get_cell_key_constant()), 16);
}

// The redirection services' replacements live in the file alone: no slot,
// so no page or map of the settings shows them, and a save keeps them.
TEST_F(settings, RedirectReplacementsStayInTheFile) {
    // The value holds a line break and slashes, and both must survive the load and the later save.
    write_whole("pbx.xml",
                "<pbx-config><redirect_services>2 https://127.0.0.1:1/x\n-----BEGIN "
                "CERTIFICATE-----</redirect_services></pbx-config>");
    ctrl_load_registry();
    EXPECT_EQ(text_of(ctrl_read_redirect_services()),
              "2 https://127.0.0.1:1/x\n-----BEGIN CERTIFICATE-----");
    std::map<str, str, str_less_fn> map;
    copy_settings_to_map(map);
    EXPECT_EQ(map.count(str("redirect_services")), 0u);
    ctrl_save_registry();
    registry.redirect_services = str();
    ctrl_load_registry();
    EXPECT_EQ(text_of(ctrl_read_redirect_services()),
              "2 https://127.0.0.1:1/x\n-----BEGIN CERTIFICATE-----");
    // Unlike a slot without a default, this value does not outlive a load whose file lacks the
    // element: it becomes empty.
    write_whole("pbx.xml", "<pbx-config></pbx-config>");
    ctrl_load_registry();
    EXPECT_EQ(text_of(ctrl_read_redirect_services()), "");
}

// The connector settings: defaults until written, kept in the file alone
// (the client secret enciphered), read back after a load; other names read
// nothing and are not kept.
TEST_F(settings, ConnectorSettingsStayInTheFile) {
    EXPECT_EQ(text_of(ctrl_read_connector_setting("carddav_token_url")),
              "https://accounts.google.com/o/oauth2/token");
    EXPECT_EQ(text_of(ctrl_read_connector_setting("carddav_client_secret")), "");
    registry.values[slot_random] = str();
    // The first three writes only change memory; the fourth saves them all together. The third
    // uses an unknown name and is dropped without an error.
    ctrl_write_connector_setting("carddav_api_host", str("contacts.example.test:8443"), false);
    ctrl_write_connector_setting("carddav_client_id", str("1234567890123-abc.apps"), false);
    ctrl_write_connector_setting("carddav_other", str("x"), false);
    ctrl_write_connector_setting("carddav_client_secret", str("Client<&Secret"), true);
    std::string file = read_whole("pbx.xml");
    // The capital C matters: the element names themselves contain "client" in small letters, and
    // only the secret's text has it with a capital.
    EXPECT_EQ(file.find("Client"), std::string::npos);
    EXPECT_NE(file.find("<carddav_client_secret encrypted=\"true\">"), std::string::npos);
    EXPECT_NE(file.find("<carddav_api_host>contacts.example.test:8443</carddav_api_host>"),
              std::string::npos);
    EXPECT_EQ(file.find("carddav_token_url"), std::string::npos);  // still its default
    EXPECT_EQ(file.find("carddav_other"), std::string::npos);
    std::map<str, str, str_less_fn> map;
    copy_settings_to_map(map);
    EXPECT_EQ(map.count(str("carddav_client_secret")), 0u);
    // Dropping the values from memory leaves the file as the only source for the reads below.
    registry.connector_values.clear();
    ctrl_load_registry();
    EXPECT_EQ(text_of(ctrl_read_connector_setting("carddav_client_secret")), "Client<&Secret");
    EXPECT_EQ(text_of(ctrl_read_connector_setting("carddav_client_id")), "1234567890123-abc.apps");
    EXPECT_EQ(text_of(ctrl_read_connector_setting("carddav_api_host")), "contacts.example.test:8443");
    EXPECT_EQ(text_of(ctrl_read_connector_setting("carddav_other")), "");
}

}  // namespace store_settings_registry
}  // namespace

TEST(SettingsRegistryStale, LeftoverWritesBesideTheFileAreRemovedAtLoad) {
    scratch_dir dir;
    write_whole("pbx.xml", "<pbx-config></pbx-config>");
    // Only the settings file's own name followed by a dot and exactly six characters counts as a
    // leftover write. The others miss by one rule each: four characters, five characters, and
    // another base name.
    for (const char* name : {"pbx.xml.Ab12Cd", "pbx.xml.keep", "pbx.xml.Ab12C", "other.xml.Ab12Cd"})
        write_whole(name, "x");
    ctrl_load_registry();
    EXPECT_FALSE(exists("pbx.xml.Ab12Cd"));
    EXPECT_TRUE(exists("pbx.xml.keep"));
    EXPECT_TRUE(exists("pbx.xml.Ab12C"));
    EXPECT_TRUE(exists("other.xml.Ab12Cd"));
    EXPECT_TRUE(exists("pbx.xml"));
}
