// Delimited texts: lines with quoted line ends, quoted fields, the guess of
// an upload's separator, quoting, and a domain's accounts list.
#include "web/util/delimited.h"

#include "store/table.h"
#include "store/table_catalogue.h"
#include "support/hex.h"
#include "web/web_fixture.h"

namespace {
namespace web_util_delimited {

using namespace web_test;

// Checks the reading and writing of delimited text, from single lines and fields up to a domain's
// whole accounts list. The readers consume their argument: csv_next_line takes a line off the
// front of the text and csv_next_field a field off the front of that line, so repeated calls walk
// through the input. The accounts list is built from rows that the tests write into the global
// tables.
TEST(delimited, lines_end_only_outside_quotes) {
    str text("a;b\r\nc");
    EXPECT_EQ(text_of(csv_next_line(text)), "a;b");
    EXPECT_EQ(text_of(csv_next_line(text)), "c");
    // At the end of the text a further call gives an empty line, the same result as for a blank
    // line.
    EXPECT_EQ(text_of(csv_next_line(text)), "");
    // Inside quotes a line feed belongs to the field, and a doubled quote does not end the
    // quoting. The first line therefore runs up to the line feed before "next".
    text = str("x;\"two\nlines\";\"say \"\"hi\"\"\nz\"\nnext");
    EXPECT_EQ(text_of(csv_next_line(text)), "x;\"two\nlines\";\"say \"\"hi\"\"\nz\"");
    EXPECT_EQ(text_of(text), "next");
}

// Quotes count only at the start of a field. Text between a closing quote and the separator is
// dropped, an unclosed quote takes the rest of the line with its separators, and blanks around a
// plain field are kept.
TEST(delimited, fields_quoted_and_plain) {
    struct {
        const char* line;
        unsigned char separator;
        std::vector<std::string> fields;
    } cases[] = {
        {"a;\"Smith; \"\"J\"\"\";c", ';', {"a", "Smith; \"J\"", "c"}},
        {"\"quoted\"lost;next", ';', {"quoted", "next"}},
        {"\"open;to,the end", ';', {"open;to,the end"}},
        {" a , b ", ',', {" a ", " b "}},
        {"x\"y;z", ';', {"x\"y", "z"}},
        {"1\t2", '\t', {"1", "2"}},
    };
    for (auto& k : cases) {
        str line(k.line);
        std::vector<std::string> got;
        // The loop stops once nothing is left, so an empty field after a final separator would not
        // be collected.
        while (!str_is_empty(line))
            got.push_back(text_of(csv_next_field(line, k.separator)));
        EXPECT_EQ(got, k.fields) << k.line;
    }
    str empty;
    EXPECT_EQ(text_of(csv_next_field(empty, ';')), "");
}

// The character right behind the first field decides, so the tab wins in "name\tnumber,x".
// Separators inside quotes are skipped. The semicolon is the default when the line ends first,
// when a quoted first field holds a line feed, or when other text follows its closing quote, as in
// "\"ab\"x,c".
TEST(delimited, separator_guessed_from_the_first_field) {
    struct {
        const char* text;
        unsigned char separator;
    } cases[] = {
        {"name;number\n", ';'},  {"name,number\n", ','}, {"name\tnumber,x\n", '\t'},
        {"name\nnumber,x", ';'}, {"plain", ';'},         {"", ';'},
        {"\"a,b\",c\n", ','},    {"\"a;b\"\tc\n", '\t'}, {"\"a\\\"b\";c", ';'},
        {"\"a\nb\",c", ';'},     {"\"ab\"x,c", ';'},
    };
    for (auto& k : cases)
        EXPECT_EQ(csv_detect_separator(str(k.text)), k.separator) << k.text;
}

// A field is quoted for the separator in use, a quote or a line feed; a comma needs no quotes when
// the separator is a semicolon.
TEST(delimited, quoting_only_where_needed) {
    EXPECT_EQ(text_of(csv_quote(str("Smith; John"), ';')), "\"Smith; John\"");
    EXPECT_EQ(text_of(csv_quote(str("Smith, John"), ';')), "Smith, John");
    EXPECT_EQ(text_of(csv_quote(str("say \"hi\""), ',')), "\"say \"\"hi\"\"\"");
    EXPECT_EQ(text_of(csv_quote(str("a\nb"), ';')), "\"a\nb\"");
}

class users_csv : public web_fixture {
  protected:
    void TearDown() override {
        // The rows are in global tables and would otherwise turn up in the lists of later tests.
        for (table* t : {&users, &user_alias, &extensions, &domains})
            drop_all_rows(*t);
        web_fixture::TearDown();
    }
    // Writes one account as linked rows: user id, extension id + 100 and alias id + 200, with user
    // and alias pointing at each other. Account 1 thus has extension 101 and alias 201. The
    // extension row itself is left to the test.
    static void account(int id, int domain, const char* name, const char* type,
                        const char* disabled = "") {
        set_cell(users, id, "domain", str_from_int(domain), false, false);
        set_cell(users, id, "type", str(type), false, false);
        set_cell(users, id, "id", str_from_int(id + 100), false, false);
        set_cell(users, id, "alias", str_from_int(id + 200), false, false);
        set_cell(users, id, "disabled", str(disabled), false, false);
        set_cell(users, id, "epid", str_format("ep%d", id), false, false);
        set_cell(user_alias, id + 200, "user", str_from_int(id), false, false);
        set_cell(user_alias, id + 200, "domain", str_from_int(domain), false, false);
        set_cell(user_alias, id + 200, "name", str(name), false, false);
    }
};

// Padding puts the shorter names first: 9, 20, 100, where plain text order would give 100, 20, 9.
// Account 5 is left out as disabled and account 6 as belonging to domain 2.
TEST_F(users_csv, ordered_by_padded_name_one_line_per_name) {
    account(1, 1, "20", "extensions");
    account(2, 1, "100", "extensions");
    account(3, 1, "abcdefghijkl", "extensions");
    account(4, 1, "9", "attendants");
    account(5, 1, "300", "extensions", "true");
    account(6, 2, "400", "extensions");
    account(7, 1, "100", "extensions");  // the same key: the higher id wins
    set_cell(extensions, 101, "first_name", str("Ann"), false, false);
    set_cell(extensions, 101, "display_name", str("Lee; Jr"), false, false);
    set_cell(extensions, 101, "mac", str("0004f2000001"), false, false);
    set_cell(extensions, 107, "first_name", str("Bo"), false, false);
    // There is no label for "attendants", so the third field of account 4 stays empty. Account 3
    // has no extension row and shows its login name in place of a person's name.
    std::map<str, str, str_less_fn> labels;
    labels[str("extensions")] = str("Extension");
    EXPECT_EQ(text_of(get_users_csv(1, labels)),
              "9;;;\"\";\"\"\r\n"
              "20;\"Ann Lee; Jr\";Extension;\"0004f2000001\";\"ep1\"\r\n"
              "100;Bo;Extension;\"\";\"ep7\"\r\n"
              "abcdefghijkl;abcdefghijkl;Extension;\"\";\"ep3\"\r\n");
    // A domain without accounts gives an empty text, without even a heading line.
    EXPECT_EQ(text_of(get_users_csv(3, labels)), "");
}

}  // namespace web_util_delimited
}  // namespace
