// The live call lists and the call history: order, the domain filter, the
// trunk and codec elements, names escaped for text, attributes and XML
// (checked by xmllint), the row limit, and the CDR file's header, mode and
// confinement.
#include "accounts/pages/call_lists.h"

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "../account_fixture.h"
#include "base/format.h"
#include "store/row_query.h"
#include "store/table_loading.h"
#include "support/hex.h"
#include "support/shell.h"

namespace {
namespace accounts_pages_call_lists {

// The search resumes one character after each hit, so overlapping matches would count as well.
// With "<tr>" as the piece, the result is the number of rows without attributes.
int occurrences(const std::string& text, const std::string& piece) {
    int n = 0;
    for (size_t at = text.find(piece); at != std::string::npos; at = text.find(piece, at + 1))
        n++;
    return n;
}

// Binary mode keeps the \r\n line ends as they are on every platform, as the CDR file is compared
// byte for byte. A file that cannot be opened reads as an empty string.
std::string file_text(const char* path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream t;
    t << f.rdbuf();
    return t.str();
}

// The call, leg and record tables are emptied once loading is done, because the tests compare
// exact totals and row counts. Each test then builds its rows with add_call, add_leg and
// add_record, and finds them again in the output by the row numbers these return.
class call_lists : public ::testing::Test {
  protected:
    account_store store;
    int domain = make_domain("pbx.example.com");
    int other = make_domain("other.example.com");
    int a40 = make_account(domain, "40", "extensions");
    int trunk = make_trunk(domain, "carrier");

    void SetUp() override {
        register_large_tables();
        while (!large_tables_loaded())
            read_tables_delayed();
        drop_all_rows(cobjs);
        drop_all_rows(legs);
        drop_all_rows(cdrt);
    }

