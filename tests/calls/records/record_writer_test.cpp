// The record file writer: no folder is made and no line written through a
// link, a folder in the file's place is refused, and lines of one batch
// keep their order below one header.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "calls/records/record_writer.h"
#include "support/shell.h"
#include "tests/calls/call_fixture.h"
#include "tests/calls/records/record_threads.h"

namespace {
namespace calls_records_record_writer {

struct RecordWriter : testing::Test {
    record_writer_running writer;
    call_store store;
};

TEST_F(RecordWriter, NothingThroughALink) {
    set_log_level(LOG_APP, str("9"));
    std::filesystem::create_directories("cdr/d");
    std::filesystem::create_directories("outside");
    std::filesystem::create_directory_symlink(std::filesystem::absolute("outside"), "cdr/d/out");
    std::filesystem::create_directories("cdr/d/folder.csv");
    for (const char* path : {"cdr/d/out/new/deeper/x.csv", "cdr/d/out/x.csv", "cdr/d/folder.csv"}) {
        restart_log_capture();
        queue_record_append(0, str(path), str("h\r\n"), str("line\r\n"));
        wait_for_record_writer();
        EXPECT_TRUE(log_has("refused, it leads out of its folder")) << path;
    }
    EXPECT_TRUE(std::filesystem::is_empty("outside"));

    for (int i = 0; i < 50; i++)
        queue_record_append(0, str("cdr/d/new/day.csv"), str("h\r\n"), str_format("%d\r\n", i));
    wait_for_record_writer();
    EXPECT_EQ(record_writer_backlog(), 0);
    std::string file = run_command("tr -d '\\r' < cdr/d/new/day.csv | tr '\\n' ' '");
    std::string expected = "h";
    for (int i = 0; i < 50; i++)
        expected += " " + std::to_string(i);
    expected += " ";
    EXPECT_EQ(file, expected);
}

}  // namespace calls_records_record_writer
}  // namespace
