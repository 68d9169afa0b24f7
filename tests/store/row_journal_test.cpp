/*
 * Builds a journal file in memory, record by record, plants it beside older row files in a scratch
 * directory, and checks which of its records reach the files when the journal is opened.
 * journal_file does the layout, put_run fills it with seven numbered changes across both halves,
 * and plant_run adds the older files and the header. The replay tests then damage the bytes, write
 * them out, open and close the journal and read the files back. Paths are relative, so a
 * scratch_dir must exist before plant_run or write is called. The last test checks the path rule
 * on its own.
 */
#include "store/row_journal.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "store/row_sync.h"
#include "tests/store/scratch_dir.h"

namespace {
namespace store_row_journal {

// The header and the records share this epoch unless a case passes another: the record "of an
// earlier run" carries 40 and must not be applied.
const uint64_t epoch = 41;

// A journal file as a run leaves it, built record by record.
struct journal_file {
    // The header's room is reserved from the start, so record offsets hold whether or not header()
    // has been called yet.
    std::string bytes = std::string(row_journal_header_size, '\0');
    // Bytes filled so far in each half, which is where the next record of that half goes.
    size_t used[2] = {0, 0};
    std::vector<size_t> starts;  // of each record, in the order put

    void header(uint64_t applied) {
        journal_header h;
        h.half_size = row_journal_half_size;
        h.epoch = epoch;
        h.applied = applied;
        put_journal_header(bytes.data(), h);
    }
    void put(int half, uint64_t number, journal_kind kind, const std::string& folder,
             const std::string& name, const std::string& data, uint64_t of_epoch = epoch) {
        journal_record r;
        r.kind = kind;
        r.epoch = of_epoch;
        r.number = number;
        r.folder = folder.data();
        r.folder_length = uint32_t(folder.size());
        r.name = name.data();
        r.name_length = uint32_t(name.size());
        r.data = data.data();
        r.data_length = uint32_t(data.size());
        // The first record of half 1 lands at the header size plus one half size, however little
        // half 0 holds.
        size_t at = row_journal_header_size + size_t(half) * row_journal_half_size + used[half];
        size_t size = journal_record_size(r.folder_length, r.name_length, r.data_length);
        // Grows only, and with zeros: the unused rest of half 0 reads as zeros once half 1 has a
        // record, and filling half 0 after half 1 cuts nothing off.
        if (bytes.size() < at + size) bytes.resize(at + size);
        put_journal_record(bytes.data() + at, r);
        used[half] += size;
        starts.push_back(at);
    }
    // The last record put, in the second half, replaced by another.
    void replace_last(uint64_t number, const std::string& folder, const std::string& name,
                      uint64_t of_epoch = epoch) {
        // Cutting at the start of the last record removes only that record because it also lies
        // last in the file, which needs a run begun in half 0.
        bytes.resize(starts.back());
        starts.pop_back();
        // What remains beyond the header and the whole first half is what half 1 still holds, here
        // records 4 to 6, so put() writes at the very place just freed.
        used[1] = bytes.size() - row_journal_header_size - row_journal_half_size;
        put(1, number, journal_write, folder, name, "four", of_epoch);
    }
    void write() const { write_whole(row_journal_file, bytes); }
};

// The changes of a run: a file written twice, one removed, an index, and
// last a record that the cases cut or damage.
void put_run(journal_file& j, int first_half) {
    // With first_half 1, records 4 to 7 lie before 1 to 3 in the file, so replay in file order
    // would leave "one" or "one again" right but bring t/2.xml back after its removal.
    int half = first_half;
    j.put(half, 1, journal_write, "t", "1.xml", "one");
    j.put(half, 2, journal_write, "t", "2.xml", "two");
    j.put(half, 3, journal_write, "t", "1.xml", "one again");
    half = 1 - first_half;  // the halves changed places here
    j.put(half, 4, journal_removal, "t", "2.xml", "");
    j.put(half, 5, journal_write, "t/sub", "3.xml", "three");
    j.put(half, 6, journal_write, "t", "index.txt", "4");
    j.put(half, 7, journal_write, "t", "4.xml", "four");
}

// Row files of an earlier state, and the journal of the run beside them.
journal_file plant_run(uint64_t applied, int first_half) {
    // Both files start out stale, so a test can tell a record that was applied from one that was
    // skipped; t/4.xml is not planted and can come only from record 7.
    write_whole("t/1.xml", "old");
    write_whole("t/2.xml", "old");
    journal_file j;
    j.header(applied);
    put_run(j, first_half);
    return j;
}

// Each case touches record 7 alone, so the results of records 1 to 6 are expected every time, and
// last_applied says whether t/4.xml appears as well.
TEST(row_journal, ReplayAppliesWholeRecordsInOrderAndLeavesOutADamagedTail) {
    struct {
        const char* name;
        int first_half;
        std::function<void(journal_file&)> damage;
        bool last_applied;
    } cases[] = {
        {"whole", 0, [](journal_file&) {}, true},
        {"whole, second half first", 1, [](journal_file&) {}, true},
        {"cut in its bytes", 0, [](journal_file& j) { j.bytes.resize(j.bytes.size() - 9); }, false},
        {"cut in its header", 0, [](journal_file& j) { j.bytes.resize(j.starts.back() + 20); },
         false},
        {"a byte changed", 0, [](journal_file& j) { j.bytes[j.starts.back() + 45] ^= 1; }, false},
        {"its length changed", 0, [](journal_file& j) { j.bytes[j.starts.back()] += 8; }, false},
        {"zeroed", 0,
         [](journal_file& j) {
             // The record is the last thing in the file, so filling to the end clears it whole and
             // keeps the file's length.
             std::fill(j.bytes.begin() + long(j.starts.back()), j.bytes.end(), 0);
         },
         false},
        {"numbered out of order", 0, [](journal_file& j) { j.replace_last(9, "t", "4.xml"); },
         false},
        {"of an earlier run", 0,
         [](journal_file& j) { j.replace_last(7, "t", "4.xml", epoch - 1); }, false},
        {"naming a file outside", 0, [](journal_file& j) { j.replace_last(7, "t/..", "escaped"); },
         false},
    };
    for (auto& c : cases) {
        scratch_dir dir;
        journal_file j = plant_run(0, c.first_half);
        c.damage(j);
        j.write();
        // A damaged tail is no reason to fail: opening must still succeed.
        ASSERT_TRUE(open_row_journal()) << c.name;
        close_row_journal();
        EXPECT_EQ(read_whole("t/1.xml"), "one again") << c.name;
        EXPECT_FALSE(exists("t/2.xml")) << c.name;
        EXPECT_EQ(read_whole("t/sub/3.xml"), "three") << c.name;
        EXPECT_EQ(read_whole("t/index.txt"), "4") << c.name;
        EXPECT_EQ(exists("t/4.xml"), c.last_applied) << c.name;
        // "t/.." with "escaped" would resolve to this path in the scratch directory if the record
        // were applied.
        EXPECT_FALSE(exists("escaped")) << c.name;
        if (c.last_applied) {
            EXPECT_EQ(read_whole("t/4.xml"), "four") << c.name;
        }
        // Applied once: a second start finds nothing more to do.
        write_whole("t/1.xml", "changed since");
        // A second replay would put "one again" back over the new content through record 3.
        ASSERT_TRUE(open_row_journal()) << c.name;
        close_row_journal();
        EXPECT_EQ(read_whole("t/1.xml"), "changed since") << c.name;
    }
}

// Records up to the applied number are in the files already and are not
// applied again; a damaged header leaves the journal alone.
TEST(row_journal, ReplaySkipsAppliedRecordsAndDamagedHeaders) {
    struct {
        const char* name;
        // With 3, records 1 to 3 are skipped and t/1.xml stays "old", but removal 4 still deletes
        // t/2.xml. With 4, the removal is skipped too and t/2.xml stays.
        uint64_t applied;
        bool damaged_header;
        const char* one;
        bool two;
    } cases[] = {
        {"applied up to 3", 3, false, "old", false},
        {"applied up to 4", 4, false, "old", true},
        {"damaged header", 0, true, "old", true},
    };
    for (auto& c : cases) {
        scratch_dir dir;
        journal_file j = plant_run(c.applied, 0);
        // One flipped bit in the header, with all the records intact, must be enough to keep the
        // whole run from being applied.
        if (c.damaged_header) j.bytes[17] ^= 1;
        j.write();
        start_log_capture();
        ASSERT_TRUE(open_row_journal()) << c.name;
        close_row_journal();
        EXPECT_EQ(read_whole("t/1.xml"), c.one) << c.name;
        EXPECT_EQ(exists("t/2.xml"), c.two) << c.name;
        // Record 7 is above both applied numbers, so t/4.xml appears unless the header is damaged.
        EXPECT_EQ(exists("t/4.xml"), !c.damaged_header) << c.name;
        if (c.damaged_header) {
            EXPECT_NE(captured_log().find("Tables: the row journal rows.journal is damaged"),
                      std::string::npos);
        }
    }
}

// A folder must be relative and non-empty, without empty, "." or ".." parts, and a name must be a
// single part. Dots that merely begin a longer part are fine, as in ".t" and "..x".
TEST(row_journal, PathsBelowTheWorkingDirectoryOnly) {
    struct {
        const char* folder;
        const char* name;
        bool ok;
    } cases[] = {
        {"t", "1.xml", true},   {"a/b", "index.txt", true}, {"", "1.xml", false},
        {"/t", "1.xml", false}, {"t/", "1.xml", false},     {"t//u", "1.xml", false},
        {"..", "1.xml", false}, {"t/../u", "1.xml", false}, {"t/.", "1.xml", false},
        {"t", "", false},       {"t", "a/b", false},        {"t", "..", false},
        {"t", ".", false},      {".t", "..x", true},
    };
    for (auto& c : cases)
        EXPECT_EQ(
            is_journal_path(c.folder, uint32_t(strlen(c.folder)), c.name, uint32_t(strlen(c.name))),
            c.ok)
            << c.folder << " " << c.name;
}

}  // namespace store_row_journal
}  // namespace
