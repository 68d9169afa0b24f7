// Leg records: the rows an ending leg leaves in recs, cdrt and cdre, the
// call list bound per extension, the hotel hand-off, and the quality and
// time texts.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/time_text.h"
#include "calls/records/leg_records.h"
#include "support/hex.h"
#include "tests/calls/call_fixture.h"

namespace {
namespace calls_records_leg_records {

struct LegRecords : testing::Test {
    call_store store;
    int domain = make_domain("example.com");
    LegRecords() {
        for (table* t : {&cdrt, &recs})
            drop_all_rows(*t);
        leg_record_hooks = {};
        registrar_hooks = {};
    }
    ~LegRecords() override {
        leg_record_hooks = {};
        registrar_hooks = {};
    }
    // A leg of a call, removed at once; the call object stays.
    int32_t end_leg(int32_t call, bool inbound, const char* ext, const char* connect,
                    const char* trunk = "") {
        int32_t leg = new_leg(inbound, str("70"), str("leg@host"), str("<sip:201@example.com>"),
                              str("<sip:40@example.com>"), call, 0, false);
        set_cell(legs, leg, "ext", str(ext), false, false);
        set_cell(legs, leg, "connect", str(connect), false, false);
        set_cell(legs, leg, "trunk", str(trunk), false, false);
        write_leg_cdr(call, leg);
        delete_row(legs, leg);
        return leg;
    }
};

std::string now_minus(int seconds) {
    return text_of(time_ms_format(time_ms_now() - time_ms(seconds) * 1000));
}

TEST(LegRecordTexts, QualityFigureOfReports) {
    const std::string head =
        "VQSessionReport: CallTerm\r\nCallID: 6dg37f1890463\r\n"
        "LocalID: Alice <sip:alice@atlanta.example.org>\r\n";
    struct {
        std::string report;
        int mos;
    } cases[] = {
        {head +
             "LocalMetrics:\r\nTimestamps:START=2004-10-10T18:23:43Z STOP=2004-10-10T18:24:05Z\r\n"
             "QualityEst:RLQ=88 RCQ=85 EXTR=90 EXTI=90 MOSLQ=4.2 MOSCQ=4.3\r\n"
             "RemoteMetrics:\r\nQualityEst:MOSLQ=4.1 MOSCQ=4.1\r\n",
         42},
        {"LocalMetrics:\nQualityEst:MOSCQ=4.2\nRemoteMetrics:\nQualityEst:MOSCQ=4.2\n", 42},
        {"LocalMetrics:\nQualityEst:MOSCQ=3.8\nRemoteMetrics:\nQualityEst:MOSCQ=4.1\n", 40},
        {"LocalMetrics:\nQualityEst:MOSCQ=9.9\nRemoteMetrics:\nQualityEst:MOSCQ=4.1\n", 41},
        {"localmetrics:\r\nqualityest : moscq=4\r\n", 40},
        // A decimal rounded to tenths.
        {"LocalMetrics:\nQualityEst:MOSCQ=4.25\n", 43},
        {"LocalMetrics:\nQualityEst:MOSCQ=3.05\n", 31},
        {"LocalMetrics:\nQualityEst:MOSCQ=3.04\n", 30},
        {"RemoteMetrics:\n\rQualityEst:MOSLQ=2.5 MOSCQ=2.5\n\r", 25},
        // No section yet, no MOSCQ, or no number: no figure.
        {"QualityEst:MOSCQ=4.2\r\n", 127},
        {head + "LocalMetrics:\r\nQualityEst:MOSLQ=4.2\r\n", 127},
        {"LocalMetrics:\nQualityEst:MOSCQ=abc\n", 127},
        {"LocalMetrics:\nQualityEst:MOSCQ=\n", 127},
        {"", 127},
    };
    for (auto& c : cases)
        EXPECT_EQ(get_vq_mos(str(c.report.c_str())), c.mos) << c.report;
}

TEST(LegRecordTexts, TimeTexts) {
    struct {
        int64_t seconds;
        const char* zone;
        const char* timestamp;
        const char* datetime;
    } cases[] = {
        {1741000000, "", "20250303110640", "2025-03-03 11:06:40"},
        {1741000000, "Nowhere/Unknown", "20250303110640", "2025-03-03 11:06:40"},
        {951782400, "GMT", "20000229000000", "2000-02-29 00:00:00"},
        {0, "", "19700101000000", ""},
    };
    for (auto& c : cases) {
        EXPECT_EQ(text_of(format_timestamp(c.seconds, str(c.zone))), c.timestamp) << c.seconds;
        EXPECT_EQ(text_of(format_datetime(c.seconds, str(c.zone))), c.datetime) << c.seconds;
    }
}

TEST_F(LegRecords, UserOrAnonymous) {
    struct {
        const char* address;
        const char* user;
    } cases[] = {
        {"\"Alice\" <sip:201@example.com>", "201"},
        {"sip:+4930123@gw.example.com;user=phone", "+4930123"},
        {"<sip:example.com>", "anonymous"},
        {"", "anonymous"},
    };
    for (auto& c : cases)
        EXPECT_EQ(text_of(user_or_anonymous(domain, str(c.address))), c.user) << c.address;
}

TEST_F(LegRecords, TrunkLegRowsAndRecordings) {
    int trunk = make_trunk(domain, "carrier");
    int account = make_account(domain, "201", "extensions");
    int32_t call = make_call(domain, "t1@host", "extcall", "60");
    set_cell(cobjs, call, "cdrid", str("primary@host"), false, false);
    set_cell(cobjs, call, "cmc", str("77"), false, false);
    set_cell(cobjs, call, "ia", str_from_int(account), false, false);
    int32_t leg = new_leg(false, str("61"), str("out@host"), str("<sip:201@example.com>"),
                          str("<sip:+4930123@example.com>"), call, 0, false);
    const std::pair<const char*, std::string> cells[] = {
        {"trunk", std::to_string(trunk)},
        {"connect", now_minus(65)},
        {"cr", "+4930123"},
        {"cl", "201"},
        {"cc", "0.04"},
        {"source", "udp:127.0.0.1:5062"},
        {"codec", "PCMU"},
        {"rec", "rec/a.wav rec/b.wav rec/c.wav"},
        {"recu", std::to_string(account) + " 0"},
        {"stat", "LocalMetrics:\r\nQualityEst:MOSCQ=2.5\r\n"},
    };
    for (auto& [column, value] : cells)
        set_cell(legs, leg, column, str(value.c_str()), false, false);
    set_cell(legs, leg, "start", str("1741000000.250"), false, false);
    struct pms_call {
        int domain;
        std::string remote, cost, date, time, duration;
    };
    static std::vector<pms_call> sent;
    sent.clear();
    leg_record_hooks.pms_send_call_record = [](int d, const str& remote, const str& cost,
                                               const str&, const str& date, const str& time,
                                               const str& duration) {
        sent.push_back({d, text_of(remote), text_of(cost), text_of(date), text_of(time), text_of(duration)});
    };
    write_leg_cdr(call, leg);

    int32_t row = first(cdrt);
    ASSERT_NE(row, 0);
    EXPECT_EQ(next_row(cdrt, row), 0);
    const std::pair<const char*, std::string> expected[] = {
        {"cid", "primary@host"},
        {"f", "\"Alice\" <sip:201@example.com>"},
        {"t", "<sip:202@example.com>"},
        {"o", "O"},
        {"r", "+4930123"},
        {"l", "201"},
        {"i", std::to_string(trunk)},
        {"u", "0.04"},
        {"d", std::to_string(domain)},
        {"s", "1741000000.250"},
        {"p", "udp:127.0.0.1:5062"},
        {"vq", "LocalMetrics:\r\nQualityEst:MOSCQ=2.5\r\n"},
        {"cmc", "77"},
        {"y", "extcall"},
        {"x", "201"},
        {"tc", "PCMU"},
        {"mos", "25"},
    };
    for (auto& [column, value] : expected)
        EXPECT_EQ(cell(cdrt, row, column), value) << column;
    int64_t connect = time_ms_parse(get(cdrt, row, "c")) / 1000;
    int64_t end = time_ms_parse(get(cdrt, row, "e")) / 1000;
    EXPECT_GE(end - connect, 65);
    EXPECT_LE(end - connect, 67);

    // One recs row per file, with the account at the same position.
    std::vector<std::string> files;
    for (int32_t r = first(recs); r; r = next_row(recs, r)) {
        files.push_back(cell(recs, r, "f") + "|" + cell(recs, r, "a") + "|" + cell(recs, r, "c") +
                        "|" + cell(recs, r, "t") + "|" + cell(recs, r, "e") + "|" +
                        cell(recs, r, "d"));
    }
    std::string d = std::to_string(domain), a = std::to_string(account);
    EXPECT_EQ(files,
              std::vector<std::string>({"rec/a.wav|" + a + "|primary@host|1741000000.250||" + d,
                                        "rec/b.wav||primary@host|1741000000.250||" + d,
                                        "rec/c.wav||primary@host|1741000000.250||" + d}));
    // No extension: no call list entry.
    EXPECT_EQ(count_rows(cdre), 0);

    // The hotel link, dated in GMT without a zone.
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].domain, domain);
    EXPECT_EQ(sent[0].remote, "+4930123");
    EXPECT_EQ(sent[0].cost, "0.04");
    EXPECT_EQ(sent[0].date, "3/3/2025");
    EXPECT_EQ(sent[0].time, "11:6:40");
    EXPECT_TRUE(sent[0].duration == "01:05" || sent[0].duration == "01:06") << sent[0].duration;
}

