// Recording of calls: the account's and the domain's switches, names from
// the location template (escapes, the stored name, values from the call
// kept inside the folders), automatic recording of a leg, client matter
// codes in recorded names, ad-hoc recording through DialogRec, and the
// recordings an answer starts.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "calls/call_objects.h"
#include "calls/call_recording.h"
#include "link/control/writers_media.h"
#include "names/media_names.h"
#include "link/dialog_messages.h"
#include "support/hex.h"
#include "tests/calls/call_fixture.h"
#include "tests/link/link_loop.h"

namespace {
namespace calls_call_recording {

// The voicemail service's part: a message row of the account with its file.
int32_t make_message(int32_t, int account, const str& type, const str& extension) {
    int32_t row = new_row(messages, false);
    set_cell(messages, row, "user", str_from_int(account), false, false);
    set_cell(messages, row, "type", type, false, false);
    // The row number keeps the names of two messages apart, which the ad-hoc test relies on: row 3
    // with the extension wav gives recordings/msg3.wav.
    set_cell(messages, row, "filename",
             str("recordings/msg") + str_from_int(row) + str(".") + extension, false, false);
    return row;
}

// The text with every digit made "9", to compare texts with times in them.
std::string shape(const std::string& s) {
    std::string out = s;
    for (char& c : out)
        if (c >= '0' && c <= '9') c = '9';
    return out;
}

// call_recording_hooks is global, so both the constructor and the destructor empty it; a hook left
// set would otherwise reach into the next test. The member initialisers run before the
// constructor's body, in the order store, domain, extension, which is why the body can already
// write cells of the domain row. C7 and S1 are the values the tests later find in names built with
// $k and $s.
struct Recording : testing::Test {
    Recording() {
        call_recording_hooks = {};
        set_log_level(LOG_APP, str("8"));
        set_log_level(LOG_SIP, str("1"));
        set_setting("record_compress", "false");
        set_cell(domains, domain, "rec_custid", str("C7"), false, false);
        set_cell(domains, domain, "rec_siteid", str("S1"), true, false);
    }
    ~Recording() { call_recording_hooks = {}; }
    call_store store;
    int domain = make_domain("example.com");
    int extension = make_account(domain, "201", "extensions");

