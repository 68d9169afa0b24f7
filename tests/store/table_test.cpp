/*
 * Exercises the row, page, column and id handling of the table store through its free functions,
 * looking into its fields where an answer alone would not show the state. Tables built with false
 * stay in memory; those built with true are loaded from a folder inside a scratch_dir, so the
 * tests can also look at the row files and at index.txt. A test adds its columns first, then loads
 * if it needs files, then writes cells and checks rows, ids, files, log lines or change callbacks.
 * The callbacks all record into one vector shared by the tests, so a test empties it just before
 * the step it measures.
 */
#include "store/table.h"

#include <gtest/gtest.h>

#include <random>
#include <set>
#include <vector>

#include "store/row_files.h"
#include "store/row_query.h"
#include "store/row_sync.h"
#include "support/hex.h"
#include "tests/store/scratch_dir.h"

namespace {
namespace store_table {

// Outlives each test, so entries of earlier tests or of a test's own setup stay until
// changes.clear() is called.
std::vector<std::pair<std::string, int>> changes;
void record_change(const str& name, int32_t id) {
    changes.emplace_back(text_of(name), id);
}

// The columns get their indexes in the order of the names given, all with the same indexed choice
// and none encrypted.
void add_columns(table& t, std::initializer_list<const char*> names, bool indexed = false) {
    for (const char* n : names)
        add_column(t, str(n), indexed, false);
}

TEST(TableRows, NewRowHandsOutIdsWithoutReusingDeletedOnes) {
    table t(false);
    add_columns(t, {"a"});
    EXPECT_EQ(new_row(t, false), 1);
    EXPECT_EQ(new_row(t, false), 2);
    EXPECT_EQ(new_row(t, false), 3);
    delete_row(t, 2);
    delete_row(t, 3);
    EXPECT_EQ(new_row(t, false), 4);

    table u(false);
    add_columns(u, {"a"});
    set_cell(u, 1, "a", str("x"), false, false);
    set_cell(u, 5, "a", str("x"), false, false);
    // Moving next_id back by hand puts it in front of existing rows. Rows 1 and 5 exist, so 2 is
    // free and taken as it is, while 5 is occupied and new_row has to step on to 6.
    u.next_id = 2;
    EXPECT_EQ(new_row(u, false), 2);
    u.next_id = 5;
    EXPECT_EQ(new_row(u, false), 6);
}

TEST(TableRows, SetCellCreatesMissingRowOnItsPage) {
    scratch_dir dir;
    table t(true);
    add_columns(t, {"a"});
    load_table(t, str("t"));
    // A value well below 5000 shows that writing a cell at a higher id pulls next_id up to one
    // past that id.
    t.next_id = 10;
    set_cell(t, 5000, "a", str("v"), true, false);
    table_page* page = find_page(t, 5000);
    ASSERT_NE(page, nullptr);
    // Pages start at multiples of 1024: 5000 / 1024 is 4, so the page begins at 4096 and the row
    // sits in slot 5000 - 4096 = 904.
    EXPECT_EQ(page->base_id, 4 * 1024);
    EXPECT_NE(page->slots[904], nullptr);
    EXPECT_EQ(t.next_id, 5001);
    // The file holds a mark a block ahead of the row, not next_id itself, so the following ids
    // need no further write.
    EXPECT_EQ(read_whole("t/index.txt"), std::to_string(5000 + row_id_block));
    EXPECT_TRUE(exists("t/5000.xml"));
}

// An id once handed out never comes again, also across restarts and for
// rows that lived in memory only, while index.txt is written once per block
// of ids, not once per row: a restart goes on from the mark it holds.
TEST(TableRows, RowIdsAreNeverHandedOutAgainAfterARestart) {
    scratch_dir dir;
    int32_t highest = 0;
    auto restart = [](table& t) { load_table(t, str("t")); };
    {
        table t(true);
        add_columns(t, {"a"});
        restart(t);
        // Read after the load and used as a difference, so that files written before this point do
        // not count.
        uint64_t before = row_files_written();
        for (int i = 0; i < 200; i++)  // registrations and the like: memory only
            set_cell(t, highest = new_row(t, false), "a", str("v"), false, false);
        EXPECT_EQ(highest, 200);
        // The division rounds up: a block that is only partly used still costs one write of the
        // mark. No row file adds to the count, as these cells are not stored.
        EXPECT_EQ(row_files_written() - before, uint64_t((200 + row_id_block - 1) / row_id_block));
        // Row 2 lived in memory until now; one stored write is enough to give it a file, which the
        // rounds below read back.
        set_cell(t, 2, "a", str("w"), true, false);
        EXPECT_NE(read_whole("t/2.xml").find("<a>w</a>"), std::string::npos);
    }
    for (int round = 0; round < 3; round++) {
        table t(true);
        add_columns(t, {"a"});
        restart(t);
        EXPECT_EQ(get(t, 2, "a"), str("w"));
        std::set<int32_t> ids;
        for (int i = 0; i < 3; i++)
            ids.insert(new_row(t, round == 1));
        // The set is ordered, so if its smallest id lies above the old highest, all the new ones
        // do.
        EXPECT_GT(*ids.begin(), highest) << round;
        highest = *ids.rbegin();
        // highest keeps the deleted id, so the next round fails if the deletion lets that id be
        // handed out again.
        if (round == 1) delete_row(t, highest);  // a stored row that went
    }
    // A restart that hands out nothing leaves the mark where it was.
    std::string mark = read_whole("t/index.txt");
    {
        table t(true);
        add_columns(t, {"a"});
        restart(t);
    }
    EXPECT_EQ(read_whole("t/index.txt"), mark);
}

TEST(TableRows, NoAutoCreateLeavesMissingRowsAlone) {
    table t(false);
    add_columns(t, {"a"});
    disable_auto_create(t);
    // No load_table call names this table, and the log line expected below quotes the name.
    t.name = str("calls");
    start_log_capture();
    set_cell(t, 3, "a", str("v"), true, true);
    EXPECT_NE(captured_log().find("Writing to row 3 which does not exist in table calls, "
                                  "ignoring request"),
              std::string::npos);
    EXPECT_FALSE(row_exists(t, 3));
    EXPECT_EQ(count_rows(t), 0);
    EXPECT_EQ(t.next_id, 1);
}

TEST(TableRows, EmptyValueOnMissingRowMakesCleanRow) {
    scratch_dir dir;
    table t(true);
    add_columns(t, {"a"});
    load_table(t, str("t"));
    // Storing is asked for, yet an empty value in a new row changes nothing worth saving: the row
    // exists in memory, is not dirty and gets no file.
    set_cell(t, 2, "a", str(), true, false);
    EXPECT_TRUE(row_exists(t, 2));
    EXPECT_FALSE(get_row_record(t, 2).dirty);
    EXPECT_FALSE(exists("t/2.xml"));
}

TEST(TableRows, UnchangedValueSkipsTheFileButNotifies) {
    scratch_dir dir;
    table t(true);
    add_columns(t, {"a"});
    load_table(t, str("t"));
    set_change_callback(t, record_change);
    set_cell(t, 1, "a", str("v"), true, false);
    ASSERT_TRUE(exists("t/1.xml"));
    // The file is removed behind the table's back, so its absence after the next write proves that
    // the equal value was not saved again.
    std::filesystem::remove("t/1.xml");
    changes.clear();
    set_cell(t, 1, "a", str("v"), true, true);
    EXPECT_FALSE(exists("t/1.xml"));
    ASSERT_EQ(changes.size(), 1u);
    EXPECT_EQ(changes[0], std::make_pair(std::string("t"), 1));
}

TEST(TableRows, ReadsOfMissingThingsAreEmpty) {
    table t(false);
    add_columns(t, {"a"});
    set_cell(t, 1, "a", str("v"), false, false);
    EXPECT_EQ(text_of(get(t, 1, "a")), "v");
    EXPECT_EQ(text_of(get(t, 0, "a")), "");
    EXPECT_EQ(text_of(get(t, -4, "a")), "");
    EXPECT_EQ(text_of(get(t, 1, "zz")), "");
    EXPECT_EQ(text_of(get(t, 2, "a")), "");
    EXPECT_EQ(column_index(t, str("zz")), -1);
    EXPECT_FALSE(is_encrypted(t, str("zz")));
    cell_map row;
    get_row(t, 2, row);
    EXPECT_TRUE(row.empty());
    // The addresses are compared, not the contents: a missing row is answered with the one shared
    // empty_row, not with a fresh record.
    EXPECT_EQ(&get_row_record(t, 2), &empty_row);
    set_cell(t, 0, "a", str("v"), false, false);
    set_cell(t, -1, "a", str("v"), false, false);
    EXPECT_EQ(count_rows(t), 1);
}

TEST(TableRows, GetRowAndSetRowUseColumnNames) {
    table t(false);
    add_columns(t, {"b", "a"});
    // The table has no column zz, so that entry is dropped and two values come back.
    cell_map in{{str("a"), str("1")}, {str("b"), str("2")}, {str("zz"), str("3")}};
    set_row(t, 4, in);
    cell_map out;
    get_row(t, 4, out);
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(text_of(out[str("a")]), "1");
    EXPECT_EQ(text_of(out[str("b")]), "2");
    clear_row(t, 4);
    EXPECT_TRUE(row_exists(t, 4));
    EXPECT_EQ(text_of(get(t, 4, "b")), "");
}

TEST(TableColumns, AddedColumnsKeepIndexesAndSortNames) {
    table t(false);
    add_columns(t, {"b", "a", "c"});
    EXPECT_EQ(column_index(t, str("b")), 0);
    EXPECT_EQ(column_index(t, str("a")), 1);
    EXPECT_EQ(column_index(t, str("c")), 2);
    std::vector<str> names = column_names(t);
    ASSERT_EQ(names.size(), 3u);
    EXPECT_EQ(text_of(names[0]), "a");
    EXPECT_EQ(text_of(names[2]), "c");
    // Adding a name that exists changes its settings in place: index 1 stays, and the encrypted
    // flag is now set.
    add_column(t, str("a"), false, true);
    EXPECT_EQ(column_index(t, str("a")), 1);
    EXPECT_TRUE(is_encrypted(t, str("a")));
    add_column(t, str(), true, false);
    EXPECT_EQ(column_count(t), 3);
}

TEST(TableColumns, NewIndexedColumnCoversExistingRows) {
    table t(false);
    add_columns(t, {"a"});
    set_cell(t, 7, "a", str("x"), false, false);
    set_cell(t, 3, "a", str("y"), false, false);
    add_column(t, str("k"), true, false);
    EXPECT_EQ(column_count(t), 2);
    EXPECT_EQ(text_of(get(t, 7, "k")), "");
    // Both rows are empty in the new column. Row 7 was made first, but the lowest id is the
    // answer.
    EXPECT_EQ(find_row(t, str("k"), str()), 3);
    set_cell(t, 7, "k", str("z"), false, false);
    EXPECT_EQ(find_row(t, str("k"), str("z")), 7);
    // A repeated write must leave the index as it was: 7 listed under z, and no longer under the
    // empty value.
    set_cell(t, 7, "k", str("z"), false, false);  // the same value again
    EXPECT_EQ(select_rows(t, str("k"), str("z")), row_id_set{7});
    EXPECT_EQ(select_rows(t, str("k"), str()), row_id_set{3});
    // Dropping the index keeps the answers.
    add_column(t, str("k"), false, false);
    EXPECT_EQ(t.value_indexes[size_t(column_index(t, str("k")))], nullptr);
    EXPECT_EQ(find_row(t, str("k"), str("z")), 7);
    EXPECT_EQ(find_row(t, str("k"), str()), 3);
}

TEST(TableRows, DeletingLastRowOfPageDropsPage) {
    table t(false);
    add_columns(t, {"a"});
    set_cell(t, 5, "a", str("x"), false, false);
    // Row 5 lies on the page starting at 0 and row 2000 on the one starting at 1024, so each page
    // holds a single row.
    set_cell(t, 2000, "a", str("x"), false, false);
    EXPECT_EQ(t.pages.size(), 2u);
    delete_row(t, 2000);
    EXPECT_EQ(t.pages.size(), 1u);
    EXPECT_EQ(count_rows(t), 1);
    EXPECT_EQ(table_size(t), 1);
    delete_row(t, 2000);  // missing: nothing
    EXPECT_EQ(count_rows(t), 1);
}

TEST(TableRows, DeleteAllRowsRemovesFilesAndResetsIds) {
    scratch_dir dir;
    table t(true);
    add_columns(t, {"a"});
    load_table(t, str("t"));
    set_change_callback(t, record_change);
    for (int i = 0; i < 3; i++)
        set_cell(t, new_row(t, false), "a", str("v"), true, false);
    set_cell(t, 1500, "a", str("v"), true, false);
    ASSERT_TRUE(exists("t/1500.xml"));
    changes.clear();
    delete_all_rows(t);
    // One notification for each of the rows 1, 2, 3 and 1500. Unlike deleting single rows, this
    // also sets the id mark back, so numbering begins at 1 again.
    EXPECT_EQ(changes.size(), 4u);
    EXPECT_FALSE(exists("t/1.xml"));
    EXPECT_FALSE(exists("t/1500.xml"));
    EXPECT_EQ(read_whole("t/index.txt"), "1");
    EXPECT_EQ(count_rows(t), 0);
    EXPECT_EQ(new_row(t, false), 1);
}

TEST(TableRows, DeleteOnMemoryTableNeverNotifies) {
    table t(false);
    add_columns(t, {"a"});
    set_change_callback(t, record_change);
    set_cell(t, 1, "a", str("v"), false, false);
    changes.clear();
    delete_row(t, 1);
    EXPECT_TRUE(changes.empty());
}

// Ids from outside (forms, REST) may be anything: the id space is bounded so
// next_id cannot overflow, and a row at its very end does not stop new_row,
// which then hands out the lowest free ids.
TEST(TableRows, RowIdsOutsideTheIdSpaceAreRefused) {
    table t(false);
    add_columns(t, {"a"});
    set_cell(t, max_row_id + 1, "a", str("v"), false, false);
    EXPECT_EQ(count_rows(t), 0);
    EXPECT_EQ(make_row_record(t, max_row_id + 1), nullptr);
    // Leaves gaps at 4 and from 6 on, with 1023 and 1024 on either side of a page border.
    for (int32_t id : {1, 2, 3, 5, 1023, 1024})
        set_cell(t, id, "a", str("v"), false, false);
    set_cell(t, max_row_id, "a", str("v"), false, false);
    EXPECT_TRUE(row_exists(t, max_row_id));
    // next_id now lies outside the id space, so new_row must search for gaps: it finds 4, then
    // skips the occupied 5 to reach 6 and 7.
    EXPECT_EQ(t.next_id, max_row_id + 1);
    EXPECT_EQ(new_row(t, false), 4);
    EXPECT_EQ(new_row(t, false), 6);
    EXPECT_EQ(new_row(t, false), 7);
    // Full first pages: the first id of the next page that is missing.
    table full(false);
    add_columns(full, {"a"});
    // Starts at 1 because 0 is no valid row id; the first page therefore counts as full with its
    // slot 0 unused. Ids 1 to 3071 fill three pages, and the search has to go on to 3072, where no
    // page exists yet.
    for (int32_t id = 1; id < 3 * table_page_size; id++)
        set_cell(full, id, "a", str("v"), false, false);
    set_cell(full, max_row_id, "a", str("v"), false, false);
    EXPECT_EQ(new_row(full, false), 3 * table_page_size);
    EXPECT_EQ(new_row(full, false), 3 * table_page_size + 1);
}

// The used-slot links against a plain set, through inserts and deletes in
// random order, also asking from ids that are no rows (a deleted row).
TEST(TablePages, WalksFollowRowsThroughRandomChanges) {
    table t(false);
    add_columns(t, {"a"});
    std::set<int32_t> model;
    // The fixed seed makes a failing sequence repeat.
    std::mt19937 rng(7);
    std::uniform_int_distribution<int32_t> pick(1, 5000);
    for (int step = 0; step < 4000; step++) {
        int32_t id = pick(rng);
        // Each pick toggles its id, so slots are emptied and filled again across the five pages
        // that ids up to 5000 span.
        if (model.count(id)) {
            delete_row(t, id);
            model.erase(id);
        } else {
            set_cell(t, id, "a", str("x"), false, false);
            model.insert(id);
        }
        if (step % 400 != 0) continue;
        // The probes run from 0 to 5001, one past either end of the ids picked.
        for (int32_t probe = 0; probe <= 5001; probe++) {
            // Both walks are strict, leaving out the probe itself, and 0 means no such row. With
            // rows 3 and 7, probe 3 gives next 7 and previous 0; probe 5 gives next 7 and previous
            // 3.
            auto above = model.upper_bound(probe);
            ASSERT_EQ(next_row(t, probe), above == model.end() ? 0 : *above) << probe;
            auto below = model.lower_bound(probe);
            int32_t expect = below == model.begin() ? 0 : *std::prev(below);
            ASSERT_EQ(prev_row(t, probe), expect) << probe;
        }
    }
    EXPECT_EQ(count_rows(t), int(model.size()));
}

}  // namespace store_table
}  // namespace
