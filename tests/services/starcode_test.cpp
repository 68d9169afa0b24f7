// The star-code call: the catalogue's order and its "goes on" rows, the
// account lists and permissions, the codes that set the extension's own
// settings, the keys of forwarding, hot desking, wake-up and PINs, the
// waiting time, and the slots written back.
#include "services/starcode_handler.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "accounts/account_settings.h"
#include "base/time_text.h"
#include "calls/call_segments.h"
#include "services/starcode_permissions.h"
#include "support/hex.h"
#include "tests/calls/call_fixture.h"

namespace {
namespace services_starcode {

std::string name_of(const char* column) {
    return column;
}

struct StarCode : testing::Test {
    call_store store;
    int domain = make_domain("example.com");
    int account = make_account(domain, "100", "extensions");

    StarCode() {
        hooks.email_extension_status = [](int a, bool) { status_reports().push_back(a); };
        status_reports().clear();
        url_fires().clear();
        call_segment_hooks.fire_action_url = [](int, const str& t, const str& user,
                                                const action_url_variables& v) {
            std::string line = text_of(t) + " " + text_of(user);
            for (auto& [name, value] : v)
                line += " " + text_of(name) + "=" + text_of(value);
            url_fires().push_back(line);
        };
        set_log_level(LOG_APP, str("9"));
        // Every code column empty, then the few each test sets.
        for (int row = 0; row < star_code_row_count(); row++)
            for (int c = 0; c < 2; c++)
                if (const char* column = star_code_column(row, c))
                    set_cell(domains, domain, column, str(), false, false);
    }
    ~StarCode() override {
        hooks.email_extension_status = nullptr;
        call_segment_hooks = {};
    }
    static std::vector<int>& status_reports() {
        static std::vector<int> v;
        return v;
    }
    static std::vector<std::string>& url_fires() {
        static std::vector<std::string> v;
        return v;
    }

