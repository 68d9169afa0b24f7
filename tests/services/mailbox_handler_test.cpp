// The mailbox call: a caller leaves a message, the owner logs in with the
// PIN and hears, saves and deletes messages; the speed keys, the PIN limit,
// the full mailbox, the external voicemail and the Diversion value.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "accounts/account_hooks.h"
#include "accounts/account_names.h"
#include "accounts/account_settings.h"
#include "base/files.h"
#include "base/time_text.h"
#include "base/time_values.h"
#include "services/mailbox_handler.h"
#include "services/mailbox_mwi.h"
#include "services/voicemail_store.h"
#include "store/settings_registry.h"
#include "support/hex.h"
#include "tests/calls/call_fixture.h"

namespace {
namespace services_mailbox_handler {

// Compares whole lines. A check fails if the logged text has even one word more, unlike a search
// for a part of it.
bool logged(const std::string& line) {
    for (const std::string& l : captured_log_lines())
        if (l == line) return true;
    return false;
}

// Uses the real functions for the message notifications, so a change of the messages shows in the
// "vm_indicator" setting and in the posted SendNotify messages. The voicemail hooks stay empty, so
// no test depends on a real mail being sent.
struct MailboxHandler : testing::Test {
    call_store store;
    int domain = make_domain("example.com");
    int account = make_account(domain, "40", "extensions");

    MailboxHandler() {
        // Connects the account code to the mailbox notifications. Without these two lines the
        // counts and the NOTIFY checked below would have no source.
        hooks.notify_mwi = notify_mwi;
        hooks.notify_xml_mwi = notify_xml_mwi;
        voicemail_hooks = {};
        make_directories(str("recordings/x"));
        set_log_level(LOG_APP, str("9"));
    }
    ~MailboxHandler() override { voicemail_hooks = {}; }

    // A mailbox call of the account; from its owner's phone when own.
    int32_t mailbox_call(bool own, const char* port = "10") {
        int32_t call = make_call(domain, "mb-call", "mailbox", port);
        set_cell(cobjs, call, "iu", str_from_int(account), true, false);
        int32_t leg = str_to_int(get(cobjs, call, "leg"));
        // The leg decides who is calling. With the owner's account in "ext" the mailbox asks for
        // the PIN or goes to the messages; without it the caller is asked to leave a message.
        if (own) set_cell(legs, leg, "ext", str_from_int(account), true, false);
        return call;
    }

    static std::string slot(int32_t call, const char* name) { return text_of(get(cobjs, call, name)); }

    // Runs one event on a handler built for it, as call control does.
    template <class F>
    static void event(int32_t call, F f) {
        // The handler lives for one event. The state has to be in the cells of the call, which is
        // where slot() reads it.
        mailbox_handler h(call, 0);
        f(h);
    }

    static void keys(int32_t call, const char* typed) {
        // Each key is an event of its own. The length 1 cuts a single character out of the typed
        // text.
        for (const char* k = typed; *k; k++)
            event(call, [&](mailbox_handler& h) { h.on_dtmf(str(k, 1)); });
    }

    // Makes a finished message with its file. The Call-ID is empty unless a test gives one, so
    // several rows can share the same empty value.
    int32_t voicemail(const char* fresh, const char* call_id = "") {
        int32_t id = new_row(messages, false);
        str name = str_format("recordings/msg%d.wav", id);
        write_file(str("RIFF"), name);
        set_cell(messages, id, "user", str_from_int(account), false, false);
        set_cell(messages, id, "start", time_ms_format(time_ms_now()), false, false);
        set_cell(messages, id, "filename", name, false, false);
        set_cell(messages, id, "new", str(fresh), false, false);
        set_cell(messages, id, "callid", str(call_id), false, false);
        set_cell(messages, id, "type", str("vmail"), true, true);
        return id;
    }

