// The lists and forms of the music-on-hold, address-book and dial-plan
// pages and the text exports: form variables of a source, rows in key
// order, checkboxes and click-to-dial icons by list, the entry form in
// preference order with its extra options, exports quoted and escaped for a
// script string, and every stored text shown as text.
#include <gtest/gtest.h>

#include "../account_fixture.h"
#include "accounts/address_book.h"
#include "accounts/pages/address_book_lists.h"
#include "accounts/pages/dial_plan_lists.h"
#include "accounts/pages/moh_lists.h"
#include "base/format.h"
#include "store/table_loading.h"
#include "support/hex.h"

namespace {
namespace accounts_pages_admin_page_lists {

// Formats and converts in one step, so that the result can go straight into std::string searches:
// fmt("editmoh=%d", 10) gives "editmoh=10".
template <class... A>
std::string fmt(const char* format, const A&... args) {
    return text_of(str_format(format, args...));
}

// The leading quotes and bracket would end an attribute written in either quote style, and the
// script tag would then stand as markup. The tests store this text in name and pattern fields and
// check that "<script>" does not occur in the page.
const char* const probe = "\"'><script>window.x=1</script>";

// Two domains exist before a test starts, so that each list can be checked for rows of the other
// one. The tests fill the tables through row() and use the row numbers it returns to build the
// ids, links and field names they expect in the output.
class admin_page_lists : public ::testing::Test {
  protected:
    account_store store;
    int domain = make_domain("pbx.example.com");
    int other = make_domain("other.test");

