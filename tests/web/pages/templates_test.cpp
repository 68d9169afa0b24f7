// The template processor and the ssi frame: comment forms, the attribute
// cut-back, conditional sections, unclosed tags, translation tags with their
// prefixes, session values and edit mode, includes, and the loops.
#include "web/pages/templates.h"

#include "base/format.h"
#include "store/row_query.h"
#include "support/hex.h"
#include "web/page_fixture.h"

namespace {
namespace web_pages_templates {

using namespace page_test;

// Expands small templates and checks the text, the log lines and the skip depth they leave behind.
// Templates are given to render as text along with a page name, and that name matters: it selects
// the dictionary entries and decides whether the page counts as a domain's own copy. Included
// pages come from rows of the webpages table instead. Session variables and arguments supply the
// values, and render resets the skip depth and the log capture, so only the session, tables and
// dictionary carry over between calls within a test.
class templates : public page_fixture {};

TEST_F(templates, tags_comments_cut_back_and_sections) {
    // A check that fails takes back what stands before it in the tag: the space, a whole checked
    // attribute, or even the xy that var has just written. Unclosed tags and loops stay as plain
    // text, and so do words that merely begin like a command, without a log line. Li is logged as
    // unknown, but nope inside a hidden section is not. ifn shows its section when the variable
    // has a value.
    struct {
        const char* page;
        const char* expected;
        const char* log;
    } cases[] = {
        {"no tags at all", "no tags at all", ""},
        {"a { b {loop end} c", "a { b {loop end} c", ""},
        {"x <!--  {ssi var a}  --> y", "x 1 y", ""},
        {"x {ssi var a}   --> y", "x 1 y", ""},
        {"x {ssi var a}  y", "x 1  y", ""},
        {"<input type=\"checkbox\" {ssi check a 2}>", "<input type=\"checkbox\">", ""},
        {"<input type=\"checkbox\" {ssi check a 1}>", "<input type=\"checkbox\" checked>", ""},
        {"<input checked=\"{ssi check a 2}\" name=\"n\">", "<input name=\"n\">", ""},
        {"<p {ssi var b}{ssi check a 2}>", "<p>", ""},
        {"{ssi check a 2}rest", "rest", ""},
        {"{ssi start_enabled windows}A{ssi if a 2}B{ssi fi a 2}C{ssi li x}{ssi nope}"
         "{ssi end_enabled windows}D",
         "D", ""},
        {"A{ssi fi a 2}B{ssi var a}", "A", ""},
        {"{ssi ifn none}hidden{ssi fin none}{ssi ifn a}shown{ssi fin a}", "shown", ""},
        {"{ssi Li x}.", ".", "Unknown SSI command Li\n"},
        {"a {ssi var a", "a {ssi var a", ""},
        {"a {lng title", "a {lng title", ""},
        {"a {loop start missed}b", "a {loop start missed}b", ""},
        {"{ssi variable name}|{ssi htmvar x y}", "{ssi variable name}|{ssi htmvar x y}", ""},
        {"{ssi lang}.", ".", ""},
        {"{ssi var q}", "&#34;&#39;&#62;&#60;script&#62;", ""},
        {"{loop start weekly}body{loop end}.", ".", "Unknown loop type weekly\n"},
    };
    log_in(level_user, 1, 10);
    variable("a") = str("1");
    variable("b") = str("xy");
    variable("q") = str("\"'><script>");
    for (auto& t : cases) {
        EXPECT_EQ(render(t.page), t.expected) << t.page;
        // render restarts the capture, so these lines belong to this page alone and have to be
        // read before the next render.
        EXPECT_EQ(log_text(), t.log) << t.page;
    }
    render("A{ssi fi a 2}B");
    // A closing tag without its opening one takes the depth below zero, and any depth but zero
    // hides text. That is why B is missing in the case above.
    EXPECT_EQ(c.skip_depth, -1);
    // An if and its fi inside an already hidden section must balance, so that the end of the outer
    // section brings the depth back to exactly 0.
    render("{ssi start_enabled windows}{ssi if a 2}{ssi fi a 2}{ssi end_enabled windows}");
    EXPECT_EQ(c.skip_depth, 0);
}

TEST_F(templates, without_a_session) {
    // No log_in has been called, so the language falls back to en and the de section is hidden.
    EXPECT_EQ(render("{ssi lang_on en}E{ssi lang_off en}{ssi lang_on de}D{ssi lang_off de}"), "E");
    // Without a session the condition cannot be tested; the section is shown and the log says why.
    EXPECT_EQ(render("{ssi if a 1}shown{ssi fi a 1}"), "shown");
    EXPECT_EQ(log_text(), "Need a session\n");
    EXPECT_EQ(render("{loop start missed}x{loop end}"), "");
}

TEST_F(templates, translation_tags) {
    // {0} stands for the variable named by the first word after the key, {who} for the session
    // variable of that name.
    dictionary_set(str("page.htm"), str("hello"), str("en"), str("Hello {0} at {who}"));
    dictionary_set(str("page.htm"), str("hello"), str("de"), str("Hallo {0}"));
    dictionary_set(str("page.htm"), str("self"), str("en"), str("v {me} {me}"));
    dictionary_set(str("page.htm"), str("quote"), str("en"), str("say \"{who}\""));
    http_session& session = log_in(level_user, 1, 10);
    variable("user") = str("40");
    variable("who") = str("<b>");
    // The value looks like a placeholder itself. The expected text keeps it as it is, so replaced
    // text must not be searched again, which here would never end.
    variable("me") = str("{me}");
    // Plain tags escape values for HTML, while the star prefix escapes the whole text for a script
    // string, quotes included. $hello has no word after the key, so {0} becomes empty and two
    // spaces remain. An unknown key gives no text.
    struct {
        const char* page;
        const char* expected;
    } cases[] = {
        {"[{lng hello user}]", "[Hello 40 at &lt;b&gt;]"},
        {"[{lng self}]", "[v {me} {me}]"},
        {"[{lng *quote}]", "[say \\\"\\u003Cb\\u003E\\\"]"},
        {"[{lng $hello}]", "[Hello  at &lt;b&gt;]"},
        {"[{lng missing}]", "[]"},
    };
    for (auto& t : cases)
        EXPECT_EQ(render(t.page), t.expected) << t.page;
    variable("lang") = str("de");
    EXPECT_EQ(render("{lng hello user}"), "Hallo 40");
    // An empty language brings back the en texts for the edit mode checks below.
    variable("lang") = str("");

    variable("editmode") = str("true");
    // In edit mode a prefixed tag carries its key in brackets after the text, as no markup can be
    // put around it there.
    EXPECT_EQ(render("{lng *hello user}"), "Hello 40 at \\u003Cb\\u003E (hello user)");
    // The part before the # names the page whose entry is meant; it is recorded as the file below
    // instead of page.htm.
    EXPECT_EQ(render("{lng $menu.htm#item}"), " (menu.htm#item)");
    // The records of both renders are collected, separated by commas. Their text is the value
    // before escaping, so <b> appears as it is.
    EXPECT_EQ(text_of(session.session_variables[str("quoteditems")]),
              "{\"id\":\"hello user\",\"text\":\"Hello 40 at <b>\",\"file\":\"page.htm\"},"
              "{\"id\":\"item\",\"text\":\"\",\"file\":\"menu.htm\"}");
    std::string decorated = render("{lng o'k\"}", "p'q.htm");
    EXPECT_NE(decorated.find("id=\"lng-o&#39;k&#34;\""), std::string::npos) << decorated;
    // The key sits in a script string inside an attribute, so its quotes are written as octal
    // escapes: 047 for the single and 042 for the double one. The id attribute above uses numeric
    // entities instead.
    EXPECT_NE(decorated.find("jedit('lng-o\\047k\\042', 'p\\047q.htm')"), std::string::npos)
        << decorated;
    // Hidden sections translate nothing and record nothing.
    str before = session.session_variables[str("quoteditems")];
    EXPECT_EQ(render("{ssi if a 1}{lng $x}{ssi fi a 1}"), "");
    EXPECT_EQ(text_of(session.session_variables[str("quoteditems")]), text_of(before));
}

TEST_F(templates, includes_and_their_depth) {
    log_in(level_administrator);
    set_cell(webpages, 1, "name", str("self.htm"), false, false);
    set_cell(webpages, 1, "content", str("x{ssi file self.htm}"), false, false);
    set_cell(webpages, 2, "name", str("open.htm"), false, false);
    set_cell(webpages, 2, "content", str("{ssi start_enabled windows}"), false, false);
    // The page includes itself. Eight nested copies each write one x; the next one is refused, and
    // the line below expects that to be logged just once.
    EXPECT_EQ(render("{ssi file self.htm}", "self.htm"), "xxxxxxxx");
    std::vector<std::string> lines = captured_log_lines();
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "Include depth reached for self.htm"), 1);
    // The included page opens a hidden section and never closes it. The depth is shared with the
    // including page, so b and c are hidden as well.
    EXPECT_EQ(render("a{ssi file open.htm}b{ssi file none.htm}c"), "a");
    EXPECT_EQ(render("a{ssi file none.htm}b"), "ab");
}

