// The attendant's shared operations: do-not-disturb with the callers'
// disturb lists, the active-leg test, the uploaded prompt files (names,
// display, deletion), the cell-phone call, the blind-transfer origin and the
// music on hold of a held call.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "accounts/account_hooks.h"
#include "services/attendant_handler.h"
#include "services/attendant_shared.h"
#include "support/hex.h"
#include "tests/calls/call_fixture.h"

namespace {
namespace services_attendant_shared {

// Members are initialized in declaration order and before the constructor body runs, so domain has
// to stay ahead of extension and caller, which are made in it.
struct AttendantShared : testing::Test {
    AttendantShared() {
        set_log_level(LOG_APP, str("9"));
        // The caller's disturb list admits the account by user name.
        hooks.has_permission = [](int acting, int target, const str& column, bool empty_answer) {
            // The list belongs to the acting account and the name looked up in it to the target.
            // Without a list the asker's own empty_answer comes back, so the code under test
            // decides what a missing list means.
            str list = get_account_setting(acting, column);
            if (str_is_empty(list)) return empty_answer;
            // Whole entries separated by spaces are compared: "39 40 42" admits account 40, while
            // "400" does not.
            return list_contains(list, get_account_user(target), ' ');
        };
        attendant_shared_hooks = {};
    }
    ~AttendantShared() override {
        // The hooks are global and the cell-phone test leaves its last service in them, so they
        // are emptied again for whatever test runs next.
        attendant_shared_hooks = {};
    }
    call_store store;
    int domain = make_domain("example.com");
    int other_domain = make_domain("other.com");
    int extension = make_account(domain, "40", "extensions");
    int caller = make_account(domain, "41", "extensions");

