// The message store: the message list and counts, files kept while a row
// names them, making room in a full mailbox, and the Call-ID cascades.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "accounts/account_settings.h"
#include "base/files.h"
#include "base/time_text.h"
#include "base/time_values.h"
#include "services/voicemail_store.h"
#include "support/hex.h"
#include "tests/calls/call_fixture.h"

namespace {
namespace services_voicemail_store {

// Drives the message store through its public calls and checks the effects in the rows, the posted
// DeleteFile messages, the captured log lines and the mailbox-full hook. The fixture gives each
// test a fresh domain with one account, and `message()` fills the mailbox with rows whose age,
// type and flags the test picks. Files are not watched on disk for deletion; a deletion counts
// when its DeleteFile message was posted. The hook and the notice list are global, so the fixture
// resets them around each test.
bool log_captured(const std::string& line) {
    for (const std::string& l : captured_log_lines())
        if (l == line) return true;
    return false;
}

// The hook lambda captures nothing, so it records through this function's static list. An entry
// reads "account call size", for example "12 7 3" for account 12 and call 7.
std::vector<std::string>& full_notices() {
    static std::vector<std::string> list;
    return list;
}

struct VoicemailStore : testing::Test {
    call_store store;
    // Members are initialised in declaration order: `account` is made inside `domain`, so it has
    // to stay below it.
    int domain = make_domain("example.com");
    int account = make_account(domain, "40", "extensions");

    VoicemailStore() {
        full_notices().clear();
        voicemail_hooks = {};
        voicemail_hooks.email_mailbox_full = [](int a, int c, int n) {
            full_notices().push_back(std::to_string(a) + " " + std::to_string(c) + " " +
                                     std::to_string(n));
        };
        make_directories(str("recordings/x"));
        set_log_level(LOG_APP, str("9"));
    }
    // Without this reset the recording lambda would stay installed for tests outside this fixture.
    ~VoicemailStore() override { voicemail_hooks = {}; }

    // A row of the account with a file of its own (unless `file` says
    // otherwise), started `age` seconds ago.
    int32_t message(const char* type, const char* fresh, const char* urgent = "", int owner = 0,
                    const char* file = nullptr, int age = 0) {
        // The row comes first because its id goes into the default file name, which keeps the
        // names of two rows apart.
        int32_t id = new_row(messages, false);
        str name = file ? str(file) : str_format("recordings/msg%d.wav", id);
        // A name passed in gets no file on disk. That is how a test makes a row whose file is
        // missing, or, with an empty name, a row that names none.
        if (!file) write_file(str("RIFF"), name);
        set_cell(messages, id, "user", str_from_int(owner ? owner : account), false, false);
        // The cast comes before the multiplication so that the milliseconds are computed in the
        // wider type; an age of 3660 gives a start 3660000 ms back.
        set_cell(messages, id, "start", time_ms_format(time_ms_now() - time_ms(age) * 1000), false,
                 false);
        set_cell(messages, id, "filename", name, false, false);
        set_cell(messages, id, "new", str(fresh), false, false);
        set_cell(messages, id, "urgent", str(urgent), false, false);
        set_cell(messages, id, "type", str(type), true, true);
        return id;
    }