TEST_F(templates, own_copies_run_no_administrator_commands) {
    set_cell(domains, 1, "name", str("pbx.example.com"), false, false);
    log_in(level_administrator, 1, 0);
    set_cell(webpages, 1, "name", str("own.htm"), false, false);
    set_cell(webpages, 1, "domain", str("1"), false, false);
    set_cell(webpages, 1, "content", str("{ssi rvar ip_http_port}"), false, false);
    set("ip_http_port", "8080");
    EXPECT_EQ(render("[{ssi rvar ip_http_port}]", "x.htm"), "[8080]");
    // Same text as the line above; only the page name differs. It matches the row owned by domain
    // 1, and that is enough to make rvar unknown even for an administrator.
    EXPECT_EQ(render("[{ssi rvar ip_http_port}]", "own.htm"), "[]");
    EXPECT_EQ(log_text(), "Unknown SSI command rvar\n");
    // The limit covers just the included copy: after it, the outer page can use rvar again.
    EXPECT_EQ(render("[{ssi file own.htm}]{ssi rvar ip_http_port}", "x.htm"), "[]8080");
}

TEST_F(templates, call_list_loops) {
    log_in(level_user, 1, 10);
    for (int i = 1; i <= 30; i++) {
        set_cell(cdre, i, "u", str("10"), false, false);
        set_cell(cdre, i, "ct", str("m"), false, false);
        set_cell(cdre, i, "f", str_format("\"Caller %d\" <sip:%d@pbx.example.com>", i, 100 + i),
                 false, false);
        // Each call is a minute later than the one before, so call 30 is the newest.
        set_cell(cdre, i, "s", str_format("%d.000", 1700000000 + i * 60), false, false);
    }
    // This caller has no display name, so the dialed list shows the number 555 as the name.
    set_cell(cdre, 31, "u", str("10"), false, false);
    set_cell(cdre, 31, "ct", str("d"), false, false);
    set_cell(cdre, 31, "f", str("<sip:555@pbx.example.com>"), false, false);
    std::string missed = render("{loop start missed}[{ssi varh name}/{ssi var number}]{loop end}");
    std::string expected;
    // Newest first and 25 at most: calls 30 down to 6 are listed, and 5 to 1 are left out.
    for (int i = 30; i > 5; i--)
        expected += "[Caller " + std::to_string(i) + "/" + std::to_string(100 + i) + "]";
    EXPECT_EQ(missed, expected);
    EXPECT_EQ(render("{loop start dialed}[{ssi var name}]{loop end}"), "[555]");
    EXPECT_EQ(render("{loop start received}[{ssi var name}]{loop end}"), "");
}

