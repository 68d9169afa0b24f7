/*
 * Checks searches, walks, deletions and the status line of tables against small sets of rows
 * written out by hand. The search test runs the same expectations on two tables with equal cells,
 * one searched through an index and one scanned, so a difference between the two ways shows up as
 * a failure. Row id 0 stands for "no row" throughout, both as a failed search and as the end of a
 * walk. Only the deletion test works with files and so needs a scratch directory.
 */
#include "store/row_query.h"

#include <gtest/gtest.h>

#include <vector>

#include "base/format.h"
#include "store/row_files.h"
#include "support/hex.h"
#include "tests/store/scratch_dir.h"

namespace {
namespace store_row_query {

// Two tables with the same rows, one with c1 indexed: every query must give
// the same answer on both.
struct twin_tables {
    table plain{false};
    table indexed{false};
    twin_tables() {
        for (table* t : {&plain, &indexed}) {
            // The index on c1 is the only difference between the two tables.
            add_column(*t, str("c1"), t == &indexed, false);
            add_column(*t, str("c2"), false, false);
            add_column(*t, str("c3"), false, false);
        }
    }
    // A row put without v3 still has its c3 cell set, to the empty string.
    void put(int32_t id, const char* v1, const char* v2, const char* v3 = "") {
        for (table* t : {&plain, &indexed}) {
            set_cell(*t, id, "c1", str(v1), false, false);
            set_cell(*t, id, "c2", str(v2), false, false);
            set_cell(*t, id, "c3", str(v3), false, false);
        }
    }
};

// Keeps the set's own iteration order, so comparing with a vector checks the order as well as the
// members.
std::vector<int32_t> ids(const row_id_set& s) {
    return std::vector<int32_t>(s.begin(), s.end());
}

TEST(RowQueries, IndexedAndScannedSearchesAgree) {
    twin_tables tw;
    tw.put(3, "x", "a", "p");
    tw.put(9, "x", "b", "p");
    tw.put(12, "x", "a", "q");
    tw.put(2000, "y", "a", "p");
    tw.put(2001, "", "a", "p");
    // Overwriting keeps the index in step with the cells.
    tw.put(5, "x", "a");
    // Row 5 moves from "x" to "z"; an index entry left behind would add 5 to the rows found for
    // "x", which must be 3, 9 and 12.
    tw.put(5, "z", "a");
    const str c1("c1"), c2("c2"), c3("c3"), zz("zz");
    const str x("x"), a("a"), b("b"), p("p"), absent("nothing"), empty;
    for (table* t : {&tw.plain, &tw.indexed}) {
        SCOPED_TRACE(t == &tw.indexed ? "indexed" : "scan");
        EXPECT_EQ(find_row(*t, c1, x), 3);
        EXPECT_EQ(find_row(*t, c1, x, c2, b), 9);
        EXPECT_EQ(find_row(*t, c1, x, c2, a, c3, str("q")), 12);
        // Two conditions on one column must both hold, and no cell is "p" and "q" at once.
        EXPECT_EQ(find_row(*t, c1, x, c2, a, c3, p, c3, str("q")), 0);
        // An empty value is a value to search for: it finds row 2001, whose c1 was set to "".
        EXPECT_EQ(find_row(*t, c1, empty), 2001);
        // A condition on an unknown column matches no row; it is not ignored, even though c1 alone
        // would match.
        EXPECT_EQ(find_row(*t, c1, x, zz, x), 0);
        EXPECT_EQ(find_row(*t, zz, x), 0);
        EXPECT_EQ(first_where(*t, c1, x), 3);
        EXPECT_EQ(last_where(*t, c1, x), 12);
        EXPECT_EQ(last_where(*t, c1, x, c2, a), 12);
        // Rows 3, 9 and 12 have "x", b in c2 rules out 9, and q in c3 rules out 12, which leaves 3
        // as the last.
        EXPECT_EQ(last_where(*t, c1, x, c2, a, c3, p), 3);
        EXPECT_EQ(ids(select_rows(*t, c1, x)), (std::vector<int32_t>{3, 9, 12}));
        EXPECT_EQ(ids(select_rows(*t, c1, x, c2, a)), (std::vector<int32_t>{3, 12}));
        EXPECT_EQ(ids(select_rows(*t, c1, x, c2, a, c3, p)), (std::vector<int32_t>{3}));
        EXPECT_TRUE(select_rows(*t, c1, absent).empty());
        EXPECT_EQ(count(*t, c1, x), 3);
        EXPECT_EQ(count(*t, c1, x, c2, a), 2);
        EXPECT_EQ(count(*t, c1, absent), 0);
        EXPECT_EQ(count(*t, zz, x), 0);
        EXPECT_EQ(ids(select_rows_not_equal(*t, c1, x)), (std::vector<int32_t>{5, 2000, 2001}));
        EXPECT_EQ(ids(select_all_rows(*t)), (std::vector<int32_t>{3, 5, 9, 12, 2000, 2001}));
        EXPECT_TRUE(has_row_with_prefix(*t, c1, x, c3, str("q")));
        // An empty prefix fits any cell, but the column must exist, as the unknown zz below shows.
        EXPECT_TRUE(has_row_with_prefix(*t, c1, x, c3, empty));
        EXPECT_FALSE(has_row_with_prefix(*t, c1, x, c3, str("pp")));
        EXPECT_FALSE(has_row_with_prefix(*t, c1, x, zz, empty));
        // The values to match come from the given row itself. Row 3 holds x, a, p: row 9 shares
        // c1, row 12 shares c1 and c2, and no later row shares all three.
        EXPECT_EQ(next_where_same(*t, 3, c1), 9);
        EXPECT_EQ(next_where_same(*t, 3, c1, c2), 12);
        EXPECT_EQ(next_where_same(*t, 3, c1, c2, c3), 0);
        EXPECT_EQ(prev_where_same(*t, 12, c1), 9);
        EXPECT_EQ(prev_where_same(*t, 12, c1, c2), 3);
        EXPECT_EQ(prev_where_same(*t, 2001, c2, c3), 2000);
        // Going down from 2000, row 12 differs in c3, 9 in c2, and 5 has an empty c3, so 3 is the
        // first match.
        EXPECT_EQ(prev_where_same(*t, 2000, c2, c3), 3);
        EXPECT_EQ(next_where_same(*t, 12, c1), 0);
        EXPECT_EQ(next_where_same(*t, 4, c1), 0);  // no such row
        EXPECT_EQ(next_where_same(*t, 3, zz), 0);
    }
}

// The callback is a plain function with no state of its own, so it reports through this vector.
std::vector<int32_t> deleted;
void record_delete(const str&, int32_t id) {
    deleted.push_back(id);
}

TEST(RowQueries, DeleteRowsRemovesFilesInIdOrder) {
    scratch_dir dir;
    table t(true);
    add_column(t, str("k"), true, false);
    load_table(t, str("t"));
    set_change_callback(t, record_delete);
    for (int32_t id : {4, 5, 7})
        set_cell(t, id, "k", str(id == 5 ? "b" : "a"), true, false);
    // Emptied after the set-up, so that the comparison sees only what delete_rows reports.
    deleted.clear();
    delete_rows(t, str("k"), str("a"));
    EXPECT_EQ(deleted, (std::vector<int32_t>{4, 7}));
    EXPECT_FALSE(exists("t/4.xml"));
    EXPECT_FALSE(exists("t/7.xml"));
    EXPECT_TRUE(exists("t/5.xml"));
    // The unknown column zz makes the conditions match nothing, so row 5 must stay although its k
    // is "b".
    delete_rows(t, str("k"), str("b"), str("zz"), str("b"));
    EXPECT_TRUE(row_exists(t, 5));
}

TEST(RowWalks, VisitRowsInIdOrderAcrossPages) {
    table t(false);
    add_column(t, str("a"), false, false);
    // Put in out of order, so the walks must find id order themselves, across wide gaps as well as
    // between neighbours.
    for (int32_t id : {5000, 1024, 1, 1023})
        set_cell(t, id, "a", str("v"), false, false);
    std::vector<int32_t> seen;
    for (int32_t id = first(t); id; id = next_row(t, id))
        seen.push_back(id);
    EXPECT_EQ(seen, (std::vector<int32_t>{1, 1023, 1024, 5000}));
    seen.clear();
    for (int32_t id = last_row(t); id; id = prev_row(t, id))
        seen.push_back(id);
    EXPECT_EQ(seen, (std::vector<int32_t>{5000, 1024, 1023, 1}));
    EXPECT_EQ(prev_row(t, 1024), 1023);
    EXPECT_EQ(next_row(t, 5000), 0);
    table empty(false);
    EXPECT_EQ(first(empty), 0);
    EXPECT_EQ(last_row(empty), 0);
}

// Deleting the visited row, also the only row of its page, must not end the
// walk early.
TEST(RowWalks, DeletingTheVisitedRowContinuesTheWalk) {
    table t(false);
    add_column(t, str("a"), false, false);
    for (int32_t id : {1, 2, 1500, 3000, 3001})
        set_cell(t, id, "a", str("v"), false, false);
    std::vector<int32_t> seen;
    for (int32_t id = first(t); id; id = next_row(t, id)) {
        seen.push_back(id);
        // The walk goes on from an id that no longer exists, so next_row must find the next higher
        // id without needing the row itself.
        delete_row(t, id);
    }
    EXPECT_EQ(seen, (std::vector<int32_t>{1, 2, 1500, 3000, 3001}));
    EXPECT_EQ(count_rows(t), 0);
}

TEST(RowQueries, TableStatusShowsIndexSizes) {
    table t(false);
    for (int i = 0; i < 20; i++)
        add_column(t, str_format("c%d", i), i == 3 || i == 7, false);
    for (int32_t id = 1; id <= 7; id++) {
        // id % 5 gives v0 to v4 over seven rows, so the index of c3 holds 5 distinct values while
        // that of c7 holds 7.
        set_cell(t, id, "c3", str_format("v%d", id % 5), false, false);
        set_cell(t, id, "c7", str_format("w%d", id), false, false);
    }
    // Set by hand to differ from the row count: the line shows next_id 12, 7 rows, 20 columns,
    // then the sizes of the indexes on c3 and c7.
    t.next_id = 12;
    EXPECT_EQ(text_of(table_status(t)), "idx=12 size=7 col=20 5 7");
}

}  // namespace store_row_query
}  // namespace