    // Gives the names in all DeleteFile messages posted so far, so a test with a second phase
    // clears `store.posted` in between.
    static std::vector<std::string> deleted_files() {
        std::vector<std::string> out;
        for (auto& m : posted_messages::of("DeleteFile"))
            out.push_back(text_of(posted_messages::child(m, "Name")));
        return out;
    }
};

// Order of the numbers: new, saved, urgent new, urgent saved. An empty mailbox leaves nothing
// before the bar.
std::string counts_text(const message_counts& c) {
    return text_of(c.list) + " | " + std::to_string(c.fresh) + " " + std::to_string(c.saved) + " " +
           std::to_string(c.urgent_fresh) + " " + std::to_string(c.urgent_saved);
}

TEST_F(VoicemailStore, new_messages_come_first_with_their_positions) {
    EXPECT_EQ(counts_text(count_messages(account)), " | 0 0 0 0");
    int32_t a = message("vmail", "false");
    // The "msg" and "fax" rows between the voicemails show that other types are neither counted
    // nor given a position.
    message("msg", "true");
    int32_t b = message("vmail", "true", "urgent");
    message("fax", "true");
    // "private" is not "urgent": this saved row leaves the urgent saved count at 0.
    int32_t c = message("vmail", "false", "private");
    int32_t d = message("vmail", "");  // an empty `new` is new
    // Positions follow creation among voicemails (a 1, b 2, c 3, d 4), while the list puts the new
    // ones, b and d, ahead of the saved a and c.
    EXPECT_EQ(counts_text(count_messages(account)), std::to_string(b) + ":2 " + std::to_string(d) +
                                                        ":4 " + std::to_string(a) + ":1 " +
                                                        std::to_string(c) + ":3 | 2 2 1 0");
    EXPECT_EQ(text_of(mwi_text(count_messages(account))), "2/2 (1/0)");
}

TEST_F(VoicemailStore, a_missing_file_is_dropped_after_an_hour) {
    // At 1800 seconds this row is still within the hour, so it counts although its file does not
    // exist.
    int32_t young = message("vmail", "true", "", 0, "recordings/gone1.wav", 30 * 60);
    int32_t old = message("vmail", "true", "", 0, "recordings/gone2.wav", 61 * 60);
    int32_t unnamed = message("vmail", "true", "", 0, "", 61 * 60);
    // Counting is not read-only: this call is what removes the two old rows checked below.
    message_counts c = count_messages(account);
    EXPECT_EQ(c.fresh, 1);
    EXPECT_EQ(text_of(c.list), std::to_string(young) + ":1");
    EXPECT_TRUE(row_exists(messages, young));
    EXPECT_FALSE(row_exists(messages, old));
    EXPECT_FALSE(row_exists(messages, unnamed));
    EXPECT_TRUE(
        log_captured("Message file recordings/gone2.wav was removed (age=3660), "
                     "removing associated message"));
    // The file was gone already: nothing to delete.
    EXPECT_TRUE(deleted_files().empty());
}

TEST_F(VoicemailStore, a_file_goes_with_the_last_row_that_names_it) {
    int32_t first = message("vmail", "true");
    str file = get(messages, first, "filename");
    // `copy_message` shares the file: the new row names the same one, so the first erase must
    // leave it in place.
    int32_t copy = copy_message(make_account(domain, "41", "extensions"), first, false);
    EXPECT_EQ(get(messages, copy, "filename"), file);
    erase_message(first);
    EXPECT_FALSE(row_exists(messages, first));
    EXPECT_TRUE(deleted_files().empty());
    erase_message(copy);
    EXPECT_EQ(deleted_files(), std::vector<std::string>{text_of(file)});

    // Rows marked permanent keep their files, by either column.
    store.posted.clear();
    // The word "permanent" sits in `new` on this row and in `type` on the next one.
    int32_t page = message("page", "permanent");
    int32_t kept = message("permanent", "true");
    int32_t nameless = message("rec", "true", "", 0, "");
    for (int32_t id : {page, kept, nameless})
        erase_message(id);
    for (int32_t id : {page, kept, nameless})
        EXPECT_FALSE(row_exists(messages, id));
    EXPECT_TRUE(deleted_files().empty());
}

TEST_F(VoicemailStore, rows_and_copies_have_their_names) {
    int32_t call = make_call(domain, "call-1", "mailbox", "p1");
    int32_t id = create_message(call, account, str("fax"), str("pdf"));
    EXPECT_EQ(text_of(get(messages, id, "filename")), "recordings/msg" + std::to_string(id) + ".pdf");
    EXPECT_EQ(text_of(get(messages, id, "from")), "\"Alice\" <sip:201@example.com>");
    EXPECT_EQ(text_of(get(messages, id, "new")), "true");
    EXPECT_EQ(text_of(get(messages, id, "type")), "fax");
    set_cell(messages, id, "callid", str("abc"), true, false);
    int other = make_account(domain, "41", "extensions");
    // With false the copy's Call-ID gets "#" and the target account appended, so it differs from
    // the source's; with true it stays "abc".
    EXPECT_EQ(text_of(get(messages, copy_message(other, id, false), "callid")),
              "abc#" + std::to_string(other));
    EXPECT_EQ(text_of(get(messages, copy_message(other, id, true), "callid")), "abc");
    EXPECT_EQ(text_of(comment_file(12)), "recordings/comment12.wav");
}

TEST_F(VoicemailStore, mailbox_size_falls_back_to_the_domain) {
    // The account's number wins over the domain's, an empty one falls back, and 999999 stands when
    // neither yields a number. "0" is a real size, not an unset one.
    struct {
        const char *account_size, *domain_size;
        int size;
    } cases[] = {
        {"", "10", 10}, {"5", "10", 5}, {"x", "y", 999999}, {"", "", 999999}, {"0", "", 0}};
    for (auto& c : cases) {
        set_account_setting(account, str("mb_size"), str(c.account_size));
        set_cell(domains, domain, "mb_size", str(c.domain_size), false, false);
        EXPECT_EQ(get_mailbox_size(account), c.size) << c.account_size << "/" << c.domain_size;
    }
}

TEST_F(VoicemailStore, making_room_evicts_saved_voicemail_only) {
    set_account_setting(account, str("mb_size"), str("3"));
    // Recordings and faxes neither fill the mailbox nor go.
    int32_t rec = message("rec", "false");
    int32_t fax = message("fax", "false");
    message("vmail", "true");
    int32_t saved = message("vmail", "false");
    // The third voicemail reaches the size of 3. Evicting the one saved message leaves two, which
    // makes the room.
    message("vmail", "true");
    EXPECT_TRUE(make_room_for_message(account, 0));
    EXPECT_FALSE(row_exists(messages, saved));
    EXPECT_TRUE(row_exists(messages, rec));
    EXPECT_TRUE(row_exists(messages, fax));
    EXPECT_TRUE(log_captured("Deleting saved message " + std::to_string(saved) +
                             " to make room for new one"));
    EXPECT_TRUE(full_notices().empty());

    // Full of new messages: the owner hears of it, the caller gets no room.
    message("vmail", "true");
    EXPECT_FALSE(make_room_for_message(account, 7));
    EXPECT_EQ(full_notices(), std::vector<std::string>{std::to_string(account) + " 7 3"});

    // A size of 0 lets nobody in and sends no notice.
    full_notices().clear();
    set_account_setting(account, str("mb_size"), str("0"));
    EXPECT_FALSE(make_room_for_message(account, 7));
    EXPECT_TRUE(full_notices().empty());
}

TEST_F(VoicemailStore, the_call_id_cascade_stays_in_its_domain) {
    int other_domain = make_domain("other.com");
    // The same extension number in another domain is a different account, so only the domain tells
    // the two "same" rows apart.
    int stranger = make_account(other_domain, "40", "extensions");
    int32_t mine = message("vmail", "true");
    int32_t theirs = message("vmail", "true", "", stranger);
    int32_t blank = message("vmail", "true");
    for (int32_t id : {mine, theirs})
        set_cell(messages, id, "callid", str("same"), true, false);

    mark_messages_heard(str("same"), domain);
    EXPECT_EQ(text_of(get(messages, mine, "new")), "false");
    EXPECT_EQ(text_of(get(messages, theirs, "new")), "true");

    // An empty Call-ID must match nothing; otherwise it would take every message that never had
    // one, such as `blank`.
    erase_messages_of_call(str(), domain);
    EXPECT_TRUE(row_exists(messages, blank));
    erase_messages_of_call(str("same"), domain);
    EXPECT_FALSE(row_exists(messages, mine));
    EXPECT_TRUE(row_exists(messages, theirs));
    EXPECT_TRUE(row_exists(messages, blank));
}

TEST_F(VoicemailStore, copies_to_a_hunt_group_give_each_extension_one_file) {
    int b = make_account(domain, "41", "extensions");
    int c = make_account(domain, "42", "extensions");
    int hunt = make_account(domain, "50", "hunts");
    // The hunt group's own settings are in the `hunts` table, at the row that the account's `id`
    // cell names.
    int32_t row = str_to_int(get(users, hunt, "id"));
    set_cell(hunts, row, "st1_ext", str("41 42"), true, false);
    // 41 is in both stages and "nobody" is no extension: the expected result is still one copy
    // each for 41 and 42.
    set_cell(hunts, row, "st2_ext", str("41 nobody"), true, false);
    int32_t source = message("vmail", "false", "urgent");
    // Content other than the fixture's "RIFF" shows that the copies carry the source's bytes.
    write_file(str("RIFF-audio"), get(messages, source, "filename"));
    EXPECT_TRUE(copy_message_to_mailboxes(hunt, account, source, str()));
    for (int target : {b, c}) {
        row_id_set rows = select_rows(messages, str("user"), str_from_int(target));
        ASSERT_EQ(rows.size(), 1u);
        int32_t id = *rows.begin();
        EXPECT_EQ(text_of(get(messages, id, "type")), "vmail");
        // The source is saved, yet its copies arrive as new; urgency and start time are taken over
        // unchanged.
        EXPECT_EQ(text_of(get(messages, id, "new")), "true");
        EXPECT_EQ(text_of(get(messages, id, "urgent")), "urgent");
        EXPECT_EQ(text_of(get(messages, id, "start")), text_of(get(messages, source, "start")));
        EXPECT_EQ(text_of(read_file(get(messages, id, "filename"))), "RIFF-audio");
        // Unlike `copy_message`, each copy has a file of its own, so deleting the source's file
        // cannot affect it.
        EXPECT_NE(get(messages, id, "filename"), get(messages, source, "filename"));
    }
    int attendant = make_account(domain, "60", "attendants");
    // An attendant is no valid target, even with an extension given in the last argument.
    EXPECT_FALSE(copy_message_to_mailboxes(attendant, account, source, str("41")));

    // The unsent recordings go when the owner is back at the menu.
    int32_t unsent = message("msg", "true");
    // Only the "msg" row goes; the account's voicemail stays.
    erase_unsent_messages(account);
    EXPECT_FALSE(row_exists(messages, unsent));
    EXPECT_TRUE(row_exists(messages, source));
}

}  // namespace services_voicemail_store
}  // namespace
