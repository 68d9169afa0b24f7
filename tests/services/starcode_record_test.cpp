// The recording codes of the star-code call: what each form of the code
// records and who may, the mailbox PIN before it, the take kept or
// withdrawn, and the playback of call recordings with its keys and mail.
#include "services/starcode_record.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "accounts/account_settings.h"
#include "base/encoding.h"
#include "base/time_text.h"
#include "services/dialin_access.h"
#include "services/starcode_handler.h"
#include "support/hex.h"
#include "tests/calls/call_fixture.h"

namespace {
namespace services_starcode_record {

struct StarCodeRecord : testing::Test {
    call_store store;
    int domain = make_domain("example.com");
    int account = make_account(domain, "100", "extensions");

    StarCodeRecord() {
        set_log_level(LOG_APP, str("9"));
        for (int row = 0; row < star_code_row_count(); row++)
            for (int c = 0; c < 2; c++)
                if (const char* column = star_code_column(row, c))
                    set_cell(domains, domain, column, str(), false, false);
        set_cell(domains, domain, "code_rec", str("*84"), false, false);
        set_cell(domains, domain, "code_play_recs", str("*85"), false, false);
        mails().clear();
        starcode_record_hooks.email_to_account = [](int a, const str& body,
                                                    const std::list<std::pair<str, str>>& h) {
            std::string line = std::to_string(a);
            for (auto& [name, value] : h)
                line += " " + text_of(name) + "=" + text_of(value);
            mails().push_back(line + "\n" + text_of(body));
            return true;
        };
    }
    ~StarCodeRecord() override { starcode_record_hooks = {}; }
    static std::vector<std::string>& mails() {
        static std::vector<std::string> v;
        return v;
    }

