// The trunk lists: the status text of disabled and registering trunks, the
// struck and linked name, the checkbox by level and setting, the cells in
// order, one row per name, and names and proxies with markup shown as text.
#include "accounts/pages/trunk_lists.h"

#include <gtest/gtest.h>

#include "../account_fixture.h"
#include "base/format.h"
#include "store/table_loading.h"
#include "support/hex.h"

namespace {
namespace accounts_pages_trunk_lists {

// The dictionary of these tests; "enabled" is missing on purpose.
str test_translation(const str& file, const str& entry) {
    // Each pair is an entry's key and its text. Some keys carry a page name before the "#", and
    // they are matched as a whole.
    static const char* const texts[][2] = {
        {"disabled", "Off"}, {"dom_trunks.htm#register", "Registering"}, {"inbound", "In"},
        {"outbound", "Out"}, {"dom_trunks.htm#both", "Both ways"},       {"yes", "Yes"},
        {"no", "No"},
    };
    (void)file;
    // The file argument plays no part in the lookup; the entry alone decides.
    for (auto& t : texts)
        if (str_equals_cstr(entry, t[0])) return str(t[1]);
    // An empty result stands for a missing translation. The list then falls back to its own word,
    // which the "Enabled" case below relies on.
    return str();
}

// The fixture makes two domains, so that the tests can tell a list of one domain from the list of
// all, and writes trunk rows cell by cell.
class trunk_lists : public ::testing::Test {
  protected:
    account_store store;
    // Members are initialised in the order of their declaration, so the store has to stay above
    // the two domains that are made in it.
    int domain = make_domain("pbx.example.com");
    int other = make_domain("other.test");