    // Picks the posted lines that begin with the word; a line that has it further on is not taken.
    static std::vector<std::string> lines_with(const char* word) {
        std::vector<std::string> out;
        for (const std::string& line : posted_lines())
            if (line.rfind(word, 0) == 0) out.push_back(line);
        return out;
    }
};

TEST_F(MailboxHandler, a_caller_leaves_a_message) {
    // The prefix is put before the account name in the notification: "8" and "40" give sip:840.
    set_cell(domains, domain, "mb_prefix", str("8"), false, false);
    int32_t sub = new_row(registrations, false);
    set_cell(registrations, sub, "tuser", str_from_int(account), false, false);
    set_cell(registrations, sub, "event", str("message-summary"), false, false);
    set_cell(registrations, sub, "callid", str("sub-1"), true, false);

    int32_t call = mailbox_call(false);
    event(call, [](mailbox_handler& h) { h.on_new_call(false, 0); });
    EXPECT_EQ(slot(call, "is"), "announcement");
    std::vector<std::string> played = lines_with("SetDialogState");
    ASSERT_EQ(played.size(), 1u);
    // The account name is spoken digit by digit, so 40 needs bi_4 and bi_0. The beep is the last
    // file, because the end of the audio starts the recording.
    EXPECT_NE(played[0].find("audio_en/mb_this_is_the_mailbox_of.wav audio_en/bi_4.wav "
                             "audio_en/bi_0.wav audio_en/mb_leave_msg_after_tone.wav "
                             "audio_moh/mb_beep.wav"),
              std::string::npos)
        << played[0];

    store.posted.clear();
    event(call, [](mailbox_handler& h) { h.on_audio_end(); });
    EXPECT_EQ(slot(call, "is"), "record");
    // "i4" holds the row of the message that is being recorded. The row exists from the start of
    // the recording, with the type "com"; it becomes "vmail" when the caller hangs up.
    int32_t message = std::stoi(slot(call, "i4"));
    EXPECT_EQ(text_of(get(messages, message, "type")), "com");
    auto recordings = posted_messages::of("SetRecording");
    ASSERT_EQ(recordings.size(), 1u);
    EXPECT_EQ(text_of(posted_messages::child(recordings[0], "RecordFile")),
              "recordings/msg" + std::to_string(message) + ".wav");
    EXPECT_EQ(text_of(posted_messages::child(recordings[0], "RecordCompress")), "true");

    // Five seconds later the caller hangs up.
    set_cell(messages, message, "start", time_ms_format(time_ms_now() - 5000), true, false);
    store.posted.clear();
    event(call, [](mailbox_handler& h) { h.on_hangup(); });
    EXPECT_EQ(text_of(get(messages, message, "type")), "vmail");
    EXPECT_EQ(text_of(get(messages, message, "duration")), "5");
    EXPECT_EQ(text_of(get(messages, message, "callid")), "mb-call");
    // The file is not reported yet: the delivery waits in the row.
    EXPECT_EQ(text_of(get(messages, message, "when")), "send");
    // New messages stand before the slash and old ones after it, so this is one new and none old.
    EXPECT_EQ(text_of(get_account_setting(account, str("vm_indicator"))), "1/0 (0/0)");
    // Several notifications may have been posted. It is enough that one of them has exactly this
    // body, with the account name including the prefix.
    bool summary = false;
    for (auto& m : posted_messages::of("SendNotify"))
        if (text_of(posted_messages::child(m, "Body")) ==
            "Messages-Waiting: yes\r\nMessage-Account: sip:840@example.com\r\n"
            "Voice-Message: 1/0 (0/0)\r\n")
            summary = true;
    EXPECT_TRUE(summary);
}

TEST_F(MailboxHandler, a_short_message_leaves_no_row) {
    int32_t call = mailbox_call(false);
    event(call, [](mailbox_handler& h) { h.on_new_call(false, 0); });
    event(call, [](mailbox_handler& h) { h.on_audio_end(); });
    int32_t message = std::stoi(slot(call, "i4"));
    // Half a second is below the limit for a message. The row made at the start of the recording
    // has to go again, or the owner would find an empty message.
    set_cell(messages, message, "start", time_ms_format(time_ms_now() - 500), true, false);
    event(call, [](mailbox_handler& h) { h.on_hangup(); });
    EXPECT_FALSE(row_exists(messages, message));
    EXPECT_TRUE(
        logged("Voicemail from \"Alice\" <sip:201@example.com> to 40 too short, "
               "discarding it"));
    EXPECT_TRUE(logged("Voice mail message " + std::to_string(message) +
                       " may be too short, not sending MWI"));
}

TEST_F(MailboxHandler, a_full_mailbox_ends_with_480) {
    // One message is allowed and one is there, so the mailbox counts as full when the limit is
    // reached and not just when it is passed.
    set_account_setting(account, str("mb_size"), str("1"));
    voicemail("true");
    int32_t call = mailbox_call(false);
    event(call, [](mailbox_handler& h) { h.on_new_call(false, 0); });
    EXPECT_EQ(slot(call, "is"), "full");
    store.posted.clear();
    // The caller hears the announcement first. The call ends with 480 when the audio is over, and
    // no recording is started.
    event(call, [](mailbox_handler& h) { h.on_audio_end(); });
    EXPECT_EQ(lines_with("SetDialogState"),
              std::vector<std::string>{"SetDialogState 10 480 Temporarily Unavailable"});
}

TEST_F(MailboxHandler, the_owner_logs_in_hears_and_saves) {
    set_account_setting(account, str("mb_pin"), str("1234"));
    // With the name in use the owner is not asked about it after logging in; without this setting
    // the state would be "name_greet".
    set_account_setting(account, str("name_use"), str("true"));
    int32_t message = voicemail("true");
    int32_t call = mailbox_call(true);
    event(call, [](mailbox_handler& h) { h.on_new_call(false, 0); });
    EXPECT_EQ(slot(call, "is"), "ask_pin");
    // The PIN needs no closing key: the fourth digit completes it.
    keys(call, "1234");
    EXPECT_EQ(slot(call, "is"), "read_messages");
    store.posted.clear();
    // "#" starts the first message, and "i4" now holds the row of the message being played.
    keys(call, "#");
    EXPECT_EQ(slot(call, "is"), "read_short");
    EXPECT_EQ(slot(call, "i4"), std::to_string(message));
    // The message plays one file at a time at the speed of the slot.
    EXPECT_EQ(posted_messages::of("SetPlayfile").size(), 1u);
    // Saving keeps the row and takes away its "new" mark. The message moves from the first count
    // to the second, from 1/0 to 0/1.
    keys(call, "9");
    EXPECT_EQ(slot(call, "is"), "menu");
    EXPECT_EQ(text_of(get(messages, message, "new")), "false");
    EXPECT_EQ(text_of(get_account_setting(account, str("vm_indicator"))), "0/1 (0/0)");
}

TEST_F(MailboxHandler, wrong_pins_end_the_call) {
    set_account_setting(account, str("mb_pin"), str("1234"));
    int32_t call = mailbox_call(true);
    event(call, [](mailbox_handler& h) { h.on_new_call(false, 0); });
    keys(call, "1111");
    EXPECT_EQ(slot(call, "is"), "wrong_pin");
    // The key that leaves the "wrong_pin" state is already the first digit of the next try. Three
    // more digits therefore complete "2222".
    keys(call, "2");  // starts the next try
    EXPECT_EQ(slot(call, "is"), "wait_pin");
    keys(call, "222");
    EXPECT_EQ(slot(call, "is"), "wrong_pin");
    store.posted.clear();
    // After two wrong PINs the next keys bring a single state message, the 486, and no new prompt.
    // The log names the two failed tries.
    keys(call, "3333");
    EXPECT_EQ(lines_with("SetDialogState"),
              std::vector<std::string>{"SetDialogState 10 486 Busy Here"});
    EXPECT_TRUE(
        logged("User 40@example.com failed 2 times trying to access the mailbox. "
               "Hangup cobj " +
               std::to_string(call)));
}

TEST_F(MailboxHandler, key_7_deletes_the_message_played) {
    int other = make_account(domain, "41", "extensions");
    int32_t mine = voicemail("true");
    int32_t theirs = voicemail("true");
    // Both messages were made with an empty Call-ID; this one is moved to account 41. Deleting by
    // Call-ID alone would take it along.
    set_cell(messages, theirs, "user", str_from_int(other), true, false);
    int32_t call = mailbox_call(true);
    event(call, [](mailbox_handler& h) { h.on_new_call(false, 0); });
    // No PIN, no name use yet: the owner is asked about the name first.
    EXPECT_EQ(slot(call, "is"), "name_greet");
    // "2" passes over the question about the name and goes on to the messages.
    keys(call, "2");
    EXPECT_EQ(slot(call, "is"), "read_messages");
    // The first key plays the message and the second deletes it. It is removed at once, while the
    // call goes on in a state of its own.
    keys(call, "#7");
    EXPECT_EQ(slot(call, "is"), "message_deleted");
    EXPECT_FALSE(row_exists(messages, mine));
    // The other row had the same (empty) Call-ID and stays.
    EXPECT_TRUE(row_exists(messages, theirs));
}

TEST_F(MailboxHandler, speed_keys) {
    set_account_setting(account, str("name_use"), str("true"));
    voicemail("true");
    int32_t call = mailbox_call(true);
    event(call, [](mailbox_handler& h) { h.on_new_call(false, 0); });
    keys(call, "#");
    ASSERT_EQ(slot(call, "is"), "read_short");
    EXPECT_EQ(slot(call, "i5"), "1");
    // Key 3 goes up one step, from 1 to 2 to 3. Key 1 goes from any of these to -1, here straight
    // from 3, and then to -2. Key 2 returns from a negative speed to 1 and after that switches
    // between 0 and 1. The steps build on each other, so their order matters.
    struct {
        const char* key;
        const char* speed;
    } steps[] = {{"3", "2"}, {"3", "3"}, {"1", "-1"}, {"1", "-2"},
                 {"2", "1"}, {"2", "0"}, {"2", "1"}};
    for (auto& s : steps) {
        keys(call, s.key);
        EXPECT_EQ(slot(call, "i5"), s.speed) << s.key;
    }
}

TEST_F(MailboxHandler, unknown_keys_change_nothing) {
    int32_t call = mailbox_call(false);
    event(call, [](mailbox_handler& h) { h.on_new_call(false, 0); });
    store.posted.clear();
    // Two characters are not a key. The event is logged and has no effect on the announcement.
    event(call, [](mailbox_handler& h) { h.on_dtmf(str("12")); });
    EXPECT_TRUE(posted_lines().empty());
    EXPECT_TRUE(logged("Received unknown DTMF 12"));
    // "R" is a single character but has no meaning in this state, which therefore stays as it is.
    keys(call, "R");
    EXPECT_EQ(slot(call, "is"), "announcement");
}

TEST_F(MailboxHandler, the_diversion_value) {
    int32_t call = mailbox_call(false);
    set_diversion(call, account, str("no-answer"));
    // Without the setting the value has the "tel" form with the bare account name. With "sip" the
    // name and address of the account take its place, and the reason and the other parameters stay
    // the same.
    EXPECT_EQ(slot(call, "diversion"), "<tel:40>;reason=no-answer;screen=no;privacy=off");
    set_setting("diversion_style", "sip");
    set_diversion(call, account, str("user-busy"));
    EXPECT_EQ(slot(call, "diversion"), text_of(get_account_name_addr(account, str())) +
                                           ";reason=user-busy;screen=no;privacy=off");
}

TEST_F(MailboxHandler, file_names_stay_in_the_folder) {
    EXPECT_EQ(text_of(recorded_name_file(42)), "recordings/name42.wav");
    EXPECT_EQ(text_of(personal_greeting_file(42, str("3"))), "recordings/personal42-3.wav");
    // The greeting number becomes part of the file name. One that contains a path gives an empty
    // name, and callers have to treat that as no file.
    EXPECT_EQ(text_of(personal_greeting_file(42, str("../x"))), "");
    EXPECT_EQ(text_of(ringback_file(42)), "recordings/ringback42.wav");
    // An address with the placeholder host and "/images/" is turned into a file in the recordings
    // folder. A remainder with ".." or a backslash and an address on another host give an empty
    // name, so the file of such a picture is neither read nor deleted.
    struct {
        const char *picture, *file;
    } cases[] = {{"http://{x-pre-http}/images/p42.png", "recordings/p42.png"},
                 {"http://{x-pre-http}/images/../../x", ""},
                 {"http://{x-pre-http}/images/a\\b", ""},
                 {"http://example.com/p.png", ""}};
    for (auto& c : cases) {
        set_account_setting(account, str("picture"), str(c.picture));
        EXPECT_EQ(text_of(picture_file(account)), c.file) << c.picture;
    }
}

TEST_F(MailboxHandler, an_external_voicemail_takes_the_call) {
    // An external number in the domain takes the place of the built-in mailbox for its accounts.
    set_cell(domains, domain, "voicemail", str("9999"), true, false);
    int32_t call = mailbox_call(false);
    event(call, [](mailbox_handler& h) { h.on_new_call(false, 0); });
    EXPECT_EQ(slot(call, "type"), "extcall");
    EXPECT_EQ(slot(call, "is"), "");
    EXPECT_TRUE(select_rows(messages, str("user"), str_from_int(account)).empty());
    EXPECT_TRUE(
        logged("Redirecting to external voicemail account 40 destination sip:9999@example.com"));
}

}  // namespace services_mailbox_handler
}  // namespace