TEST_F(templates, address_book_loop) {
    set_cell(domains, 1, "name", str("pbx.example.com"), false, false);
    // An account takes three linked rows: the user, its alias in row id + 100 that carries the
    // number, and the extension with the names. Account 10 thus has alias 110 and extension 5.
    auto account = [](int id, int extension, const char* name, const char* first,
                      const char* last) {
        set_cell(users, id, "domain", str("1"), false, false);
        set_cell(users, id, "type", str("extensions"), false, false);
        set_cell(users, id, "id", str_from_int(extension), false, false);
        set_cell(users, id, "alias", str_from_int(id + 100), false, false);
        set_cell(user_alias, id + 100, "user", str_from_int(id), false, false);
        set_cell(user_alias, id + 100, "domain", str("1"), false, false);
        set_cell(user_alias, id + 100, "name", str(name), false, false);
        set_cell(extensions, extension, "first_name", str(first), false, false);
        set_cell(extensions, extension, "display_name", str(last), false, false);
    };
    account(10, 5, "40", "Me", "Myself");
    account(11, 6, "41", "Larry", "Local");
    account(12, 7, "42", "Other", "Person");
    // Ja is too short for three digits, Jasper has no number to call, and Lara belongs to account
    // 10 personally while the others belong to the domain.
    struct {
        const char* first;
        const char* last;
        const char* number;
        const char* user;
    } rows[] = {
        {"Jason", "Zulu", "1001", ""},  {"Bob", "Larsen", "1002", ""},
        {"Ja", "Ja", "1003", ""},       {"Jasmine", "Alpha", "1004", ""},
        {"Lara", "", "1005", "10"},     {"Jasper", "Nonumber", "", ""},
        {"Jas", "Yankee", "1006", ""},  {"Laredo", "Kilo", "1007", ""},
        {"Jasmin", "Beta", "1008", ""},
    };
    int row = 1;
    for (auto& r : rows) {
        set_cell(adrbook, row, "first", str(r.first), false, false);
        set_cell(adrbook, row, "name", str(r.last), false, false);
        set_cell(adrbook, row, "number", str(r.number), false, false);
        if (*r.user)
            set_cell(adrbook, row, "user", str(r.user), false, false);
        else
            set_cell(adrbook, row, "domain", str("1"), false, false);
        row++;
    }
    http_session& session = log_in(level_user, 1, 10);
    // The digits are those of a phone keypad: 5 is J or L, 2 is A, 7 is R or S, so both Jas and
    // Lar match, in the first or the last name.
    session.session_arguments[str("match")] = str("527");
    // The domain's book gives its first five matches in row order: Zulu, Larsen, Alpha, Yankee and
    // Kilo. Together with Lara and the local Larry they are sorted by last name, an empty one
    // first, and cut to five, which drops Yankee and Zulu.
    EXPECT_EQ(render("{loop start adrbook 5}[{ssi var name} {ssi var number}]{loop end}"),
              "[Lara 1005][Jasmine Alpha 1004][Laredo Kilo 1007][Bob Larsen 1002]"
              "[Larry Local 41]");
    // Each book stops at the limit (Jasmin Beta is the sixth match of the
    // domain's); the local extensions do not, the entries shown do.
    EXPECT_EQ(render("{loop start adrbook 1}[{ssi var name}]{loop end}"), "[Lara]");
    set_cell(users, 10, "type", str("acds"), false, false);
    // The account is no longer of the type extensions, and the loop then lists nothing, not even
    // its personal entries.
    EXPECT_EQ(render("{loop start adrbook 5}[{ssi var name}]{loop end}"), "");
}

}  // namespace web_pages_templates
}  // namespace
