// Rows in their compact form and the value indexes, against a plain model
// of the same changes; the two readers of XML row files against each other.
#include <gtest/gtest.h>

#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "base/format.h"
#include "store/row_files.h"
#include "store/row_query.h"
#include "store/settings_catalogue.h"
#include "store/settings_registry.h"
#include "store/table.h"
#include "support/hex.h"
#include "tests/store/scratch_dir.h"

namespace {
namespace store_compact_rows {

const std::string declaration = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n";

str bytes(const std::string& s) {
    return str(s.data(), int(s.size()));
}

typedef std::map<int32_t, std::map<int, std::string>> row_model;

std::string model_cell(const row_model& m, int32_t id, int column) {
    auto r = m.find(id);
    if (r == m.end()) return "";
    auto c = r->second.find(column);
    return c == r->second.end() ? "" : c->second;
}

// Every answer the table gives about its rows, checked against the model.
void expect_same(const table& t, const row_model& m, const std::vector<std::string>& values) {
    ASSERT_EQ(count_rows(t), int(m.size()));
    const char* columns[] = {"k", "p", "q", "x3", "x4", "x5", "x6", "x7",
                             "x8", "x9", "x10", "x11", "x12", "x13", "x14"};
    for (auto& [id, cells] : m)
        for (int c = 0; c < 15; c++)
            ASSERT_EQ(text_of(get(t, id, columns[c])), model_cell(m, id, c)) << id << " " << c;
    for (int c : {0, 2}) {  // k is indexed, q is not
        std::set<std::string> distinct;
        for (const std::string& v : values) {
            std::vector<int32_t> expect;
            for (auto& [id, cells] : m) {
                std::string cell = model_cell(m, id, c);
                distinct.insert(cell);
                if (cell == v) expect.push_back(id);
            }
            str column(columns[c]);
            row_id_set got = select_rows(t, column, bytes(v));
            ASSERT_EQ(std::vector<int32_t>(got.begin(), got.end()), expect) << c << " " << v;
            ASSERT_EQ(count(t, column, bytes(v)), int(expect.size()));
            ASSERT_EQ(find_row(t, column, bytes(v)), expect.empty() ? 0 : expect.front());
            ASSERT_EQ(last_where(t, column, bytes(v)), expect.empty() ? 0 : expect.back());
            for (size_t i = 0; i < expect.size(); i++) {
                ASSERT_EQ(next_where_same(t, expect[i], column),
                          i + 1 < expect.size() ? expect[i + 1] : 0);
                ASSERT_EQ(prev_where_same(t, expect[i], column), i > 0 ? expect[i - 1] : 0);
            }
        }
        if (c == 0 && !m.empty()) {
            // table_status ends with the number of distinct values of k.
            std::string status = text_of(table_status(t));
            ASSERT_EQ(status.substr(status.rfind(' ') + 1), std::to_string(distinct.size()));
        }
    }
}

// Cells set, changed to longer and shorter values, emptied and filled again
// (rows of up to fifteen cells),
// rows deleted and made again: the compact rows and the index of k answer
// as the model does at every step.
TEST(CompactRows, RandomChangesMatchAModel) {
    table t(false);
    add_column(t, str("k"), true, false);
    add_column(t, str("p"), false, false);
    add_column(t, str("q"), false, false);
    for (int c = 3; c < 15; c++)
        add_column(t, str_format("x%d", c), false, false);
    const std::vector<std::string> values = {"", "a", "bb", "a longer value than the others",
                                             std::string(300, 'z'), std::string("\0x", 2)};
    row_model m;
    std::mt19937 rng(11);
    const char* columns[] = {"k", "p", "q", "x3", "x4", "x5", "x6", "x7",
                             "x8", "x9", "x10", "x11", "x12", "x13", "x14"};
    for (int step = 0; step < 6000; step++) {
        int32_t id = int32_t(1 + rng() % 40);
        if (rng() % 10 == 0) {
            delete_row(t, id);
            m.erase(id);
        } else {
            int c = int(rng() % 15);
            const std::string& v = values[rng() % values.size()];
            set_cell(t, id, columns[c], bytes(v), false, false);
            m[id][c] = v;
            if (v.empty()) m[id].erase(c);
        }
        if (step % 250 == 0) expect_same(t, m, values);
    }
    expect_same(t, m, values);
}

// A row with every column set and a row with none, through both file forms.
TEST(CompactRows, EveryColumnOrNoneReadsBack) {
    scratch_dir dir;
    set_settings_file_path(str());
    ctrl_load_registry();
    for (bool tlvb : {false, true}) {
        std::filesystem::remove_all("t");
        auto declare = [&](table& t) {
            if (tlvb) set_tlvb(t);
            for (int c = 0; c < 200; c++)
                add_column(t, str_format("c%d", c), c % 7 == 0, c % 50 == 3);
        };
        table t(true);
        declare(t);
        load_table(t, str("t"));
        for (int c = 0; c < 200; c++)
            set_cell(t, 1, str_format("c%d", c), str_format("value %d", c), false, false);
        write_row(t, 1, false);
        new_row(t, true);  // row 2: no cells
        table back(true);
        declare(back);
        load_table(back, str("t"));
        ASSERT_EQ(count_rows(back), 2) << tlvb;
        for (int c = 0; c < 200; c++) {
            str column = str_format("c%d", c);
            EXPECT_EQ(text_of(get(back, 1, column)), "value " + std::to_string(c)) << tlvb;
            EXPECT_EQ(text_of(get(back, 2, column)), "") << tlvb;
        }
        EXPECT_EQ(find_row(back, str("c7"), str()), 2);
        EXPECT_EQ(find_row(back, str("c7"), str("value 7")), 1);
    }
}

// One value holding all 256 byte values, plain and enciphered, both forms.
TEST(CompactRows, ValueWithEveryByteReadsBack) {
    scratch_dir dir;
    set_settings_file_path(str());
    ctrl_load_registry();
    std::string all;
    for (int b = 0; b < 256; b++)
        all += char(b);
    for (bool tlvb : {false, true}) {
        std::filesystem::remove_all("t");
        auto declare = [&](table& t) {
            if (tlvb) set_tlvb(t);
            add_column(t, str("p"), true, false);
            add_column(t, str("e"), false, true);
        };
        table t(true);
        declare(t);
        load_table(t, str("t"));
        set_cell(t, 1, "p", bytes(all), false, false);
        set_cell(t, 1, "e", bytes(all), true, false);
        table back(true);
        declare(back);
        load_table(back, str("t"));
        EXPECT_EQ(text_of(get(back, 1, "p")), all) << tlvb;
        EXPECT_EQ(text_of(get(back, 1, "e")), all) << tlvb;
        EXPECT_EQ(find_row(back, str("p"), bytes(all)), 1) << tlvb;
    }
}

// The one-pass reader of the form this system writes and the general XML
// reader give the same cells, for written files and for files that only the
// general reader understands.
TEST(CompactRows, PlainAndGeneralXmlReadersAgree) {
    set_settings_file_path(str());
    ctrl_load_registry();
    const std::string cases[] = {
        declaration + "<row><a>x</a><b>y&amp;z</b></row>",
        "<row><a>x</a></row>",
        "  <row>\r\n  <a>x</a>\r\n  <b/>\r\n</row>\r\n",
        "<row><a>x>y</a></row>",
        "<row><a>x/>y</a><b>2</b></row>",
        "<row><a>1</a></b><b>2</b></row>",
        "<row><a>1</a><a>2</a></row>",
        "<row><zz>1</zz><a>2</a></row>",
        "<row><a-b>1</a-b><a>2</a></row>",
        "<row><a >1</a><b>2</b></row>",
        "<row><a x=\"1\">1</a></row>",
        "<row><a>1</b></row>",
        "<row><a>1<b>2</b></a></row>",
        "<row>text<a>1</a></row>",
        "<!-- c --><row><a>1</a></row>",
        "<?xml version=\"1.0\"?><other><a>1</a></other>",
        "<row/><a>1</a>",
        "<row><a>&amp</a><b>&#65;&lt;&aquot;</b></row>",
        "<row><a>1</a>",
        "<row><a>1</a></row>junk<b>2</b>",
        "<row><a encrypted=\"false\">1</a></row>",
        "<?xml <a>?><row><a>1</a></row>",
        "",
        "<row>",
    };
    for (const std::string& c : cases) {
        table plain(false), general(false);
        for (table* t : {&plain, &general}) {
            add_column(*t, str("a"), true, false);
            add_column(*t, str("b"), false, false);
        }
        parse_row_file(plain, 1, bytes(c));
        parse_row_file_general(general, 1, bytes(c));
        EXPECT_EQ(row_exists(plain, 1), row_exists(general, 1)) << c;
        for (const char* column : {"a", "b"})
            EXPECT_EQ(text_of(get(plain, 1, column)), text_of(get(general, 1, column)))
                << c << " " << column;
    }
}

}  // namespace store_compact_rows
}  // namespace
