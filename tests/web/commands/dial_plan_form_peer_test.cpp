// The dial plan's entry form and text export read by independent readers:
// python3's html.parser takes the form as a browser would submit it, and
// python3 decodes the export as the script string it stands in; both posted
// back to the save action give the same entries, also for patterns with
// quotes, "<", semicolons, backslashes and line breaks.
#include <unistd.h>

#include <sstream>

#include <algorithm>
#include <vector>

#include "base/format.h"
#include "store/row_query.h"
#include "support/hex.h"
#include "support/shell.h"
#include "web/actions/dial_plan_forms.h"
#include "web/page_fixture.h"

namespace {
namespace web_commands_dial_plan_form_peer {

using namespace page_test;

// What a browser submits of a form fragment: text and hidden inputs, checked
// boxes, each select's selected (else first) option. One "name value" line
// per field, both hexadecimal.
const char* const form_reader = R"(import sys
from html.parser import HTMLParser
class Form(HTMLParser):
    def __init__(self):
        super().__init__(convert_charrefs=True)
        self.fields = []; self.select = None; self.first = None; self.chosen = None
    def handle_starttag(self, tag, attrs):
        a = dict(attrs)
        if tag == 'input' and (a.get('type', 'text') in ('text', 'hidden') or 'checked' in a):
            self.fields.append((a['name'], a.get('value', 'on')))
        elif tag == 'select':
            self.select, self.first, self.chosen = a['name'], None, None
        elif tag == 'option' and self.select:
            if self.first is None: self.first = a['value']
            if 'selected' in a: self.chosen = a['value']
    def handle_endtag(self, tag):
        if tag == 'select':
            self.fields.append((self.select, self.chosen if self.chosen is not None else self.first))
            self.select = None
f = Form(); f.feed(open(sys.argv[1], encoding='utf-8').read())
for n, v in f.fields: print(n.encode().hex() or '-', v.encode().hex() or '-')
)";

// The text between apostrophes as a script reads it.
const char* const string_reader =
    "import sys, codecs\n"
    "t = open(sys.argv[1]).read()\n"
    "print(codecs.decode(t, 'unicode_escape').encode('latin-1').hex())\n";

// Reads two digits per byte and ignores a single character left at the end. The "-" that the form
// reader prints for an empty text therefore becomes an empty string, and a final line break does
// no harm.
std::string unhex(const std::string& hex) {
    std::string out;
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        out += char(std::stoi(hex.substr(i, 2), nullptr, 16));
    return out;
}

// Script and input both travel in temporary files, so quotes, backslashes and line breaks in the
// input never meet the shell. The files may be deleted only after run_command has returned, since
// python opens them by name.
std::string python(const char* script, const std::string& input) {
    std::string code = temp_file(script), data = temp_file(input);
    std::string out = run_command("python3 " + code + " " + data);
    unlink(code.c_str());
    unlink(data.c_str());
    return out;
}

class dial_plan_form : public page_fixture {
  protected:
    int domain = 0, plan = 0;
    void SetUp() override {
        page_fixture::SetUp();
        domain = new_row(domains, false);
        set_cell(domains, domain, "name", str("example.test"), false, false);
        int32_t trunk = new_row(trunks, false);
        set_cell(trunks, trunk, "domain", str_from_int(domain), false, false);
        set_cell(trunks, trunk, "name", str("carrier"), false, false);
        plan = new_row(dial_plan, false);
        set_cell(dial_plan, plan, "domain", str_from_int(domain), false, false);
        set_cell(dial_plan, plan, "name", str("Default"), false, false);
        // The preferences are out of order, and the texts mix quotes, a semicolon, backslashes and
        // line breaks. The second replacement already contains an entity: it has to be escaped
        // once more, or the parser would hand back a bare ampersand. The trunk "1" is a literal
        // that matches the carrier row made above only while that is the table's first row.
        const char* entries[][6] = {
            {"200", "-", "\"'><script>window.x=1</script>", "a;b\\1", "p", "true"},
            {"100", "1", "line\nbreak\r\n", "<x>&amp;", "c", "false"},
            {"300", "+", "9(.*)", "\\1", "", "false"},
        };
        for (auto& e : entries) {
            int32_t row = new_row(dial_plan_entry, false);
            // The "id" column of an entry holds the number of its plan, not a number of its own;
            // entries() selects by it.
            set_cell(dial_plan_entry, row, "id", str_from_int(plan), false, false);
            // The order must match the values in each entries line, because the two arrays are
            // joined by index.
            const char* columns[] = {"preference", "trunk", "pattern", "replacement", "cmc", "dis"};
            for (int i = 0; i < 6; i++)
                set_cell(dial_plan_entry, row, columns[i], str(e[i]), false, false);
        }
        http_session& session = log_in(2, domain);
        // The session carries the plan's number. The export tag and the csv post below name no
        // plan, so without this variable nothing would tell them which one is meant.
        session.session_variables[str("dialplan")] = str_from_int(plan);
    }
    // The plan's entries, one line each, in row order without the ids.
    std::string entries() {
        std::string out;
        for (int32_t row = first(dial_plan_entry); row != 0; row = next_row(dial_plan_entry, row)) {
            if (str_to_int(get(dial_plan_entry, row, "id")) != plan) continue;
            // "sf" is not set in SetUp but is compared too, so a value that saving puts there by
            // mistake makes the test fail.
            for (const char* column :
                 {"preference", "trunk", "pattern", "replacement", "cmc", "sf", "dis"})
                out += text_of(get(dial_plan_entry, row, column)) + "|";
            out += "\n";
        }
        return out;
    }
    // The entries by preference, as order-free comparison.
    std::string sorted_entries() {
        std::vector<std::string> lines;
        std::string all = entries(), line;
        size_t from = 0;
        // Splits at a bar followed by a line break, not at the line break alone, because the
        // second entry's pattern contains line breaks itself. An entry ending in "true|" and a
        // line break is kept up to "true", and the search resumes two characters further on.
        for (size_t at = all.find("|\n"); at != std::string::npos; at = all.find("|\n", from)) {
            lines.push_back(all.substr(from, at - from));
            from = at + 2;
        }
        // Saving may store the entries in another row order. Sorting makes the lines start with
        // 100, 200 and 300 on both sides.
        std::sort(lines.begin(), lines.end());
        std::string out;
        for (auto& l : lines)
            out += l + "\n";
        return out;
    }
};

TEST_F(dial_plan_form, read_by_html_parser_and_posted_back) {
    // Taken before the post, since saving writes to the same table that entries() reads.
    std::string before = sorted_entries();
    std::string form = render("<table>{ssi dial_plan_show a b c d}</table>", "dom_dialplan_edit.htm");
    // An ASSERT, so that the test stops here; posting a form that lacks this field would change
    // the stored entries and hide the cause.
    ASSERT_NE(form.find("dpz3"), std::string::npos) << form;
    str_map fields;
    std::istringstream lines(python(form_reader, form));
    std::string name, value;
    // Each line must hold exactly two words for this loop. Hexadecimal hides spaces and line
    // breaks inside a value, and "-" stands for an empty one, which would otherwise shift all
    // later pairs. If a name occurs twice, the last value stays.
    while (lines >> name >> value)
        fields[str(unhex(name).c_str())] = value == "-" ? str() : str(unhex(value).c_str());
    ASSERT_EQ(fields.count(str("dpz3")), 1u) << form;
    save_dial_plan_form(get_session(str("sid")), fields, false);
    EXPECT_EQ(sorted_entries(), before) << form;
}

TEST_F(dial_plan_form, export_decoded_and_posted_back_as_text) {
    std::string before = sorted_entries();
    std::string text = render("{ssi dial_plan_txt}", "dom_dialplan_edit.htm");
    // The text stands between apostrophes inside a script, so a raw line break or apostrophe would
    // end the string early, and a less-than sign could start a closing script tag.
    EXPECT_EQ(text.find_first_of("\r\n'<\""), std::string::npos) << text;
    std::string csv = unhex(python(string_reader, text));
    ASSERT_NE(csv.find("carrier"), std::string::npos) << csv;
    str_map fields;
    // The length is passed explicitly, so the text is not cut at a zero byte.
    fields[str("csv")] = str(csv.data(), int(csv.size()));
    save_dial_plan_form(get_session(str("sid")), fields, false);
    EXPECT_EQ(sorted_entries(), before) << csv;
}

}  // namespace web_commands_dial_plan_form_peer
}  // namespace
