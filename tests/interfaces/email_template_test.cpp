// The template expander: header sections, conditions, commands, includes
// and brace variables; and every shipped template with its composer's
// variables.
#include "interfaces/email_template.h"

#include <fstream>
#include <sstream>

#include "base/files.h"
#include "interfaces/email_address.h"
#include "mail_fixture.h"
#include "store/table.h"
#include "store/table_catalogue.h"
#include "support/paths.h"

namespace {
namespace interfaces_email_template {

// Global because the lookup hook is a plain function pointer and cannot reach the fixture. SetUp
// empties it for each test.
std::map<std::string, std::string> fake_files;
// A name that is not in the map yields an empty string, and the modification date is always
// cleared.
str fake_lookup(const str& name, str& modified, int, int) {
    str_clear(modified);
    auto it = fake_files.find(text_of(name));
    return it == fake_files.end() ? str_empty : str(it->second.c_str());
}

class email_template : public mail_fixture {
  protected:
    void SetUp() override {
        // The base fixture is set up first and torn down last, so the lookup is replaced only
        // while the base is in place.
        mail_fixture::SetUp();
        previous = web_file_lookup;
        web_file_lookup = fake_lookup;
        fake_files.clear();
    }
    void TearDown() override {
        web_file_lookup = previous;
        mail_fixture::TearDown();
    }
    // Both the variables and the headers go in by reference: an expansion can add to them, and the
    // tests read them afterwards.
    std::string expand(const char* text, template_variables& v, email_header_list& h) {
        str body;
        expand_email_template(body, str(text), v, str("t.htm"), h);
        return text_of(body);
    }
    str (*previous)(const str&, str&, int, int) = nullptr;
};

TEST_F(email_template, header_sections_conditions_and_commands) {
    template_variables v = {{str("who"), str("Bob <b>")}, {str("flag"), str("NO")},
                            {str("empty"), str("")}, {str("n"), str("1")}};
    email_header_list h;
    // Text after the Subject section opens goes to that header until the bare header command
    // returns to the body, whose leading line break and blank are dropped. The flag "NO" matches
    // "no" whatever the case, and "N+%21" is URL-decoded to "N !". The hidden block opens a header
    // X that must not be created. The last header command finds Subject under a lower-case name
    // and repeats its line break too.
    std::string body = expand(
        "{ssi header Subject}Call from {ssi htmvar who}\r\n{ssi header}\r\n"
        " Hello {ssi variable who}; {ssi enum flag yes=Y no=N+%21} {ssi enum empty =none}"
        "{ssi start missing x}hidden {ssi header X}{lng word}{ssi stop missing x}"
        "{ssi start n 1}[{ssi start n 2}no{ssi stop n 2}yes]{ssi stop n 1} {other} {ssi varh subject}"
        " {ssi unknown}tail {",
        v, h);
    // An assertion that ends the test, because front() on an empty list is undefined.
    ASSERT_EQ(h.size(), 1u);
    EXPECT_EQ(text_of(h.front().first), "Subject");
    EXPECT_EQ(text_of(h.front().second), "Call from Bob &#60;b&#62;\r\n");
    EXPECT_EQ(body,
              "Hello Bob <b>; N ! none[yes] {other} Call from Bob &#60;b&#62;\r\n tail {");
}

TEST_F(email_template, click_to_dial_collects_images) {
    set_cell(domains, 1, "name", str("pbx.test"), false, false);
    set_cell(users, 5, "domain", str("1"), false, false);
    set_cell(users, 5, "alias", str("9"), false, false);
    set_cell(user_alias, 9, "name", str("40"), false, false);
    set_cell(user_alias, 9, "domain", str("1"), false, false);
    // Links name the domain rather than the address facing outside.
    registry.values[find_setting(str("provision_domain_name"))] = str("true");
    template_variables v = {{str("user"), str("5")}, {str("dest"), str("+49 30 1")}};
    email_header_list h;
    // With two images the command yields a call link and an address book link, each around its
    // picture. Without images the number itself becomes the link text, and the third form gives
    // the number alone.
    std::string body = expand("{ssi c2d dest call.png book.png}|{ssi c2d dest}|{ssi c2dcode dest}", v, h);
    EXPECT_EQ(body,
              "<a href=\"http://pbx.test/remote_call.htm?user=40%40pbx.test&dest=%2b49+30+1\"><img "
              "src=\"cid:call.png\"></a><a href=\"http://pbx.test:80/usr_adrbook.htm?first=&last="
              "&number=40&speed=&cmc=&addadrbook=Create\"><img src=\"cid:book.png\"></a>|<a "
              "href=\"http://pbx.test/remote_call.htm?user=40%40pbx.test&dest=%2b49+30+1\">+49 30 "
              "1</a>|+49 30 1");
    // The expansion leaves the names of the images it used in the caller's variables, in order and
    // separated by blanks.
    EXPECT_EQ(text_of(v[str("images")]), "call.png book.png");
}

TEST_F(email_template, includes_nest_at_most_eight_deep) {
    // Each file prints its own number and includes the next. The digits stop at 7, so eight files
    // are expanded and inc8 is not, although it exists.
    for (int i = 0; i < 12; i++)
        fake_files["inc" + std::to_string(i)] =
            std::to_string(i) + "{ssi file inc" + std::to_string(i + 1) + "}";
    template_variables v;
    email_header_list h;
    EXPECT_EQ(expand("{ssi file inc0}", v, h), "01234567");
    // An include's unclosed start hides only the rest of that include.
    fake_files["self"] = "x{ssi file self}{ssi start a b}hidden";
    // The file includes itself, giving eight times x. The unclosed condition hides the word after
    // it at each level, but y stands outside the include and is still printed.
    EXPECT_EQ(expand("{ssi file self}y", v, h), "xxxxxxxxy");
}

TEST_F(email_template, brace_variables_and_origin) {
    template_variables v = {{str("a"), str("1")}, {str("b"), str("{a}")}};
    // Blanks inside the braces are ignored, so both forms of a give 1. The value of b is inserted
    // as it stands and not expanded again; an unknown name and a lone brace stay unchanged.
    EXPECT_EQ(text_of(expand_brace_variables(str("{a}{ a }{b}{ c x }{"), v)), "11{a}{ c x }{");
    EXPECT_EQ(text_of(url_origin(str("https://h.test/x?y"))), "https://h.test:443");
}

// The templates shipped in html/: each expands with its composer's
// variables into a title and a body, and shows outside text escaped.
TEST_F(email_template, shipped_templates_expand_with_their_variables) {
    for (const char* name : shipped_html_templates) {
        std::ifstream in(std::string(source_dir()) + "/html/" + name);
        std::stringstream content;
        content << in.rdbuf();
        // A template that could not be opened reads as empty, so this also catches a missing file.
        ASSERT_FALSE(content.str().empty()) << name;
        template_variables v;
        for (const char* var : {"from", "to", "name", "extension", "ext", "domain", "num",
                                "conference", "date", "dest"})
            v[str(var)] = str("<Eve & \"co\">");
        v[str("inline")] = str("true");
        // Already markup, unlike the other values, so it is given as table rows and not as text to
        // be escaped.
        v[str("history")] = str("<tr><td>row</td></tr>");
        email_header_list h;
        str body;
        expand_email_template(body, str(content.str().c_str()), v, str(name), h);
        std::string html = text_of(body);
        EXPECT_FALSE(text_of(get_html_title(body)).empty()) << name;
        // A raw "<Eve" would mean that a template inserted a value without escaping it; a leftover
        // "{ssi" would mean a command that was not expanded.
        EXPECT_EQ(html.find("<Eve"), std::string::npos) << name;
        EXPECT_EQ(html.find("{ssi"), std::string::npos) << name;
    }
    // A plain text template, so it is checked by fields of the form "NAME: value" instead of by
    // title. The role "moderator" has to select the sentence looked for at the end.
    std::ifstream in(std::string(source_dir()) + "/html/email_conference.txt");
    std::stringstream content;
    content << in.rdbuf();
    template_variables v = {{str("name"), str("Weekly")}, {str("room"), str("800")},
                            {str("number"), str("800")}, {str("pin"), str("1234")},
                            {str("role"), str("moderator")}};
    email_header_list h;
    str body;
    expand_email_template(body, str(content.str().c_str()), v, str("email_conference.txt"), h);
    for (const char* field : {"SUBJECT", "SUMMARY", "DESCRIPTION", "LOCATION"})
        EXPECT_FALSE(str_is_empty(get_field_value(body, str(field), ':', str_whitespace))) << field;
    EXPECT_NE(text_of(body).find("You are the moderator"), std::string::npos);
}

}  // namespace interfaces_email_template
}  // namespace
