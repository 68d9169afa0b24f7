// Call segments: the times credited to waiting, ringing, talking and hold,
// the segment records, the CRM reports, the agent-group hook and the call
// action URL, and the leg look-up by account.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/time_text.h"
#include "calls/call_objects.h"
#include "calls/call_segments.h"
#include "support/hex.h"
#include "tests/calls/call_fixture.h"

namespace {
namespace calls_call_segments {

// Each entry is one hook call with its arguments joined by spaces, so a test compares whole calls
// as text and an extra or missing call shows in the size of the list.
struct fired_hooks {
    std::vector<std::string> crm, urls, acd;
};
// The hooks are free functions that know nothing of the fixture, so they reach the running test's
// lists through this pointer. It is set only while a CallSegments fixture lives, and the hooks do
// not check it for null.
fired_hooks* fired = nullptr;

void on_crm(const str& key, const str& domain, const str& account, const str& user,
            const str& password, const str& address, const str& party, const str& description,
            const str& direction, const str& talk, const str& cmc, bool final) {
    // Checked here on every report instead of being recorded, which is why the lines built by
    // crm_line have no place for it.
    EXPECT_TRUE(str_is_empty(description));
    fired->crm.push_back(text_of(key) + " " + text_of(domain) + " " + text_of(account) + " " + text_of(user) +
                         " " + text_of(password) + " " + text_of(address) + " " + text_of(party) + " " +
                         text_of(direction) + " " + text_of(talk) + " " + text_of(cmc) +
                         (final ? " final" : " running"));
}

void on_action_url(int domain, const str& url_template, const str& data,
                   const action_url_variables& variables) {
    std::string line = std::to_string(domain) + " " + text_of(url_template) + " " + text_of(data);
    // The variables are written in the order the container yields them; the trunk test expects
    // duration, from, to.
    for (const auto& [name, value] : variables)
        line += " " + text_of(name) + "=" + text_of(value);
    fired->urls.push_back(line);
}

// The size of cdri at the moment of the call is stored beside the call number, so "5 0" means that
// call 5 was announced while no record existed.
void on_acd(int32_t call) {
    // The agent group sees the call before its record is written.
    fired->acd.push_back(std::to_string(call) + " " + std::to_string(table_size(cdri)));
}

// Members are initialised in the order they are declared: the store comes first because making the
// domain and the account writes table rows, and the domain comes before the account that belongs
// to it.
struct CallSegments : testing::Test {
    call_store store;
    fired_hooks hooks;
    int domain = make_domain("example.com");
    int crm_account = make_account(domain, "301", "extensions");

    CallSegments() {
        // Tests read the record with first(cdri) and count rows, so no row from elsewhere may be
        // left.
        drop_all_rows(cdri);
        fired = &hooks;
        // The hooks are filled in by position, so this order has to follow the order of the
        // members of call_segment_hooks.
        call_segment_hooks = {on_acd, on_crm, on_action_url};
        // The users row of an account holds the number of its row in the extensions table; the
        // connector's cells belong to that second row.
        int32_t typed = str_to_int(get(users, crm_account, "id"));
        set_cell(extensions, typed, "crm_username", str("agent"), false, false);
        set_cell(extensions, typed, "crm_password", str("secret"), false, false);
        set_cell(extensions, typed, "crm_address", str("crm.example.net"), true, false);
    }
    ~CallSegments() override {
        // The hooks go before the pointer they use, and both go before the members are destroyed,
        // so nothing the tear-down of the store sets off can write to the lists.
        call_segment_hooks = {};
        fired = nullptr;
    }

