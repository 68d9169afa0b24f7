/*
 * Pins the static table catalogue, so that an accidental change to a table's columns, their order,
 * their marks or a table's flags fails a test. The first test walks the catalogue, compares column
 * counts and folds the names and marks into one hashed text. The others spot-check positions that
 * code relies on, count the flags, and confirm that the separate list of extra encrypted columns
 * matches real columns. That list also feeds the first test, which uses it to keep those marks out
 * of the hash.
 */
#include "store/table_catalogue.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "store/table.h"
#include "tests/store/scratch_dir.h"

namespace {
namespace store_table_catalogue {

// Tables are matched by the address of their object and not by name, since a catalogue entry may
// have no name.
bool is_extra_encrypted(const table_entry& e, const str& column) {
    for (int i = 0; i < extra_encrypted_column_count; i++)
        if (extra_encrypted_columns[i].object == e.object &&
            str_equals_cstr(column, extra_encrypted_columns[i].column))
            return true;
    return false;
}

// Every table with every column name, position and mark, against the
// fingerprint taken when the catalogue was entered; the extra encrypted
// marks are left out of it.
TEST(TableCatalogue, ColumnsMatchTheirFingerprintInOrder) {
    std::string all;
    // One count per catalogue entry, in catalogue order; the final 0 is dummy_table, which has no
    // columns.
    const int expected_counts[table_count] = {
        176, 2,  26, 7,  5, 140, 5, 5,  3,  4,  2,  81, 5,  6,  21, 9, 16, 14, 70, 13,
        5,   15, 4,  20, 3, 3,   8, 40, 40, 13, 11, 14, 70, 7,  21, 7, 19, 16, 7,  11,
        5,   4,  4,  3,  8, 5,   6, 5,  4,  4,  12, 7,  35, 11, 4,  3, 8,  9,  0};
    int total = 0;
    for (int i = 0; i < table_count; i++) {
        const table_entry& e = table_catalogue[i];
        std::vector<catalogue_column> columns = catalogue_columns(e);
        EXPECT_EQ(int(columns.size()), expected_counts[i]) << i;
        // column_count is kept in the entry itself, so it is checked against the parsed list as
        // well.
        EXPECT_EQ(int(columns.size()), e.column_count) << i;
        total += int(columns.size());
        // Builds one text per table. A table t with an indexed column a and an encrypted column b
        // gives "t=a:i,b:e,;", and a null name is written as "-".
        all += std::string(e.name ? e.name : "-") + "=";
        for (const catalogue_column& c : columns) {
            // A column is never both, so at most one mark follows its name.
            EXPECT_FALSE(c.indexed && c.encrypted);
            all += std::string(str_data(c.name), size_t(str_length(c.name)));
            if (c.indexed) all += ":i";
            if (c.encrypted && !is_extra_encrypted(e, c.name)) all += ":e";
            all += ",";
        }
        all += ";";
    }
    EXPECT_EQ(total, 1081);
    // Renaming or reordering columns changes only this hash. Adding or removing one also changes
    // the table's count and the total.
    EXPECT_EQ(fnv1a(all), 2039773480u);
}

// Cell indexes of some columns, odd spellings included, as code uses them.
TEST(TableCatalogue, ColumnPositionsAndSpellings) {
    // Positions count from 0. The misspelt names are the real ones; correcting a spelling here or
    // in the catalogue alone breaks the match.
    struct {
        const table* object;
        int position;
        const char* name;
    } cases[] = {
        {&domains, 0, "name"},
        {&domains, 85, "record_annoucement"},
        {&adrbook, 8, "display_mopbile"},
        {&extensions, 139, "crm_address"},
        {&legs, 37, "cell_leg"},
        {&cobjs, 39, "dialplan"},
        {&billcatdata, 2, "s"},
    };
    for (auto& c : cases) {
        std::vector<catalogue_column> columns = catalogue_columns(*find_catalogue_entry(*c.object));
        // Stops the test before the next line could index past the end.
        ASSERT_LT(size_t(c.position), columns.size()) << c.name;
        EXPECT_TRUE(str_equals_cstr(columns[size_t(c.position)].name, c.name)) << c.name;
    }
}

TEST(TableCatalogue, FlagsAndLookups) {
    int named = 0, tlvb = 0, late = 0, f = 0, i = 0, c = 0, memory = 0;
    for (const table_entry& e : table_catalogue) {
        if (e.name) named++;
        if (e.tlvb) tlvb++;
        if (e.read == read_late) late++;
        if (!e.persistent) memory++;
        // lookups is a string of letters, and one table can count under several of them.
        f += strchr(e.lookups, 'F') != nullptr;
        i += strchr(e.lookups, 'I') != nullptr;
        c += strchr(e.lookups, 'C') != nullptr;
    }
    // 57 of the 59 entries have a name; synced_contacts is one of the two without.
    EXPECT_EQ(named, 57);
    EXPECT_EQ(tlvb, 9);
    EXPECT_EQ(late, 8);
    EXPECT_EQ(memory, 6);  // cells, autocallback, regidx, cobjs, legs, lamps
    EXPECT_EQ(f, 49);
    EXPECT_EQ(i, 47);
    EXPECT_EQ(c, 42);
    EXPECT_EQ(table_catalogue[0].object, &domains);
    EXPECT_EQ(table_catalogue[30].object, &synced_contacts);
    EXPECT_EQ(table_catalogue[30].name, nullptr);
    EXPECT_EQ(table_catalogue[58].object, &dummy_table);
    // These read the table objects and not their entries. Registration can turn the flag on for
    // cobjs and legs when the settings ask for it, so the check describes them as constructed.
    EXPECT_FALSE(cobjs.persistent);
    EXPECT_FALSE(legs.persistent);
    EXPECT_TRUE(synced_contacts.persistent);
    EXPECT_TRUE(dummy_table.persistent);
}

// Secrets the catalogue leaves in clear but nobody looks up by value.
TEST(TableCatalogue, ExtraEncryptedColumnsAreUnindexedColumnsOfTheirTables) {
    for (int k = 0; k < extra_encrypted_column_count; k++) {
        const table_entry* e = nullptr;
        for (const table_entry& x : table_catalogue)
            if (x.object == extra_encrypted_columns[k].object) e = &x;
        // Ends the test if the listed table is not in the catalogue, because the loop below
        // dereferences the entry.
        ASSERT_NE(e, nullptr);
        bool found = false;
        for (const catalogue_column& c : catalogue_columns(*e)) {
            if (!str_equals_cstr(c.name, extra_encrypted_columns[k].column)) continue;
            found = true;
            EXPECT_TRUE(c.encrypted);
            EXPECT_FALSE(c.indexed);
        }
        // A misspelt column in the list would match nothing and leave the real one unmarked; this
        // catches it.
        EXPECT_TRUE(found) << extra_encrypted_columns[k].column;
    }
}

}  // namespace store_table_catalogue
}  // namespace
