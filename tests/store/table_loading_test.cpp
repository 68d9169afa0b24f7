#include "store/table_loading.h"

#include <gtest/gtest.h>

#include <new>
#include <string>
#include <vector>

#include "store/row_files.h"
#include "store/row_query.h"
#include "store/settings_catalogue.h"
#include "store/settings_registry.h"
#include "store/table.h"
#include "store/table_catalogue.h"
#include "support/hex.h"
#include "tests/store/scratch_dir.h"

namespace {
namespace store_table_loading {

const std::string declaration = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n";

int tables_cleared = 0;
void count_tables_cleared() {
    tables_cleared++;
}

std::string row_file(const char* column, const std::string& value) {
    return declaration + "<row><" + column + ">" + value + "</" + column + "></row>";
}

// The catalogue's tables as constructed, before start-up registers their
// columns and names, and no background reading: start-up state is global,
// so each test of the registration starts from it again.
void forget_registration() {
    for (const table_entry& e : table_catalogue) {
        e.object->~table();
        new (e.object) table(e.persistent);
    }
    delayed_table_queue.clear();
    delayed_reading_started = false;
}

class TableRegistration : public testing::Test {
  protected:
    void SetUp() override { forget_registration(); }
    void TearDown() override {
        forget_registration();
        registry.values[slot_write_cobjs_to_fs] = str();
        registry.values[slot_write_legs_to_fs] = str();
    }
};

TEST(TableLookups, FindTableAndTableNames) {
    start_log_capture();
    EXPECT_EQ(&find_table(str("domains")), &domains);
    EXPECT_EQ(&find_table(str("recs")), &recs);
    EXPECT_EQ(&find_table(str("webpages")), &webpages);
    for (const char* name : {"admins", "", "Domains", "billjob", "audiofiles"})
        EXPECT_EQ(&find_table(str(name)), &dummy_table) << name;
    EXPECT_NE(captured_log().find("Table admins not found"), std::string::npos);
    for (const char* name : {"recs", "webpages", "admins", "audiofiles", "billcfg", "", "User"})
        EXPECT_FALSE(is_table_name(str(name))) << name;
    for (const char* name : {"users", "legs", "outbounds", "images"})
        EXPECT_TRUE(is_table_name(str(name))) << name;
    // The dummy table has no columns: writes do nothing, reads are empty.
    set_cell(dummy_table, 1, "name", str("x"), true, true);
    EXPECT_EQ(count_rows(dummy_table), 0);
    EXPECT_EQ(text_of(get(dummy_table, 1, "name")), "");
    EXPECT_EQ(find_row(dummy_table, str("name"), str()), 0);
}

// Start-up registration, then the background reading of the large tables in
// steps of at most delayed_rows_per_step rows of one table.
TEST_F(TableRegistration, RegistersLoadsAndReadsLargeTablesInSteps) {
    scratch_dir dir;
    const int step = delayed_rows_per_step, stored = 2 * step + 2;
    write_whole("users/1.xml", row_file("alias", "alice"));
    write_whole("cobjs/3.xml", row_file("from", "left over"));
    write_whole("legs/4.xml", row_file("from", "left over"));
    for (int id = 1; id <= stored; id++)
        write_whole("cdr/" + std::to_string(id) + ".xml", row_file("f", std::to_string(id)));
    write_whole("cdr/index.txt", "5");  // stale
    write_whole("adrbook/1.xml", row_file("name", "bob"));
    write_whole("adrbook/2.xml", row_file("name", "carol"));
    registry.values[slot_write_cobjs_to_fs] = str("true");
    registry.values[slot_write_legs_to_fs] = str("TRUE");

    register_tables();
    EXPECT_EQ(text_of(users.name), "users");
    EXPECT_EQ(text_of(get(users, 1, "alias")), "alice");
    EXPECT_EQ(column_count(domains), 176);
    EXPECT_TRUE(cobjs.persistent);
    EXPECT_FALSE(cobjs.auto_create);
    EXPECT_EQ(text_of(get(cobjs, 3, "from")), "left over");
    EXPECT_FALSE(legs.persistent);
    EXPECT_FALSE(row_exists(legs, 4));
    // A later change of the setting takes effect at once.
    ctrl_write_registry(slot_write_legs_to_fs, str("true"), false);
    EXPECT_TRUE(legs.persistent);
    ctrl_write_registry(slot_write_legs_to_fs, str("True"), false);
    EXPECT_FALSE(legs.persistent);
    EXPECT_EQ(column_count(adrbook), 14);
    EXPECT_TRUE(adrbook.tlvb);
    EXPECT_EQ(column_count(synced_contacts), 11);
    EXPECT_TRUE(str_is_empty(synced_contacts.name));
    EXPECT_TRUE(str_is_empty(adrbook.name));
    EXPECT_EQ(column_count(cdr), 0);
    EXPECT_TRUE(webpages.tlvb);
    EXPECT_FALSE(users.tlvb);
    EXPECT_FALSE(large_tables_loaded());

    start_log_capture();
    register_large_tables();
    EXPECT_EQ(column_count(cdr), 7);
    EXPECT_TRUE(cdr.tlvb);
    EXPECT_FALSE(rates.tlvb);
    EXPECT_EQ(count_rows(cdr), step);
    // Already named: new rows get ids above every stored one.
    EXPECT_EQ(new_row(cdr, false), stored + 1);
    delete_row(cdr, stored + 1);
    read_tables_delayed();
    EXPECT_EQ(count_rows(cdr), 2 * step);
    EXPECT_FALSE(large_tables_loaded());
    read_tables_delayed();
    EXPECT_EQ(count_rows(cdr), stored);
    EXPECT_EQ(text_of(get(cdr, stored, "f")), std::to_string(stored));
    read_tables_delayed();  // leaves cdr and the empty tables, reads adrbook
    EXPECT_EQ(count_rows(adrbook), 2);
    EXPECT_FALSE(large_tables_loaded());
    EXPECT_EQ(captured_log().find("Done reading large tables"), std::string::npos);
    read_tables_delayed();
    EXPECT_TRUE(large_tables_loaded());
    EXPECT_NE(captured_log().find("Done reading large tables"), std::string::npos);
    // A row of a large table written now is a TLVB file.
    set_cell(cdr, stored + 70, "f", str("x"), true, false);
    EXPECT_EQ(read_whole("cdr/" + std::to_string(stored + 70) + ".xml").substr(0, 4), "TLVB");
    set_cell(users, 2, "alias", str("dave"), true, false);
    EXPECT_EQ(read_whole("users/2.xml").substr(0, 5), "<?xml");

    // A configuration restore empties the tables it owns, not the others.
    set_cell(legs, 1, "from", str("x"), false, false);  // no auto-create: nothing
    make_row_record(legs, 1);
    set_cell(admins, 1, "name", str("root"), false, false);
    tables_cleared = 0;
    tables_cleared_hook = count_tables_cleared;
    clear_all_tables();
    tables_cleared_hook = nullptr;
    EXPECT_EQ(count_rows(users), 0);
    EXPECT_EQ(count_rows(cobjs), 0);
    EXPECT_EQ(count_rows(cdr), 0);
    EXPECT_FALSE(exists("users/1.xml"));
    EXPECT_TRUE(row_exists(legs, 1));
    EXPECT_TRUE(row_exists(admins, 1));
    EXPECT_EQ(tables_cleared, 1);
    registry.values[slot_write_cobjs_to_fs] = str();
    registry.values[slot_write_legs_to_fs] = str();
}

// Writing a row of a large table before the background reading reached it
// keeps the row's stored cells, and the reading does not undo the change.
TEST_F(TableRegistration, RowsChangedBeforeTheyAreReadKeepTheirCells) {
    scratch_dir dir;
    const int step = delayed_rows_per_step, stored = step + 36;
    add_column(cdr, str("f"), false, false);
    add_column(cdr, str("t"), false, false);
    for (int id = 1; id <= stored; id++)
        write_whole("cdr/" + std::to_string(id) + ".xml", declaration + "<row><f>f" +
                                                              std::to_string(id) + "</f><t>t" +
                                                              std::to_string(id) + "</t></row>");
    start_delayed_table_read(cdr, str("cdr"));
    read_tables_delayed();  // one step of rows
    std::vector<int> unread;
    for (int id = 1; id <= stored; id++)
        if (!row_in_memory(cdr, id)) unread.push_back(id);
    ASSERT_EQ(unread.size(), 36u);
    const int written = unread[0], changed = unread[1];
    set_cell(cdr, written, "f", str("written"), true, false);
    set_cell(cdr, changed, "f", str("in memory"), false, false);
    for (int pass = 0; pass < 4 && !large_tables_loaded(); pass++)
        read_tables_delayed();
    EXPECT_EQ(count_rows(cdr), stored);
    EXPECT_EQ(text_of(get(cdr, written, "f")), "written");
    EXPECT_EQ(text_of(get(cdr, written, "t")), "t" + std::to_string(written));
    EXPECT_EQ(text_of(get(cdr, changed, "f")), "in memory");
    EXPECT_EQ(text_of(get(cdr, changed, "t")), "t" + std::to_string(changed));
    table back(true);
    add_column(back, str("f"), false, false);
    add_column(back, str("t"), false, false);
    load_table(back, str("cdr"));
    EXPECT_EQ(text_of(get(back, written, "t")), "t" + std::to_string(written));
    delete_all_rows(cdr);
}

// A restore while a large table is still being read: the rows not read yet
// are emptied with the others and their files do not come back.
TEST_F(TableRegistration, RestoreDuringBackgroundReadingEmptiesUnreadRows) {
    scratch_dir dir;
    const int step = delayed_rows_per_step, stored = step + 36;
    for (int id = 1; id <= stored; id++)
        write_whole("cdr/" + std::to_string(id) + ".xml", row_file("f", std::to_string(id)));
    start_delayed_table_read(cdr, str("cdr"));
    read_tables_delayed();
    EXPECT_EQ(count_rows(cdr), step);
    clear_all_tables();
    for (int pass = 0; pass < 4 && !large_tables_loaded(); pass++)
        read_tables_delayed();
    EXPECT_TRUE(large_tables_loaded());
    EXPECT_EQ(count_rows(cdr), 0);
    for (int id = 1; id <= stored; id++)
        EXPECT_FALSE(exists("cdr/" + std::to_string(id) + ".xml")) << id;
}

// Deleting a row of a large table that the background reading has not reached
// yet removes its file, so the reading does not bring it back.
TEST_F(TableRegistration, RowsDeletedBeforeTheyAreReadStayDeleted) {
    scratch_dir dir;
    const int step = delayed_rows_per_step, stored = step + 36;
    for (int id = 1; id <= stored; id++)
        write_whole("cdr/" + std::to_string(id) + ".xml", row_file("f", std::to_string(id)));
    start_delayed_table_read(cdr, str("cdr"));
    read_tables_delayed();
    int unread = 0;
    for (int id = 1; id <= stored && !unread; id++)
        if (!row_in_memory(cdr, id)) unread = id;
    ASSERT_NE(unread, 0);
    delete_row(cdr, unread);
    EXPECT_FALSE(exists("cdr/" + std::to_string(unread) + ".xml"));
    for (int pass = 0; pass < 4 && !large_tables_loaded(); pass++)
        read_tables_delayed();
    EXPECT_EQ(count_rows(cdr), stored - 1);
    EXPECT_FALSE(row_exists(cdr, unread));
    delete_all_rows(cdr);
}

// A row asked for by id before the background reading reached it is read at
// once, with its stored cells and index entries; the reading then passes it
// over, and every row ends up read once.
TEST_F(TableRegistration, RowsAskedForBeforeTheReadingAreReadAtOnce) {
    scratch_dir dir;
    const int step = delayed_rows_per_step, stored = step + 36;
    add_column(cdr, str("i"), true, false);
    add_column(cdr, str("f"), false, false);
    for (int id = 1; id <= stored; id++)
        write_whole("cdr/" + std::to_string(id) + ".xml",
                    declaration + "<row><f>f" + std::to_string(id) + "</f><i>" +
                        std::to_string(id % 7) + "</i></row>");
    start_delayed_table_read(cdr, str("cdr"));
    read_tables_delayed();
    std::vector<int> unread;
    for (int id = 1; id <= stored; id++)
        if (!row_in_memory(cdr, id)) unread.push_back(id);
    ASSERT_EQ(unread.size(), 36u);
    const int asked = unread[0], written = unread[1], deleted = unread[2];
    EXPECT_EQ(text_of(get(cdr, asked, "f")), "f" + std::to_string(asked));
    EXPECT_TRUE(row_exists(cdr, written));
    set_cell(cdr, written, "f", str("new"), true, false);
    delete_row(cdr, deleted);
    EXPECT_EQ(count_rows(cdr), step + 2);
    for (int pass = 0; pass < 4 && !large_tables_loaded(); pass++)
        read_tables_delayed();
    EXPECT_TRUE(large_tables_loaded());
    EXPECT_EQ(count_rows(cdr), stored - 1);
    EXPECT_EQ(text_of(get(cdr, written, "f")), "new");
    EXPECT_EQ(text_of(get(cdr, written, "i")), std::to_string(written % 7));
    for (int v = 0; v < 7; v++) {
        std::vector<int32_t> expect;
        for (int id = 1; id <= stored; id++)
            if (id % 7 == v && id != deleted) expect.push_back(id);
        row_id_set got = select_rows(cdr, str("i"), str_from_int(v));
        EXPECT_EQ(std::vector<int32_t>(got.begin(), got.end()), expect) << v;
    }
    EXPECT_FALSE(exists("cdr/" + std::to_string(deleted) + ".xml"));
    delete_all_rows(cdr);
}

}  // namespace store_table_loading
}  // namespace
