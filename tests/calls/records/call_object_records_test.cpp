// Call-object records: the JSON record and the BSON document (read back by
// Python's bson module), the receivers of both, the recording uploads an
// answer may ask for, and the pruning of old records.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "base/time_text.h"
#include "calls/records/call_object_records.h"
#include "calls/records/mongo_client.h"
#include "net/web_client.h"
#include "store/row_files.h"
#include "support/hex.h"
#include "support/shell.h"
#include "tests/calls/call_fixture.h"

namespace {
namespace calls_records_call_object_records {

// Covers the life of a call record after the call: it is formatted as JSON or BSON, delivered to
// the configured receivers, perhaps followed by recording uploads, and finally pruned. Each test
// fills cdr and the tables that refer to it by call id, runs one of these steps and looks at the
// queued web requests, the MongoDB clients, the log or the remaining rows. Those queues and
// clients are global, so they are cleared before and after each test. External programs, jq and
// Python, read the formatted records back.
struct CallObjectRecords : testing::Test {
    call_store store;
    int domain = make_domain("example.com");
    int account = make_account(domain, "201", "extensions");
    CallObjectRecords() {
        for (table* t : {&cdrt, &cdri, &recs})
            drop_all_rows(*t);
        web_queues.clear();
        mongo_clients.clear();
        posted_messages::bodies().clear();
    }
    ~CallObjectRecords() override {
        web_queues.clear();
        mongo_clients.clear();
    }
    int32_t add_record(const char* call_id, const std::string& start) {
        int32_t row = new_row(cdr, false);
        set_cell(cdr, row, "i", str(call_id), false, false);
        set_cell(cdr, row, "f", str("<sip:201@example.com>"), false, false);
        set_cell(cdr, row, "t", str("<sip:+4930123@example.com>"), false, false);
        set_cell(cdr, row, "t0", str(start.c_str()), false, false);
        set_cell(cdr, row, "t2", str(start.c_str()), true, false);
        return row;
    }
    void add_row(table& t, std::vector<std::pair<const char*, std::string>> cells) {
        int32_t row = new_row(t, false);
        for (auto& [column, value] : cells)
            set_cell(t, row, column, str(value.c_str()), false, false);
        write_row(t, row, true);
    }
    std::vector<web_request> requests() {
        std::vector<web_request> out;
        // Requests come out queue by queue, not in the order of sending, so a test with several
        // receivers has to sort them itself.
        for (auto& [key, q] : web_queues)
            for (const web_request& w : q.requests)
                out.push_back(w);
        return out;
    }
};

std::string seconds_ago(int seconds) {
    // The value is converted to the time type before it is multiplied, so long ages are not
    // computed in int: 30 days are 2592000000 ms, more than a 32-bit int holds.
    return text_of(time_ms_format(time_ms_now() - time_ms(seconds) * 1000));
}

TEST_F(CallObjectRecords, JsonRecordOfTheCall) {
    int32_t bare = add_record("bare@host", "1741000000.5");
    // The stream is a temporary that is destroyed at the end of the statement, so the text is
    // flushed and the file closed before jq opens it.
    std::ofstream("bare.json") << text_of(format_cdr_json(domain, bare));
    // keys_unsorted keeps the order of the text, so the order of the keys is checked along with
    // their names. A call without detail rows still has its four lists, empty, and an empty
    // connect.
    EXPECT_EQ(run_command("jq -c '[keys_unsorted, .recordings, .trunklegs, .extensionlegs, "
                          ".states, .connect, (.system|length)]' bare.json"),
              "[[\"system\",\"domain\",\"callid\",\"from\",\"to\",\"start\",\"connect\",\"end\","
              "\"recordings\",\"trunklegs\",\"extensionlegs\",\"states\"],[],[],[],[],\"\",32]");

    int32_t full = add_record("full@host", "1741000000.5");
    std::string user = std::to_string(account);
    // Detail rows belong to the record through the call id. The cells hold the account's number,
    // and the record shows its user name 201 instead.
    add_row(cdre, {{"cid", "full@host"}, {"u", user}, {"idle", "12"}, {"o", "I"}});
    add_row(cdrt, {{"cid", "full@host"}, {"x", user}, {"mos", "41"}, {"i", "3"}});
    add_row(cdri, {{"cid", "full@host"}, {"u", user}, {"e", "0"}, {"dr", "2000"}});
    add_row(recs, {{"c", "full@host"}, {"f", "recordings/a.wav"}, {"a", user}});
    add_row(recs, {{"c", "other@host"}, {"f", "recordings/b.wav"}});
    std::ofstream("full.json") << text_of(format_cdr_json(domain, full));
    // Of the two recordings one is counted, since the other carries a different call id. The empty
    // field is the extension of the state entry, whose account is filled.
    EXPECT_EQ(run_command("jq -r '[.extensionlegs[0].extension, .extensionlegs[0].idle, "
                          ".trunklegs[0].extension, .trunklegs[0].mos, .states[0].account, "
                          ".states[0].extension, .states[0].durationring, (.recordings|length), "
                          ".recordings[0].account]|join(\"|\")' full.json"),
              "201|12|201|41|201||2000|1|201");
    EXPECT_EQ(run_command("jq -r '.extensionlegs[0]|keys_unsorted|join(\",\")' full.json"),
              "callid,from,to,direction,extension,redirect,idle,start,connect,end,ipadr,quality,"
              "type,cmc,codec");
}

TEST_F(CallObjectRecords, BsonDocumentReadsBack) {
    int32_t bare = add_record("bare@host", "1741000000.5");
    str bytes = format_cdr_bson(domain, bare);
    // BSON contains zero bytes, so the length is passed explicitly and the file is opened as
    // binary; a plain C string would end at the first zero.
    std::ofstream("bare.bson", std::ios::binary)
        << std::string(str_data(bytes), size_t(str_length(bytes)));
    // The script stands inside double quotes on the shell's command line, so it uses single quotes
    // throughout.
    std::string script =
        "import bson; d = bson.decode_all(open('bare.bson','rb').read())[0]; "
        "print(','.join(d.keys()), d['start'].timestamp(), d['connect'].timestamp(), "
        "d['states'], d['recordings'])";
    // The digits behind the point are a count of milliseconds, not a decimal fraction:
    // 1741000000.5 is read as 5 ms and comes back as .005. An absent connect time becomes 0, and
    // unlike the JSON record this one has no system key.
    EXPECT_EQ(run_command("/usr/bin/python3 -c \"" + script + "\""),
              "domain,callid,from,to,start,connect,end,recordings,trunklegs,extensionlegs,states "
              "1741000000.005 0.0 {} {}");

    int32_t full = add_record("full@host", "1741000000.5");
    add_row(cdre, {{"cid", "full@host"}, {"idle", "12"}, {"s", "1741000001.25"}});
    // The second leg has an empty idle cell, which must come out as the number 0.
    add_row(cdre, {{"cid", "full@host"}, {"idle", ""}});
    bytes = format_cdr_bson(domain, full);
    std::ofstream("full.bson", std::ios::binary)
        << std::string(str_data(bytes), size_t(str_length(bytes)));
    script =
        "import bson; d = bson.decode_all(open('full.bson','rb').read())[0]; "
        "e = d['extensionlegs']; print(list(e.keys()), e['0']['idle'], e['1']['idle'], "
        "e['0']['start'].timestamp(), type(d['trunklegs']).__name__)";
    // The lists are written as subdocuments with the keys 0, 1 and so on, which Python shows as
    // dicts, even for the empty trunklegs. The start .25 is 25 ms, hence .025.
    EXPECT_EQ(run_command("/usr/bin/python3 -c \"" + script + "\""),
              "['0', '1'] 12 0 1741000001.025 dict");
}

TEST(CallObjectRecordTexts, MongoAddressesAndKeepTimes) {
    struct {
        const char* rest;
        const char* host;
        int port;
        const char* database;
        const char* collection;
    } cases[] = {
        {"", "127.0.0.1", 27017, "pbx", "cdr"},
        {"10.0.0.5", "10.0.0.5", 27017, "pbx", "cdr"},
        {"10.0.0.5:2000/db/coll", "10.0.0.5", 2000, "db", "coll"},
        {"localhost/{domain}", "127.0.0.1", 27017, "example.com", "cdr"},
        {"10.0.0.5/{other}x/", "10.0.0.5", 27017, "x", ""},
        {"10.0.0.5/", "10.0.0.5", 27017, "", "cdr"},
        {"[::1]:3000/a", "::1", 3000, "a", "cdr"},
    };
    for (auto& c : cases) {
        str host, database, collection;
        int port = 0;
        parse_mongo_address(str(c.rest), str("example.com"), host, port, database, collection);
        EXPECT_EQ(text_of(host), c.host) << c.rest;
        EXPECT_EQ(port, c.port) << c.rest;
        EXPECT_EQ(text_of(database), c.database) << c.rest;
        EXPECT_EQ(text_of(collection), c.collection) << c.rest;
    }
    struct {
        const char* text;
        int64_t seconds;
    } keeps[] = {{"7d", 604800},  {" 12h ", 43200}, {"30", 30}, {"", 0},
                 {"2w", 1209600}, {"10s", 10},      {"5m", 300}};
    // A number without a unit counts as seconds and surrounding blanks are ignored. For example 7d
    // is 7 * 86400 = 604800, and 2w is twice that.
    for (auto& k : keeps)
        EXPECT_EQ(cdr_keep_seconds(str(k.text)), k.seconds) << k.text;
}

// A "mongodb" receiver of a domain's own list is passed over; the system's
// takes every domain's records.
TEST_F(CallObjectRecords, ReceiversOfTheRecord) {
    int32_t row = add_record("r@host", seconds_ago(5));
    set_setting("soap_cdr_adr", "webcdrs://127.0.0.1:9/sys mongodb:127.0.0.1:9/db");
    set_setting("soap_cdr_username", "sys");
    set_setting("soap_cdr_password", "secret");
    // The scheme is accepted in capitals. Without the trailing s this receiver is reached over
    // plain HTTP, and it has no credentials of its own.
    set_cell(domains, domain, "cdr_adr", str("WEBCDR://127.0.0.1:9/dom mongodb:127.0.0.2"), true,
             false);
    deliver_cdr(domain, row);
    auto r = requests();
    ASSERT_EQ(r.size(), 2u);
    // The order depends on the queues, so the HTTPS request, which is the system receiver's, is
    // moved to the front before the details are compared.
    if (!r[0].https) std::swap(r[0], r[1]);
    EXPECT_TRUE(r[0].https);
    EXPECT_EQ(text_of(r[0].path), "/sys");
    EXPECT_EQ(text_of(r[0].headers),
              "Content-Type: application/json\r\nAuthorization: Basic c3lzOnNlY3JldA==\r\n");
    // The username and password set for the system's list must not reach a receiver that a domain
    // entered for itself.
    EXPECT_EQ(text_of(r[1].headers), "Content-Type: application/json\r\n");
    // The tag names the record, never the credentials.
    EXPECT_EQ(text_of(r[0].tag).find("secret"), std::string::npos);
    EXPECT_EQ(mongo_clients.size(), 1u);
    EXPECT_EQ(mongo_clients.count(str("127.0.0.1:9")), 1u);
}

// Uploads only of this call's recordings inside recordings/, only after a
// 2xx answer; the credentials only for the receiver's own host.
TEST_F(CallObjectRecords, UploadsAskedForByTheReceiver) {
    set_log_level(LOG_WEBCLIENT, str("9"));
    int32_t row = add_record("u@host", seconds_ago(5));
    add_row(recs, {{"c", "u@host"}, {"f", "recordings/own.wav"}});
    add_row(recs, {{"c", "x@host"}, {"f", "recordings/other.wav"}});
    // This row does belong to the call, so matching the call id is not enough: the path itself
    // must lie inside recordings/.
    add_row(recs, {{"c", "u@host"}, {"f", "../x"}});
    set_setting("soap_cdr_username", "sys");
    // The tag is what leads from the answer back to the record, its domain and the receiver; the
    // list name tells whose credentials apply.
    str tag = str_format(
        "{\"cobj\":\"%d\",\"domain\":\"%d\",\"list\":\"system\","
        "\"receiver\":\"http://127.0.0.1:9\"}",
        row, domain);
    // Four requests, each testing one rule: an own recording, another call's recording, a path
    // outside recordings/, and the own recording sent to a different host.
    str answer(
        "{\"upload\":[{\"file\":\"recordings/own.wav\",\"url\":\"http://127.0.0.1:9/up\"},"
        "{\"file\":\"recordings/other.wav\",\"url\":\"http://127.0.0.1:9/up\"},"
        "{\"file\":\"../x\",\"url\":\"http://127.0.0.1:9/up\"},"
        "{\"file\":\"recordings/own.wav\",\"url\":\"http://127.0.0.2:9/elsewhere\"}]}");
    // The upload list is complete in this answer, but a redirect is not a 2xx status, so it is
    // ignored. A 200 whose body is not JSON is passed over just as quietly.
    on_cdr_posted(tag, str(), str(), 302, answer, http_header_list());
    EXPECT_TRUE(requests().empty());
    on_cdr_posted(tag, str(), str(), 200, str("no json"), http_header_list());
    EXPECT_TRUE(requests().empty());
    on_cdr_posted(tag, str(), str(), 200, answer, http_header_list());
    auto r = requests();
    // The two entries that name own.wav remain. A foreign host is permitted as a target, but its
    // request goes without the Authorization header.
    ASSERT_EQ(r.size(), 2u);
    EXPECT_EQ(text_of(r[0].upload_file), "recordings/own.wav");
    EXPECT_EQ(text_of(r[0].headers), "Content-Type: audio/wav\r\nAuthorization: Basic c3lzOg==\r\n");
    EXPECT_EQ(text_of(r[1].headers), "Content-Type: audio/wav\r\n");
    EXPECT_TRUE(log_has("Upload of recordings/other.wav refused"));
    EXPECT_TRUE(log_has("Upload of ../x refused"));
}

TEST_F(CallObjectRecords, PruningByAgeAndCount) {
    // The count limit is set far above the number of records, so age alone decides in this first
    // part.
    set_setting("max_cdr_num", "25000");
    set_setting("cdr_keep", "7d");
    set_setting("delete_rec", "true");
    set_log_level(LOG_GENERAL, str("9"));
    // The limit is 7 * 86400 = 604800 seconds; this record is 5 seconds short of it and stays. The
    // one added below is 2 seconds past it and goes.
    int32_t kept = add_record("keep@host", seconds_ago(604800 - 5));
    prune_cdrs(time_ms_now());
    EXPECT_TRUE(row_exists(cdr, kept));
    drop_all_rows(cdr);
    int32_t old = add_record("old@host", seconds_ago(604802));
    int32_t young = add_record("young@host", seconds_ago(1));
    add_row(cdre, {{"cid", "old@host"}});
    add_row(cdrt, {{"cid", "old@host"}});
    add_row(cdri, {{"cid", "old@host"}});
    add_row(recs, {{"c", "old@host"}, {"f", "recordings/old.wav"}, {"d", "1"}});
    add_row(cdre, {{"cid", "young@host"}});
    prune_cdrs(time_ms_now());
    EXPECT_FALSE(row_exists(cdr, old));
    EXPECT_TRUE(row_exists(cdr, young));
    EXPECT_EQ(count(cdre, str("cid"), str("old@host")), 0);
    EXPECT_EQ(count(cdrt, str("cid"), str("old@host")), 0);
    EXPECT_EQ(count(cdri, str("cid"), str("old@host")), 0);
    EXPECT_EQ(table_size(recs), 0);
    EXPECT_EQ(count(cdre, str("cid"), str("young@host")), 1);
    // With delete_rec set, the recording goes along with its row: exactly one line is posted for
    // it.
    EXPECT_EQ(posted_lines().size(), 1u);
    EXPECT_TRUE(log_has("Deleting recording recordings/old.wav"));

    // Beyond the count the oldest go regardless of age, ten per call end;
    // without delete_rec the recordings stay.
    drop_all_rows(cdr);
    set_setting("max_cdr_num", "3");
    set_setting("delete_rec", "false");
    // All fifteen are one second old, well inside the seven days, so any loss below is due to the
    // count.
    for (int i = 0; i < 15; i++)
        add_record(("n" + std::to_string(i) + "@host").c_str(), seconds_ago(1)), (void)i;
    add_row(recs, {{"c", "n0@host"}, {"f", "recordings/n0.wav"}});
    prune_cdrs(time_ms_now());
    // Fifteen records exceed the limit by twelve, but one run removes ten at most and leaves 5.
    // The next run removes the other two and stops at 3.
    EXPECT_EQ(table_size(cdr), 5);
    EXPECT_EQ(table_size(recs), 1);
    prune_cdrs(time_ms_now());
    EXPECT_EQ(table_size(cdr), 3);

    // An empty keep time deletes every record a second old.
    set_setting("max_cdr_num", "100");
    set_setting("cdr_keep", "");
    prune_cdrs(time_ms_now());
    EXPECT_EQ(table_size(cdr), 0);
}

}  // namespace calls_records_call_object_records
}  // namespace
