// Finished recording files: the pending mail of a message, the fax mail, a
// report for no row, a comment joined into a file of its own; and the
// announcement calls to the owner's cell phones with their repetitions.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/files.h"
#include "base/time_text.h"
#include "base/time_values.h"
#include "services/mailbox_delivery.h"
#include "services/voicemail_store.h"
#include "support/hex.h"
#include "tests/calls/call_fixture.h"

namespace {
namespace services_mailbox_delivery {

// Kept in a function static because the hooks that fill it capture nothing. The fixture empties it
// for each test.
std::vector<std::string>& mails() {
    static std::vector<std::string> list;
    return list;
}

// One line for each announcement call, in the order in which the calls were made: entry word,
// number, time-out and the From value of the call.
std::vector<std::string>& announcements() {
    static std::vector<std::string> list;
    return list;
}

// Replaces mail, the joining of audio and the outgoing calls by functions that write down what
// they were asked to do. The message files are real files in the recordings folder, since the
// tested code reads, joins and removes them.
struct MailboxDelivery : testing::Test {
    call_store store;
    int domain = make_domain("example.com");
    int account = make_account(domain, "40", "extensions");

    MailboxDelivery() {
        mails().clear();
        announcements().clear();
        // All hooks are reset before the three needed ones are set, so none is left over from
        // another test.
        voicemail_hooks = {};
        voicemail_hooks.email_voicemail = [](int32_t m) {
            mails().push_back("vmail " + std::to_string(m));
        };
        voicemail_hooks.email_fax = [](int pages, int32_t m) {
            mails().push_back("fax " + std::to_string(pages) + " " + std::to_string(m));
        };
        // Plain joining of the bytes, first file before second. The order in which the tested code
        // passes the files can then be read from the result.
        voicemail_hooks.join_wav_files = [](const str& target, const str& first,
                                            const str& second) {
            return write_file(read_file(first) + read_file(second), target);
        };
        call_handler_methods caller = {};
        // Takes the place of the handler that would ring the cell phone. It notes the request and
        // ends the call object at once, so the test has no open calls to clean up.
        caller.on_new_call = [](int32_t call, const new_call_request& r) {
            announcements().push_back(std::string(entry_word(r.entry)) + " " + text_of(r.text) + " " +
                                      std::to_string(r.number) + " " +
                                      text_of(get(cobjs, call, "from")));
            end_call_object(call);
        };
        register_call_handler("caller", caller);
        make_directories(str("recordings/x"));
        set_log_level(LOG_APP, str("9"));
        set_log_level(LOG_GENERAL, str("9"));
        // Pending deliveries are kept outside the store and are not removed with it. They are
        // cleared here and again in the destructor, so that the counts in a test start at zero.
        clear_cell_deliveries();
    }
    ~MailboxDelivery() override {
        clear_cell_deliveries();
        voicemail_hooks = {};
    }

    // Makes a message with its file already on disk. The file contains "AUDIO", so a joined or
    // changed file can be recognised by its content.
    int32_t message(const char* type, const char* fresh = "true") {
        int32_t id = new_row(messages, false);
        str name = str_format("recordings/msg%d.wav", id);
        write_file(str("AUDIO"), name);
        set_cell(messages, id, "user", str_from_int(account), false, false);
        set_cell(messages, id, "start", time_ms_format(time_ms_now()), false, false);
        set_cell(messages, id, "filename", name, false, false);
        set_cell(messages, id, "new", str(fresh), false, false);
        set_cell(messages, id, "type", str(type), true, true);
        return id;
    }