TEST_F(LegRecords, LoopbackAndUnratedLegs) {
    // A loopback leg of a call not handled as a trunk call: its row with "lo"
    // and no quality, nothing to the hotel link.
    static int pms_calls = 0;
    pms_calls = 0;
    leg_record_hooks.pms_send_call_record = [](int, const str&, const str&, const str&, const str&,
                                               const str&, const str&) { pms_calls++; };
    int32_t call = make_call(domain, "lo@host", "", "62");
    end_leg(call, true, "", "", "lo");
    int32_t row = first(cdrt);
    ASSERT_NE(row, 0);
    EXPECT_EQ(cell(cdrt, row, "i"), "lo");
    EXPECT_EQ(cell(cdrt, row, "cid"), "lo@host");
    EXPECT_EQ(cell(cdrt, row, "o"), "I");
    EXPECT_EQ(cell(cdrt, row, "mos"), "NR");
    EXPECT_EQ(cell(cdrt, row, "c"), "");
    EXPECT_EQ(pms_calls, 0);
    // A leg without trunk leaves no trunk row.
    end_leg(call, true, "", "1.0");
    EXPECT_EQ(count_rows(cdrt), 1);
}

TEST_F(LegRecords, ExtensionCallList) {
    int account = make_account(domain, "202", "extensions");
    const std::string ext = std::to_string(account);
    static std::vector<int> notified, stamped;
    notified.clear();
    stamped.clear();
    leg_record_hooks.notify_extension_information = [](int a) { notified.push_back(a); };
    registrar_hooks.update_lastcall = [](int a) { stamped.push_back(a); };
    auto kinds = [&] {
        std::string out;
        for (int32_t r = first(cdre); r; r = next_row(cdre, r))
            out += cell(cdre, r, "ct");
        return out;
    };

    // Placed and received calls that connected; one that never connected
    // and was not missed leaves nothing.
    int32_t call = make_call(domain, "e1@host", "", "63");
    end_leg(call, true, ext.c_str(), (now_minus(30)).c_str());
    end_leg(call, false, ext.c_str(), (now_minus(20)).c_str());
    end_leg(call, false, ext.c_str(), "");
    EXPECT_EQ(kinds(), "dr");
    int32_t received = last_row(cdre);
    EXPECT_EQ(cell(cdre, received, "u"), ext);
    EXPECT_EQ(cell(cdre, received, "i"), "e1@host");
    EXPECT_EQ(cell(cdre, received, "r"), "<sip:40@example.com>");
    EXPECT_EQ(cell(cdre, received, "o"), "O");
    // Connected before the previous record ended: idle 0.
    EXPECT_EQ(cell(cdre, received, "idle"), "0");
    EXPECT_EQ(notified, std::vector<int>({account, account}));
    EXPECT_EQ(stamped, std::vector<int>({account, account}));

    // A missed call rang two phones: one "m" row, from the first leg.
    drop_all_rows(cdre);
    int32_t missed = make_call(domain, "m1@host", "", "64");
    set_cell(cobjs, missed, "tr", str("missed"), false, false);
    end_leg(missed, false, ext.c_str(), "");
    end_leg(missed, false, ext.c_str(), "");
    EXPECT_EQ(kinds(), "m");

    // Idle seconds since the previous connected call ended, empty beyond
    // the domain's limit; a record without connect is passed over.
    struct {
        int ended_ago;  // the previous connected record ended this long ago
        const char* max_idle;
        const char* idle;
    } idle_cases[] = {
        {100, "", "90"},
        {100, "0", "90"},
        {100, "50", ""},
        {50000, "", ""},
    };
    for (auto& c : idle_cases) {
        drop_all_rows(cdre);
        set_cell(domains, domain, "max_idle", str(c.max_idle), false, false);
        int32_t previous = new_row(cdre, false);
        set_cell(cdre, previous, "u", str(ext.c_str()), false, false);
        set_cell(cdre, previous, "c", str("1.0"), false, false);
        set_cell(cdre, previous, "e", time_ms_format(time_ms_now() - time_ms(c.ended_ago) * 1000),
                 false, false);
        int32_t unconnected = new_row(cdre, false);
        set_cell(cdre, unconnected, "u", str(ext.c_str()), false, false);
        set_cell(cdre, unconnected, "e", str("1.0"), false, false);
        int32_t next = make_call(domain, "i1@host", "", "65");
        end_leg(next, false, ext.c_str(), (now_minus(10)).c_str());
        std::string idle = cell(cdre, last_row(cdre), "idle");
        if (std::string(c.idle).empty()) {
            EXPECT_EQ(idle, "") << c.ended_ago << " " << c.max_idle;
        } else {  // a second may pass between the clock readings
            ASSERT_FALSE(idle.empty()) << c.ended_ago;
            EXPECT_NEAR(std::stoi(idle), std::stoi(c.idle), 1) << c.ended_ago;
        }
    }
    set_cell(domains, domain, "max_idle", str(), false, false);
}

