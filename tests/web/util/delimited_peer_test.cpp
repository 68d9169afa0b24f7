// Quoted fields as python3's csv module reads and writes them.
#include "web/util/delimited.h"

#include <cstdio>

#include "support/hex.h"
#include "support/shell.h"
#include "web/web_fixture.h"

namespace {
namespace web_util_delimited_peer {


TEST(delimited_peer, quoted_fields_round_trip_through_python_csv) {
    const char* fields[] = {"plain", "Smith; John", "say \"hi\"", "two\nlines", "", "a,b"};
    str line;
    for (const char* f : fields) {
        if (!str_is_empty(line)) str_append_char(line, ';');
        str_append(line, csv_quote(str(f), ';'));
    }
    std::string path = temp_file(text_of(line) + "\r\n");
    // Python reads our line and writes each field back as JSON.
    std::string read = run_command(
        "python3 -c 'import csv,json,sys; print(json.dumps(next(csv.reader(open(sys.argv[1], "
        "newline=\"\"), delimiter=\";\"))))' " +
        path);
    std::remove(path.c_str());
    EXPECT_EQ(read,
              "[\"plain\", \"Smith; John\", \"say \\\"hi\\\"\", \"two\\nlines\", \"\", "
              "\"a,b\"]");
    // Python writes the fields; we take them back apart.
    std::string written = run_command(
        "python3 -c 'import csv,sys; csv.writer(sys.stdout, delimiter=\";\").writerow([\"plain\", "
        "\"Smith; John\", \"say \\\"hi\\\"\", \"two\\nlines\", \"\", \"a,b\"])'");
    str text(written.c_str());
    str back = csv_next_line(text);
    for (const char* f : fields)
        EXPECT_EQ(text_of(csv_next_field(back, ';')), f);
    EXPECT_EQ(text_of(back), "");
}

}  // namespace web_util_delimited_peer
}  // namespace