    // The running segment began ms milliseconds ago.
    static void started_ago(int32_t call, int64_t ms) {
        // Moving the start back gives the next change of segment a known time to credit without
        // the test having to sleep.
        set_cell(cobjs, call, "ss", time_ms_format(time_ms(int64_t(time_ms_now()) - ms)), false,
                 false);
    }
    // Builds the text on_crm records for the fixture's account and must keep its field order. The
    // key is domain and account joined by a colon, such as "1:5". An empty cmc still leaves its
    // separators, so two spaces then stand before the last word.
    std::string crm_line(const char* party, const char* direction, const char* talk, bool final,
                         const char* cmc = "") const {
        std::string account = std::to_string(crm_account);
        return std::to_string(domain) + ":" + account + " " + std::to_string(domain) + " " +
               account + " agent secret crm.example.net " + party + " " + direction + " " + talk +
               " " + cmc + " " + (final ? "final" : "running");
    }
};

// The credited interval lies between the back-dated start and a little
// later (the test's own running time).
void expect_about(const std::string& value, int64_t ms) {
    // An empty or non-numeric cell makes stoll throw, so a time that was never credited fails the
    // test instead of passing as 0.
    int64_t v = std::stoll(value);
    EXPECT_GE(v, ms);
    EXPECT_LT(v, ms + 1000);
}

// Each change of segment credits the time since ss to the segment that ends, and the empty segment
// closes the call: it credits the last one, writes the record and empties the call's cells.
TEST_F(CallSegments, WaitingRingingTalkingCreditedAndRecorded) {
    int32_t call = make_call(domain, "seg-1@host", "attendant", "7");
    set_cell(cobjs, call, "ia", str_from_int(crm_account), false, false);
    set_cell(cobjs, call, "tr", str("missed"), false, false);
    set_cell(cobjs, call, "cmc", str("42"), false, false);
    set_call_segment(call, str("dw"));
    EXPECT_EQ(cell(cobjs, call, "dw"), "");  // the first segment credits nothing
    started_ago(call, 1000);
    // Ends dw after about 1000 ms. The next two changes credit about 2000 ms to dr and 3000 ms to
    // dt in the same way.
    set_call_segment(call, str("dr"));
    started_ago(call, 2000);
    set_call_segment(call, str("dt"));
    started_ago(call, 3000);
    // Copied before the close, because closing adds two more reports to the same list.
    std::vector<std::string> running = hooks.crm;
    set_call_segment(call, str());

    // One report each came from dw and dr; the change to dt sent none.
    EXPECT_EQ(running, (std::vector<std::string>{crm_line("201", "Inbound", "0", false, "42"),
                                                 crm_line("201", "Inbound", "0", false, "42")}));
    ASSERT_EQ(table_size(cdri), 1);
    int32_t row = first(cdri);
    // The call's dw time arrives in the record's di column, while dr and dt keep their names.
    expect_about(cell(cdri, row, "di"), 1000);
    expect_about(cell(cdri, row, "dr"), 2000);
    expect_about(cell(cdri, row, "dt"), 3000);
    ASSERT_EQ(hooks.crm.size(), 4u);
    // Closing first sends another running report with talk time 0, then the final one with the
    // credited time.
    EXPECT_EQ(hooks.crm[2], crm_line("201", "Inbound", "0", false, "42"));
    // The talk time is read back from the record, so the two have to agree to the millisecond
    // whatever the test's own running time was.
    EXPECT_EQ(hooks.crm[3], crm_line("201", "Inbound", cell(cdri, row, "dt").c_str(), true, "42"));
    EXPECT_EQ(cell(cdri, row, "cid"), "seg-1@host");
    EXPECT_EQ(cell(cdri, row, "y"), "attendant");
    EXPECT_EQ(cell(cdri, row, "e"), std::to_string(crm_account));
    EXPECT_EQ(cell(cdri, row, "f"), "\"Alice\" <sip:201@example.com>");
    EXPECT_EQ(cell(cdri, row, "t"), "<sip:202@example.com>");
    EXPECT_EQ(cell(cdri, row, "d"), std::to_string(domain));
    EXPECT_EQ(cell(cdri, row, "r"), "missed");
    // A call that was never on hold leaves this column empty, not "0".
    EXPECT_EQ(cell(cdri, row, "dh"), "");
    EXPECT_FALSE(cell(cdri, row, "s").empty());
    // With these cells emptied, a further close finds no running segment, as the end of this test
    // checks.
    for (const char* column : {"ss", "st", "dw", "dr", "dt", "dh", "tr"})
        EXPECT_EQ(cell(cobjs, call, column), "") << column;
    EXPECT_TRUE(hooks.acd.empty());
    EXPECT_TRUE(hooks.urls.empty());

    // Closed already: no second record, no hook.
    set_call_segment(call, str());
    EXPECT_EQ(table_size(cdri), 1);
    EXPECT_EQ(hooks.crm.size(), 4u);
}

TEST_F(CallSegments, SameSegmentAgainOrTalkingFiresNothing) {
    int32_t call = make_call(domain, "seg-2@host", "attendant", "7");
    set_cell(cobjs, call, "ia", str_from_int(crm_account), false, false);
    set_call_segment(call, str("dr"));
    std::string start = cell(cobjs, call, "ss");
    // The start is moved back so that a restart of the segment would show: it would replace this
    // value by the present time.
    started_ago(call, 500);
    std::string backdated = cell(cobjs, call, "ss");
    // Naming the running segment again neither moves its start nor credits anything, so the 500 ms
    // are still whole when dt ends it.
    set_call_segment(call, str("dr"));
    EXPECT_EQ(cell(cobjs, call, "ss"), backdated);
    EXPECT_EQ(cell(cobjs, call, "dr"), "");
    EXPECT_EQ(hooks.crm.size(), 1u);
    set_call_segment(call, str("dt"));
    EXPECT_EQ(hooks.crm.size(), 1u);
    expect_about(cell(cobjs, call, "dr"), 500);
    EXPECT_EQ(cell(cobjs, call, "st"), "dt");
    // Neither number names a call, and such a request is passed over without a record.
    set_call_segment(-1, str("dw"));
    set_call_segment(call + 100, str("dw"));
    EXPECT_EQ(table_size(cdri), 0);
}

TEST_F(CallSegments, NoReportWithoutAnsweringAccountOrBetweenAccounts) {
    int32_t outside = make_call(domain, "seg-3@host", "attendant", "7");
    // The caller 201 is no account of the domain, so the call comes from outside, but no answering
    // account is known that could receive the report.
    set_call_segment(outside, str("dw"));  // no `ia` yet
    int32_t internal = make_call(domain, "seg-4@host", "attendant", "8");
    // Now the caller is account 301 itself, so both ends are accounts of the domain and neither
    // the change nor the close reports.
    set_cell(cobjs, internal, "from", str("<sip:301@example.com>"), false, false);
    set_cell(cobjs, internal, "ia", str_from_int(crm_account), false, false);
    set_call_segment(internal, str("dr"));
    set_call_segment(internal, str());
    EXPECT_TRUE(hooks.crm.empty());
    // An account without a complete connector reports nothing.
    set_cell(cobjs, outside, "ia", str_from_int(crm_account), false, false);
    // With the answering account set, the empty password is all that keeps the change to dr from
    // being reported.
    set_cell(extensions, str_to_int(get(users, crm_account, "id")), "crm_password", str(), false,
             false);
    set_call_segment(outside, str("dr"));
    EXPECT_TRUE(hooks.crm.empty());
}

TEST_F(CallSegments, HoldStillRunningIsClosed) {
    int32_t call = make_call(domain, "seg-5@host", "attendant", "7");
    set_call_segment(call, str("dt"));
    // An earlier hold has already left 100 ms here, with a leading blank that the sum has to
    // tolerate. The hold begun at hs adds about 4000 ms, giving 4100.
    set_cell(cobjs, call, "dh", str(" 100"), false, false);
    set_cell(cobjs, call, "hs", time_ms_format(time_ms(int64_t(time_ms_now()) - 4000)), false,
             false);
    set_call_segment(call, str());
    ASSERT_EQ(table_size(cdri), 1);
    expect_about(cell(cdri, first(cdri), "dh"), 4100);
    EXPECT_EQ(cell(cobjs, call, "hs"), "");
}

TEST_F(CallSegments, AgentGroupHookBeforeTheRecord) {
    int32_t call = make_call(domain, "seg-6@host", "acd", "7");
    set_call_segment(call, str("dw"));
    set_call_segment(call, str());
    // The hook fires once, at the close and not at the change to dw, and the 0 shows that cdri was
    // still empty.
    EXPECT_EQ(hooks.acd, (std::vector<std::string>{std::to_string(call) + " 0"}));
    EXPECT_EQ(table_size(cdri), 1);
}

TEST_F(CallSegments, TrunkCallFiresActionUrlAndOutboundReport) {
    set_cell(domains, domain, "acturl_call", str("{\"url\":\"http://h/x\"}"), false, false);
    // The duration is given in whole minutes, rounded down: 59999 ms gives 0, 60000 gives 1 and
    // 185000 gives 3. An empty talk time counts as 0 minutes.
    struct {
        const char* talk;
        const char* minutes;
    } cases[] = {{"59999", "0"}, {"60000", "1"}, {"", "0"}, {"185000", "3"}};
    for (const auto& c : cases) {
        hooks.urls.clear();
        hooks.crm.clear();
        int32_t call = make_call(domain, "seg-7@host", "extcall", "7");
        set_cell(cobjs, call, "from", str("\"Desk\" <sip:301@example.com>"), false, false);
        set_cell(cobjs, call, "to", str("<sip:+4930123@example.com>"), false, false);
        set_call_segment(call, str("dt"));
        set_call_segment(call, str());
        // The close above has already written one record with the real, tiny talk time. The cell
        // is now set by hand and the record written directly, so the second URL call carries the
        // exact value under test.
        set_cell(cobjs, call, "dt", str(c.talk), false, false);
        write_call_segment_record(call);
        ASSERT_EQ(hooks.urls.size(), 2u) << c.talk;
        // The template is handed over unchanged, and the data field is the user part of the
        // caller's address, here 301.
        EXPECT_EQ(hooks.urls[1], std::to_string(domain) +
                                     " {\"url\":\"http://h/x\"} 301 duration=" + c.minutes +
                                     " from=\"Desk\" <sip:301@example.com> to=<sip:+4930123@"
                                     "example.com>")
            << c.talk;
        ASSERT_FALSE(hooks.crm.empty());
        // For an outbound call the other party comes from the to address, and the account reported
        // is the caller's.
        EXPECT_EQ(hooks.crm.front(), crm_line("+4930123", "Outbound", "0", false));
        // The report carries the talk time as the cell holds it, so an empty cell stays empty here
        // although the URL says duration=0.
        EXPECT_EQ(hooks.crm.back(), crm_line("+4930123", "Outbound", c.talk, true));
    }
    // A caller that is no account of the domain: no report, no action URL.
    hooks.urls.clear();
    hooks.crm.clear();
    // The call keeps the fixture's default caller, 201, for whom this test makes no account.
    int32_t call = make_call(domain, "seg-8@host", "extcall", "7");
    set_call_segment(call, str("dt"));
    set_call_segment(call, str());
    EXPECT_TRUE(hooks.urls.empty());
    EXPECT_TRUE(hooks.crm.empty());
}

TEST_F(CallSegments, IdleValue) {
    // The answering account's last connected leg ended at 1000.0 s; the
    // call was offered at the segment start plus waiting and ringing.
    auto add_cdre = [](const std::string& account, const char* connect, const char* end) {
        int32_t row = new_row(cdre, false);
        set_cell(cdre, row, "u", str(account.c_str()), false, false);
        set_cell(cdre, row, "c", str(connect), false, false);
        set_cell(cdre, row, "e", str(end), false, false);
    };
    std::string agent = std::to_string(crm_account);
    add_cdre(agent, "990.0", "1000.0");
    // If this leg were counted, the first case would be offered before its end and give 0 instead
    // of 12500.
    add_cdre(agent, "", "1100.0");  // never connected: passed over
    // The idle time is ss plus dw and dr, less the end of the last connected leg: 1010.0 s + 2000
    // ms + 500 ms - 1000.0 s = 12500 ms. An offer before that end gives 0, and a result that
    // reaches max_idle is left empty: 60 s is dropped, 59.999 s is kept.
    struct {
        const char* ia;
        const char* ss;
        const char* dw;
        const char* dr;
        const char* dt;
        const char* max_idle;
        const char* idle;
    } cases[] = {
        {"A", "1010.0", "2000", "500", "100", "", "12500"},
        {"A", "1010.0", "", "", "", "", ""},            // no talk time
        {"", "1010.0", "", "", "100", "", ""},          // no answering account
        {"A", "990.0", "", "", "100", "", "0"},         // offered before the end
        {"A", "1060.0", "", "", "100", "60", ""},       // reaches max_idle
        {"A", "1059.999", "", "", "100", "60", "59999"},
        {"A", "44200.0", "", "", "100", "0", ""},       // 43200 s when 0
        {"A", "44199.0", "", "", "100", "", "43199000"},
        {"B", "1010.0", "", "", "100", "", ""},         // no connected leg
    };
    int other = make_account(domain, "302", "extensions");
    for (const auto& c : cases) {
        // Each case writes one record, and first(cdri) must be the one just written.
        drop_all_rows(cdri);
        int32_t call = make_call(domain, "seg-9@host", "attendant", "7");
        // Account numbers are known only at run time, so the table uses A for the account with the
        // connected leg and B for one without.
        std::string ia = c.ia[0] == 'A' ? agent : c.ia[0] == 'B' ? std::to_string(other) : "";
        set_cell(cobjs, call, "ia", str(ia.c_str()), false, false);
        set_cell(domains, domain, "max_idle", str(c.max_idle), false, false);
        for (auto [column, value] :
             {std::pair{"ss", c.ss}, {"dw", c.dw}, {"dr", c.dr}, {"dt", c.dt}})
            set_cell(cobjs, call, column, str(value), false, false);
        // Called directly, since going through set_call_segment would replace the hand-set start
        // and times.
        write_call_segment_record(call);
        ASSERT_EQ(table_size(cdri), 1);
        EXPECT_EQ(cell(cdri, first(cdri), "dl"), c.idle) << c.ss << " " << c.max_idle;
    }
}

TEST_F(CallSegments, EndOfCallObjectClosesSegments) {
    int32_t call = make_call(domain, "seg-10@host", "attendant", "7");
    set_call_segment(call, str("dr"));
    int32_t leg = get_primary_leg(call);
    // Taking away the only leg ends the call object, and the running segment is closed on the way.
    // The record must have its Call-ID by then, because the call's row is gone afterwards.
    remove_leg(call, leg, str(), str());
    EXPECT_FALSE(call_object_exists(call));
    ASSERT_EQ(table_size(cdri), 1);
    EXPECT_EQ(cell(cdri, first(cdri), "cid"), "seg-10@host");
}

TEST_F(CallSegments, FindLegByAccount) {
    int32_t call = make_call(domain, "seg-11@host", "attendant", "7");
    int32_t primary = get_primary_leg(call);
    int32_t second = add_leg(call, "8");
    int32_t third = add_leg(call, "9");
    set_cell(legs, primary, "ext", str("5"), false, false);
    set_cell(legs, second, "ext", str("6"), false, false);
    set_cell(legs, third, "ext", str("5"), false, false);
    // This leg has the same account as two legs of the first call but belongs to another call, so
    // a search from those legs must not return it.
    int32_t lone = get_primary_leg(make_call(domain, "seg-12@host", "attendant", "10"));
    set_cell(legs, lone, "ext", str("5"), false, false);
    // The search covers the call that the given leg belongs to, that leg included, and answers 0
    // when nothing fits. With differ set it looks for a leg of another account: from the primary
    // leg, "5" finds the second leg, which has "6". When primary and third both have "5", the
    // third is the answer.
    struct {
        const char* account;
        int32_t leg;
        bool differ;
        int32_t found;
    } cases[] = {
        {"5", second, false, third}, {"5", primary, true, second}, {"6", third, false, second},
        {"7", primary, false, 0},    {"5", lone, true, 0},         {"5", lone, false, lone},
        {"5", 9999, false, 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(find_call_leg_by_account(str(c.account), c.leg, c.differ), c.found)
            << c.account << " " << c.leg << " " << c.differ;
}

// Leading blanks and a sign are accepted, reading stops at the first character that is no digit,
// and text without a number gives 0. The last case is 2 to the power of 32, so the value must not
// pass through a 32-bit integer.
TEST(SegmentNumber, Forms) {
    struct {
        const char* text;
        int64_t value;
    } cases[] = {{"", 0}, {"abc", 0}, {" \t12", 12}, {"-5", -5}, {"+7x", 7}, {"4294967296", 4294967296}};
    for (const auto& c : cases)
        EXPECT_EQ(segment_number(str(c.text)), c.value) << c.text;
}

}  // namespace calls_call_segments
}  // namespace
