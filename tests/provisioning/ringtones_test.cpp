// The ring-tone and phone dial-plan descriptions, the plan look-up and the
// two select lists.
#include "provisioning/ringtones.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "provisioning/phone_dialplans.h"
#include "support/paths.h"

namespace {
namespace provisioning_ringtones {

std::string s(const str& t) {
    return std::string(str_data(t), static_cast<size_t>(str_length(t)));
}

// With no label to be found, the select lists fall back to showing the name itself, so the
// expected options read the same in value and text.
str no_label(const str&, const str&) {
    return str();
}
// The language is added to one label to show that it reaches the callback, and the angle brackets
// in the other show that labels are escaped before they go into the HTML.
str labels(const str& key, const str& language) {
    if (str_equals_cstr(key, "none")) return str("(none) ") + language;
    if (str_equals_cstr(key, "melody1")) return str("Melody <1>");
    return str();
}

// A file that can't be opened gives an empty text here, not an error, so a wrong path shows up
// only in the checks that follow the load.
str file_text(const char* name) {
    std::ifstream file(std::string(source_dir()) + "/html/" + name);
    std::stringstream text;
    text << file.rdbuf();
    std::string t = text.str();
    return str(t.data(), static_cast<int>(t.size()));
}

// The loaded tones and plans are globals. Loading an empty but valid document clears them, whereas
// a text that does not parse would leave them in place for the next test.
struct Ringtones : testing::Test {
    void TearDown() override {
        load_ringtones_xml(str("<ringtones/>"));
        load_dialplans_xml(str("<dialplans/>"));
    }
};

TEST_F(Ringtones, TonesAndMelodyList) {
    // Of the four tones one has an empty name and is skipped, which leaves three. The element
    // other inside a tone is passed over too.
    load_ringtones_xml(str(
        "<ringtones><tone name=\"ic\" type=\"intercom\"><vendor type=\"Answer-Mode\">Auto</vendor>"
        "</tone><tone name=\"b\" type=\"internal\"><vendor ua=\"snom\">&lt;x&gt;</vendor>"
        "<vendor type=\"call-info\">y</vendor><other/></tone><tone name=\"\"><vendor/></tone>"
        "<tone name=\"a\" type=\"external\"/></ringtones>"));
    EXPECT_EQ(ringtone_count(), 3);
    EXPECT_EQ(s(intercom_ringtone), "ic");
    EXPECT_EQ(s(internal_ringtone), "b");
    EXPECT_EQ(s(external_ringtone), "a");
    // The vendor's type decides its kind: Answer-Mode gives 2, and call-info, further down, gives
    // 1.
    EXPECT_EQ(ringtones[str("ic")].vendors[0].kind, 2);
    ASSERT_EQ(ringtones[str("b")].vendors.size(), 2u);
    EXPECT_EQ(s(ringtones[str("b")].vendors[0].text), "<x>");
    EXPECT_EQ(s(ringtones[str("b")].vendors[0].ua), "snom");
    EXPECT_EQ(ringtones[str("b")].vendors[1].kind, 1);
    // The list leaves out the intercom tone and is sorted by name, so a comes before b although b
    // stands first in the document.
    EXPECT_EQ(s(ringtone_select(str("ring_melody"), str("b"), str(), str("en"), no_label)),
              "<select id=\"ring_melody\" name=\"ring_melody\" class=\"cCombo\">"
              "<option value=\"a\">a</option>\r\n"
              "<option value=\"b\" selected=\"selected\">b</option>\r\n</select>");

    // A text that does not parse keeps the tones; a new one replaces them.
    load_ringtones_xml(str("not xml"));
    EXPECT_EQ(ringtone_count(), 3);
    load_ringtones_xml(str("<ringtones><tone name=\"melody1\"/></ringtones>"));
    EXPECT_EQ(ringtone_count(), 1);
    // Loading also resets the three special tones. Otherwise the name ic would remain here and
    // point to a tone that is gone.
    EXPECT_EQ(s(intercom_ringtone), "");
    // The key none adds a leading option with an empty value. Label characters are escaped by
    // number, so the angle brackets become &#60; and &#62;.
    EXPECT_EQ(s(ringtone_select(str("x"), str(), str("none"), str("de"), labels)),
              "<select id=\"x\" name=\"x\" class=\"cCombo\"><option value=\"\">(none) de</option>\r\n"
              "<option value=\"melody1\">Melody &#60;1&#62;</option>\r\n</select>");
}

TEST_F(Ringtones, DialPlans) {
    // The plan named ROW is stored as row, and that is what lets the default, written in small
    // letters, find it. The plan without a name is dropped, so two remain.
    load_dialplans_xml(str("<dialplans default=\"row\"><plan name=\"ROW\" style=\"Row\">"
                           "<vendor pattern=\"snom\">r-snom</vendor><vendor pattern=\"x\">r-x</vendor>"
                           "</plan><plan name=\"nanpa\" style=\"NANPA\"><vendor pattern=\"snom\">n</vendor>"
                           "</plan><plan name=\"\"/></dialplans>"));
    EXPECT_EQ(phone_dialplans.size(), 2u);
    EXPECT_EQ(phone_dialplans[str("row")].style, 2);
    EXPECT_EQ(phone_dialplans[str("nanpa")].style, 1);
    // An unknown plan falls back to the default plan, but a known plan without the vendor does
    // not: nanpa with x gives an empty text, not r-x. Upper and lower case make no difference in
    // either argument.
    struct {
        const char *plan, *vendor, *text;
    } cases[] = {
        {"row", "SNOM", "r-snom"}, {"nanpa", "snom", "n"}, {"unknown", "x", "r-x"},
        {"nanpa", "x", ""},        {"ROW", "snom", "r-snom"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(s(get_dialplan(str(c.plan), str(c.vendor))), c.text) << c.plan << c.vendor;
    // A default written in capitals is never found.
    load_dialplans_xml(str("<dialplans default=\"ROW\"><plan name=\"b\"/><plan name=\"a\"/></dialplans>"));
    EXPECT_EQ(s(get_dialplan(str("zz"), str("snom"))), "");
    // Only the part after the colon becomes the id and name of the element. Unlike the tones, the
    // plans stay in document order, so b comes before a.
    EXPECT_EQ(s(dialplan_select(str("domains:dp"), str("a"), str(), str("en"), no_label)),
              "<select id=\"dp\" name=\"dp\" class=\"cCombo\"><option value=\"b\">b</option>\r\n"
              "<option value=\"a\" selected=\"selected\">a</option>\r\n</select>");
}

// This loads the descriptions from the source tree, so an edit there that renames a special tone
// or reorders the vendors checked below fails here.
TEST_F(Ringtones, BuiltInDescriptions) {
    load_ringtones_xml(file_text("ringtones.xml"));
    EXPECT_EQ(s(intercom_ringtone), "intercom");
    EXPECT_EQ(s(internal_ringtone), "internal");
    EXPECT_EQ(s(external_ringtone), "external");
    EXPECT_EQ(ringtones[str("intercom")].vendors[0].kind, 1);
    EXPECT_EQ(ringtones[str("intercom")].vendors[1].kind, 2);
    EXPECT_EQ(ringtones[str("internal")].vendors[1].kind, 0);
    load_dialplans_xml(file_text("dialplans.xml"));
    EXPECT_EQ(phone_dialplans[str("nanpa")].style, 1);
    EXPECT_EQ(phone_dialplans[str("row")].style, 2);
    // No plan is called nosuch, so a text can come only from the default plan, which must
    // therefore exist and serve the vendor generic.
    EXPECT_FALSE(str_is_empty(get_dialplan(str("nosuch"), str("generic"))));
}

}  // namespace provisioning_ringtones
}  // namespace