    // "CallID ID RecordFile RecordCompress Append PlayFile" of each
    // SetRecording, and "CallID ID RecordFile" of each ChangeRecordFilename.
    static std::vector<std::string> recordings() {
        std::vector<std::string> out;
        for (auto& m : posted_messages::of("SetRecording")) {
            // The first field gets no space before it and the others do, so an empty field still
            // shows: with no RecordFile the line reads "11 record  true false ", with two spaces
            // in the middle and one at the end for the empty PlayFile.
            std::string line;
            for (const char* c : {"CallID", "ID", "RecordFile", "RecordCompress", "Append",
                                  "PlayFile"})
                line += (line.empty() ? "" : " ") + text_of(posted_messages::child(m, c));
            out.push_back(line);
        }
        return out;
    }
    static std::vector<std::string> renames() {
        std::vector<std::string> out;
        for (auto& m : posted_messages::of("ChangeRecordFilename"))
            out.push_back(text_of(posted_messages::child(m, "CallID")) + " " +
                          text_of(posted_messages::child(m, "ID")) + " " +
                          text_of(posted_messages::child(m, "RecordFile")));
        return out;
    }
    void recording_request(int port, const char* state) {
        store.posted.clear();
        srv_post_dialog_rec(port, str(state));
        drain_control_half();
    }
};

TEST_F(Recording, AccountSwitchElseDomainSwitch) {
    int group = make_account(domain, "300", "acds");
    int hunt = make_account(domain, "400", "hunts");
    int attendant = make_account(domain, "500", "attendants");
    // For the extension, the group and the hunt, their own "true" or "false" goes before the
    // domain's switch; an empty one leaves the decision to the domain, and two empty ones mean no
    // recording. Account 0 and the attendant go by the domain alone.
    struct {
        int account;
        const char* account_value;
        const char* domain_value;
        bool enabled;
    } cases[] = {
        {extension, "", "true", true},     {extension, "", "false", false},
        {extension, "", "", false},        {extension, "false", "true", false},
        {extension, "true", "", true},     {extension, "yes", "true", true},
        {0, "", "true", true},             {0, "", "", false},
        {group, "true", "", true},         {hunt, "false", "true", false},
        {attendant, "true", "", false},    {attendant, "", "true", true},
    };
    for (auto& c : cases) {
        table* typed = c.account == group ? &acds : c.account == hunt ? &hunts : &extensions;
        const char* column = c.account == group || c.account == hunt ? "rec" : "rec_external";
        if (c.account) {
            int32_t row = str_to_int(get(users, c.account, "id"));
            set_cell(*typed, row, column, str(c.account_value), true, false);
        }
        set_cell(domains, domain, "rec_external", str(c.domain_value), true, false);
        EXPECT_EQ(is_recording_enabled(c.account, column, domain, "rec_external"), c.enabled)
            << c.account << " " << c.account_value << " " << c.domain_value;
    }
}

TEST_F(Recording, LocationEscapes) {
    // In the first case $r, $o and $a give the recordings folder, the domain name and the
    // account's number, and $d and $t the local time without its separators: 14:07:09 becomes
    // 140709. $p is the far party, so it is the From number for "i" and the To number for "o".
    // "$$" yields one dollar sign, while the unknown $z and a lone $ at the end yield nothing.
    struct {
        const char* location;
        const char* direction;
        const char* extra;
        bool stored;
        const char* expected;
    } cases[] = {
        {"$r/$o/$a/$d-$t-$i-$n.wav", "i", "", true,
         "recordings/example.com/201/20240305-140709-i-0301234.wav"},
        {"$$$m-$p-$u", "i", "", true, "$example.com-0301234-201"},
        {"$p", "o", "", true, "201"},
        {"$k-$s.wav", "i", "", true, "C7-S1.wav"},
        {"$k-$s.wav", "i", "", false, "-.wav"},
        {"$n-$x.wav", "i", "", true, "0301234.wav"},
        {"$n-$X.wav", "i", "agent7", true, "0301234-agent7.wav"},
        {"$c-$l", "i", "", true, "%cmc%-abc@host"},
        {"a$zb$", "i", "", true, "ab"},
        {"$A$R$D", "i", "", true, "201recordings20240305"},
    };
    for (auto& c : cases) {
        record_location_values v;
        v.domain = domain;
        v.account = extension;
        v.direction = str(c.direction);
        v.from = str("0301234");
        v.to = str("201");
        v.sip_call_id = str("abc@host");
        v.extra = str(c.extra);
        v.local_time = str("2024 03 05 14:07:09 3");
        // The stored flag decides about $k and $s: with it false both stay empty and "$k-$s.wav"
        // becomes "-.wav". An empty $x also takes the hyphen before it away, giving 0301234.wav.
        // $c without a code leaves the mark %cmc%, to be replaced when the code arrives.
        EXPECT_EQ(text_of(expand_record_location(str(c.location), v, c.stored)), c.expected)
            << c.location;
    }
    record_location_values v;
    std::string utc = text_of(expand_record_location(str("$g"), v, true));
    EXPECT_EQ(shape(utc), "9999-99-99T99:99:99");
    str clock;
    fill_recording_time(clock, str());
    EXPECT_EQ(shape(text_of(clock)), "9999 99 99 99:99:99 9");
    str kept("2024 03 05 14:07:09 3");
    fill_recording_time(kept, str());
    EXPECT_EQ(text_of(kept), "2024 03 05 14:07:09 3");
    // $d and $t of one name come from one reading of the clock, kept for
    // the next name of the same recording.
    std::string date = text_of(expand_record_location(str("$d$t"), v, true));
    EXPECT_EQ(date.size(), 14u);
    EXPECT_EQ(text_of(expand_record_location(str("$d$t"), v, false)), date);
}

TEST_F(Recording, ValuesFromTheCallStayInsideTheFolders) {
    // Slashes, backslashes, blanks and line ends each become an underscore. A part made of dots
    // alone is replaced dot by dot, since ".." between two slashes would climb out of the folder;
    // dots beside other characters stay, as in a.b.
    struct {
        const char* value;
        const char* plain;
    } parts[] = {
        {"../../etc/passwd", ".._.._etc_passwd"}, {"..", "__"}, {".", "_"}, {"...", "___"},
        {"a b\tc\n", "a_b_c_"}, {"x\\y", "x_y"},  {"a.b", "a.b"}, {"+4930", "+4930"},
    };
    for (auto& p : parts) {
        EXPECT_EQ(text_of(plain_record_name_part(str(p.value))), p.plain) << p.value;
        record_location_values v;
        v.domain = domain;
        v.account = extension;
        v.from = v.to = v.extra = v.cmc = v.sip_call_id = str(p.value);
        std::string name =
            text_of(expand_record_location(str("$r/$a/$n/$u/$x/$c/$l.wav"), v, true));
        EXPECT_TRUE(media_name_allowed(str(name.c_str()))) << name;
        // The template has six slashes of its own, so a seventh would mean that a value had
        // brought in another folder level.
        EXPECT_EQ(std::count(name.begin(), name.end(), '/'), 6) << name;
        EXPECT_EQ(name.find("/../"), std::string::npos) << name;
        EXPECT_EQ(name.find("/./"), std::string::npos) << name;
        EXPECT_EQ(name.compare(0, 15, "recordings/201/"), 0) << name;
    }
}

TEST_F(Recording, AutomaticRecordingOfALeg) {
    int32_t call = make_call(domain, "rec@host", "attendant", "10");
    set_cell(cobjs, call, "from", str("<sip:0301234@example.com>"), false, false);
    int32_t leg = add_leg(call, "11");
    set_setting("record_location", "$r/$a/$d-$i-$n$k.wav");
    store.posted.clear();
    // The recording starts under the name without the $k value, and ChangeRecordFilename then
    // gives the full one: the ending -0301234.wav becomes -0301234C7.wav. The full name is the one
    // kept in the leg's rec cell and in the log.
    start_call_recording(call, leg, extension, str("i"), str());
    std::vector<std::string> started = recordings();
    ASSERT_EQ(started.size(), 1u);
    const std::string prefix = "11 tape recordings/201/";
    ASSERT_EQ(started[0].compare(0, prefix.size(), prefix), 0) << started[0];
    std::string date = started[0].substr(prefix.size(), 8);
    EXPECT_EQ(shape(date), "99999999");
    EXPECT_EQ(started[0].substr(prefix.size() + 8), "-i-0301234.wav false false ");
    std::string stored = "recordings/201/" + date + "-i-0301234C7.wav";
    EXPECT_EQ(renames(), std::vector<std::string>({"11 tape " + stored}));
    EXPECT_EQ(cell(legs, leg, "rec"), stored);
    EXPECT_EQ(cell(legs, leg, "recu"), std::to_string(extension));
    EXPECT_TRUE(log_has("The call " + std::to_string(call) + ", leg " + std::to_string(leg) +
                        " is being recorded at " + stored));

    // The same name again starts nothing; another account's name is added.
    store.posted.clear();
    start_call_recording(call, leg, extension, str("i"), str());
    EXPECT_TRUE(posted_messages::bodies().empty());
    int other = make_account(domain, "202", "extensions");
    set_setting("record_location", "$r/$a.wav");
    set_setting("record_compress", "true");
    set_cell(domains, domain, "rec_message", str("true"), true, false);
    // This one is compressed, and rec_message adds a PlayFile. "$r/$a.wav" has no part that
    // depends on the stored flag, so both names agree and no rename follows. The name and the
    // account are appended to rec and recu, which stay in step, entry by entry.
    start_call_recording(call, leg, other, str("o"), str());
    started = recordings();
    ASSERT_EQ(started.size(), 1u);
    EXPECT_EQ(started[0].substr(0, started[0].rfind(' ')),
              "11 tape recordings/202.wav true false");
    EXPECT_NE(started[0].find("bi_recording.wav"), std::string::npos) << started[0];
    EXPECT_TRUE(renames().empty());
    EXPECT_EQ(cell(legs, leg, "rec"), stored + " recordings/202.wav");
    EXPECT_EQ(cell(legs, leg, "recu"),
              std::to_string(extension) + " " + std::to_string(other));

    // An empty location switches automatic recording off; one that leaves
    // the media folders records nothing and lists nothing.
    for (const char* location : {"", "../$a.wav", "/tmp/$a.wav"}) {
        set_setting("record_location", location);
        store.posted.clear();
        start_call_recording(call, leg, extension, str("o"), str());
        EXPECT_TRUE(posted_messages::bodies().empty()) << location;
        EXPECT_EQ(cell(legs, leg, "rec"), stored + " recordings/202.wav");
    }
    EXPECT_TRUE(log_has("Recording file ../201.wav is outside the media folders"));
}

TEST_F(Recording, ClientMatterCodeRenamesWaitingRecordings) {
    int32_t call = make_call(domain, "cmc@host", "attendant", "10");
    int32_t primary = get_primary_leg(call);
    int32_t leg = add_leg(call, "11");
    set_setting("record_location", "$r/$a/$c-$i.wav");
    start_call_recording(call, primary, extension, str("o"), str());
    start_call_recording(call, leg, extension, str("i"), str());
    // A name without the %cmc% mark is added by hand to show that the code changes the marked
    // entry and leaves its neighbour in the list alone.
    set_cell(legs, leg, "rec", get(legs, leg, "rec") + str(" recordings/other.wav"), false,
             false);
    EXPECT_EQ(cell(legs, leg, "rec"), "recordings/201/%cmc%-i.wav recordings/other.wav");

    store.posted.clear();
    // The code comes in on port 11 but belongs to the whole call, so the recording of the primary
    // leg on port 10 is renamed too. In the names 77/../x turns into 77_.._x, which keeps it
    // inside the folder; the cmc cell keeps the text as sent.
    srv_post_cmc(11, str("77/../x"));
    drain_control_half();
    EXPECT_EQ(renames(), std::vector<std::string>({"10 tape recordings/201/77_.._x-o.wav",
                                                   "11 tape recordings/201/77_.._x-i.wav"}));
    EXPECT_EQ(cell(legs, leg, "rec"), "recordings/201/77_.._x-i.wav recordings/other.wav");
    EXPECT_EQ(cell(cobjs, call, "cmc"), "77/../x");

    store.posted.clear();
    // The first code used up the %cmc% marks, so a second one finds no name to change.
    set_call_cmc(call, str("78"));
    EXPECT_TRUE(renames().empty());
}

TEST_F(Recording, AdHocRecordingOnRequest) {
    call_recording_hooks.create_message = make_message;
    int32_t call = make_call(domain, "adhoc@host", "attendant", "10");
    int32_t leg = add_leg(call, "11");
    set_cell(legs, leg, "ext", str_from_int(extension), false, false);
    // A second mode in the cell shows that switching recording on and off adds and removes adhoc
    // alone.
    set_cell(legs, leg, "rm", str("zeta"), false, false);

    std::vector<std::string> files;
    for (int i = 0; i < 2; i++) {
        // Asking twice starts a new file each time, but adhoc is listed once. The compress field
        // is "true" although the fixture set record_compress to false, so that setting does not
        // govern ad-hoc recordings.
        recording_request(11, "on");
        std::vector<std::string> started = recordings();
        ASSERT_EQ(started.size(), 1u);
        const std::string prefix = "11 record ", suffix = " true false ";
        ASSERT_GT(started[0].size(), prefix.size() + suffix.size());
        std::string file = started[0].substr(prefix.size(),
                                             started[0].size() - prefix.size() - suffix.size());
        EXPECT_EQ(started[0], prefix + file + suffix);
        EXPECT_EQ(shape(file).substr(0, 15), "recordings/msg9") << file;
        files.push_back(file);
        EXPECT_EQ(cell(legs, leg, "rm"), "adhoc zeta");
        EXPECT_TRUE(log_has("is being recorded at " + files.back()));
    }
    EXPECT_NE(files[0], files[1]);

    recording_request(11, "pause");
    EXPECT_TRUE(recordings().empty());
    EXPECT_EQ(cell(legs, leg, "rm"), "adhoc zeta");

    // Switching off is a SetRecording with an empty RecordFile, hence the two spaces after
    // "record".
    recording_request(11, "off");
    EXPECT_EQ(recordings(), std::vector<std::string>({"11 record  true false "}));
    EXPECT_EQ(cell(legs, leg, "rm"), "zeta");
    EXPECT_TRUE(log_has("The call " + std::to_string(call) + ", leg " + std::to_string(leg) +
                        " recording off"));

    // A leg without an account records nothing; the modes stay.
    recording_request(10, "on");
    EXPECT_TRUE(recordings().empty());
    EXPECT_EQ(cell(legs, get_primary_leg(call), "rm"), "");

    // Without the mailbox service nothing starts.
    call_recording_hooks.create_message = nullptr;
    recording_request(11, "on");
    EXPECT_TRUE(recordings().empty());
    EXPECT_EQ(cell(legs, leg, "rm"), "zeta");

    recording_request(99, "on");
    EXPECT_TRUE(log_has("Record: Call 99 not found"));
    EXPECT_TRUE(posted_messages::bodies().empty());

    // A leg whose call object is gone changes nothing.
    int32_t orphan = new_leg(true, str("12"), str("orphan@host"), str(), str(), 999, 0, false);
    // The leg has an account, and the hook is set again below, so the lack of a call object is the
    // one thing left that can stop the recording.
    set_cell(legs, orphan, "ext", str_from_int(extension), false, false);
    call_recording_hooks.create_message = make_message;
    recording_request(12, "on");
    EXPECT_TRUE(log_has("Record: Call 12 has no call object"));
    EXPECT_TRUE(posted_messages::bodies().empty());
    EXPECT_EQ(cell(legs, orphan, "rm"), "");
}

TEST_F(Recording, AnswersStartTheRecordingsOfTheirKind) {
    // The handler accepts the answer and does nothing else; the empty braces leave its other
    // members at their defaults. A class without a registered handler is served as no class, so
    // the three types are registered before the answers arrive.
    call_handler_methods accepting = {};
    accepting.on_connected = [](int32_t, const dialog_response&) { return true; };
    for (const char* type : {"attendant", "hunt", "extcall"})
        register_call_handler(type, accepting);
    int callee = make_account(domain, "202", "extensions");
    int hunt = make_account(domain, "400", "hunts");
    set_cell(hunts, str_to_int(get(users, hunt, "id")), "rec", str("true"), true, false);
    set_setting("record_location", "$r/$a-$i$x.wav");
    // rec_extension records the answering leg under 202, rec_internal and rec_911 record the
    // caller's leg under 201, and rec_external records port 11 under both accounts. The hunt case
    // needs no domain switch, as the hunt's own rec is true: its file is named after 400, and $x
    // adds the answering 202 after the "i".
    struct {
        const char* type;
        const char* domain_column;  // switched on for the domain
        const char* priority;
        std::vector<std::string> started;  // "port file"
    } cases[] = {
        {"attendant", "rec_extension", "", {"11 recordings/202-i.wav"}},
        {"attendant", "rec_internal", "", {"10 recordings/201-o.wav"}},
        {"extcall", "rec_external", "", {"11 recordings/201-o.wav", "11 recordings/202-i.wav"}},
        {"extcall", "rec_911", "911", {"10 recordings/201-o.wav"}},
        {"hunt", "", "", {"10 recordings/400-i202.wav"}},
    };
    for (auto& c : cases) {
        for (const char* column : {"rec_extension", "rec_internal", "rec_external", "rec_911"})
            set_cell(domains, domain, column, str(std::string(column) == c.domain_column ? "true" : ""),
                     true, false);
        int32_t call = make_call(domain, "answer@host", c.type, "10");
        int32_t primary = get_primary_leg(call);
        set_cell(cobjs, call, "priority", str(c.priority), false, false);
        set_cell(legs, primary, "ext", str_from_int(extension), false, false);
        int32_t leg = add_leg(call, "11");
        set_cell(legs, leg, "ext", str_from_int(callee), false, false);
        if (std::string(c.type) == "hunt") {
            set_cell(cobjs, call, "iu", str_from_int(hunt), false, false);
            set_cell(cobjs, call, "ia", str_from_int(callee), false, false);
        }
        store.posted.clear();
        srv_post_dialog_response(11, 200, str("OK"), 1, str("INVITE"), str("sendrecv"), str(),
                                 true);
        drain_control_half();
        std::vector<std::string> started;
        // Cuts the line down to port and file. In "11 tape recordings/202-i.wav false false " the
        // mark is at 2, so the file starts at 2 + 6 = 8; .wav is at 24, and 24 - 2 - 2 = 20
        // characters reach to the end of .wav.
        for (const std::string& line : recordings())
            started.push_back(line.substr(0, line.find(" tape ")) + " " +
                              line.substr(line.find(" tape ") + 6, line.find(".wav") - line.find(" tape ") - 2));
        EXPECT_EQ(started, c.started) << c.type << " " << c.domain_column;
        // The next round uses the same ports and Call-ID, so this call has to be gone before it.
        end_call(call);
    }
}

}  // namespace calls_call_recording
}  // namespace
