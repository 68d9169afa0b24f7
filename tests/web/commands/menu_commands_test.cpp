// Menu, header and help commands: the images and classes of the bars by
// selection, hidden entries, translated and escaped labels, the generators
// of the second-level bars and edit mode.
#include "base/format.h"
#include "support/hex.h"
#include "web/page_fixture.h"

namespace {
namespace web_commands_menu_commands {

using namespace page_test;

class menu_commands : public page_fixture {};

// Builds the expected markup of one entry. Selection changes both the background and the text
// class from 1 to 2, but the image is passed in because it also depends on the entry to the left.
// The text is inserted unchanged, so callers pass it already escaped.
std::string cell(const char* image, bool selected, const char* link, const char* text) {
    return std::string("<td><img src=\"") + image + "\"></td><td background=\"img/main_slice" +
           (selected ? "2" : "1") + ".gif\"><a href=\"" + link + "\"><span class=\"menuText" +
           (selected ? "2" : "1") + "\"><nobr>" + text + "</nobr></span></a></td>";
}

TEST_F(menu_commands, top_bar_images_follow_the_selection) {
    dictionary_set(str("menu"), str("a"), str("en"), str("Alpha"));
    dictionary_set(str("menu"), str("b"), str("en"), str("<B>"));
    dictionary_set(str("menu"), str("c"), str("en"), str("Gamma"));
    log_in(level_user, 1, 10);
    // After the variable's name come pairs of entry and link. For this user the b/root pair is not
    // shown, so the entry b appears once, with b2.htm.
    const char* bar = "{ssi header1 sel a a.htm b/root b.htm b b2.htm c c.htm}";
    // This closing cell is expected only when the last entry is the selected one, as in case "c".
    const char* end = "<td><img src=\"img/main_sel2.gif\"></td>";
    // Image 1 marks the selected entry, 2 the entry right after it and 0 the others. With "b"
    // selected the row reads 0, 1, 2.
    struct {
        const char* selected;
        std::string expected;
    } cases[] = {
        {"a", cell("img/main_sel1.gif", true, "a.htm", "Alpha") +
                  cell("img/main_sel2.gif", false, "b2.htm", "&lt;B&gt;") +
                  cell("img/main_sel0.gif", false, "c.htm", "Gamma")},
        {"b", cell("img/main_sel0.gif", false, "a.htm", "Alpha") +
                  cell("img/main_sel1.gif", true, "b2.htm", "&lt;B&gt;") +
                  cell("img/main_sel2.gif", false, "c.htm", "Gamma")},
        {"c", cell("img/main_sel0.gif", false, "a.htm", "Alpha") +
                  cell("img/main_sel0.gif", false, "b2.htm", "&lt;B&gt;") +
                  cell("img/main_sel1.gif", true, "c.htm", "Gamma") + end},
    };
    for (auto& t : cases) {
        variable("sel") = str(t.selected);
        EXPECT_EQ(render(bar), t.expected) << t.selected;
    }
    // The hidden entry between a selected one and the next keeps the state.
    variable("sel") = str("a");
    EXPECT_EQ(render("{ssi header1 sel a a.htm x/windows x.htm c c.htm}"),
              cell("img/main_sel1.gif", true, "a.htm", "Alpha") +
                  cell("img/main_sel2.gif", false, "c.htm", "Gamma"));
    // An entry without its link is not a complete pair and gives no output.
    EXPECT_EQ(render("{ssi header1 sel a}"), "");
}

TEST_F(menu_commands, second_layout_and_generators) {
    dictionary_set(str("menu"), str("home"), str("en"), str("Home"));
    dictionary_set(str("menu"), str("home"), str("de"), str("Start"));
    set_cell(domains, 1, "name", str("pbx.example.com"), false, false);
    set_cell(users, 10, "domain", str("1"), false, false);
    set_cell(users, 10, "type", str("extensions"), false, false);
    set_cell(users, 10, "id", str("5"), false, false);
    // "sales" is listed twice but gives a single link below. The quotes belong to the other name
    // and have to be escaped both in the address and in the label.
    set_cell(extensions, 5, "showacd", str("sales \"x\" sales"), false, false);
    set_cell(extensions, 5, "adrbook_pref", str("domain"), false, false);
    http_session& session = log_in(level_user, 1, 10);
    // "sel" is not set yet, so the plain home.gif is expected; once it is set to "home", the image
    // becomes sel_home.gif. The comparison is exact, including the long runs of spaces between the
    // cells.
    std::string top = render("{ssi header1_v4 sel home home.htm}");
    EXPECT_EQ(top,
              "<td class=\"tab_menu_start\"><img border=\"0\" src=\"img/home.gif\" "
              "valign=\"bottom\" /></td>                              <td "
              "class=\"tab_menu_middle\"><a class=\"top_nav\" "
              "href=\"home.htm\"><nobr>Home</nobr></a></td>                              <td "
              "class=\"tab_menu_end\"><img src=\"img/tab_end.gif\" /></td>");
    variable("sel") = str("home");
    EXPECT_NE(render("{ssi header1_v4 sel home home}").find("src=\"img/sel_home.gif\""),
              std::string::npos);
    // Words with a dollar sign are generators: $acds yields one link per name in "showacd",
    // $adrbook yields none here and $adrbook2 yields one. That last label is the bare word because
    // the test defines no translation for it.
    std::string sub = render(
        "{ssi header2_v4 x home usr.htm $acds q.htm $adrbook a.htm "
        "$adrbook2 b.htm}");
    EXPECT_EQ(
        sub,
        "<a class=\"subnav\" href=\"usr.htm\"><img src=\"img/pointer.png\" height=\"8\" "
        "width=\"7\" />Home</a><a class=\"subnav\" href=\"q.htm?sq=&#34;x&#34;\"><img "
        "src=\"img/pointer.png\" height=\"8\" width=\"7\" />&quot;x&quot;</a><a class=\"subnav\" "
        "href=\"q.htm?sq=sales\"><img src=\"img/pointer.png\" height=\"8\" width=\"7\" "
        "/>sales</a><a class=\"subnav\" href=\"b.htm\"><img src=\"img/pointer.png\" "
        "height=\"8\" width=\"7\" />adrbook2</a>");
    variable("lang") = str("de");
    // Edit mode is switched on only for the last bar, so the session's list of quoted items holds
    // that single entry, with its key, its translated text and its dictionary file.
    variable("editmode") = str("true");
    EXPECT_NE(render("{ssi header2_v4 x home usr.htm}").find(">Start</a>"), std::string::npos);
    EXPECT_EQ(text_of(session.session_variables[str("quoteditems")]),
              "{\"id\":\"home\",\"text\":\"Start\",\"file\":\"menu\"}");
}

}  // namespace web_commands_menu_commands
}  // namespace