    // Takes an account number and finds the account's row in the extensions table first, since
    // set_cell addresses rows and not accounts.
    void set_extension(int account, const char* column, const char* value) {
        set_cell(extensions, get_extension_id(account), column, str(value), true, false);
    }
    // The owner is a domain number as text, or empty for music that every domain may use. The
    // returned row number is what the moh columns of domains and extensions store as text.
    int32_t make_moh(const char* type, const char* file, const char* owner) {
        int32_t row = new_row(mohs, false);
        set_cell(mohs, row, "type", str(type), false, false);
        set_cell(mohs, row, "file", str(file), false, false);
        set_cell(mohs, row, "domain", str(owner), false, false);
        return row;
    }
};

TEST_F(AttendantShared, DoNotDisturbFollowsTheCallersDisturbList) {
    struct row {
        const char* dnd;
        int caller;  // 0: outside, 1: extension 41
        const char* disturb;
        bool blocked;
    };
    const row rows[] = {
        {"true", 0, "", true},             // an outside caller never disturbs
        {"true", 1, "", true},             // no list: blocked
        {"true", 1, "40", false},          // the list admits the account
        {"true", 1, "39 40 42", false},    // among others
        {"true", 1, "400", true},          // a longer name is another account
        {"false", 0, "", false},           // not on DND
        {"", 1, "", false},                // empty is not "true"
        {"TRUE", 0, "", false},            // only the exact word counts
    };
    // All rows reuse the same two extensions, so both columns are written each time, even when
    // empty; otherwise a value would carry over from the row before.
    for (const row& r : rows) {
        set_extension(extension, "dnd", r.dnd);
        set_extension(caller, "disturb", r.disturb);
        // r.caller is only a flag, while the bare caller is the fixture's account of extension 41.
        // A flag of 0 is passed on as account 0, the outside caller.
        EXPECT_EQ(is_dnd_blocked(extension, r.caller ? caller : 0), r.blocked)
            << r.dnd << " " << r.caller << " " << r.disturb;
    }
    // Only extensions can be on DND.
    int hunt = make_account(domain, "50", "hunts");
    EXPECT_FALSE(is_dnd_blocked(hunt, 0));
}

TEST_F(AttendantShared, ActiveLegOnlyForExtensions) {
    int hunt = make_account(domain, "50", "hunts");
    int32_t call = make_call(domain, "a@host", "attendant", "10");
    // A call alone is not enough. The answer turns true only after a leg carries the account
    // number in its ext column.
    EXPECT_FALSE(has_active_leg(extension));
    int32_t leg = add_leg(call, "11");
    set_cell(legs, leg, "ext", str_from_int(extension), false, false);
    int32_t hunt_leg = add_leg(call, "12");
    // The hunt gets the same kind of leg as the extension, so the false expected for it below
    // comes from its account type and not from a missing leg.
    set_cell(legs, hunt_leg, "ext", str_from_int(hunt), false, false);
    EXPECT_TRUE(has_active_leg(extension));
    EXPECT_FALSE(has_active_leg(hunt));
    EXPECT_FALSE(has_active_leg(caller));
    EXPECT_FALSE(has_active_leg(0));
}

// The word wavfile gives att, the account and .wav. The letters wf and a key give att, the key, an
// underscore and the account, so wf3 for 42 is att3_42.wav. A key is digits with at most one space
// or minus sign before them; other words give an empty path.
TEST_F(AttendantShared, ColumnWordsNameFixedFiles) {
    struct row {
        const char* word;
        const char* path;
    };
    const row rows[] = {
        {"wavfile", "recordings/att42.wav"},
        {"wf3", "recordings/att3_42.wav"},
        {"wf1", "recordings/att1_42.wav"},
        {"wf 2", "recordings/att 2_42.wav"},
        {"wf-2", "recordings/att-2_42.wav"},
        {"wf", ""},
        {"wfx", ""},
        {"wf3x", ""},
        {"wf-", ""},
        {"wf--2", ""},
        {"wc1", ""},
        {"", ""},
        {"wavfile2", ""},
        {"wf../../etc/passwd", ""},
        {"wf3/../../x", ""},
        {"wf/tmp/x", ""},
    };
    for (const row& r : rows) {
        EXPECT_EQ(text_of(attendant_wav_path(42, str(r.word))), r.path) << r.word;
        // The two functions must agree: a word counts as a file word exactly when its path is not
        // empty.
        EXPECT_EQ(is_attendant_wav_word(str(r.word)), *r.path != 0) << r.word;
    }
    EXPECT_EQ(text_of(attendant_welcome_file(17)), "recordings/att17.wav");
    EXPECT_EQ(text_of(attendant_prompt_file(17, str("2"))), "recordings/att2_17.wav");
    // A key that is no number names no file, whoever asks.
    for (const char* key : {"../x", "/etc/passwd", "", "2/../..", "1 "})
        EXPECT_EQ(text_of(attendant_prompt_file(17, str(key))), "") << key;
    // By number, as a web request asks: below 1 the welcome prompt.
    EXPECT_EQ(text_of(attendant_numbered_prompt_file(17, 0)), "recordings/att17.wav");
    // A negative number does not keep its sign here, unlike the word wf-2 above: -4 gives the
    // welcome prompt and not att-4_17.wav.
    EXPECT_EQ(text_of(attendant_numbered_prompt_file(17, -4)), "recordings/att17.wav");
    EXPECT_EQ(text_of(attendant_numbered_prompt_file(17, 5)), "recordings/att5_17.wav");
}

TEST_F(AttendantShared, ExistingFilesAreShownWithPlayerAndDeleteLink) {
    // The path is relative, so the files land under the working directory of the test run. A
    // folder that already exists is no error.
    std::filesystem::create_directories("recordings");
    write_whole("recordings/att42.wav", "RIFF");
    write_whole("recordings/att2_42.wav", "");  // empty: as if missing
    EXPECT_EQ(text_of(attendant_wav_if_exists(42, str("wavfile"))), "recordings/att42.wav");
    // Three different causes give the same empty answer: wf2 has a file of zero bytes, wf3 has
    // none, and wfx names no file at all.
    EXPECT_EQ(text_of(attendant_wav_if_exists(42, str("wf2"))), "");
    EXPECT_EQ(text_of(attendant_wav_if_exists(42, str("wf3"))), "");
    EXPECT_EQ(text_of(attendant_wav_if_exists(42, str("wfx"))), "");
    // Player and delete link carry the column word and not the path, so the pages they lead to
    // have to turn the word into a file again.
    EXPECT_EQ(text_of(attendant_wav_html(42, str("wavfile"), str("attendant.htm"))),
              "<audio controls preload=\"none\"><source src=\"playback.wav?file=wavfile\" "
              "type=\"audio/wav\"></audio> <a href=\"attendant.htm?deletewav=true&file=wavfile\" "
              "onclick=\"return confirm_delete();\"><img src=\"img/delete.gif\" /></a>");
    // The space stays in the file name but becomes a plus sign in both links: wf 1 is stored as
    // att 1_42.wav and asked for as wf+1.
    write_whole("recordings/att 1_42.wav", "RIFF");
    EXPECT_EQ(text_of(attendant_wav_html(42, str("wf 1"), str("a.htm"))),
              "<audio controls preload=\"none\"><source src=\"playback.wav?file=wf+1\" "
              "type=\"audio/wav\"></audio> <a href=\"a.htm?deletewav=true&file=wf+1\" "
              "onclick=\"return confirm_delete();\"><img src=\"img/delete.gif\" /></a>");
    EXPECT_EQ(text_of(attendant_wav_html(42, str("wf2"), str("attendant.htm"))), "");
}

TEST_F(AttendantShared, DeletingRemovesFileCacheAndColumn) {
    int attendant = make_account(domain, "60", "attendants");
    // The id cell of the account's users row gives the row in the attendants table, where the word
    // columns are set and checked below.
    int row = str_to_int(get(users, attendant, "id"));
    std::filesystem::create_directories("recordings");
    struct step {
        const char* word;
        bool file_there;
        const char* posted;  // the DeleteFile name, empty: nothing posted
    };
    const step steps[] = {
        {"wf2", true, "recordings/att2_%d.wav"},
        {"wf2", false, "recordings/att2_%d.wav"},  // gone already: still cleared
        {"wavfile", true, "recordings/att%d.wav"},
        {"wc1", false, ""},
    };
    // The order of the steps matters: the second wf2 step relies on the first having removed the
    // file. The column is set anew each time, so that its clearing can be seen.
    for (const step& s : steps) {
        set_cell(attendants, row, s.word, str("true"), true, false);
        str path = attendant_wav_path(attendant, str(s.word));
        if (s.file_there) write_whole(text_of(path), "RIFF");
        // Drops the messages of the step before, so that the count below covers this deletion
        // alone.
        store.posted.clear();
        delete_attendant_wav(attendant, str(s.word));
        auto deletes = posted_messages::of("DeleteFile");
        // The word wc1 names no file, so its column must keep its value. The loop goes on early
        // because there is no message to look into.
        if (*s.posted == 0) {
            EXPECT_TRUE(deletes.empty()) << s.word;
            EXPECT_EQ(cell(attendants, row, s.word), "true") << s.word;
            continue;
        }
        // This has to stop the test on a mismatch, because the next lines read the first message
        // without checking again.
        ASSERT_EQ(deletes.size(), 1u) << s.word;
        EXPECT_EQ(text_of(posted_messages::child(deletes[0], "Name")),
                  text_of(str_format(s.posted, attendant)));
        EXPECT_EQ(text_of(posted_messages::child(deletes[0], "Cache")), "true");
        EXPECT_FALSE(std::filesystem::exists(text_of(path))) << s.word;
        EXPECT_EQ(cell(attendants, row, s.word), "") << s.word;
    }
    // A word that names no file touches nothing.
    store.posted.clear();
    delete_attendant_wav(attendant, str("wfx"));
    EXPECT_TRUE(posted_messages::of("DeleteFile").empty());
    // Without an attendants row the file still goes.
    std::string other = text_of(attendant_prompt_file(extension, str("99")));
    write_whole(other, "RIFF");
    // The file was written under the name from attendant_prompt_file and is deleted by its word,
    // so both ways must lead to the same path.
    delete_attendant_wav(extension, str("wf99"));
    EXPECT_FALSE(std::filesystem::exists(other));
}

TEST_F(AttendantShared, MusicOnHoldOfTheHoldingExtension) {
    int32_t own = make_moh("file", "own.wav", std::to_string(domain).c_str());
    int32_t shared = make_moh("file", "shared.wav", "");
    int32_t foreign = make_moh("file", "foreign.wav", std::to_string(other_domain).c_str());
    int32_t outside = make_moh("file", "../../etc/passwd", "");
    int32_t absolute = make_moh("file", "/etc/passwd", "");
    int32_t stream = make_moh("rtp", "239.0.0.1:5000", "");
    int32_t fallback = make_moh("file", "domain.wav", std::to_string(domain).c_str());
    // The domain's own choice is the fallback: each row below whose extension setting cannot be
    // used expects domain.wav.
    set_cell(domains, domain, "moh", str_from_int(fallback), false, false);
    int32_t call = make_call(domain, "m@host", "attendant", "10");
    int32_t holding = add_leg(call, "11");
    struct row {
        int ext;       // 0: an outside caller
        int32_t moh;  // the extension's moh row
        const char* source;
    };
    const row rows[] = {
        {0, own, "file:domain.wav"},
        {extension, own, "file:own.wav"},
        {extension, shared, "file:shared.wav"},
        {extension, foreign, "file:domain.wav"},
        {extension, outside, "file:domain.wav"},
        {extension, absolute, "file:domain.wav"},
        {extension, stream, "rtp:239.0.0.1:5000"},
        {extension, 0, "file:domain.wav"},
        {extension, 9999, "file:domain.wav"},
    };
    for (const row& r : rows) {
        // With ext 0 the holding leg belongs to nobody here, so the extension's setting is passed
        // over although the next line fills it in.
        set_cell(legs, holding, "ext", str_from_int(r.ext), false, false);
        // Row 0 is stored as empty text, meaning no choice, while 9999 is stored as it is and
        // stands for a row that was not made here.
        set_extension(extension, "moh", r.moh ? std::to_string(r.moh).c_str() : "");
        attendant_handler h(call, 0);
        // The source is the row's type, a colon and its file column: file and own.wav give
        // file:own.wav. Music owned by another domain is not used.
        EXPECT_EQ(text_of(h.get_moh_source(holding, domain)), r.source) << r.ext << " " << r.moh;
    }
    // A rejected path ends in the same domain.wav as no choice at all, so the log line is what
    // tells the two apart.
    EXPECT_TRUE(log_has("Attendant: Music on hold ../../etc/passwd is outside the media folders"));
}

TEST_F(AttendantShared, BlindTransferKeepsTheOriginWhenTheDomainReturnsCalls) {
    for (const char* trback : {"", "0", "-5", "30"}) {
        set_cell(domains, domain, "trback", str(trback), false, false);
        int32_t call = make_call(domain, "t@host", "attendant", "10");
        store.posted.clear();
        {
            // The inner block destroys the handler before the cells are read, so anything it
            // writes back at its end is already in the table.
            attendant_handler h(call, 0);
            h.on_refer(caller);
        }
        bool armed = std::string(trback) == "30";
        // The slot keeps the user name of the transferring extension, 41, and not its account
        // number. An empty, zero or negative trback leaves it empty.
        EXPECT_EQ(cell(cobjs, call, "i5"), armed ? "41" : "") << trback;
        auto timers = posted_messages::of("SetDialogTimeout");
        if (armed) {
            ASSERT_EQ(timers.size(), 1u);
            EXPECT_EQ(text_of(posted_messages::child(timers[0], "Arg1")), "blind");
            // The domain's value is multiplied by 1000 for the message: 30 becomes 30000.
            EXPECT_EQ(text_of(posted_messages::child(timers[0], "Expires")), "30000");
        } else {
            EXPECT_TRUE(timers.empty()) << trback;
        }
        // The next round reuses the same call id and port, so this call has to be gone by then.
        end_call(call);
    }
}

// The outbound-call service as the tests place it: a refusal, or a new leg.
int refused_call(int32_t&, int32_t, int32_t, int, const str&, int, bool) {
    // A result other than 0 means refusal, and no leg is added.
    return 3;
}
// The service is a free function without access to the fixture, so its record lives in a static
// list, which the test clears before each row.
std::vector<std::string>& placed_calls() {
    static std::vector<std::string> calls;
    return calls;
}
int placed_call(int32_t& leg, int32_t call, int32_t primary, int account, const str& number,
                int preference, bool cell) {
    // The new leg goes back through the reference. Its port 20 is how the test finds it
    // afterwards.
    leg = add_leg(call, "20");
    // Joins the arguments into one line, so that a single comparison checks them all, including
    // their order.
    placed_calls().push_back(std::to_string(primary) + " " + std::to_string(account) + " " +
                             text_of(number) + " " + std::to_string(preference) + " " +
                             (cell ? "cell" : "plain"));
    return 0;
}

TEST_F(AttendantShared, CellPhoneCallPlacesALegForTheTarget) {
    struct row {
        decltype(attendant_shared_hooks.start_outbound_call) service;
        const char* state_before;
        bool placed;
        const char* state_after;
    };
    const row rows[] = {
        {nullptr, "", false, ""},
        {refused_call, "", false, ""},
        {placed_call, "", true, "noise"},
        {placed_call, "ringing", true, "ringing"},
    };
    for (const row& r : rows) {
        attendant_shared_hooks.start_outbound_call = r.service;
        placed_calls().clear();
        int32_t call = make_call(domain, "c@host", "attendant", "10");
        int32_t primary = get_primary_leg(call);
        // Seeds the state before the call: an empty one becomes noise once a leg is placed, while
        // ringing must survive.
        set_cell(cobjs, call, "is", str(r.state_before), false, false);
        // The first word of i1 is the target's account number; the service and the new leg's ext
        // are expected to receive it.
        set_cell(cobjs, call, "i1", str_format("%d 40 0", extension), false, false);
        bool placed;
        {
            attendant_handler h(call, 0);
            placed = h.call_cell_phone(str("+4930123"));
        }
        EXPECT_EQ(placed, r.placed);
        EXPECT_EQ(cell(cobjs, call, "is"), r.state_after);
        // The number is kept in i3 in every row, even when the service refused or none was set.
        EXPECT_EQ(cell(cobjs, call, "i3"), "+4930123");
        int32_t cell_leg = find_row(legs, str("id"), str("20"));
        if (r.placed) {
            ASSERT_NE(cell_leg, 0);
            EXPECT_EQ(cell(legs, cell_leg, "ext"), std::to_string(extension));
            ASSERT_EQ(placed_calls().size(), 1u);
            // The target is dialled with preference -1 and the cell flag set, and the call's
            // primary leg is passed along.
            EXPECT_EQ(placed_calls()[0], std::to_string(primary) + " " +
                                             std::to_string(extension) + " +4930123 -1 cell");
        } else {
            EXPECT_EQ(cell_leg, 0);
        }
        // Two rows place a leg on port 20, so the old one must go first or the lookup by port
        // could find it instead of the new one.
        end_call(call);
    }
}

}  // namespace services_attendant_shared
}  // namespace
