// The time-zone choice lists of the pages.
#include "web/timezone_options.h"

#include <gtest/gtest.h>

#include <string>

#include "base/timezone.h"
#include "store/settings_registry.h"
#include "support/hex.h"
#include "web/pages/translations.h"
#include "web/server/web_sessions.h"

namespace {
namespace web_timezone_options {

// The list with each zone's local time ("12/5 09:07") replaced by "T", which
// must have that form.
std::string without_times(const std::string& html) {
    // Walks the options one by one, copying the text up to and including " - " and then a mark in
    // place of the time. A time of the wrong form is kept behind "?", so that a failed comparison
    // shows it.
    std::string out;
    size_t at = 0;
    for (;;) {
        size_t dash = html.find(" - ", at);
        if (dash == std::string::npos) break;
        size_t end = html.find("</option>", dash);
        if (end == std::string::npos) break;
        std::string time = html.substr(dash + 3, end - dash - 3);
        size_t slash = time.find('/'), blank = time.find(' ');
        // For "12/5 09:07" the blank is at 4, so the size must be 4 + 6 = 10 and the colon at 7.
        // The size is tested before the colon, which keeps the index inside the string.
        bool ok = slash != std::string::npos && blank != std::string::npos && slash < blank &&
                  time.size() == blank + 6 && time[blank + 3] == ':';
        out += html.substr(at, dash + 3 - at) + (ok ? "T" : "?" + time);
        // Resumes at "</option>" and not behind it, so the closing tag is copied with the next
        // piece or with the tail.
        at = end;
    }
    return out + html.substr(at);
}

// Loads three zones and takes over the registry slot of the "timezone" setting, so that a test
// picks the current zone by writing registry.values[slot]. Zones and registry are global, hence
// the saving and restoring around each test.
class ZoneLists : public ::testing::Test {
  protected:
    void SetUp() override {
        clear_timezones();
        // File order differs from name order; one name needs escaping.
        load_timezones(
            "<timezones><zone name=\"Zone/B\"/><zone name=\"Zone/A\">"
            "<gmt_offset>-3600</gmt_offset></zone><zone name=\"Odd&lt;&amp;&quot;&gt;\"/>"
            "</timezones>");
        // Leaves slot at the catalogue's entry for "timezone", or at setting_slots if there is
        // none, which the assertion below catches before the slot is used as an index.
        for (slot = 0; slot < setting_slots; slot++)
            if (str_equals_cstr(str(setting_catalogue[slot].name), "timezone")) break;
        ASSERT_LT(slot, setting_slots);
        // Both must be saved before the name is overwritten and before a test writes its value.
        saved_name = registry.names[slot];
        saved_value = registry.values[slot];
        registry.names[slot] = "timezone";
    }
    void TearDown() override {
        registry.names[slot] = saved_name;
        registry.values[slot] = saved_value;
        clear_timezones();
    }
    int slot = 0;
    str saved_name, saved_value;
    http_session session;
};

TEST_F(ZoneLists, HtmlSelect) {
    // The setting is asked for as "TimeZone" but registered as "timezone": the lookup ignores
    // case, while id and name keep the caller's spelling. Options follow the order of loading,
    // with GMT added last.
    registry.values[slot] = "Zone/A";
    std::string html = text_of(get_timezone_options(session, "TimeZone", "", "en"));
    EXPECT_EQ(without_times(html),
              "<select id=\"TimeZone\" name=\"TimeZone\" class=\"cCombo\">"
              "<option value=\"Zone/B\">Zone/B - T</option>\r\n"
              "<option value=\"Zone/A\" selected=\"selected\">Zone/A - T</option>\r\n"
              "<option value=\"Odd&lt;&amp;&quot;&gt;\">Odd&lt;&amp;&quot;&gt; - T</option>\r\n"
              "<option value=\"GMT\">GMT - T</option>\r\n</select>");

    // The empty choice comes first and is never selected; no zone is selected
    // when the value names none.
    registry.values[slot] = "";
    html = text_of(get_timezone_options(session, "timezone", "None", "en"));
    EXPECT_EQ(html.find("<option value=\"\">None</option>\r\n"), html.find("<option"));
    EXPECT_EQ(html.find("selected"), std::string::npos);
    // A translation changes only the visible label, and only for its language.
    dictionary_set("timezones.xml", "Zone/B", "de", "Zone B (de)");
    html = text_of(get_timezone_options(session, "timezone", "", "de"));
    EXPECT_NE(html.find(">Zone B (de) - "), std::string::npos) << html;
}

TEST_F(ZoneLists, JsonOptions) {
    // With an empty label the empty entry is marked selected even though Zone/B is the stored
    // value and is marked too. With the label "Pick one" below, the empty entry is not selected.
    registry.values[slot] = "Zone/B";
    std::string json = text_of(get_json_timezone_options(session, "timezone", "", "en"));
    EXPECT_EQ(json.find("{ \"name\":\"\", \"value\":\"\", \"selected\":\"true\" }"), 0u) << json;
    // Byte-wise order of names; values escaped for JSON.
    size_t gmt = json.find("\"value\":\"GMT\", \"selected\":\"false\"");
    // JSON needs only the quote escaped; < and & stay as they are, unlike in the HTML list.
    size_t odd = json.find("\"value\":\"Odd<&\\\">\", \"selected\":\"false\"");
    size_t a = json.find("\"value\":\"Zone/A\", \"selected\":\"false\"");
    size_t b = json.find("\"value\":\"Zone/B\", \"selected\":\"true\"");
    // find gives npos, the largest value, for a missing entry, so a missing gmt, odd or a already
    // breaks the chain. Only b, at its end, needs a test of its own.
    EXPECT_TRUE(gmt < odd && odd < a && a < b && b != std::string::npos) << json;

    json = text_of(get_json_timezone_options(session, "timezone", "Pick one", "en"));
    EXPECT_EQ(json.find("{ \"name\":\"Pick one\", \"value\":\"\", \"selected\":\"false\" }"), 0u);
}

}  // namespace web_timezone_options
}  // namespace