    void cell(const char* number) {
        int32_t row = new_row(cells, false);
        set_cell(cells, row, "user", str_from_int(account), false, false);
        set_cell(cells, row, "number", str(number), true, false);
    }
};

TEST_F(MailboxDelivery, a_written_file_completes_its_row) {
    int32_t waiting = message("vmail");
    // "send" in "when" marks a mail that waits for its file. The report of the file marks the row
    // as available, empties the cell and sends the mail.
    set_cell(messages, waiting, "when", str("send"), true, false);
    // The row is found through the file name alone; the report carries no message number.
    handle_recorded_file(str(), get(messages, waiting, "filename"));
    EXPECT_EQ(text_of(get(messages, waiting, "avail")), "true");
    EXPECT_EQ(text_of(get(messages, waiting, "when")), "");

    int32_t fax = message("fax");
    // For a fax the first argument is the number of pages, which goes on to the mail as "fax 2".
    // The fax had no "send" mark and is mailed all the same.
    handle_recorded_file(str("2"), get(messages, fax, "filename"));
    EXPECT_EQ(mails(), (std::vector<std::string>{"vmail " + std::to_string(waiting),
                                                 "fax 2 " + std::to_string(fax)}));

    // A report for no row, and a capture, change nothing.
    mails().clear();
    // The list of mails was just emptied, so a mail sent by mistake for either report would show
    // up in it. The missing row is logged and not treated as a failure.
    handle_recorded_file(str(), str("recordings/nothing.wav"));
    handle_recorded_file(str(), str("pcap/trace.pcap"));
    EXPECT_TRUE(mails().empty());
    EXPECT_TRUE(log_has("Mailbox: No message for the written file recordings/nothing.wav"));
    EXPECT_TRUE(log_has("Received PCAP file pcap/trace.pcap"));
}

TEST_F(MailboxDelivery, a_comment_gets_a_file_of_its_own) {
    int32_t mine = message("vmail");
    str shared = get(messages, mine, "filename");
    // The copy for account 41 names the same file as the original. That sharing is why the file
    // may not be changed in place when a comment is added to one of the rows.
    int32_t copy = copy_message(make_account(domain, "41", "extensions"), mine, true);
    str comment = comment_file(mine);
    set_cell(messages, mine, "comment", comment, true, false);
    write_file(str("SPOKEN"), comment);
    // The reported name is that of the comment, so the row has to be found through its "comment"
    // cell and not through "filename".
    handle_recorded_file(str(), comment);
    str joined = get(messages, mine, "filename");
    EXPECT_NE(joined, shared);
    // The comment comes first and the message after it: "SPOKEN" and "AUDIO".
    EXPECT_EQ(text_of(read_file(joined)), "SPOKENAUDIO");
    // The other account keeps its row, its file name and the unchanged audio. Just the commented
    // row moves to the new file.
    EXPECT_EQ(text_of(get(messages, copy, "filename")), text_of(shared));
    EXPECT_EQ(text_of(read_file(shared)), "AUDIO");
    // Once joined, the comment is used up: its cell is emptied and its file removed, so it cannot
    // be joined a second time.
    EXPECT_EQ(text_of(get(messages, mine, "comment")), "");
    EXPECT_FALSE(file_exists(comment));
}

TEST_F(MailboxDelivery, announcements_repeat_until_the_message_is_heard) {
    set_setting("cellphone_timeout", "25");
    cell("+4915112345");
    cell("017112345");
    int32_t id = message("vmail");
    // The setting is a cell of the extensions row, which is reached through the "id" cell of the
    // account.
    set_cell(extensions, str_to_int(get(users, account, "id")), "cell_mwi", str("30"), true, false);
    start_cell_phone_delivery(account);
    // Starting notes one delivery for the account, and no phone has been called so far. The test
    // runs the attempts itself through deliver_to_cell_phone instead of waiting for time to pass.
    EXPECT_EQ(pending_cell_deliveries(), 1);
    EXPECT_TRUE(announcements().empty());
    // A second message while one is pending changes nothing.
    start_cell_phone_delivery(account);
    EXPECT_EQ(pending_cell_deliveries(), 1);

    // Each attempt calls both numbers, in row order.
    deliver_to_cell_phone(account);
    ASSERT_EQ(announcements().size(), 2u);
    // The check covers the start of the line: "mwi", the number and the 25 from the
    // "cellphone_timeout" setting. The From value behind it is left open.
    EXPECT_EQ(announcements()[0].rfind("mwi +4915112345 25 ", 0), 0u) << announcements()[0];
    EXPECT_EQ(announcements()[1].rfind("mwi 017112345 25 ", 0), 0u);

    // Heard: the next attempt ends the delivery.
    set_cell(messages, id, "new", str_false, true, false);
    // The message is no longer new, so this attempt makes no call. The count stays at 2 and the
    // pending entry is removed.
    deliver_to_cell_phone(account);
    EXPECT_EQ(announcements().size(), 2u);
    EXPECT_EQ(pending_cell_deliveries(), 0);

    // Not a number: never.
    set_cell(messages, id, "new", str_true, true, false);
    // The message is made new again first, so that the setting is the one thing that can prevent a
    // delivery. "10s" starts with digits but is not a number as a whole, and nothing gets pending.
    set_cell(extensions, str_to_int(get(users, account, "id")), "cell_mwi", str("10s"), true,
             false);
    start_cell_phone_delivery(account);
    EXPECT_EQ(pending_cell_deliveries(), 0);
}

TEST_F(MailboxDelivery, a_busy_owner_is_called_later) {
    cell("017112345");
    message("vmail");
    int32_t call = make_call(domain, "busy", "attendant", "20");
    // A call whose leg belongs to the account is what makes the owner busy.
    set_cell(legs, str_to_int(get(cobjs, call, "leg")), "ext", str_from_int(account), true, false);
    // With "true" the first attempt is made on starting, as the log line about the busy user
    // shows. No phone is called, but the delivery stays pending for the next try.
    set_cell(extensions, str_to_int(get(users, account, "id")), "cell_mwi", str("true"), true,
             false);
    start_cell_phone_delivery(account);
    EXPECT_TRUE(announcements().empty());
    EXPECT_EQ(pending_cell_deliveries(), 1);
    EXPECT_TRUE(
        log_has("User 40 is busy at the moment, re-try delivering message to cell phone "
                "after 60 seconds"));
}

}  // namespace services_mailbox_delivery
}  // namespace