    void SetUp() override {
        register_large_tables();
        while (!large_tables_loaded())
            read_tables_delayed();
    }
    // The row is written directly, so a test can store what it needs, such as two trunks of one
    // name or a name full of markup. The result is the row's id, which the rendered list shows in
    // parentheses.
    int trunk(int in_domain, const char* name, const char* type) {
        int32_t t = new_row(trunks, false);
        set_cell(trunks, t, "domain", str_from_int(in_domain), false, false);
        set_cell(trunks, t, "name", str(name), false, false);
        set_cell(trunks, t, "type", str(type), false, false);
        return t;
    }
    static void cell(int t, const char* column, const char* value) {
        set_cell(trunks, t, column, str(value), false, false);
    }
    // Always lists the trunks of the first domain. Only the session level and the links vary; the
    // remaining inputs are the rows and the settings.
    std::string list(int level, bool links) {
        trunk_list_view view;
        view.domain_id = domain;
        view.session_level = level;
        view.page = str("dom_trunks.htm");
        view.link_page = str("dom_trunk_edit.htm");
        view.links = links;
        return text_of(render_trunk_list(view, test_translation));
    }
};

// The whole row is compared as one string, so a cell that moves, or an attribute that changes,
// fails the test.
TEST_F(trunk_lists, a_row_cell_by_cell) {
    int t = trunk(domain, "carrier", "register");
    cell(t, "reg_account", "40@carrier.test");
    cell(t, "outbound_proxy", "192.0.2.5:5060");
    cell(t, "status", "200 OK");
    // The minor text is appended to the status in parentheses: "200 OK" and "3600 s" give "200 OK
    // (3600 s)".
    cell(t, "minor", "3600 s");
    cell(t, "dir", "i");
    cell(t, "remote_party", "ru");
    cell(t, "global", "true");
    cell(t, "dial_extension", "+49");
    // The codec column only tells whether codecs are set: any list shown here as "pcmu" turns into
    // "Yes", and an empty cell into "No" in the next test.
    cell(t, "codecs", "pcmu");
    std::string id = std::to_string(t);
    // The two links go to different pages: the name leads to link_page with the trunk's id, while
    // the action returns to the list's own page with the id in trunkreg.
    EXPECT_EQ(list(0, true),
              "<tr><td><input type=\"checkbox\" name=register_" + id + " id=" + id +
                  "/></td><td class=\"name\"><a href=\"dom_trunk_edit.htm?trunk=" + id +
                  "\">carrier (" + id +
                  ")</a></td><td class=\"account\">40@carrier.test</td><td "
                  "class=\"proxy\">192.0.2.5:5060</td><td status=\"status\">200 OK (3600 "
                  "s)</td><td class=\"action\" align=center><a "
                  "href=\"dom_trunks.htm?trunkreg=" +
                  id +
                  "\">REGISTER</a></td><td class=\"type\">Registering</td><td "
                  "class=\"dir\">In</td><td class=\"ani\">ru</td><td class=\"global\">Yes</td>"
                  "<td class=\"send\">+49</td><td class=\"codec\">Yes</td></tr>\r\n");
}

// Three trunks of different types share one list, and each case changes one cell and then searches
// the whole output, not a single row.
TEST_F(trunk_lists, states_checkbox_and_links) {
    int reg = trunk(domain, "reg", "register");
    int gw = trunk(domain, "gw", "gateway");
    int web = trunk(domain, "web", "wrtc");
    cell(reg, "status", "408 Timeout");
    // The cases run in order on the same rows, and a changed cell keeps its value for the later
    // ones. Where only the level, the right or the links matter, the cell is written with an empty
    // value that changes nothing.
    struct {
        const char* what;
        int t;
        const char* column;
        const char* value;
        int level;
        const char* ac_dom_admin;
        bool links;
        const char* expected;
        // False means that the text must appear nowhere, in none of the three rows.
        bool present;
    } cases[] = {
        {"empty minor", reg, "minor", "", 2, "true", false,
         "<td status=\"status\">408 Timeout</td>", true},
        {"disabled register trunk", reg, "dis", "true", 2, "true", false,
         "<td status=\"status\">Off</td>", true},
        {"struck and linked", reg, "dis", "true", 2, "true", true,
         "<td class=\"name\"><strike><a href=\"dom_trunk_edit.htm?trunk=", true},
        {"struck, not linked", reg, "dis", "true", 2, "true", false,
         "<td class=\"name\"><strike>reg (", true},
        {"enabled without translation", gw, "dis", "", 2, "true", false,
         "<td status=\"status\">Enabled</td>", true},
        {"gateway has no action", gw, "dis", "", 2, "true", false,
         "<td class=\"action\" align=center></td>", true},
        {"webrtc action", web, "dis", "", 2, "true", false, "\">GENERATE</a></td>", true},
        {"both ways", gw, "dir", "", 2, "true", false, "<td class=\"dir\">Both ways</td>", true},
        {"outbound", gw, "dir", "o", 2, "true", false, "<td class=\"dir\">Out</td>", true},
        {"no codecs", gw, "codecs", "", 2, "true", false, "<td class=\"codec\">No</td>", true},
        {"domain administrator with the right", gw, "dis", "", 2, "true", false,
         "<input type=\"checkbox\"", true},
        {"domain administrator without it", gw, "dis", "", 2, "false", false,
         "<input type=\"checkbox\"", false},
        {"system administrator without it", gw, "dis", "", 1, "false", false,
         "<input type=\"checkbox\"", true},
        {"no links", gw, "dis", "", 0, "true", false, "dom_trunk_edit.htm?trunk=", false},
    };
    for (auto& c : cases) {
        cell(c.t, c.column, c.value);
        // The setting matters at level 2 only: with "false" the checkbox disappears there, while
        // level 1 keeps it.
        set_setting("ac_dom_admin", c.ac_dom_admin);
        std::string rows = list(c.level, c.links);
        EXPECT_EQ(rows.find(c.expected) != std::string::npos, c.present) << c.what << "\n" << rows;
        // The register trunk is enabled again after every case, so that its "Off" and its struck
        // name do not carry over into the next.
        cell(reg, "dis", "");
    }
}

TEST_F(trunk_lists, names_order_markup_and_domains) {
    EXPECT_EQ(list(0, true), "");
    const char* probe = "\"'><script>window.x=1</script>";
    // The list keeps one row per name, so of the two trunks called "b" the later one must replace
    // this one.
    int b = trunk(domain, "b", "gateway");
    trunk(domain, "a", "gateway");
    int newer_b = trunk(domain, "b", "gateway");
    // The type becomes part of the checkbox's name, which is written without quotes. A space would
    // end the attribute there, so it has to come out as "&#32;" and the quote as "&#34;".
    int marked = trunk(domain, probe, "odd type\"");
    cell(marked, "outbound_proxy", probe);
    cell(marked, "reg_account", probe);
    cell(marked, "remote_party", probe);
    cell(marked, "dial_extension", probe);
    trunk(other, "c", "gateway");
    std::string rows = list(0, true);
    EXPECT_EQ(rows.find("<script>"), std::string::npos) << rows;
    EXPECT_NE(rows.find(text_of(str_format("name=odd&#32;type&#34;_%d ", marked))), std::string::npos)
        << rows;
    // Name order, a name once with its newest trunk, only this domain's.
    size_t at_probe = rows.find("&#60;script&#62;window.x=1"), at_a = rows.find(">a ("),
           at_b = rows.find(text_of(str_format(">b (%d)", newer_b)));
    // The probe starts with a double quote, which sorts before the letters, so its row comes
    // first. The check against npos further down completes the proof that all three rows were
    // found.
    EXPECT_LT(at_probe, at_a) << rows;
    EXPECT_LT(at_a, at_b) << rows;
    EXPECT_NE(at_b, std::string::npos) << rows;
    EXPECT_EQ(rows.find(text_of(str_format(">b (%d)", b))), std::string::npos) << rows;
    EXPECT_EQ(rows.find(">c ("), std::string::npos) << rows;
}

// This list spans all domains but still has one row per name: "carrier" exists in both domains,
// and only the later trunk, c2, is shown.
TEST_F(trunk_lists, all_trunks) {
    int c1 = trunk(domain, "carrier", "register");
    int c2 = trunk(other, "carrier", "register");
    int off = trunk(other, "off<", "gateway");
    cell(off, "dis", "true");
    cell(c2, "status", "200 OK");
    cell(c2, "reg_account", "a@b");
    std::string rows = text_of(render_all_trunks(test_translation));
    // Names are plain text here, without links or checkboxes. The disabled trunk is struck
    // through, its name escaped inside the strike element, and its status reads "Off".
    EXPECT_EQ(rows, text_of(str_format("<tr><td>carrier (%d)</td><td>a@b</td><td></td><td></td>"
                                 "<td>200 OK</td></tr>\r\n"
                                 "<tr><td><strike>off&#60; (%d)</strike></td><td></td><td></td>"
                                 "<td></td><td>Off</td></tr>\r\n",
                                 c2, off)));
    EXPECT_EQ(rows.find(text_of(str_format("(%d)", c1))), std::string::npos);
}

}  // namespace accounts_pages_trunk_lists
}  // namespace
