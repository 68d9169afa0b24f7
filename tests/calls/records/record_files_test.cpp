// Leg records as text: the line layout escapes, file names, the CSV file
// with its header (read back by Python's csv module), the folders a file
// address may reach, and the TCP line's address rule.
#include <gtest/gtest.h>

#include <unistd.h>

#include <string>

#include "calls/records/leg_records.h"
#include "calls/records/record_files.h"
#include "calls/records/record_writer.h"
#include "net/plain_client.h"
#include "support/hex.h"
#include "support/shell.h"
#include "tests/calls/call_fixture.h"
#include "tests/calls/records/record_threads.h"

namespace {
namespace calls_records_record_files {

// Builds one finished inbound leg record and checks the texts made from it: padded fields, custom
// lines, file names, CSV files and the line for a TCP address. The expansion tests compare
// returned strings directly. The file tests hand the record to deliver_cdr_file, wait for the
// writer thread and only then look at the disk or the log, since the write happens on the other
// thread. The TCP test reads the queued bytes from plain_connections, the map of open client
// connections that the fixture empties at the end.
struct RecordFiles : testing::Test {
    // Stands first among the members, so the locks are on before the store makes any row. Members
    // go in reverse order, so the wait for the writer comes last, after the store is gone.
    record_writer_running writer;
    call_store store;
    int domain = make_domain("abcdef");
    int account = make_account(domain, "201", "extensions");
    leg_record r;
    RecordFiles() {
        r.domain = domain;
        r.primary_id = str("p1@host");
        r.leg_call_id = str("leg1@host");
        r.from = str("\"Alice\" <sip:201@abcdef>");
        r.to = str("<sip:+4930123@abcdef>");
        r.inbound = true;
        r.type = str("extcall");
        r.start = str("1741000000.250");
        r.connect = str("1741000003.0");
        r.end = str("1741000123.500");
        r.talk_seconds = 120;
        r.segment_start = 1741000000;
        r.charged_account = str_from_int(account);
        r.local = str("201");
        r.remote = str("+4930123");
        r.source = str("udp:127.0.0.1:5062");
        r.serving_account = str_from_int(account);
        r.extension = account;
        r.report = str("LocalMetrics:\r\nQualityEst:MOSCQ=4.1\r\n");
    }
    // Drops the connection that TcpLineAddresses leaves open, as that test begins by expecting an
    // empty map for the refused address.
    ~RecordFiles() override { plain_connections.clear(); }
};

// A value that is too long keeps its end, not its start: "abcdef" at width 3 gives "def". A short
// one gets blanks in front, and width 0 leaves it as it is.
TEST(RecordFileTexts, PadToWidth) {
    struct {
        const char* value;
        int width;
        const char* padded;
    } cases[] = {
        {"abcdef", 3, "def"}, {"abcdef", 8, "  abcdef"}, {"abc", 0, "abc"},
        {"", 5, "     "},     {"abc", 3, "abc"},
    };
    for (auto& c : cases)
        EXPECT_EQ(text_of(pad_to_width(str(c.value), c.width)), c.padded) << c.value << c.width;
}

TEST_F(RecordFiles, LineLayoutEscapes) {
    // Milliseconds come out as whole seconds: 30400 gives 30 for $E and 2499 gives 2 for $A. $s is
    // 90, the 120 seconds of talk less the 30 on hold.
    r.hold_ms = str("30400");
    r.ring_ms = str("2499");
    struct {
        const char* format;
        const char* line;
    } cases[] = {
        {"$3(domain)", "def"},
        {"$8(domain)", "  abcdef"},
        {"$$", "$"},
        {"$5$", "$"},
        {"a$qb", "ab"},
        {"$(abc", "abc"},
        {"x$", "x"},
        {"$5e", "  201"},
        {"$5w", "20250303110640"},
        {"$b $B", "20250303 110640"},
        {"$s", "90"},
        {"$d/$C/$(talk_duration)", "120/120/120"},
        {"$A $E $W", "2 30 "},
        {"$o$(direction)", "II"},
        {"$c $F $T", "201 201 +4930123"},
        {"$g $R $I", "201 201@abcdef 201@abcdef"},
        {"$i $(primary_call_id) $v", "leg1@host p1@host extcall"},
        {"$w$5g$10c$5d", "20250303110640  201       201  120"},
        {"$(nothing)|$S", "|1741000000"},
    };
    // Malformed input still gives a line: an unknown letter or name vanishes, an unclosed "$(abc"
    // leaves "abc", and a lone "$" at the end is dropped. A width pads "$5e" to five places but
    // does not cut the 14 digits of "$5w".
    for (auto& c : cases)
        EXPECT_EQ(text_of(expand_cdr_format(str(c.format), r)), c.line) << c.format;
    // An outgoing leg shows the called party; no extension gives blanks.
    r.inbound = false;
    r.extension = 0;
    EXPECT_EQ(text_of(expand_cdr_format(str("$c|$3e|$o"), r)), "+4930123|   |O");
    // An address without a user part has no number to show, so the party becomes "anonymous".
    r.to = str("<sip:abcdef>");
    EXPECT_EQ(text_of(expand_cdr_format(str("$c"), r)), "anonymous");
}

// Unknown letters vanish here as in the line layout, so "$x$c.csv" becomes "cdr.csv", while "$$"
// stands for one dollar sign.
TEST_F(RecordFiles, FileNames) {
    struct {
        const char* pattern;
        std::string name;
    } cases[] = {
        {"$c/$m/x.csv", "cdr/abcdef/x.csv"},
        {"$C/$M", "cdr/abcdef"},
        {"$x$c.csv", "cdr.csv"},
        {"a$$b", "a$b"},
        {"end$", "end"},
    };
    for (auto& c : cases)
        EXPECT_EQ(text_of(expand_cdr_file_name(str(c.pattern), str_from_int(domain), str())), c.name)
            << c.pattern;
    // The name depends on the clock, so only its shape is checked: eight digits of the day, the
    // dash at index 8 and two digits of the hour make 11 characters.
    std::string day = text_of(expand_cdr_file_name(str("$d-$h"), str_from_int(domain), str("GMT")));
    ASSERT_EQ(day.size(), 11u) << day;
    EXPECT_EQ(day[8], '-');
}

// The CSV file: header when created, one line per record; a display name
// with the separator, a quote and a line break still reads back as one
// field of nineteen.
TEST_F(RecordFiles, CsvFileReadsBackField_by_field) {
    r.from = str("\"Smith, \\\"Al\\\"\r\nJr\" <sip:201@abcdef>");
    r.recordings = str("rec/a.wav");
    deliver_cdr_file(str("calls.txt"), r, false);
    // Waiting between the two deliveries makes the second one find an existing file, so it must
    // append without a second header.
    wait_for_record_writer();
    r.from = str("<sip:202@abcdef>");
    deliver_cdr_file(str("calls.txt"), r, false);
    wait_for_record_writer();
    std::string file = read_whole("calls.txt");
    ASSERT_EQ(
        file.rfind("domain,primary_cid,call_id,from,to,dir,type,start,connect,end,trunk,local,"
                   "remote,recloc,cmc,ipadr,cqdr,ivr_ext,ivr_user\r\n",
                   0),
        0u)
        << file;
    // Opening with newline="" keeps the line break inside the quoted name, which is then printed
    // as "|". Three rows are the header and two records, each of 19 fields; the "-" at the end
    // stands for the empty quality report in field 16.
    std::string read = run_command(
        "python3 -c 'import csv,sys; rows=list(csv.reader(open(\"calls.txt\", newline=\"\"))); "
        "print(len(rows), \" \".join(str(len(x)) for x in rows), rows[1][3].replace(\"\\r\\n\", "
        "\"|\"), rows[1][7], rows[1][8], rows[1][16] or \"-\")'");
    EXPECT_EQ(read, "3 19 19 19 Smith, \"Al\"|Jr (201) 20250303110640 20250303110643 -") << file;

    // The quality report only when asked for; ";" as separator.
    set_setting("cdr_call_quality_report", "true");
    set_setting("cdr_field_seperator", ";");
    deliver_cdr_file(str("quality.csv"), r, false);
    wait_for_record_writer();
    std::string q = read_whole("quality.csv");
    EXPECT_EQ(q.rfind("domain;primary_cid;call_id;", 0), 0u) << q;
    // The report carries its own line breaks, so it has to be quoted to stay one field.
    EXPECT_NE(q.find(";\"LocalMetrics:\r\nQualityEst:MOSCQ=4.1\r\n\";"), std::string::npos) << q;
}

// Where a file address may write: the pattern's folder per domain and
// day, a name of the system's own address as given, a domain's address
// only below its folder; nothing out of the folder by "..", an absolute
// path or a link.
TEST_F(RecordFiles, FileAddressFolders) {
    set_log_level(LOG_APP, str("9"));
    std::string today = text_of(expand_cdr_file_name(str("$d"), str(), str()));
    // The name has no file extension, so it counts as no file name and the configured pattern
    // decides the path.
    deliver_cdr_file(str("some/folder"), r, false);
    wait_for_record_writer();
    EXPECT_TRUE(exists("cdr/abcdef/" + today + ".csv"));
    // The last argument marks the address as a domain's own. The same name that
    // CsvFileReadsBackField_by_field writes to the working folder now lands below cdr/abcdef.
    deliver_cdr_file(str("calls.txt"), r, true);
    wait_for_record_writer();
    EXPECT_TRUE(exists("cdr/abcdef/calls.txt"));
    EXPECT_FALSE(exists("calls.txt"));

    // The link targets are absolute because a relative one would be resolved from the link's own
    // folder. l.csv points to a file that does not exist yet, so following it would create
    // outside/f.csv and the check for an empty folder would fail.
    std::filesystem::create_directories("outside");
    std::filesystem::create_directory_symlink(std::filesystem::absolute("outside"),
                                              "cdr/abcdef/out");
    std::filesystem::create_symlink(std::filesystem::absolute("outside/f.csv"), "cdr/abcdef/l.csv");
    for (const char* refused :
         {"../../x.txt", "/tmp/x.txt", "out/x.csv", "l.csv", "$m/../../y.txt"}) {
        // A fresh capture for each address keeps the message of an earlier refusal from satisfying
        // the check for this one.
        restart_log_capture();
        deliver_cdr_file(str(refused), r, true);
        wait_for_record_writer();
        EXPECT_TRUE(log_has("refused, it leads out of its folder")) << refused;
    }
    for (const char* refused : {"../x.txt", "/tmp/korvane-x.txt"}) {
        restart_log_capture();
        deliver_cdr_file(str(refused), r, false);
        wait_for_record_writer();
        EXPECT_TRUE(log_has("refused, it leads out of its folder")) << refused;
    }
    EXPECT_FALSE(exists("x.txt"));
    EXPECT_FALSE(exists("../x.txt"));
    EXPECT_FALSE(exists("/tmp/korvane-x.txt"));
    EXPECT_TRUE(std::filesystem::is_empty("outside"));

    // No name and no pattern: said, nothing written.
    set_setting("cdr_file_name", "");
    restart_log_capture();
    deliver_cdr_file(str("folder"), r, false);
    wait_for_record_writer();
    EXPECT_TRUE(log_has("CDR URL: File location is not configured properly"));
}

TEST_F(RecordFiles, TcpLineAddresses) {
    set_log_level(LOG_APP, str("9"));
    set_log_level(LOG_SOAP, str("9"));
    // As a domain's address (true) the loopback host is refused before any connection exists. The
    // system's own address (false) may use the same host and port.
    deliver_cdr_line(str("cdr:127.0.0.1:9"), r, true);
    EXPECT_TRUE(log_has("CDR URL: Line address cdr:127.0.0.1:9 refused"));
    EXPECT_TRUE(plain_connections.empty());
    deliver_cdr_line(str("trunk://127.0.0.1:9"), r, false);
    EXPECT_TRUE(log_has("The cdr format string is $w$5g$10c$5d"));
    EXPECT_TRUE(log_has("SOAP: Send CDR to 127.0.0.1:9"));
    ASSERT_EQ(plain_connections.size(), 1u);
    EXPECT_EQ(text_of(plain_connections.begin()->second.host), "127.0.0.1");
    // The bytes are still waiting in the connection, so no listener is needed. The widths 5, 10
    // and 5 place 201, 201 and 120, and a line break is added after the layout.
    EXPECT_EQ(text_of(plain_connections.begin()->second.pending_data),
              "20250303110640  201       201  120\r\n");
}

}  // namespace calls_records_record_files
}  // namespace
