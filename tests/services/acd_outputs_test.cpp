// The agent groups' outputs read directly: the wallboard document and its
// cache, the queue's rows and phone directory, the agent state words, the
// reports, the prompt files and the outbound list walk.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <string>

#include "base/files.h"
#include "base/time_text.h"
#include "base/timezone.h"
#include "services/acd_agent_state.h"
#include "services/acd_agents.h"
#include "services/acd_outbound.h"
#include "services/acd_prompts.h"
#include "services/acd_reports.h"
#include "services/acd_views.h"
#include "services/acd_wallboard.h"
#include "store/row_query.h"
#include "store/table_catalogue.h"
#include "support/hex.h"
#include "support/shell.h"
#include "tests/calls/call_fixture.h"

namespace {
namespace services_acd_outputs {

// 2026-03-10 00:00:00 UTC, the day the scripted calls happen.
const time_ms day = time_ms(1773100800) * 1000;

// The filter goes into the shell between single quotes, so it must not hold one itself;
// backslashes and double quotes reach jq unchanged. With -e, jq exits non-zero when its last
// result is false or null, or when the document does not parse, so "ok" is printed only for a
// filter that holds.
std::string json_passes(const std::string& document, const std::string& filter) {
    std::string file = temp_file(document);
    std::string out = run_command("jq -e '" + filter + "' '" + file + "' >/dev/null 2>&1 && echo ok");
    unlink(file.c_str());
    return out;
}

// Unlike the jq check, this keeps xmllint's messages in the result, so a failed comparison shows
// the parse error. XML needs a single root element, which is why callers wrap bare table rows in a
// table element first.
std::string xml_passes(const std::string& document) {
    std::string file = temp_file(document);
    std::string out = run_command("xmllint --noout '" + file + "' 2>&1 && echo ok");
    unlink(file.c_str());
    return out;
}

// Members are initialised in the order they stand: the store has to exist before the domain, the
// domain before the accounts, and the group before its settings row is looked up. Tests add
// segments and queued calls for this one group.
struct AcdOutputs : testing::Test {
    call_store store;
    int domain = make_domain("example.com");
    int group = make_account(domain, "600", "acds");
    int32_t row = str_to_int(get(users, group, "id"));
    int agent1 = make_account(domain, "201", "extensions");
    int agent2 = make_account(domain, "202", "extensions");