    // from and to take a whole party text, display name included, which lets a test put awkward
    // names in front of the address. The start time is fixed, so the output does not depend on the
    // clock.
    int32_t add_call(int in_domain, const std::string& from, const std::string& to,
                     const char* state) {
        int32_t call = new_row(cobjs, false);
        set_cell(cobjs, call, "domain", str_from_int(in_domain), false, false);
        set_cell(cobjs, call, "from", str(from.c_str()), false, false);
        set_cell(cobjs, call, "to", str(to.c_str()), false, false);
        set_cell(cobjs, call, "state", str(state), false, false);
        set_cell(cobjs, call, "ss", str("1766200000.250"), false, false);
        return call;
    }
    // "ref" ties the leg to its call by the row number. The trunk is given as a number in text
    // form, or empty for a leg without one.
    void add_leg(int32_t call, const char* leg_trunk, const char* codec) {
        int32_t leg = new_row(legs, false);
        set_cell(legs, leg, "ref", str_from_int(call), false, false);
        set_cell(legs, leg, "trunk", str(leg_trunk), false, false);
        set_cell(legs, leg, "codec", str(codec), false, false);
    }
    // An empty connect makes a record of a call that was not answered. The row number goes into
    // "cid", so a test can look for one particular record in the page.
    int32_t add_record(int in_domain, const char* from, const char* to, const char* direction,
                       const char* connect, const char* extra = "") {
        int32_t row = new_row(cdrt, false);
        set_cell(cdrt, row, "d", str_from_int(in_domain), false, false);
        set_cell(cdrt, row, "f", str(from), false, false);
        set_cell(cdrt, row, "t", str(to), false, false);
        set_cell(cdrt, row, "o", str(direction), false, false);
        set_cell(cdrt, row, "l", str("40"), false, false);
        set_cell(cdrt, row, "s", str("1766200000.000"), false, false);
        set_cell(cdrt, row, "c", str(connect), false, false);
        set_cell(cdrt, row, "e", str("1766200075.900"), false, false);
        set_cell(cdrt, row, "x", str(extra), false, false);
        set_cell(cdrt, row, "cid", str_format("call-%d", row), false, false);
        return row;
    }
};

TEST_F(call_lists, no_calls) {
    EXPECT_EQ(text_of(call_list_rows(false, domain, str("dom_calls.htm"))), "");
    // The XML without calls is still a complete document with a total of 0, while the table rows
    // are simply empty.
    EXPECT_EQ(text_of(call_list_xml(false, domain)), "<Calls><Total>0</Total></Calls>");
    EXPECT_EQ(text_of(call_history_rows(false, domain, 30)), "");
}

TEST_F(call_lists, order_filter_trunks_and_codecs) {
    std::vector<int32_t> ids;
    // Ten calls, with the fourth in the other domain. If numbering starts at 1, the last two are 9
    // and 10, where sorting as text would turn the order round.
    for (int i = 0; i < 10; i++)
        ids.push_back(add_call(i == 3 ? other : domain, "<sip:40@pbx.example.com>",
                               "<sip:41@pbx.example.com>", "connected"));
    // Two legs of one call, one of them with a trunk. Both codecs are expected without the part
    // after the slash and joined by a colon: "PCMU:PCMU".
    add_leg(ids[8], std::to_string(trunk).c_str(), "PCMU/8000");
    add_leg(ids[8], "", "PCMU/8000");
    add_leg(ids[9], "", "");
    std::string xml = text_of(call_list_xml(false, domain));
    // With false as the first argument the domain does not filter, so all ten calls count. With
    // true the total drops to nine.
    EXPECT_NE(xml.find("<Total>10</Total>"), std::string::npos);
    std::string nine = "<Index>" + std::to_string(ids[8]) + "</Index>";
    std::string ten = "<Index>" + std::to_string(ids[9]) + "</Index>";
    EXPECT_LT(xml.find(nine), xml.find(ten));
    size_t call9 = xml.find(nine);
    // 66 is the length of the expected text, from the gain element to the end of the call.
    EXPECT_EQ(xml.substr(call9 + nine.size(), 66),
              "<Gain></Gain><Trunk>carrier</Trunk><Codec>PCMU:PCMU</Codec></Call>");
    // A leg with neither trunk nor codec leaves both elements out; they are not written empty.
    EXPECT_EQ(xml.substr(xml.find(ten) + ten.size(), 20), "<Gain></Gain></Call>");
    // The domain's own list leaves the other domain's call out.
    EXPECT_NE(text_of(call_list_xml(true, domain)).find("<Total>9</Total>"), std::string::npos);
    std::string rows = text_of(call_list_rows(true, domain, str("dom_calls.htm")));
    EXPECT_EQ(occurrences(rows, "<tr>"), 9);
    // The closing quote belongs to the search: without it, delete_call=4 would also be found in
    // delete_call=40.
    EXPECT_EQ(rows.find("delete_call=" + std::to_string(ids[3]) + "\""), std::string::npos);
    EXPECT_NE(rows.find("<a href=\"dom_calls.htm?delete_call=" + std::to_string(ids[0]) + "\">"),
              std::string::npos);
}

// Names as a hostile caller sets them: the rows stay text in cells and
// attributes, the XML document stays well-formed.
TEST_F(call_lists, hostile_names_are_escaped) {
    // One name for each difficulty: a leading blank, a line break, a tag, an ampersand, an escaped
    // quote together with an apostrophe, and letters outside ASCII.
    const char* names[] = {
        "\" leading blank\"", "\"line\r\nbreak\"", "\"<script>x</script>\"",
        "\"A & B\"",          "\"q\\\"'uote\"",    "\"\xc3\xa9t\xc3\xa9\"",
    };
    for (const char* name : names)
        add_call(domain, std::string(name) + " <sip:40@pbx.example.com>",
                 std::string(name) + " <sip:41@pbx.example.com>", "alerting");
    add_record(domain, "\"<b>&\" <sip:40@pbx.example.com>", "\"x'\" <sip:41@pbx.example.com>",
               "out", "1766200010.100", "<i>");
    // The page name goes into the links of the list, so it is given a quote and a tag too, to try
    // the attribute as well as the cells.
    std::string page = "dom_calls.htm\"><script>";
    std::string rows = text_of(call_list_rows(true, domain, str(page.c_str())));
    std::string history = text_of(call_history_rows(true, domain, 30));
    for (const std::string& html : {rows, history}) {
        EXPECT_EQ(html.find("<script"), std::string::npos) << html;
        EXPECT_EQ(html.find("<b>"), std::string::npos) << html;
        EXPECT_EQ(html.find("<i>"), std::string::npos) << html;
        // This holds for the whole text, so the markup of these rows cannot use single quotes for
        // its own attributes either.
        EXPECT_EQ(html.find("'"), std::string::npos) << html;
        // An escaped ampersand continues with its entity name, so one followed by a blank must be
        // the raw one from "A & B".
        EXPECT_EQ(html.find("& "), std::string::npos) << html;
    }
    EXPECT_NE(rows.find("&nbsp;leading"), std::string::npos) << rows;
    EXPECT_NE(rows.find("line<br>"), std::string::npos) << rows;
    EXPECT_NE(history.find("&#60;i&#62;)"), std::string::npos) << history;
    std::string xml = text_of(call_list_xml(true, domain));
    EXPECT_NE(xml.find("A &amp; B"), std::string::npos) << xml;
    // The stream is a temporary that closes at the end of this statement, so the file is
    // completely written before xmllint reads it.
    std::ofstream("calls.xml") << xml;
    // Error output is merged in and the exit status printed last. A bare "0" therefore means that
    // xmllint succeeded and had nothing to report.
    EXPECT_EQ(run_command("xmllint --noout calls.xml 2>&1; echo $?"), "0") << xml;
}

TEST_F(call_lists, history_newest_first_within_the_limit) {
    std::vector<int32_t> mine;
    // Own and foreign records alternate, so the limit must count after the domain filter: the
    // newest 30 of all records would hold only 15 of this domain. The last own record has no
    // connect time.
    for (int i = 0; i < 40; i++) {
        mine.push_back(add_record(domain, "<sip:40@pbx.example.com>", "<sip:0301234@carrier>",
                                  "out", i == 39 ? "" : "1766200010.100"));
        add_record(other, "<sip:50@other.example.com>", "<sip:0309999@carrier>", "out",
                   "1766200010.100");
    }
    std::string rows = text_of(call_history_rows(true, domain, 30));
    EXPECT_EQ(occurrences(rows, "<tr>"), 30);
    EXPECT_EQ(rows.find("0309999"), std::string::npos);
    // The "<" after the number keeps call-1 from matching call-10.
    EXPECT_LT(rows.find("call-" + std::to_string(mine[39]) + "<"),
              rows.find("call-" + std::to_string(mine[38]) + "<"));
    // With 40 own records and a limit of 30, indexes 10 to 39 are shown, so index 9 is the first
    // one left out.
    EXPECT_EQ(rows.find("call-" + std::to_string(mine[9]) + "<"), std::string::npos);
    // Not answered: no duration; answered 10.1 to 75.9: 65 whole seconds.
    EXPECT_NE(rows.substr(0, rows.find("</tr>")).find("<td class=\"duration\"></td>"),
              std::string::npos);
    EXPECT_NE(rows.find("<td class=\"duration\">01:05</td>"), std::string::npos) << rows;
    // The domain column appears only in the unfiltered list, which is checked next with all 80
    // records.
    EXPECT_EQ(rows.find("class=\"dom\""), std::string::npos);
    std::string all = text_of(call_history_rows(false, domain, 80));
    EXPECT_EQ(occurrences(all, "<tr>"), 80);
    EXPECT_NE(all.find("<td class=\"dom\">other.example.com</td>"), std::string::npos);
    EXPECT_EQ(text_of(call_history_rows(false, domain, 0)), "");

    str start, duration;
    EXPECT_TRUE(cdr_start_and_duration(mine[0], start, duration));
    // Here the duration is plain seconds, where the page shows the same call as 01:05.
    EXPECT_EQ(text_of(duration), "65");
    EXPECT_FALSE(cdr_start_and_duration(999999, start, duration));
}

// The local account's name goes beside the bare number on the local side:
// the caller of an outgoing record, the callee of an incoming one, in the
// words the leg records write and in the long ones.
TEST_F(call_lists, local_name_beside_the_local_party) {
    for (const char* direction : {"out", "O", "in", "I"}) {
        // Emptied for each direction, so that the searches below meet a single record.
        drop_all_rows(cdrt);
        int32_t row = add_record(domain, "<sip:0301234@pbx.example.com>",
                                 "<sip:0305678@pbx.example.com>", direction, "1766200010.100");
        set_cell(cdrt, row, "l", str("Alice"), false, false);
        std::string rows = text_of(call_history_rows(true, domain, 30));
        size_t from = rows.find("class=\"from\""), to = rows.find("class=\"to\"");
        size_t name = rows.find("Alice");
        // This has to stop the test: a missing name gives npos, the largest value, and would pass
        // for a position behind the callee's cell.
        ASSERT_NE(name, std::string::npos) << direction << rows;
        bool outgoing = direction[0] == 'o' || direction[0] == 'O';
        // The caller's cell comes before the callee's, so a name between the two class attributes
        // belongs to the caller, and one behind the second to the callee.
        EXPECT_EQ(name > from && name < to, outgoing) << direction << rows;
        EXPECT_EQ(name > to, !outgoing) << direction << rows;
    }
}

TEST_F(call_lists, list_size_setting) {
    // The whole text must be a number, or the limit falls back to 30: "5x" is not read as 5. A
    // leading blank is accepted, and 0 and negative values are passed on as they are.
    const struct {
        const char* value;
        int limit;
    } cases[] = {{"abc", 30}, {"", 30}, {"5", 5}, {"0", 0}, {" 7", 7}, {"-3", -3}, {"5x", 30}};
    for (const auto& c : cases) {
        set_setting("cdr_list_size", c.value);
        EXPECT_EQ(cdr_list_limit(), c.limit) << c.value;
    }
}

TEST_F(call_lists, cdr_file) {
    set_setting("cdr_field_seperator", ";");
    // The blank in front and the line end behind the path are trimmed, so this call and the next
    // write to the same file.
    EXPECT_TRUE(append_cdr_file(str(" cdr/pbx/day.csv\r\n"), str("a;b\r\n")));
    EXPECT_TRUE(append_cdr_file(str("cdr/pbx/day.csv"), str("c;d\r\n")));
    std::string text = file_text("cdr/pbx/day.csv");
    // The header is written once, when the file is new; the second call adds just its own line.
    EXPECT_EQ(text,
              "domain;primary_cid;call_id;from;to;dir;type;start;connect;end;trunk;local;remote;"
              "recloc;cmc;ipadr;cqdr;ivr_ext;ivr_user\r\na;b\r\nc;d\r\n");
    struct stat entry;
    ASSERT_EQ(stat("cdr/pbx/day.csv", &entry), 0);
    // The mask drops the file type bits. What remains lets the owner read and write, and nobody
    // else.
    EXPECT_EQ(entry.st_mode & 0777, 0600u);

    // A path through this link starts inside cdr but ends in /tmp, so a check of the path's text
    // alone would let it pass.
    ASSERT_EQ(symlink("/tmp", "cdr/out"), 0);
    // The process number makes the name unique, so a file left by another run cannot upset the
    // final check in /tmp.
    std::string outside = "korvane-call-lists-" + std::to_string(getpid()) + ".csv";
    std::string through_link = "cdr/out/" + outside;
    // The first five cases fail by their path: blank, leading upwards, absolute, climbing out from
    // within cdr, or through the link. The last two have a good path but a line that is empty or
    // lacks its \r\n.
    const struct {
        const char* path;
        const char* line;
    } refused[] = {{"  \t", "x\r\n"},
                   {"../x.csv", "x\r\n"},
                   {"/tmp/x.csv", "x\r\n"},
                   {"cdr/../../x.csv", "x\r\n"},
                   {through_link.c_str(), "x\r\n"},
                   {"cdr/pbx/day.csv", "half"},
                   {"cdr/pbx/day.csv", ""}};
    for (const auto& r : refused)
        EXPECT_FALSE(append_cdr_file(str(r.path), str(r.line))) << r.path << " " << r.line;
    // A refusal must also leave the existing file as it was, without half a line at its end.
    EXPECT_EQ(file_text("cdr/pbx/day.csv"), text);
    // A result other than 0 means the file is not there, so nothing was written through the link
    // before the refusal.
    EXPECT_NE(access(("/tmp/" + outside).c_str(), F_OK), 0);
}

}  // namespace accounts_pages_call_lists
}  // namespace