TEST_F(LegRecords, CallListLimit) {
    int account = make_account(domain, "203", "extensions");
    const std::string ext = std::to_string(account);
    set_log_level(LOG_APP, str("5"));
    struct {
        const char* max_cdrs;
        int before, after;
        const char* deleted;  // number in the log line, "" for none
    } cases[] = {
        {"2", 3, 2, "2"},
        {"0", 1, 0, "2"},
        {"", 5, 6, ""},
    };
    for (auto& c : cases) {
        drop_all_rows(cdre);
        restart_log_capture();
        set_cell(users, account, "max_cdrs", str(c.max_cdrs), false, false);
        for (int i = 0; i < c.before; i++) {
            int32_t row = new_row(cdre, false);
            set_cell(cdre, row, "u", str(ext.c_str()), false, false);
        }
        int32_t other = new_row(cdre, false);
        set_cell(cdre, other, "u", str("9999"), false, false);
        int32_t call = make_call(domain, "l1@host", "", "66");
        end_leg(call, true, ext.c_str(), "1.0");
        EXPECT_EQ(count(cdre, str("u"), str(ext.c_str())), c.after) << c.max_cdrs;
        EXPECT_TRUE(row_exists(cdre, other));
        if (c.after) {
            EXPECT_EQ(cell(cdre, last_where(cdre, str("u"), str(ext.c_str())), "i"), "l1@host");
        }
        std::string line = std::string("CDR: Deleted ") + c.deleted + " records for ";
        EXPECT_EQ(log_has(line), *c.deleted != 0) << c.max_cdrs;
        if (*c.deleted) {
            EXPECT_TRUE(log_has(std::string("because of limit ") + c.max_cdrs));
        }
    }
}

}  // namespace calls_records_leg_records
}  // namespace