    // The tests add rows only after loading has finished, so the numbers that row() hands out
    // belong to fully loaded tables.
    void SetUp() override {
        register_large_tables();
        while (!large_tables_loaded())
            read_tables_delayed();
    }
    // Columns that are not named stay unset. The cells hold bare pointers, yet a call may pass
    // std::to_string(x).c_str(): the temporary string lives until the end of the full expression,
    // and by then the cells have been written. A list of cells kept in a variable for later would
    // dangle.
    static int row(table& t, std::initializer_list<std::pair<const char*, const char*>> cells) {
        int32_t r = new_row(t, false);
        for (auto& [column, value] : cells)
            set_cell(t, r, column, str(value), false, false);
        return r;
    }
    // The search resumes one character after each hit. Matching "<tr>" with its closing bracket
    // leaves out rows that carry attributes.
    static size_t count(const std::string& text, const std::string& piece) {
        size_t n = 0;
        for (size_t at = text.find(piece); at != std::string::npos; at = text.find(piece, at + 1))
            n++;
        return n;
    }
};

TEST_F(admin_page_lists, moh_form_and_rows) {
    int source = row(mohs, {{"name", "Jazz"}, {"type", "wav"}, {"file", "jazz.wav"},
                            {"domain", "2"}});
    form_session f;
    load_moh_form(f, source);
    EXPECT_EQ(text_of(session_variable(f, "moh_id")), std::to_string(source));
    EXPECT_EQ(text_of(session_variable(f, "moh_domain")), "2");  // another domain's shows its id
    EXPECT_EQ(text_of(session_variable(f, "moh_file")), "jazz.wav");
    // The same form is used again, so this also shows that the values of the first source are
    // overwritten with empty ones and not left standing.
    load_moh_form(f, 0);
    for (const char* v : {"moh_id", "moh_name", "moh_type", "moh_file", "moh_domain"})
        EXPECT_EQ(text_of(session_variable(f, v)), "") << v;
    // A number without a row is kept as the id, while the name comes out empty.
    load_moh_form(f, 999);
    EXPECT_EQ(text_of(session_variable(f, "moh_id")), "999");
    EXPECT_EQ(text_of(session_variable(f, "moh_name")), "");

    // Ids 10 and 9 of one name: "Jazz10" before "Jazz9".
    while (row(mohs, {{"name", "filler"}, {"domain", "77"}}) < 8) {
    }
    // The filler loop ends once a row number reaches 8, so the next two rows get 9 and 10. An
    // empty domain makes this a source of the system, shown below with the label "All".
    int nine = row(mohs, {{"name", "Same"}, {"domain", ""}});
    int ten = row(mohs, {{"name", "Same"}, {"domain", std::to_string(other).c_str()}});
    row(mohs, {{"name", probe}, {"domain", std::to_string(domain).c_str()}});
    // The order check needs numbers of different length: as text "10" sorts before "9", as numbers
    // it comes after. Two numbers of one digit would sort alike both ways, so the test stops here
    // if the numbering differs.
    ASSERT_EQ(ten, 10);
    // With -1 as the domain the sources of all domains are listed.
    std::string all = text_of(format_moh_rows(str("dom_moh.htm"), -1, str("All")));
    EXPECT_LT(all.find(fmt("editmoh=%d", ten)),
              all.find(fmt("editmoh=%d", nine)))
        << all;
    EXPECT_NE(all.find("<td>All</td>"), std::string::npos) << all;
    EXPECT_NE(all.find("<td>other.test</td>"), std::string::npos) << all;
    EXPECT_EQ(all.find("<script>"), std::string::npos) << all;
    EXPECT_NE(all.find(fmt("<tr><td><input type=\"checkbox\" name=moh_%d /></td>"
                                  "<td><a href=\"dom_moh.htm?editmoh=%d\">Same</a></td>",
                                  nine, nine)),
              std::string::npos)
        << all;
    // A domain sees its own and the system's sources only.
    std::string mine = text_of(format_moh_rows(str("dom_moh.htm"), domain, str("All")));
    EXPECT_EQ(mine.find("other.test"), std::string::npos) << mine;
    EXPECT_EQ(mine.find("filler"), std::string::npos) << mine;
    // The two rows are the system's "Same" and the domain's own source named with the probe text.
    EXPECT_EQ(count(mine, "<tr>"), 2u) << mine;
}

TEST_F(admin_page_lists, address_book_lists) {
    int account = make_account(domain, "40", "extensions");
    std::string d = std::to_string(domain), a = std::to_string(account);
    // Four entries follow: two of the domain, one personal entry of the account, and one of the
    // other domain. The lists below differ in which of them they take.
    int black = row(adrbook, {{"domain", d.c_str()}, {"number", "+4930100"},
                              {"display_number", "030 100"}, {"first", probe}, {"type", "black"}});
    row(adrbook, {{"domain", d.c_str()}, {"number", "+4930200"}, {"name", "Bee"}});
    row(adrbook, {{"domain", d.c_str()}, {"user", a.c_str()}, {"number", "+4930300"},
                  {"mobile", "+49170"}, {"name", "Mine"}});
    row(adrbook, {{"domain", std::to_string(other).c_str()}, {"number", "+1555"}});
    // The link is made with a bare ampersand. The expected pages hold "&#38;" instead, so escaping
    // the link is the renderer's work and a link maker must not do it as well.
    dial_link_maker link = [](int who, const str& number) {
        return str_format("dial?u=%d&n=%s", who, number);
    };
    address_list_view view;
    view.domain_id = domain;
    view.domain_book = true;
    view.link_page = str("dom_adrbook.htm");
    std::string domain_book = text_of(render_address_book(view, link));
    // The personal entry and the other domain's entry are left out, which leaves two. No account
    // is set in the view yet, so there is nobody to dial for and no call icon appears.
    EXPECT_EQ(count(domain_book, "<tr>"), 2u) << domain_book;
    EXPECT_EQ(count(domain_book, "type=\"checkbox\""), 2u) << domain_book;
    EXPECT_EQ(domain_book.find("img/call.png"), std::string::npos) << domain_book;
    // The link shows display_number, not the stored number, and "(B)" marks the entry of type
    // "black".
    EXPECT_NE(domain_book.find(fmt("<a href=\"dom_adrbook.htm?adrbook=%d\">030 100</a>(B)",
                                          black)),
              std::string::npos)
        << domain_book;
    EXPECT_EQ(domain_book.find("<script>"), std::string::npos) << domain_book;
    // The entry stored second comes first, so the list does not follow the order of storing.
    EXPECT_LT(domain_book.find("+4930200"), domain_book.find("030 100")) << domain_book;

    view.account_id = account;  // the domain's book seen from an account
    std::string seen = text_of(render_address_book(view, link));
    // Seen from an account, the domain's book offers dialling but no checkboxes to select entries.
    EXPECT_EQ(seen.find("checkbox"), std::string::npos) << seen;
    // The icon dials the stored number, also for an empty mobile.
    EXPECT_NE(seen.find(fmt("dial?u=%d&#38;n=+4930100", account)), std::string::npos)
        << seen;
    EXPECT_NE(seen.find(fmt("<td><a href=\"dial?u=%d&#38;n=\"><img", account)),
              std::string::npos)
        << seen;

    view.domain_book = false;
    view.link_page = str();
    std::string personal = text_of(render_address_book(view, link));
    // With domain_book off and the account still set, just the account's own entry remains, and
    // its checkbox is back. The empty link_page must leave the text without a link, not produce
    // one that starts with "?".
    EXPECT_EQ(count(personal, "<tr>"), 1u) << personal;
    EXPECT_NE(personal.find("checkbox"), std::string::npos) << personal;
    EXPECT_EQ(personal.find("<a href=\"?"), std::string::npos) << personal;

    // Synced contacts: number2 is shown but not searched.
    store_synced_contact(str(d.c_str()), str(a.c_str()), str("Ann"), str(probe), str("030 555"),
                         str("0177"), str(""));
    view.search = str("0177");
    EXPECT_EQ(text_of(render_synced_contacts(view, link)), "");
    // The stored name is "Ann", so the search ignores case.
    view.search = str("ann");
    view.link_page = str("usr_adrbook.htm");
    std::string synced = text_of(render_synced_contacts(view, link));
    EXPECT_NE(synced.find("<td>Ann</td>"), std::string::npos) << synced;
    EXPECT_NE(synced.find("?syncedcontacts="), std::string::npos) << synced;
    EXPECT_EQ(synced.find("<script>"), std::string::npos) << synced;
    // The contact has two numbers but gets one call icon.
    EXPECT_EQ(count(synced, "img/call.png"), 1u) << synced;
}

TEST_F(admin_page_lists, dial_plan_rows_and_entry_form) {
    std::string d = std::to_string(domain);
    // Each trunk has its part in the form: this inbound one must not be offered, the carrier is a
    // normal choice, and the one of the other domain may appear only where an entry already uses
    // it.
    int inbound = make_trunk(domain, "inonly");
    set_cell(trunks, inbound, "dir", str("i"), false, false);
    int carrier = make_trunk(domain, "carrier");
    int foreign = make_trunk(other, "foreign");
    // Two plans of the same name in one domain. The list shows the name once, with the number of
    // the later row.
    row(dial_plan, {{"name", "Same"}, {"domain", d.c_str()}});
    int plan = row(dial_plan, {{"name", "Same"}, {"domain", d.c_str()}});
    row(dial_plan, {{"name", "theirs"}, {"domain", std::to_string(other).c_str()}});
    // The trunks brought the domain's "Default" plan.
    std::string list = text_of(format_dial_plan_rows(domain, str("dom_dialplan_edit.htm")));
    // Two rows: "Default" and the single "Same". The plan named "theirs" belongs to the other
    // domain.
    EXPECT_EQ(count(list, "<tr>"), 2u) << list;
    EXPECT_NE(list.find(text_of(str_format("<tr><td><input type=\"checkbox\" name=dialplan_%d /></td><td>"
                                 "<a href=\"dom_dialplan_edit.htm?dialplan=%d\">Same</a></td>"
                                 "</tr>\r\n",
                                 plan, plan))),
              std::string::npos)
        << list;
    // The caller passes the cell markup, and "$2" in it is replaced by the plan's name.
    EXPECT_EQ(text_of(format_dial_plan_link_rows(domain, str("<td>$2</td>"))),
              "<tr><td>Default</td></tr>\r\n<tr><td>Same</td></tr>\r\n");

    std::string p = std::to_string(plan);
    // The entries are stored as 300, 100, 200, so a form or export that merely followed the row
    // order would fail the checks below.
    int e300 = row(dial_plan_entry, {{"id", p.c_str()}, {"preference", "300"}, {"trunk", "-"},
                                     {"pattern", "3"}, {"cmc", "p"}, {"dis", "true"}});
    // The pattern holds a quote and the replacement a semicolon, which is also the field separator
    // of the export. Both fields must therefore come out quoted there.
    int e100 = row(dial_plan_entry, {{"id", p.c_str()}, {"preference", "100"},
                                     {"trunk", std::to_string(carrier).c_str()},
                                     {"pattern", probe}, {"replacement", "a;b"}, {"cmc", "c"}});
    int e200 = row(dial_plan_entry, {{"id", p.c_str()}, {"preference", "200"},
                                     {"trunk", std::to_string(foreign).c_str()}, {"pattern", "2"}});
    // The labels are filled by position and are all of the same type, so the compiler would not
    // notice two of them swapped.
    dial_plan_labels labels{str("Deny"), str("Ext"), str("Loop"), str("Other"), str("Off"),
                            str("On")};
    std::string form =
        text_of(format_dial_plan_entry_form(domain, plan, labels, str("dom_dialplan_edit.htm")));
    // The new row first (placed as 0), then 100, 200, 300; row numbers by row id.
    size_t fresh = form.find("name=dpz0 value=0>"), at100 = form.find(
                                                          text_of(str_format("name=dpz2 value=%d>", e100))),
           at200 = form.find(text_of(str_format("name=dpz3 value=%d>", e200))),
           at300 = form.find(text_of(str_format("name=dpz1 value=%d>", e300)));
    EXPECT_LT(fresh, at100) << form;
    EXPECT_LT(at100, at200) << form;
    // The entry with preference 300 was stored first and so carries field number 1, yet it stands
    // last. The field names therefore say nothing about the position in the table.
    EXPECT_LT(at200, at300) << form;
    // Three entries and the new row make four. The new row has nothing to delete, hence three
    // delete links.
    EXPECT_EQ(count(form, "<tr>"), 4u) << form;
    EXPECT_EQ(count(form, "dialentrydel="), 3u) << form;
    EXPECT_EQ(form.find("inonly"), std::string::npos) << form;
    // Another domain's trunk stays selected under the label "Other".
    EXPECT_NE(form.find(text_of(str_format("<option value=\"%d\" selected=\"selected\">Other</option>",
                                     foreign))),
              std::string::npos)
        << form;
    // Field number 2 is the entry stored with cmc "c": its first box is checked and the PIN box,
    // tested next, is not.
    EXPECT_NE(form.find("name=\"dpe2\" id=\"dpe2\" onclick=\"click_cmc(2)\" checked"),
              std::string::npos)
        << form;
    EXPECT_EQ(form.find("name=\"dpf2\" id=\"dpf2\" onclick=\"click_pin(2)\" checked"),
              std::string::npos)
        << form;
    // The entry with dis "true" has "true" preselected, and that option is labelled "Off": the
    // column says disabled, not enabled.
    EXPECT_NE(form.find("<select name=\"dph1\"><option value=\"true\" selected=\"selected\">Off"),
              std::string::npos)
        << form;
    // The suffix 0 belongs to the new row, whose field comes filled with 100 although an entry
    // with that preference exists.
    EXPECT_NE(form.find("name=\"dpa0\" value=\"100\""), std::string::npos) << form;
    EXPECT_EQ(form.find("<script>"), std::string::npos) << form;
    // Another domain's plan, and no domain, render nothing.
    EXPECT_EQ(text_of(format_dial_plan_entry_form(other, plan, labels, str("x.htm"))), "");
    EXPECT_EQ(text_of(format_dial_plan_entry_form(0, plan, labels, str("x.htm"))), "");
    // A plan without entries: the new row alone.
    int empty = row(dial_plan, {{"name", "Empty"}, {"domain", d.c_str()}});
    EXPECT_EQ(count(text_of(format_dial_plan_entry_form(domain, empty, labels, str("x.htm"))), "<tr>"),
              1u);

    // Export: by preference, the trunk by name (none for another domain's),
    // quoted fields, and escaped for a script string.
    std::string text = text_of(export_dial_plan_text(domain, plan));
    EXPECT_EQ(text, "100;carrier;c;\\042\\042\\042\\047\\076\\074script\\076window.x=1\\074/script\\076\\042;"
                    "\\042a;b\\042;;\\012"
                    "200;;;2;;;\\012"
                    "300;-;p;3;;;true\\012")
        << text;
    // A plan is exported only for the domain that owns it; for the other one the result is empty,
    // not an error text.
    EXPECT_EQ(text_of(export_dial_plan_text(other, plan)), "");
    EXPECT_EQ(text_of(export_dial_plan_text(domain, empty)), "");
}

TEST_F(admin_page_lists, button_profile_export) {
    int profile = row(button_lists, {{"name", "desk"}, {"domain", std::to_string(domain).c_str()}});
    std::string p = std::to_string(profile);
    // The apostrophe is followed by a digit on purpose. It becomes \0472, and since an octal
    // escape takes at most three digits, a script reads \047 and then a plain 2.
    row(buttons, {{"profile", p.c_str()}, {"number", "2"}, {"type", "line"}, {"label", "L'2"}});
    // The number "x" is no number and is expected ahead of 1 and 2. The semicolon in the parameter
    // causes the quotes, and the backslash must itself be escaped, as \134.
    row(buttons, {{"profile", p.c_str()}, {"number", "x"}, {"type", "speed"},
                  {"parameter", "a\\b;c"}});
    row(buttons, {{"profile", p.c_str()}, {"number", "1"}, {"type", "park"}});
    // The line ends run into the next key's number: \0121 is a line end followed by key 1, and
    // \0122 a line end followed by key 2.
    EXPECT_EQ(text_of(export_button_profile_text(domain, profile)),
              "x;speed;\\042a\\134b;c\\042;\\0121;park;;\\0122;line;;L\\0472\\012");
    EXPECT_EQ(text_of(export_button_profile_text(other, profile)), "");
    EXPECT_EQ(text_of(export_button_profile_text(0, profile)), "");
}

}  // namespace accounts_pages_admin_page_lists
}  // namespace