    AcdOutputs() {
        // The tests compare exact counts, list lengths and row positions, so segments, login
        // records and outbound numbers left from elsewhere would change the results.
        for (table* t : {&cdri, &login, &outbounds}) drop_all_rows(*t);
        set_log_level(LOG_APP, str("9"));
        // The wallboard text is cached by domain and may be served without looking at the tables,
        // so a text kept under this domain's number must go before the first request.
        clear_acd_stats_cache(domain);
        set_cell(acds, row, "all_agents", str("201 202"), true, false);
        // The ampersand is deliberate: the phone directory has to write it as an entity in its
        // title to stay well-formed XML.
        set_cell(acds, row, "display", str("Sales & Support"), true, false);
    }
    void set(const char* column, const char* value) {
        set_cell(acds, row, column, str(value), true, false);
    }
    // A closed segment of the group: start seconds after the day's start,
    // durations in ms.
    int32_t segment(int at, const char* reason, int agent, int talk_ms, int wait_ms = 4000,
                    const char* from = "\"Bob\" <sip:301@example.com>") {
        int32_t r = new_row(cdri, false);
        set_cell(cdri, r, "d", str_from_int(domain), false, false);
        set_cell(cdri, r, "u", str_from_int(group), false, false);
        // The offset is widened before the multiplication. The queue report test passes offsets
        // counted from the fixed day to today, and beyond about 24 days the product in
        // milliseconds would no longer fit a 32-bit int.
        set_cell(cdri, r, "s", time_ms_format(day + time_ms(at) * 1000), false, false);
        set_cell(cdri, r, "f", str(from), false, false);
        set_cell(cdri, r, "t", str("<sip:600@example.com>"), false, false);
        // Agent 0 stands for a call that reached nobody and leaves the cell empty rather than
        // storing "0".
        set_cell(cdri, r, "e", agent ? str_from_int(agent) : str(), false, false);
        // The durations are stored in ms and reported in seconds: with the defaults a segment
        // shows 4 for di, 2 for dr, 0 for dh and 10 for dl, figures that the wallboard and report
        // checks expect.
        set_cell(cdri, r, "di", str_from_int(wait_ms), false, false);
        set_cell(cdri, r, "dr", str("2000"), false, false);
        set_cell(cdri, r, "dt", str_from_int(talk_ms), false, false);
        set_cell(cdri, r, "dh", str("0"), false, false);
        set_cell(cdri, r, "dl", str("10000"), false, false);
        set_cell(cdri, r, "r", str(reason), false, false);
        return r;
    }
    int32_t queued_call(const char* id, const char* state, const char* from, int agent = 0) {
        int32_t call = make_call(domain, id, "acd", id);
        set_cell(cobjs, call, "iu", str_from_int(group), false, false);
        set_cell(cobjs, call, "is", str(state), false, false);
        set_cell(cobjs, call, "from", str(from), false, false);
        // The entry time is taken from the real clock, 61 seconds back, so a row rendered right
        // afterwards shows a wait of 1:01.
        set_cell(cobjs, call, "i7", time_ms_format(time_ms_now() - 61000), false, false);
        if (agent) set_cell(cobjs, call, "ia", str_from_int(agent), false, false);
        return call;
    }
};

// An anonymous redirect, a hang-up while waiting and a completed call of the
// day, and a logged-in agent whose name needs escaping: the counters, every
// agent name a JSON string, and the cached text within ten seconds.
TEST_F(AcdOutputs, wallboard_counts_the_day_and_caches_its_document) {
    set("agents", "201 jo\"e");
    segment(-100, "hc", agent1, 30000);  // yesterday: not counted
    segment(3600, "ra", 0, 0);
    segment(3700, "hw", 0, 0, 9000);
    segment(3800, "hc", agent1, 60000);
    segment(3900, "hc", agent2, 400);  // talk rounds to 0: exit other
    queued_call("c1", "waiting", "\"Eve\" <sip:302@example.com>");
    std::set<int> groups = {group};
    // The time is handed in rather than read from the clock, so the cache's age can be stepped by
    // single milliseconds below. 4000 s is 01:06:40, later than the segments made in this test.
    time_ms now = day + 4000 * time_ms(1000);
    std::string doc = text_of(acd_wallboard_json(domain, groups, now, day));
    // Of the five segments, yesterday's is left out, giving a count of 4. Only the 60 s call
    // enters the durations: the sums are 4, 2, 60, 0 and 10, and the averages equal them because
    // they cover one call. The 0.4 s call shows up under exit other instead.
    EXPECT_EQ(json_passes(doc,
                          ".acds[\"600\"] == {\"redirect\":{\"waiting\":0,\"ringing\":0,"
                          "\"anonymous\":1},\"hangup\":{\"waiting\":1,\"ringing\":0},"
                          "\"exit\":{\"user\":0,\"application\":0,\"other\":1},"
                          "\"duration\":{\"sum\":{\"ivr\":4,\"ring\":2,\"talk\":60,\"hold\":0,"
                          "\"idle\":10},\"average\":{\"ivr\":4,\"ring\":2,\"talk\":60,\"hold\":0,"
                          "\"idle\":10}},\"calls\":{\"count\":4,\"completed\":2}}"),
              "ok")
        << doc;
    // The quote in the second name would end the JSON string early if it were copied as it is, and
    // then the whole document would fail to parse.
    EXPECT_EQ(json_passes(doc, ".logged_agents == [\"201\", \"jo\\\"e\"]"), "ok") << doc;
    // Agent 202 stays at 0 calls, since his only segment is the one whose talk time rounds to 0.
    EXPECT_EQ(json_passes(doc, "[.agents[] | {account, calls}] == [{\"account\":\"201\","
                               "\"calls\":1},{\"account\":\"202\",\"calls\":0}]"),
              "ok")
        << doc;
    // The history does list that short call: entry 3 is the segment at 3900 with agent 202, and
    // entry 2 the one at 3800 with 60 s of talk. In jq the pipe binds weakest, hence the
    // parentheses around the length.
    EXPECT_EQ(json_passes(doc, "(.history | length) == 4 and .history[3].agent == \"202\" and "
                               ".history[2].duration == 60 and .current[0].acd == \"600\""),
              "ok")
        << doc;
    EXPECT_TRUE(log_has("Don't count redirect reason hc"));

    // More calls within 9 s change nothing; a queue event of the domain does.
    segment(3950, "rw", 0, 0);
    // The boundary is exact: at 9999 ms the old text is still served, at 10000 ms it is built anew
    // and includes the redirect added above.
    EXPECT_EQ(text_of(acd_wallboard_json(domain, groups, now + 9999, day)), doc);
    EXPECT_NE(text_of(acd_wallboard_json(domain, groups, now + 10000, day)), doc);
    std::string later = text_of(acd_wallboard_json(domain, groups, now + 10000, day));
    EXPECT_EQ(json_passes(later, ".acds[\"600\"].redirect.waiting == 1"), "ok") << later;
    segment(3960, "rw", 0, 0);
    // The age now counts from the rebuild at 10000 ms, so 1 ms later the second redirect is still
    // not visible.
    EXPECT_EQ(text_of(acd_wallboard_json(domain, groups, now + 10001, day)), later);
    // Clearing is what a queue event does to the cache. The next request comes only 2 ms after the
    // rebuild, so without this line it would still get the text with one redirect.
    clear_acd_stats_cache(domain);
    std::string fresh = text_of(acd_wallboard_json(domain, groups, now + 10002, day));
    EXPECT_EQ(json_passes(fresh, ".acds[\"600\"].redirect.waiting == 2"), "ok") << fresh;

    // Two groups: no logged-in list.
    int other = make_account(domain, "601", "acds");
    // The domain's cache holds a document for one group at this point; a request for a different
    // set of groups must not be answered with it. jq's keys are sorted, so the comparison does not
    // depend on the order in the document.
    std::string two = text_of(acd_wallboard_json(domain, {group, other}, now, day));
    EXPECT_EQ(json_passes(two, ".logged_agents == [] and (.acds | keys) == [\"600\", \"601\"]"),
              "ok")
        << two;
}

TEST_F(AcdOutputs, queue_rows_and_phone_directory_are_well_formed) {
    // With no queued call and no code_connect yet, the result is an empty text, not an XML
    // document without entries.
    EXPECT_EQ(text_of(acd_agents_phone_directory(domain, group)), "");
    // The directory puts this code in front of a call's leg number to form the number to dial, as
    // the Telephone check below shows.
    set_cell(domains, domain, "code_connect", str("*87"), true, false);
    int32_t waiting = queued_call("w1", "waiting", "\"<b>Eve & co</b>\" <sip:302@example.com>");
    int32_t ringing = queued_call("r1", "ringing", "\"Ann\" <sip:303@example.com>");
    queued_call("k1", "connected", "\"Tom\" <sip:304@example.com>", agent1);
    std::string dir = text_of(acd_agents_phone_directory(domain, group));
    EXPECT_EQ(xml_passes(dir), "ok") << dir;
    // The calls were made in the order waiting, ringing, connected, but the directory lists the
    // ringing one first, then the waiting one, then the connected one, which is named by its
    // agent.
    size_t ann = dir.find("<Name>Ann"), eve = dir.find("&lt;b&gt;Eve &amp; co"),
           tom = dir.find("/201</Name>");
    EXPECT_TRUE(ann < eve && eve < tom) << dir;
    EXPECT_NE(dir.find("<Telephone>*87" + text_of(get(cobjs, ringing, "leg")) + "</Telephone>"),
              std::string::npos)
        << dir;
    EXPECT_NE(dir.find("<Title>Sales &amp; Support</Title>"), std::string::npos) << dir;
    (void)waiting;

    std::string rows = text_of(acd_call_rows_html(domain, group, str("talking"), str("ringing"),
                                               str("waiting")));
    EXPECT_EQ(xml_passes("<table>" + rows + "</table>"), "ok") << rows;
    // The 61 seconds appear as 1:01 here, without the leading zero that format_seconds_hms gives
    // the same value further down.
    EXPECT_NE(rows.find("<td>waiting</td><td>1:01</td>"), std::string::npos) << rows;
    EXPECT_EQ(rows.find("<b>"), std::string::npos) << rows;

    // Zero gives an empty text, not 00:00. Below an hour the minutes are padded to two digits;
    // from an hour on the hours come first unpadded, so 3601 s is 1:00:01.
    struct {
        int seconds;
        const char* text;
    } durations[] = {{0, ""}, {59, "00:59"}, {61, "01:01"}, {3601, "1:00:01"}, {36000, "10:00:00"}};
    for (auto& d : durations) EXPECT_EQ(text_of(format_seconds_hms(d.seconds)), d.text) << d.seconds;
}

TEST_F(AcdOutputs, agent_timeline_gives_closed_and_open_unavailable_periods) {
    // A record with "false" in the a cell starts an unavailable period and one with "true" ends
    // it; the reason may differ between the periods.
    auto record = [&](int at, const char* reason, bool on) {
        int32_t r = new_row(login, false);
        set_cell(login, r, "e", str_from_int(agent1), false, false);
        set_cell(login, r, "g", str_from_int(group), false, false);
        set_cell(login, r, "t", time_ms_format(day + time_ms(at) * 1000), false, false);
        set_cell(login, r, "a", str(on ? "true" : "false"), false, false);
        set_cell(login, r, "r", str(reason), false, false);
    };
    record(36000, "login", false);  // 10:00 out
    record(37800, "login", true);   // 10:30 in
    record(39600, "dnd", false);    // 11:00 on DND
    // The range ends at the next midnight, 1773187200 in seconds. The first request is made at
    // 40000 s, or 11:06:40, inside the range; the second 1 ms after its end.
    time_ms end = day + 86400 * time_ms(1000);
    std::string open = text_of(agent_timeline_json(agent1, group, day + 40000000, day, end));
    // 10:00 and 10:30 are 1773100800 plus 36000 and plus 37800, which makes the closed pair. The
    // DND record at plus 39600 has no counterpart yet, so it is given as since and not as a
    // segment.
    EXPECT_EQ(json_passes(open, ".segments == [[1773136800, 1773138600]] and .since == 1773140400"),
              "ok")
        << open;
    std::string over = text_of(agent_timeline_json(agent1, group, end + 1, day, end));
    EXPECT_EQ(json_passes(over, ".segments[1] == [1773140400, 1773187200] and has(\"since\") | not"),
              "ok")
        << over;
}

TEST_F(AcdOutputs, csta_agent_state_words) {
    set("all_agents", "20* 4?");
    set("recover_time", "0");
    int agent3 = make_account(domain, "203", "extensions");
    int agent4 = make_account(domain, "204", "extensions");
    int agent5 = make_account(domain, "205", "extensions");
    make_account(domain, "206", "extensions");
    // Agents 205 and 206 are left without a phone on purpose: 205 is on DND and must still read
    // dnd, so DND takes precedence over the missing registration, while 206 reads not registered.
    for (int a : {agent1, agent2, agent3, agent4}) {
        int32_t r = new_row(registrations, false);
        set_cell(registrations, r, "tuser", str_from_int(a), false, false);
        set_cell(registrations, r, "fuser", str_from_int(a), false, false);
        set_cell(registrations, r, "contact", str("sip:phone@127.0.0.1:5070"), false, false);
        set_cell(registrations, r, "callid", str_from_int(a) + str("-reg"), true, false);
    }
    set_cell(extensions, get_extension_id(agent2), "dnd", str("true"), true, false);
    set_cell(extensions, get_extension_id(agent5), "dnd", str("true"), true, false);
    // The stamp lies 2 seconds back. With recover_time 0 the agent still counts as working after
    // the call; with 1, set at the end of the test, that second has passed and he is ready.
    set_cell(extensions, get_extension_id(agent3), "avail",
             time_ns_to_hex(time_ns_now() - time_ns_from_seconds(2)), true, false);
    // The call has no type and does not belong to the group: a leg carrying the agent's number is
    // enough to make him busy.
    int32_t call = make_call(domain, "busy", "", "p9");
    set_cell(legs, str_to_int(get(cobjs, call, "leg")), "ext", str_from_int(agent4), true, false);
    // 209 fits the pattern 20* but has no account and gives an empty word. 301 and 5 fit neither
    // pattern and give agentNull, so a name outside the group is told apart from one that merely
    // does not exist.
    struct {
        const char* name;
        const char* word;
    } cases[] = {
        {"201", "agentReady"},           {"202", "dnd"},
        {"203", "agentWorkingAfterCall"}, {"204", "agentBusy"},
        {"205", "dnd"},                  {"206", "not registered"},
        {"209", ""},                     {"301", "agentNull"},
        {"41@other.com", ""},            {"5", "agentNull"},
    };
    for (auto& c : cases)
        EXPECT_EQ(text_of(get_csta_agent_state(row, str(c.name), domain)), c.word) << c.name;
    set("recover_time", "1");
    EXPECT_EQ(text_of(get_csta_agent_state(row, str("203"), domain)), "agentReady");
}

// The newest rows first by number, reading only those it shows.
TEST_F(AcdOutputs, report_lists_newest_calls_first) {
    for (int i = 1; i <= 100001; i++) {
        int32_t r = new_row(cdri, false);
        set_cell(cdri, r, "u", str_from_int(group), false, false);
        set_cell(cdri, r, "s", str_from_int(1773100800 + i), false, false);
        // The row number serves as the caller's address, so a row can be recognised in the HTML.
        // Searching for it between "sip:" and "@" keeps 10 from matching inside 100.
        set_cell(cdri, r, "f", str_format("<sip:%d@example.com>", r), false, false);
    }
    int32_t last = last_row(cdri);
    std::string rows = text_of(acd_report_html(group, 3));
    size_t newest = rows.find(text_of(str_format("sip:%d@", last)));
    size_t next = rows.find(text_of(str_format("sip:%d@", last - 1)));
    ASSERT_NE(newest, std::string::npos) << rows;
    ASSERT_NE(next, std::string::npos) << rows;
    EXPECT_LT(newest, next);
    // Three rows were asked for, so last, last - 1 and last - 2 may appear and last - 3 is the
    // first that must not. Each row ends in one newline, which makes the newline count the row
    // count.
    EXPECT_EQ(rows.find(text_of(str_format("sip:%d@", last - 3))), std::string::npos);
    EXPECT_EQ(std::count(rows.begin(), rows.end(), '\n'), 3);
    EXPECT_EQ(xml_passes("<table>" + rows + "</table>"), "ok");
}

// Today's calls of the group: the counters, the completed figure that keeps
// the anonymous redirect, the call rows in start order and the agent rows.
TEST_F(AcdOutputs, queue_report_counts_the_day) {
    int year = 0, month = 0, date = 0;
    // The report is given no time and works on the current day, so the segments must be placed
    // relative to today's start in GMT instead of the fixed day.
    time_ms today = local_day_start(uint32_t(time_ms_to_seconds(time_ms_now())), str("GMT"), year,
                                    month, date);
    // segment() counts from the fixed day, so today's start is turned into seconds after it. The
    // signed casts let the difference go negative when the clock is set before that day.
    int offset = int((int64_t(today) - int64_t(day)) / 1000);
    segment(offset - 3600, "rw", 0, 0);  // yesterday: ends the walk
    // This row is made before the one at +30 although it starts later, so a list in row order
    // would put Ann first and fail the order check below.
    segment(offset + 60, "ra", 0, 0, 4000, "\"<i>Ann</i>\" <sip:303@example.com>");
    segment(offset + 30, "hw", 0, 0);
    segment(offset + 90, "hc", agent1, 61000);
    acd_report_variables v;
    acd_queue_report(group, v, false, true, str());
    EXPECT_EQ(text_of(v[str("total_calls")]), "3");
    // Three calls less the one that hung up while waiting leave 2; the anonymous redirect is not
    // taken off.
    EXPECT_EQ(text_of(v[str("total_completed")]), "2");
    EXPECT_EQ(text_of(v[str("num_talk")]), "1");
    EXPECT_EQ(text_of(v[str("redirect_anonymous")]), "1");
    EXPECT_EQ(text_of(v[str("hangup_waiting")]), "1");
    EXPECT_EQ(text_of(v[str("total_talk")]), "01:01");
    EXPECT_EQ(text_of(v[str("avg_idle")]), "00:10");
    // Which of the three words is logged may vary with the date of the run, so any of them is
    // accepted, but the zone must be the one today's start was computed in.
    EXPECT_TRUE(log_has("Ref day in zone GMT") || log_has("Ref month in zone GMT") ||
                log_has("Ref year in zone GMT"));
    std::string calls = text_of(v[str("calls")]);
    EXPECT_EQ(xml_passes("<table>" + calls + "</table>"), "ok") << calls;
    EXPECT_LT(calls.find("<td></td><td style"), calls.find("&lt;i&gt;Ann")) << calls;
    std::string agents = text_of(v[str("agents")]);
    EXPECT_EQ(xml_passes("<table>" + agents + "</table>"), "ok") << agents;
    EXPECT_NE(agents.find("<td>201</td>"), std::string::npos) << agents;
    EXPECT_NE(agents.find("<td>1</td><td>01:01</td>"), std::string::npos) << agents;
    EXPECT_LT(agents.find("<td>201</td>"), agents.find("<td>202</td>")) << agents;
    acd_report_variables t;
    acd_queue_report(group, t, false, true, str("txt"));
    // The tab-separated fields follow the segment's values: agent, 4000 ms, 2000 ms, 61000 ms, a
    // hold time of 0 that becomes an empty field, and 10000 ms. The line ends in CR LF.
    EXPECT_NE(text_of(t[str("calls")]).find("\t201\t00:04\t00:02\t01:01\t\t00:10\r\n"),
              std::string::npos)
        << text_of(t[str("calls")]);
}

TEST_F(AcdOutputs, prompt_keys_name_files_under_recordings_only) {
    // A key is accepted only as "wavfile" followed by digits to its end; for group 12, wavfile3
    // would give recordings/acd3_12.wav. A sign, space, letter or path part yields an empty path,
    // so a key cannot lead out of the recordings directory.
    struct {
        const char* key;
        const char* path;
    } cases[] = {{"wavfile3", "recordings/acd3_"}, {"wavfile", ""},       {"wavfile3a", ""},
                 {"wavfile-1", ""},                {"wavfile/../x", ""}, {"wav3", ""},
                 {"wavfile 3", ""},                {"", ""}};
    for (auto& c : cases) {
        std::string expected = *c.path ? std::string(c.path) + std::to_string(group) + ".wav" : "";
        EXPECT_EQ(text_of(acd_wav_path(group, str(c.key))), expected) << c.key;
    }
    EXPECT_EQ(text_of(acd_wav_if_exists(group, str("wavfile3"))), "");
    make_directories(str("recordings/x"));
    // This function takes the bare number, while the others take the whole key; both must arrive
    // at the same file, as the comparison after the write confirms.
    str file = acd_wav_file(group, str("3"));
    ASSERT_TRUE(write_file(str("RIFF"), file));
    set("wavfile3", "custom");
    EXPECT_EQ(acd_wav_if_exists(group, str("wavfile3")), file);
    std::string html = text_of(acd_wav_html(group, str("wavfile3"), str("acd.htm")));
    EXPECT_NE(html.find("playback.wav?file=wavfile3"), std::string::npos) << html;
    EXPECT_NE(html.find("acd.htm?deletewav=true&file=wavfile3"), std::string::npos) << html;
    // Deleting removes the file and also empties the group's setting. With the file gone, the HTML
    // with its playback and delete links becomes empty too.
    delete_acd_wav(group, str("wavfile3"));
    EXPECT_FALSE(file_exists(file));
    EXPECT_EQ(text_of(get(acds, row, "wavfile3")), "");
    EXPECT_EQ(text_of(acd_wav_html(group, str("wavfile3"), str("acd.htm"))), "");
}

TEST_F(AcdOutputs, outbound_list_walks_past_reached_and_empty_rows) {
    auto number = [&](const char* n, const char* status, int owner) {
        int32_t r = new_row(outbounds, false);
        set_cell(outbounds, r, "number", str(n), false, false);
        set_cell(outbounds, r, "status", str(status), false, false);
        set_cell(outbounds, r, "user", str_from_int(owner), true, false);
        return r;
    };
    int32_t call = make_call(domain, "ob", "acd", "p1");
    // The entry goes in and out of each step: it receives the row being dialled, is then used to
    // mark that row's result, and returns to 0 when no number is left.
    int32_t entry = 0;
    // Not logged in: refused even with numbers.
    acd_outbound_step step = acd_start_outbound_call(call, agent1, group, agent1, true, entry);
    EXPECT_EQ(text_of(step.state), "rejecting");
    EXPECT_EQ(text_of(step.prompt), "$a/ex_permission.wav");
    EXPECT_TRUE(log_has("is not logged into the agent group"));

    set("agents", "201");
    // Once logged in, the agent gets past the permission check, and the outcome now depends on the
    // list, which has no rows yet.
    step = acd_start_outbound_call(call, agent1, group, agent1, true, entry);
    EXPECT_EQ(text_of(step.prompt), "$a/pb_ob_empty.wav");

    // Only the last of these four rows can be dialled: the first is already reached, the second
    // belongs to another group and the third has a blank number, which is logged and passed over.
    // A status of Error does not exclude a row.
    int32_t a = number("5551", "Ok", group);
    number("5552", "", group + 1000);  // another group's
    int32_t b = number("  ", "", group);
    int32_t c = number("5553", "Error", group);
    step = acd_start_outbound_call(call, agent1, group, agent1, true, entry);
    EXPECT_EQ(text_of(step.state), "obs");
    EXPECT_EQ(entry, c);
    EXPECT_TRUE(log_has("Starting the outbound call to 5553, agent"));
    EXPECT_TRUE(log_has(text_of(str_format("Outbound list row %d of user", b))));
    EXPECT_EQ(text_of(get(cobjs, call, "iu")), std::to_string(group));

    mark_acd_outbound_entry(entry, false, time_ms_now());
    EXPECT_EQ(text_of(get(outbounds, c, "status")), "Error");
    step = acd_start_outbound_call(call, group, group, agent1, false, entry);
    EXPECT_EQ(entry, c) << "a failed number is dialled again";
    // With this row reached, the group's only other unreached row is the blank one, which does not
    // count as pending, so the walk reports completion.
    mark_acd_outbound_entry(entry, true, time_ms_now());
    step = acd_start_outbound_call(call, group, group, agent1, false, entry);
    EXPECT_EQ(text_of(step.prompt), "$a/pb_ob_all_completed.wav");
    EXPECT_EQ(entry, 0);
    // The blank row gets a number but counts as reached, so there is still nothing to dial. Asked
    // with the same arguments as the first start, the step answers with the no-pending prompt,
    // distinct from the one for a list without rows.
    set_cell(outbounds, b, "number", str("5554"), true, false);
    set_cell(outbounds, b, "status", str("Ok"), true, false);
    step = acd_start_outbound_call(call, agent1, group, agent1, true, entry);
    EXPECT_EQ(text_of(step.prompt), "$a/pb_ob_no_pending.wav");
    (void)a;
}

}  // namespace services_acd_outputs
}  // namespace