    int32_t call_of(int a) {
        int32_t call = make_call(domain, "rec-call", "starcode", "10");
        set_cell(cobjs, call, "iu", str_from_int(a), true, false);
        set_cell(legs, str_to_int(get(cobjs, call, "leg")), "ext", str_from_int(a), true, false);
        return call;
    }
    int32_t dial(const char* dialled, int a = 0, bool pin_given = false) {
        int32_t call = call_of(a ? a : account);
        starcode_handler h(call);
        h.on_new_call(str(dialled), pin_given);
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
    std::string id(int a) { return std::to_string(a); }
    std::string row(int a) { return text_of(get(users, a, "id")); }
    // The media messages about files, as "Element child=value ...".
    static std::vector<std::string> file_messages() {
        std::vector<std::string> out;
        for (const str& body : posted_messages::bodies()) {
            xml_node node(body, 0);
            std::string name = text_of(strip_xml_prefix(node.name));
            if (name != "SetRecording" && name != "ChangeRecordFilename" && name != "DeleteFile")
                continue;
            std::string line = name;
            str rest = node.content, child, inner;
            while (take_child_element(rest, child, inner))
                if (child == "RecordFile" || child == "Name" || child == "ID")
                    line += " " + text_of(child) + "=" + text_of(xml_unescape(inner));
            out.push_back(line);
        }
        return out;
    }
};

TEST_F(StarCodeRecord, what_each_form_records) {
    int aa = make_account(domain, "500", "attendants");
    int acd = make_account(domain, "600", "acds");
    int ivr = make_account(domain, "700", "ivrnodes");
    int page = make_account(domain, "800", "hoots");
    make_account(domain, "900", "hunts");
    set_account_setting(account, str("personal_greetings"), str("4 1"));
    for (int service : {aa, acd, ivr})
        set_cell(*(service == aa    ? &attendants
                   : service == acd ? &acds
                                    : &ivrnodes),
                 str_to_int(get(users, service, "id")), "admin", str("1*"), false, false);
    set_cell(hoots, str_to_int(get(users, page, "id")), "perm", str("100"), false, false);
    std::string a = id(account);
    struct {
        const char* dialled;
        const char* word;
        std::string descriptor;
    } cases[] = {
        {"*84*3", "prerec",
         "extensions " + row(account) + " recordings/personal" + a +
             "-3.wav personal_greetings 1+3+4 1+4"},
        {"*84*4", "prerec",
         "extensions " + row(account) + " recordings/personal" + a +
             "-4.wav personal_greetings 1+4 1"},
        {"*84*7", "unavail", ""},
        {"*84*", "unavail", ""},
        {"*84*3x", "unavail", ""},
        {"*84500*2", "prerec", "attendants " + row(aa) + " recordings/att2_" + id(aa) + ".wav wf2"},
        {"*84500", "prerec", "attendants " + row(aa) + " recordings/att" + id(aa) + ".wav wavfile"},
        {"*84500*9", "prerec",
         "attendants " + row(aa) + " recordings/att" + id(aa) + ".wav wavfile"},
        {"*84600*12", "prerec",
         "acds " + row(acd) + " recordings/acd0_" + id(acd) + ".wav wavfile0"},
        {"*84600*7", "prerec",
         "acds " + row(acd) + " recordings/acd7_" + id(acd) + ".wav wavfile7"},
        {"*84700", "prerec", "ivrnodes " + row(ivr) + " recordings/ivr" + id(ivr) + ".wav wavfile"},
        {"*84800", "prerec", "hoots " + row(page) + " recordings/pag" + id(page) + ".wav wavfile"},
        {"*84900", "unavail", ""},  // a hunt group has no prompt here
        {"*84100", "unavail", ""},  // nor an extension
        {"*84555", "unavail", ""},
    };
    for (auto& c : cases) {
        int32_t call = dial(c.dialled);
        EXPECT_EQ(slot(call, "is"), c.word) << c.dialled;
        EXPECT_EQ(slot(call, "i7"), c.descriptor) << c.dialled;
        EXPECT_EQ(slot(call, "i1"), "") << c.dialled;
        recording_descriptor d;
        EXPECT_EQ(parse_recording_descriptor(str(c.descriptor.c_str()), d), !c.descriptor.empty())
            << c.dialled;
    }
    // The code alone records the mailbox greeting; "*0" the name, "*9" a
    // message into the own mailbox: all three hand the call to the mailbox.
    for (const char* dialled : {"*84", "*84*0", "*84*9"}) {
        int32_t call = dial(dialled);
        EXPECT_EQ(slot(call, "type"), "mailbox") << dialled;
    }
    set_account_setting(account, str("mb_enable"), str("false"));
    for (const char* dialled : {"*84", "*84*0", "*84*3"})
        EXPECT_EQ(slot(dial(dialled), "is"), "unavail") << dialled;

    recording_descriptor d;
    for (const char* bad :
         {"", "users 1 recordings/x.wav alias", "attendants 0 recordings/x.wav wf1",
          "attendants 999 recordings/x.wav wf1", "attendants 1 /etc/passwd wavfile",
          "attendants 1 recordings/../x.wav wavfile", "attendants 1 recordings/x.wav nosuch",
          "attendants 1 a b c d e f"})
        EXPECT_FALSE(parse_recording_descriptor(str(bad), d)) << bad;
}

TEST_F(StarCodeRecord, who_may_record_a_service_prompt) {
    int aa = make_account(domain, "500", "attendants");
    int32_t aa_row = str_to_int(get(users, aa, "id"));
    int listed = make_account(domain, "201", "extensions");
    int other = make_account(domain, "301", "extensions");
    int chief = make_account(domain, "400", "extensions");
    int32_t admin = new_row(admins, false);
    set_cell(admins, admin, "name", str("400"), false, false);
    set_cell(admins, admin, "domain", str_from_int(domain), false, false);
    struct {
        const char* list;
        int account;
        const char* word;
    } cases[] = {
        {"", listed, "unavail"},  // an empty list lets nobody but administrators
        {"", chief, "prerec"},    {"201", listed, "prerec"},   {"201", other, "unavail"},
        {"2*", listed, "prerec"}, {"3?? 2*", other, "prerec"}, {"*", other, "prerec"},
        {"5*", chief, "prerec"},
    };
    for (auto& c : cases) {
        set_cell(attendants, aa_row, "admin", str(c.list), false, false);
        int32_t call = dial("*84500*1", c.account);
        EXPECT_EQ(slot(call, "is"), c.word) << "'" << c.list << "' " << c.account;
    }
    EXPECT_TRUE(log_has("301 may not record the prompts of 500"));
}

TEST_F(StarCodeRecord, mailbox_pin_before_the_code) {
    int aa = make_account(domain, "500", "attendants");
    set_cell(attendants, str_to_int(get(users, aa, "id")), "admin", str("100"), false, false);
    set_account_setting(account, str("mb_pin"), str("2468"));
    int32_t call = dial("*84500*1");
    EXPECT_EQ(slot(call, "is"), "pin");
    EXPECT_EQ(slot(call, "i2"), "*84500*1");
    keys(call, "2468");
    EXPECT_EQ(slot(call, "is"), "prerec");
    EXPECT_EQ(slot(call, "i2"), "");

    // Three wrong PINs end the call with the wrong-PIN prompt.
    call = dial("*84500*1");
    keys(call, "1111");
    EXPECT_EQ(slot(call, "is"), "wrongpin");
    keys(call, "#");  // "#" starts the PIN again
    EXPECT_EQ(slot(call, "is"), "pin");
    keys(call, "1112");
    EXPECT_EQ(slot(call, "is"), "wrongpin");
    keys(call, "1113");
    EXPECT_EQ(slot(call, "is"), "pinfail");
    keys(call, "2468");
    EXPECT_EQ(slot(call, "is"), "pinfail");
    EXPECT_TRUE(log_has("3 wrong PINs, call ended"));

    // A one-digit PIN keyed as the first key after a wrong try counts.
    set_account_setting(account, str("mb_pin"), str("7"));
    call = dial("*84500*1");
    keys(call, "1");
    EXPECT_EQ(slot(call, "is"), "wrongpin");
    keys(call, "7");
    EXPECT_EQ(slot(call, "is"), "prerec");
    set_account_setting(account, str("mb_pin"), str("2468"));

    // Without the PIN setting of the domain the code runs at once.
    set_cell(domains, domain, "mb_enter_pin", str("false"), false, false);
    EXPECT_EQ(slot(dial("*84500*1"), "is"), "prerec");
    set_cell(domains, domain, "mb_enter_pin", str(), false, false);

    // PIN given counts for a call from inside; from a trunk only when a
    // trusted trunk asserted the cell phone.
    EXPECT_EQ(slot(dial("*84500*1", 0, true), "is"), "prerec");
    int32_t trunk = new_row(trunks, false);
    set_cell(trunks, trunk, "name", str("carrier"), false, false);
    int32_t cell = new_row(cells, false);
    set_cell(cells, cell, "number", str("+15551234567"), false, false);
    set_cell(cells, cell, "user", str_from_int(account), false, false);
    struct {
        const char* trusted;
        const char* source;
        const char* trust_callerid;
        const char* caller;
        const char* word;
    } trunk_cases[] = {
        {"", "pai", "true", "+15551234567", "pin"},
        {"true", "from", "true", "+15551234567", "pin"},
        {"true", "pai", "", "+15551234567", "pin"},
        {"true", "pai", "true", "+15557654321", "pin"},  // not the extension's cell phone
        {"true", "pai", "true", "+15551234567", "prerec"},
    };
    for (auto& c : trunk_cases) {
        set_cell(trunks, trunk, "trusted", str(c.trusted), false, false);
        set_cell(trunks, trunk, "from_source", str(c.source), false, false);
        set_cell(domains, domain, "trust_callerid", str(c.trust_callerid), false, false);
        int32_t cell_call = call_of(account);
        set_cell(cobjs, cell_call, "from", str_format("<sip:%s@example.com>", str(c.caller)), false,
                 false);
        set_cell(legs, str_to_int(get(cobjs, cell_call, "leg")), "trunk", str_from_int(trunk), true,
                 false);
        {
            starcode_handler h(cell_call);
            h.on_new_call(str("*84500*1"), true);
        }
        EXPECT_EQ(slot(cell_call, "is"), c.word) << c.trusted << " " << c.source << " " << c.caller;
    }
    EXPECT_TRUE(log_has("caller not asserted by a trusted trunk, the mailbox PIN is asked"));
}

TEST_F(StarCodeRecord, prerec_withdrawn_with_star_keeps_file_and_column) {
    int aa = make_account(domain, "500", "attendants");
    int32_t aa_row = str_to_int(get(users, aa, "id"));
    set_cell(attendants, aa_row, "admin", str("201"), false, false);
    set_cell(attendants, aa_row, "wf2", str("recordings/old2.wav"), false, false);
    int listed = make_account(domain, "201", "extensions");
    std::string file = "recordings/att2_" + id(aa) + ".wav";

    // Not on the list: refused, nothing recorded.
    int32_t call = dial("*84500*2");
    EXPECT_EQ(slot(call, "is"), "unavail");

    posted_messages::bodies().clear();
    call = dial("*84500*2", listed);
    EXPECT_EQ(slot(call, "is"), "prerec");
    std::string descriptor = slot(call, "i7");
    // Keys during the announcement never reach the descriptor.
    keys(call, "5");
    EXPECT_EQ(slot(call, "i7"), descriptor);
    set_cell(cobjs, call, "if", str(), false, false);
    audio_end(call);
    EXPECT_EQ(slot(call, "is"), "record");
    std::string take = file + "." + std::to_string(call) + ".tmp";
    EXPECT_EQ(file_messages(),
              (std::vector<std::string>{"SetRecording ID=prompt RecordFile=" + take,
                                        "ChangeRecordFilename ID=prompt RecordFile=" + file}));
    EXPECT_EQ(text_of(get(attendants, aa_row, "wf2")), "recordings/old2.wav");

    posted_messages::bodies().clear();
    keys(call, "*");
    EXPECT_EQ(slot(call, "is"), "deleted");
    EXPECT_EQ(file_messages(),
              (std::vector<std::string>{
                  "ChangeRecordFilename ID=prompt RecordFile=" + take,
                  "SetRecording ID=prompt RecordFile=", "DeleteFile Name=" + take}));
    EXPECT_EQ(text_of(get(attendants, aa_row, "wf2")), "recordings/old2.wav");

    // "*" during the announcement withdraws before anything is recorded.
    posted_messages::bodies().clear();
    call = dial("*84500*2", listed);
    keys(call, "*");
    EXPECT_EQ(slot(call, "is"), "deleted");
    EXPECT_TRUE(file_messages().empty());
    EXPECT_EQ(text_of(get(attendants, aa_row, "wf2")), "recordings/old2.wav");
}

TEST_F(StarCodeRecord, take_kept_at_hang_up_and_recorded_again_with_one) {
    set_account_setting(account, str("personal_greetings"), str("1 4"));
    int32_t call = dial("*84*3");
    set_cell(cobjs, call, "if", str(), false, false);
    audio_end(call);
    ASSERT_EQ(slot(call, "is"), "record");
    std::string file = "recordings/personal" + id(account) + "-3.wav";
    std::string take = file + "." + std::to_string(call) + ".tmp";

    // "1" drops the take and announces the recording again.
    posted_messages::bodies().clear();
    keys(call, "1");
    EXPECT_EQ(slot(call, "is"), "prerec");
    EXPECT_EQ(file_messages(),
              (std::vector<std::string>{
                  "ChangeRecordFilename ID=prompt RecordFile=" + take,
                  "SetRecording ID=prompt RecordFile=", "DeleteFile Name=" + take}));
    EXPECT_EQ(text_of(get_account_setting(account, str("personal_greetings"))), "1 4");
    set_cell(cobjs, call, "if", str(), false, false);
    audio_end(call);
    EXPECT_EQ(slot(call, "is"), "record");

    // Hanging up keeps it: the column now lists the greeting.
    {
        starcode_handler h(call);
        int32_t leg = h.leg;
        h.on_hangup(leg, leg);
    }
    EXPECT_EQ(text_of(get_account_setting(account, str("personal_greetings"))), "1 3 4");
    EXPECT_TRUE(log_has(file + " recorded, personal_greetings is now 1 3 4"));

    // A service prompt stores the file's name.
    int aa = make_account(domain, "500", "attendants");
    int32_t aa_row = str_to_int(get(users, aa, "id"));
    set_cell(attendants, aa_row, "admin", str("100"), false, false);
    call = dial("*84500");
    set_cell(cobjs, call, "if", str(), false, false);
    audio_end(call);
    {
        starcode_handler h(call);
        h.on_hangup(h.leg, h.leg);
    }
    EXPECT_EQ(text_of(get(attendants, aa_row, "wavfile")), "recordings/att" + id(aa) + ".wav");
}

struct StarCodePlayback : StarCodeRecord {
    int32_t add_recording(int extension, const char* heard, const char* call_id = "c1") {
        int32_t r = new_row(recs, false);
        set_cell(recs, r, "c", str(call_id), false, false);
        set_cell(recs, r, "t", time_ms_format(time_ms_now()), false, false);
        set_cell(recs, r, "f", str_format("recordings/r%d.wav", r), false, false);
        set_cell(recs, r, "e", str_from_int(extension), false, false);
        set_cell(recs, r, "d", str_from_int(domain), false, false);
        set_cell(recs, r, "s", str(heard), false, false);
        return r;
    }
};

TEST_F(StarCodePlayback, selection_skips_heard_recordings) {
    int other = make_account(domain, "200", "extensions");
    int32_t r1 = add_recording(account, "");
    int32_t r2 = add_recording(account, "r");
    add_recording(other, "");
    int32_t r4 = add_recording(account, "");
    int32_t r5 = add_recording(account, "r");
    int32_t call = call_of(account);
    starcode_handler h(call);
    EXPECT_EQ(text_of(select_recording(h, -1)), "rec_play2");
    EXPECT_EQ(str_to_int(h.i2), r4);  // the newest unheard
    select_recording(h, -1);
    EXPECT_EQ(str_to_int(h.i2), r1);  // heard ones and the other's skipped
    select_recording(h, -1);
    EXPECT_EQ(str_to_int(h.i2), 0);  // the end of the list
    EXPECT_EQ(text_of(recording_prompts(h)), "$a/mb_end_of_message.wav space50");
    h.i2 = str_from_int(r1);
    select_recording(h, 1);
    EXPECT_EQ(str_to_int(h.i2), r4);
    select_recording(h, 0);
    EXPECT_EQ(str_to_int(h.i2), r4);
    mark_recording_heard(h, true);
    EXPECT_EQ(text_of(get(recs, r4, "s")), "r");
    mark_recording_heard(h, false);
    EXPECT_EQ(text_of(get(recs, r4, "s")), "");
    EXPECT_EQ(text_of(recording_prompts(h)),
              "recordings/r" + std::to_string(r4) + ".wav $m/bi_gong1.wav");
    // A row that is gone changes nothing and starts again from the newest.
    delete_row(recs, r4);
    mark_recording_heard(h, true);
    select_recording(h, -1);
    EXPECT_EQ(str_to_int(h.i2), r1);
    (void)r2;
    (void)r5;

    // Another account's recordings need the playback permission.
    h.i1 = str("200");
    h.i2 = str();
    EXPECT_EQ(text_of(select_recording(h, -1)), "not_allowed");
    set_account_setting(account, str("playrec"), str("200"));
    EXPECT_EQ(text_of(select_recording(h, -1)), "rec_play2");
    EXPECT_NE(str_to_int(h.i2), 0);
    h.i1 = str("999");
    EXPECT_EQ(text_of(select_recording(h, -1)), "not_exist");
}

TEST_F(StarCodePlayback, the_code_and_its_keys) {
    make_account(domain, "200", "extensions");
    EXPECT_EQ(slot(dial("*85"), "is"), "not_allowed");
    EXPECT_EQ(slot(dial("*85200"), "is"), "not_allowed");
    set_account_setting(account, str("playrec"), str("200"));
    EXPECT_EQ(slot(dial("*85999"), "is"), "not_allowed");
    int32_t call = dial("*85200");
    EXPECT_EQ(slot(call, "is"), "rec_play1");
    EXPECT_EQ(slot(call, "i1"), "200");
    call = dial("*85");
    EXPECT_EQ(slot(call, "is"), "rec_play1");
    int32_t r1 = add_recording(account, "");
    int32_t r2 = add_recording(account, "");
    set_cell(cobjs, call, "if", str(), false, false);
    audio_end(call);
    EXPECT_EQ(slot(call, "is"), "rec_play2");
    EXPECT_EQ(str_to_int(text_of(get(cobjs, call, "i2")).c_str()), r2);
    // Its prompts ended: heard, and the next older one.
    set_cell(cobjs, call, "if", str(), false, false);
    audio_end(call);
    EXPECT_EQ(text_of(get(recs, r2, "s")), "r");
    EXPECT_EQ(str_to_int(text_of(get(cobjs, call, "i2")).c_str()), r1);

    struct {
        const char* key;
        const char* speed;
    } speeds[] = {{"2", "0"}, {"2", "1"}, {"1", "-1"}, {"1", "-2"}, {"1", "-3"},
                  {"2", "1"}, {"3", "2"}, {"3", "3"},  {"2", "1"}};
    for (auto& s : speeds) {
        keys(call, s.key);
        EXPECT_EQ(slot(call, "i3"), s.speed) << s.key;
    }
    keys(call, "5");
    EXPECT_EQ(slot(call, "i5"), "true");
    keys(call, "5");
    EXPECT_EQ(slot(call, "i5"), "");
    keys(call, "0");
    EXPECT_EQ(slot(call, "is"), "rec_play3");
    EXPECT_EQ(slot(call, "if").substr(0, 37), "$a/aa_play_reverse.wav space10 $a/bi_");
    keys(call, "8");  // r1 unheard again, then the end of the list
    EXPECT_EQ(slot(call, "is"), "rec_play2");
    EXPECT_EQ(slot(call, "i2"), "0");

    // At the end of the list the call waits for keys for twenty seconds
    // from there, then ends.
    auto ended = [] {
        for (const std::string& line : posted_lines())
            if (line == "SetDialogState 10 486 Busy Here") return true;
        return false;
    };
    EXPECT_EQ(text_of(get(recs, r1, "s")), "");
    set_cell(recs, r1, "s", str("r"), false, false);
    posted_messages::bodies().clear();
    set_cell(cobjs, call, "if", str(), false, false);
    audio_end(call);
    EXPECT_FALSE(ended());
    EXPECT_EQ(slot(call, "i2"), "0");
    set_cell(cobjs, call, "i4", time_ms_format(time_ms_now() - 25000), false, false);
    set_cell(cobjs, call, "if", str(), false, false);
    audio_end(call);
    EXPECT_TRUE(ended());
}

TEST_F(StarCodePlayback, follow_up_mail) {
    set_cell(extensions, str_to_int(get(users, account, "id")), "tz", str("UTC"), false, false);
    int32_t r = add_recording(account, "", "call-7");
    int32_t call = call_of(account);
    starcode_handler h(call);
    h.i2 = str_from_int(r);
    EXPECT_FALSE(mail_recording_follow_up(h));  // no call record
    int32_t record = new_row(cdr, false);
    set_cell(cdr, record, "i", str("call-7"), false, false);
    set_cell(cdr, record, "d", str_from_int(domain), false, false);
    set_cell(cdr, record, "f", str("<sip:201@example.com>"), false, false);
    set_cell(cdr, record, "t", str("<sip:100@example.com>"), false, false);
    set_cell(cdr, record, "t0", str("1700000000.250"), false, false);
    ASSERT_TRUE(mail_recording_follow_up(h));
    ASSERT_EQ(mails().size(), 1u);
    std::string mail = mails()[0];
    size_t end = mail.find('\n');
    EXPECT_EQ(mail.substr(0, end),
              id(account) +
                  " Content-Type=text/plain Content-Transfer-Encoding=base64 Subject=Follow-up on "
                  "recording");
    std::string body = mail.substr(end + 1);
    for (size_t at = 0; at < body.size(); at = body.find("\r\n", at) + 2)
        EXPECT_LE(body.find("\r\n", at) - at, 72u);
    EXPECT_EQ(text_of(base64_decode(str(body.c_str()))),
              "From: <sip:201@example.com>\r\nTo: <sip:100@example.com>\r\nDomain: "
              "example.com\r\nStart: 20231114221320\r\n");
}

TEST(SamePin, compares_whole_texts) {
    struct {
        const char* typed;
        const char* pin;
        bool same;
    } cases[] = {
        {"1234", "1234", true},   {"1234", "1235", false}, {"123", "1234", false},
        {"12345", "1234", false}, {"", "", true},          {"", "1", false},
    };
    for (auto& c : cases)
        EXPECT_EQ(same_pin(str(c.typed), str(c.pin)), c.same) << c.typed << " " << c.pin;
}

}  // namespace services_starcode_record
}  // namespace