    void code(const char* column, const char* value) {
        set_cell(domains, domain, column, str(value), false, false);
    }
    std::string ext(int a, const char* column) { return text_of(get_account_setting(a, str(column))); }
    // A star-code call of the account from its own phone on port 10.
    int32_t call_of(int a, const char* port = "10") {
        int32_t call = make_call(domain, "sc-call", "starcode", port);
        set_cell(cobjs, call, "iu", str_from_int(a), true, false);
        set_cell(legs, str_to_int(get(cobjs, call, "leg")), "ext", str_from_int(a), true, false);
        return call;
    }
    int32_t dial(const char* dialled, int a = 0) {
        int32_t call = call_of(a ? a : account);
        starcode_handler h(call);
        h.on_new_call(str(dialled), false);
        return call;
    }
    static void keys(int32_t call, const char* typed) {
        for (const char* k = typed; *k; k++) {
            starcode_handler h(call);
            h.on_dtmf(str(k, 1));
        }
    }
    static void audio_end(int32_t call) {
        starcode_handler h(call);
        h.on_audio_end();
    }
    static std::string slot(int32_t call, const char* name) { return text_of(get(cobjs, call, name)); }
    bool hung_up() {
        for (const std::string& line : posted_lines())
            if (line == "SetDialogState 10 486 Busy Here") return true;
        return false;
    }
    std::vector<std::string> prompts_played() {
        std::vector<std::string> out;
        for (const str& body : posted_messages::bodies()) {
            xml_node node(body, 0);
            if (strip_xml_prefix(node.name) != "SetDialogState") continue;
            str rest = node.content, child, inner;
            while (take_child_element(rest, child, inner))
                if (child == "PlayFile" || child == "Prompt") out.push_back(text_of(inner));
        }
        return out;
    }
    bool change_logged(int a, const char* message) {
        for (int32_t row : select_rows(extlog, str("m"), str(message)))
            if (str_to_int(get(extlog, row, "u")) == a) return true;
        return false;
    }
};

TEST_F(StarCode, catalogue_order_whole_and_prefix_rows) {
    // Every column its own code of one length, so no code is another's
    // prefix: "*5" and the column's number.
    std::vector<std::string> codes;
    int n = 0;
    for (int row = 0; row < star_code_row_count(); row++)
        for (int c = 0; c < 2; c++)
            if (const char* column = star_code_column(row, c)) {
                std::string value = "*5" + std::string(n < 10 ? "0" : "") + std::to_string(n);
                n++;
                code(column, value.c_str());
                codes.push_back(value);
            }
    ASSERT_EQ(star_code_row_count(), 39);
    n = 0;
    for (int row = 0; row < star_code_row_count(); row++)
        for (int c = 0; c < 2; c++) {
            const char* column = star_code_column(row, c);
            if (!column) continue;
            std::string whole = codes[size_t(n++)];
            std::string longer = whole + "77";
            star_code_match m = match_star_code(domain, str(whole.c_str()), 0);
            EXPECT_EQ(m.row, row) << column;
            EXPECT_EQ(m.column, c) << column;
            bool both = name_of(column) == "code_agent_login" ||
                        name_of(column) == "code_agent_logout" ||
                        name_of(column) == "code_play_recs" || name_of(column) == "code_intercom";
            // Trailing digits: only the rows that take an argument match.
            std::string name = column;
            bool prefix = name == "code_agent_login" || name == "code_agent_logout" ||
                          name == "code_play_recs" || name == "code_intercom" ||
                          name == "code_readvm" || name == "code_rec" || name == "code_cfaa" ||
                          name == "code_cfae" || name == "code_cfbe" || name == "code_cfne" ||
                          name == "code_park" || name == "code_conf" || name == "code_transfer" ||
                          name == "code_barge" || name == "code_teach" || name == "code_listen" ||
                          name == "code_wakeup" || name == "code_cleanup" || name == "code_cm" ||
                          name == "code_ob";
            EXPECT_EQ(m.whole, !prefix || both) << column;
            star_code_match p = match_star_code(domain, str(longer.c_str()), 0);
            EXPECT_EQ(p.row, prefix ? row : -1) << column;
            if (prefix) {
                EXPECT_EQ(p.argument, int(whole.size())) << column;
            }
        }
    EXPECT_EQ(match_star_code(domain, str(""), 0).row, -1);
    EXPECT_EQ(match_star_code(domain, str("*5"), 0).row, -1);
}

TEST_F(StarCode, earlier_whole_codes_win_and_failing_rows_go_on) {
    code("code_cfad", "*720");
    code("code_cfae", "*72");
    set_account_setting(account, str("cfa"), str("555"));
    int32_t call = dial("*720");
    EXPECT_EQ(slot(call, "is"), "cfad");
    EXPECT_EQ(ext(account, "cfa"), "");
    // The white list, with nothing listed here, goes on to the forwarding
    // row behind it.
    code("code_white", "*729");
    call = dial("*729");
    EXPECT_EQ(slot(call, "is"), "cfae2");
    EXPECT_EQ(ext(account, "cfa"), "9");
    // Digits longer than any code, and an empty text: "unavail".
    call = dial("*7200000000000000000000");
    EXPECT_EQ(slot(call, "is"), "cfae2");
    code("code_cfae", "");
    call = dial("*7200000000000000000000");
    EXPECT_EQ(slot(call, "is"), "unavail");
    EXPECT_TRUE(log_has("is no code of the domain"));
    EXPECT_EQ(prompts_played().back(), "audio_en/code_unavailable.wav");
}

TEST_F(StarCode, account_lists) {
    int u200 = make_account(domain, "200", "extensions");
    int u250 = make_account(domain, "0250", "extensions");
    int u300 = make_account(domain, "300", "extensions");
    int u201 = make_account(domain, "201", "extensions");
    int named = make_account(domain, "alice", "extensions");
    int other = make_domain("other.com");
    int foreign = make_account(other, "123", "extensions");
    struct {
        const char* list;
        int account;
        bool want;
    } cases[] = {
        {"", u200, false},
        {"*", u200, true},
        {"*", 99999, true},
        {"100 200 300", u200, true},
        {"100 200 300", u201, false},
        {"1*", account, true},
        {"1*", foreign, true},  // patterns name user names, of any domain
        {"2*", foreign, false},
        {"200-299", u250, true},
        {"200-299", u300, false},
        {"200-299 300", u300, true},  // a range that does not hold goes on
        {"300 200-299", u300, true},
        {"200-299 300", named, false},
        {"200-299 alice", named, true},
        {"   200    300", u300, true},
        {"200-", u200, false},
        {"200-", named, false},
        {"2??", u201, true},
        {"[1-2]0?", u201, true},
        {"x*", 99999, false},
    };
    for (auto& c : cases)
        EXPECT_EQ(match_account_list(c.account, str(c.list), false), c.want)
            << "'" << c.list << "' " << text_of(get_account_user(c.account));
    EXPECT_TRUE(match_account_list(u200, str(), true));
}

TEST_F(StarCode, permission_columns_and_their_defaults) {
    int target = make_account(domain, "200", "extensions");
    const char* columns[] = {"picom",  "pcall", "pcc",     "disturb", "barge",
                             "listen", "teach", "cleanup", "playrec", "predir"};
    for (const char* column : columns) {
        bool given = std::string(column) == "pcall" || std::string(column) == "pcc";
        EXPECT_EQ(has_permission(account, target, str(column), given), given) << column;
        set_account_setting(account, str(column), str("300"));
        EXPECT_FALSE(has_permission(account, target, str(column), true)) << column;
        set_account_setting(account, str(column), str("2*"));
        EXPECT_TRUE(has_permission(account, target, str(column), false)) << column;
        // The list is the actor's, not the target's.
        EXPECT_FALSE(has_permission(target, account, str(column), false)) << column;
    }
}

TEST_F(StarCode, own_setting_codes) {
    struct {
        const char* column;
        const char* dialled;
        const char* word;
        const char* setting;
        const char* value;
        const char* log;
    } cases[] = {
        {"code_bcide", "*67", "bcide", "block_cid", "true", "Block caller-ID (*67) is on"},
        {"code_bcidd", "*68", "bcidd", "block_cid", "false", "Block caller-ID (*68) is off"},
        {"code_cfbd", "*91", "cfbd", "cfb", "", "Call forward on busy off (*91)"},
        {"code_cfnd", "*93", "cfnd", "cfn", "", "Call forward on no answer off (*93)"},
        {"code_banoe", "*87", "banoe", "anonymous", "true", "Block anonymous calls on (*87)"},
        {"code_banod", "*88", "banod", "anonymous", "false", "Block anonymous calls off (*88)"},
        {"code_cfbe", "*9055", "cfbe2", "cfb", "55", "Call forward on busy (*9055)"},
        {"code_cfne", "*9256", "cfne2", "cfn", "56", "Call forward on no answer (*9256)"},
        {"code_cfae", "*72-57", "cfae2", "cfa", "57", "Call redirection (*72-57)"},
        {"code_cfae", "*72100", "cfad", "cfa", "", "Clear call redirection (*72100)"},
        {"code_vmd", "*97", "vmd", "email_vmail", "none", "Deactivate voicemail (*97)"},
    };
    for (auto& c : cases) {
        std::string column_code(c.dialled);
        if (std::string(c.column) == "code_cfbe" || std::string(c.column) == "code_cfne")
            column_code = column_code.substr(0, 3);
        if (std::string(c.column) == "code_cfae") column_code = "*72";
        code(c.column, column_code.c_str());
        set_account_setting(account, str(c.setting), str("x"));
        status_reports().clear();
        int32_t call = dial(c.dialled);
        EXPECT_EQ(slot(call, "is"), c.word) << c.dialled;
        EXPECT_EQ(ext(account, c.setting), c.value) << c.dialled;
        EXPECT_TRUE(change_logged(account, c.log)) << c.log;
        bool reported = std::string(c.column) != "code_vmd";
        EXPECT_EQ(status_reports().size(), reported ? 1u : 0u) << c.dialled;
    }
    // Voicemail by mail needs the extension's address.
    code("code_vme", "*98");
    int32_t call = dial("*98");
    EXPECT_EQ(slot(call, "is"), "unavail");
    set_account_setting(account, str("email_address"), str("a@example.com"));
    call = dial("*98");
    EXPECT_EQ(slot(call, "is"), "vme");
    EXPECT_EQ(ext(account, "vmail_option"), "read");
    EXPECT_EQ(ext(account, "email_vmail"), "attach");
    // A destination with letters changes nothing.
    set_account_setting(account, str("cfa"), str("77"));
    call = dial("*72ab1");
    EXPECT_EQ(slot(call, "is"), "unavail");
    EXPECT_EQ(ext(account, "cfa"), "77");
}

TEST_F(StarCode, do_not_disturb_and_its_toggle) {
    code("code_dnde", "*78");
    int32_t call = dial("*78");
    EXPECT_EQ(slot(call, "is"), "dnde");
    call = dial("*78");
    EXPECT_EQ(slot(call, "is"), "dnde");  // without an off code it only switches on
    EXPECT_EQ(ext(account, "dnd"), "true");
    code("code_dndd", "*78");
    code("code_dnde", "*78");
    set_cell(domains, domain, "acturl_dnd", str("{\"url\":\"http://h/on\"}"), false, false);
    set_cell(domains, domain, "acturl_cleardnd", str("{\"url\":\"http://h/off\"}"), false, false);
    url_fires().clear();
    call = dial("*78");
    EXPECT_EQ(slot(call, "is"), "dndd");
    EXPECT_EQ(ext(account, "dnd"), "false");
    EXPECT_TRUE(change_logged(account, "DND off (*78)"));
    call = dial("*78");
    EXPECT_EQ(slot(call, "is"), "dnde");
    EXPECT_EQ(ext(account, "dnd"), "true");
    EXPECT_TRUE(change_logged(account, "DND on (*78)"));
    EXPECT_EQ(url_fires(), (std::vector<std::string>{"{\"url\":\"http://h/off\"} 100",
                                                     "{\"url\":\"http://h/on\"} 100"}));
    // A confirmation plays and then ends the call.
    posted_messages::bodies().clear();
    audio_end(call);
    EXPECT_TRUE(hung_up());
}

TEST_F(StarCode, forwarding_destination_by_keys) {
    code("code_cfae", "*71");
    int32_t call = dial("*71");
    EXPECT_EQ(slot(call, "is"), "cfae");
    keys(call, "2");
    EXPECT_EQ(slot(call, "is"), "cfae1");
    keys(call, "01#");
    EXPECT_EQ(slot(call, "is"), "cfae2");
    EXPECT_EQ(ext(account, "cfa"), "201");
    EXPECT_TRUE(change_logged(account, "Call forward to 201"));
    std::vector<std::string> played = prompts_played();
    EXPECT_EQ(played.back(), "audio_en/code_cf2.wav");
    EXPECT_EQ(slot(call, "if"), "$a/bi_2.wav $a/bi_0.wav $a/bi_1.wav");

    // "*" at once clears; "*" after digits only drops them.
    call = dial("*71");
    keys(call, "12*");
    EXPECT_EQ(slot(call, "is"), "cfae1");
    EXPECT_EQ(slot(call, "i1"), "");
    EXPECT_EQ(ext(account, "cfa"), "201");
    keys(call, "*");
    EXPECT_EQ(slot(call, "is"), "cfad");
    EXPECT_EQ(ext(account, "cfa"), "");
    EXPECT_TRUE(change_logged(account, "Clear call forward (*)"));
    // A key outside the word's table changes nothing.
    call = dial("*71");
    keys(call, "A");
    EXPECT_EQ(slot(call, "is"), "cfae");
    EXPECT_EQ(slot(call, "i1"), "");
}

TEST_F(StarCode, waiting_words_replay_for_twenty_seconds) {
    code("code_cfr", "*79");
    int32_t call = dial("*79");
    EXPECT_EQ(slot(call, "is"), "cfr1");
    time_ms now = time_ms_now();
    set_cell(cobjs, call, "i4", time_ms_format(now - 12000), false, false);
    set_cell(cobjs, call, "if", str(), false, false);
    posted_messages::bodies().clear();
    audio_end(call);
    EXPECT_FALSE(hung_up());
    EXPECT_EQ(prompts_played(), std::vector<std::string>{"audio_en/ex_enter_extension_number.wav"});
    EXPECT_EQ(slot(call, "i4"), text_of(time_ms_format(now - 12000)));  // the clock is kept
    set_cell(cobjs, call, "i4", time_ms_format(now - 25000), false, false);
    set_cell(cobjs, call, "if", str(), false, false);
    audio_end(call);
    EXPECT_TRUE(hung_up());

    // The comfort noise reports no end: its timer ends the call.
    code("code_cfae", "*71");
    call = dial("*71");
    keys(call, "5");
    EXPECT_EQ(slot(call, "is"), "cfae1");
    std::vector<std::string> timers;
    for (const std::string& line : posted_lines())
        if (line.rfind("SetDialogTimeout", 0) == 0) timers.push_back(line);
    ASSERT_FALSE(timers.empty());
    EXPECT_NE(timers.back().find("keys"), std::string::npos);
    posted_messages::bodies().clear();
    {
        starcode_handler h(call);
        h.on_timeout(str("keys"));
    }
    EXPECT_FALSE(hung_up());  // still inside the waiting time: armed again
    set_cell(cobjs, call, "i4", time_ms_format(now - 21000), false, false);
    {
        starcode_handler h(call);
        h.on_timeout(str("keys"));
    }
    EXPECT_TRUE(hung_up()) << testing::PrintToString(posted_lines()) << slot(call, "i4");
    EXPECT_EQ(ext(account, "cfa"), "");
}

TEST_F(StarCode, wake_up_times) {
    struct {
        const char* digits;
        bool final;
        bool valid;
    } cases[] = {
        {"730", false, true},   {"123", false, false},  {"123", true, true},
        {"2500", false, false}, {"1260", false, false}, {"2359", false, true},
        {"0660", false, false}, {"12", true, false},    {"12345", true, false},
        {"1a30", true, false},
    };
    for (auto& c : cases)
        EXPECT_EQ(is_valid_wakeup_time(str(c.digits), c.final), c.valid) << c.digits;

    code("code_wakeup", "*73");
    struct {
        const char* keys;
        const char* word;
        const char* stored;
    } calls[] = {
        {"730", "wkc", "7:30"}, {"123#", "wkc", "1:23"}, {"2500", "wkw", ""},
        {"1260", "wkw", ""},    {"12*", "wko", ""},
    };
    for (auto& c : calls) {
        set_account_setting(account, str("wakeup"), str());
        int32_t call = dial("*73");
        keys(call, c.keys);
        EXPECT_EQ(slot(call, "is"), c.word) << c.keys;
        EXPECT_EQ(ext(account, "wakeup"), c.stored) << c.keys;
    }
}

TEST_F(StarCode, hot_desking_set_replace_and_clear) {
    code("code_cfr", "*79");
    int phone = make_account(domain, "300", "extensions");
    int first = make_account(domain, "201", "extensions");
    int second = make_account(domain, "202", "extensions");
    int nopin = make_account(domain, "203", "extensions");
    set_account_setting(first, str("mb_pin"), str("1111"));
    set_account_setting(second, str("mb_pin"), str("2222"));
    int32_t call = dial("*79", phone);
    keys(call, "201");
    EXPECT_EQ(slot(call, "is"), "cfr2");
    keys(call, "1111");
    EXPECT_EQ(slot(call, "is"), "cfr3");
    EXPECT_EQ(ext(first, "cfr"), "300");
    EXPECT_TRUE(log_has("Extension 201 sets hot desking to 300"));
    EXPECT_TRUE(change_logged(first, "Set host desking to 300"));

    call = dial("*79", phone);
    keys(call, "2022222");
    EXPECT_EQ(slot(call, "is"), "cfr3");
    EXPECT_EQ(ext(second, "cfr"), "300");
    EXPECT_EQ(ext(first, "cfr"), "");
    EXPECT_TRUE(log_has("Hot desking for extension 202 is being replaced"));

    // The same extension again clears it.
    call = dial("*79", phone);
    keys(call, "2022222");
    EXPECT_EQ(slot(call, "is"), "cfr4");
    EXPECT_EQ(ext(second, "cfr"), "");

    call = dial("*79", phone);
    keys(call, "203");
    EXPECT_EQ(slot(call, "is"), "cfr5");
    EXPECT_TRUE(log_has("Extension 203 has no PIN, hot desking not possible for that account"));
    (void)nopin;

    // The phone's own number clears without a PIN.
    set_account_setting(phone, str("cfr"), str("999"));
    call = dial("*79", phone);
    keys(call, "300");
    EXPECT_EQ(slot(call, "is"), "cfr4");
    EXPECT_EQ(ext(phone, "cfr"), "");
    EXPECT_TRUE(log_has("Extension 300 cleared hot seating"));
}

TEST_F(StarCode, three_wrong_pins_end_the_call) {
    code("code_cfr", "*79");
    int target = make_account(domain, "201", "extensions");
    set_account_setting(target, str("mb_pin"), str("1234"));
    int32_t call = dial("*79");
    keys(call, "201");
    keys(call, "1111");
    EXPECT_EQ(slot(call, "is"), "cfr6");
    keys(call, "2222");
    EXPECT_EQ(slot(call, "is"), "cfr6");
    keys(call, "3333");
    EXPECT_EQ(slot(call, "is"), "pinfail");
    EXPECT_EQ(prompts_played().back(), "audio_en/mb_wrong_pin.wav");
    // The right PIN now changes nothing: the call ends when the prompt does.
    keys(call, "1234");
    EXPECT_EQ(ext(target, "cfr"), "");
    posted_messages::bodies().clear();
    audio_end(call);
    EXPECT_TRUE(hung_up());
}

TEST_F(StarCode, slots_written_back_after_a_nested_handler) {
    int32_t call = call_of(account);
    set_cell(cobjs, call, "i2", str("old"), false, false);
    {
        starcode_handler outer(call);
        outer.i1 = str("outer");
        {
            starcode_handler inner(call);
            inner.i2 = str("inner");
            inner.i3 = str("inner3");
        }
        outer.i1 = str("outer1");
    }
    EXPECT_EQ(slot(call, "i1"), "outer1");
    EXPECT_EQ(slot(call, "i2"), "inner");  // the outer one left it alone
    EXPECT_EQ(slot(call, "i3"), "inner3");
    // A handler whose call was handed on writes nothing.
    {
        starcode_handler h(call);
        h.i1 = str("lost");
        h.cobj = 0;
    }
    EXPECT_EQ(slot(call, "i1"), "outer1");
}

TEST_F(StarCode, barge_teach_and_listen) {
    code("code_listen", "*55");
    code("code_barge", "*56");
    int target = make_account(domain, "200", "extensions");
    // The target's connected two-party call on ports 30 and 31.
    int32_t talk = make_call(domain, "talk", "attendant", "30");
    int32_t theirs = str_to_int(get(cobjs, talk, "leg"));
    set_cell(legs, theirs, "ext", str_from_int(target), true, false);
    set_cell(legs, theirs, "state", str("connected"), true, false);
    add_leg(talk, "31");

    int32_t call = dial("*55200");
    EXPECT_EQ(slot(call, "is"), "unavail");
    EXPECT_TRUE(log_has("Listen to 200 failed, permission denied"));
    call = dial("*55999");
    EXPECT_TRUE(log_has("Listen to 999 failed, user not found"));

    set_account_setting(account, str("listen"), str("200"));
    posted_messages::bodies().clear();
    call = dial("*55200");
    EXPECT_EQ(slot(call, "is"), "tap");
    int listeners = 0, redirects = 0;
    for (const std::string& line : posted_lines()) {
        if (line.rfind("SetListener 30 10", 0) == 0) listeners++;
        if (line.rfind("ChangeRTPDest", 0) == 0) redirects++;
    }
    EXPECT_EQ(listeners, 1);
    EXPECT_EQ(redirects, 0);  // the listener is heard by nobody
    int32_t listening = str_to_int(get(cobjs, call, "leg"));
    EXPECT_EQ(get(legs, listening, "tap"), "listen");
    EXPECT_EQ(str_to_int(get(legs, listening, "listener")), theirs);

    set_account_setting(account, str("barge"), str("2*"));
    posted_messages::bodies().clear();
    call = dial("*56200");
    EXPECT_EQ(slot(call, "is"), "tap");
    redirects = 0;
    for (const std::string& line : posted_lines())
        if (line.rfind("ChangeRTPDest", 0) == 0) redirects++;
    EXPECT_EQ(redirects, 4);

    // A call of three legs cannot be joined.
    add_leg(talk, "32");
    call = dial("*56200");
    EXPECT_EQ(slot(call, "is"), "unavail");
    EXPECT_TRUE(log_has("Cannot intercept call because there are 3 call legs"));
}

TEST_F(StarCode, service_redirection) {
    code("code_cfaa", "*77");
    int aa = make_account(domain, "500", "attendants");
    int32_t row = str_to_int(get(users, aa, "id"));
    set_cell(attendants, row, "night", str("600"), true, false);
    auto column = [&](const char* name) { return text_of(get(attendants, row, name)); };
    // Without a permission list: refused.
    int32_t call = dial("*77500");
    EXPECT_EQ(slot(call, "is"), "unavail");
    set_account_setting(account, str("predir"), str("5*"));
    call = dial("*77100");
    EXPECT_EQ(slot(call, "is"), "unavail");  // an extension is no service
    call = dial("*77500");
    EXPECT_EQ(slot(call, "is"), "cfaa");
    keys(call, "123#");
    EXPECT_EQ(slot(call, "is"), "cfae2");
    EXPECT_EQ(column("flag"), "#t");
    EXPECT_EQ(column("night"), "123 600");
    EXPECT_TRUE(log_has("Setting redirection for 500 in domain example.com to 123"));
    call = dial("*77500");
    keys(call, "44#");
    EXPECT_EQ(column("night"), "44 600");
    EXPECT_TRUE(log_has("Changing redirection for 500 in domain example.com to 44"));
    // "*" at once clears every service the extension may redirect.
    call = dial("*77");
    keys(call, "*");
    EXPECT_EQ(slot(call, "is"), "cfad");
    EXPECT_EQ(column("flag"), "");
    EXPECT_EQ(column("night"), "600");
    set_account_setting(account, str("predir"), str("9*"));
    call = dial("*77");
    keys(call, "*");
    EXPECT_EQ(slot(call, "is"), "not_allowed");
}

}  // namespace services_starcode
}  // namespace
