// The voicemail and fax mails: one multipart/mixed mail per address, each
// with a boundary of its own, the audio or PDF attached whole; the message
// is deleted after mailing only when every mail was queued with its file.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <set>
#include <string>
#include <vector>

#include "accounts/account_settings.h"
#include "base/encoding.h"
#include "base/files.h"
#include "base/time_text.h"
#include "base/time_values.h"
#include "interfaces/mail_queue.h"
#include "interfaces/smtp_client.h"
#include "interfaces/voicemail_mail.h"
#include "net/tcp.h"
#include "store/row_query.h"
#include "support/hex.h"
#include "tests/accounts/account_fixture.h"

namespace {
namespace interfaces_voicemail_mail {

// Each test builds its own domain and account, then calls the mailer directly and inspects what
// waits in smtp_clients. The mails are judged in the queue, through queued() and header(), so no
// mail has to leave the process.
struct VoicemailMail : testing::Test {
    account_store store;
    // Members initialise in declaration order: the store comes before the first row is made, and
    // the domain id exists before make_account() uses it.
    int domain = make_domain("example.com");
    int account = make_account(domain, "40", "extensions");

    VoicemailMail() {
        set_setting("email_smtp", "mail.test");
        set_setting("email_global", "true");
        set_setting("email_from", "pbx@example.com");
        // Two addresses with a trailing ";" must give two mails, so the empty piece after the last
        // separator may not count as an address.
        set_account_setting(account, str("email_address"), str("a@example.com;b@example.com;"));
        make_directories(str("recordings/x"));
    }
    // smtp_clients is global and outlives the fixture. Without this cleanup the next test's
    // queued() would count this test's mails too.
    ~VoicemailMail() override {
        for (auto& [server, c] : smtp_clients)
            tcp_release(c.connection);
        smtp_clients.clear();
    }

    // Makes a message row and, unless audio is empty, its file. For id 7 the name is
    // recordings/msg7.pdf when type is "fax" and recordings/msg7.wav for other types.
    int32_t message(const char* type, const str& audio) {
        int32_t id = new_row(messages, false);
        str name = str_format("recordings/msg%d.%S", id,
                              str_equals_cstr(str(type), "fax") ? "pdf" : "wav");
        // Empty audio writes no file, yet the filename cell is still set below. The row then names
        // a file that does not exist.
        if (!str_is_empty(audio)) write_file(audio, name);
        set_cell(messages, id, "user", str_from_int(account), false, false);
        set_cell(messages, id, "from", str("\"Bob\" <sip:201@example.com>"), false, false);
        set_cell(messages, id, "start", time_ms_format(time_ms_now()), false, false);
        set_cell(messages, id, "filename", name, false, false);
        set_cell(messages, id, "new", str_true, false, false);
        set_cell(messages, id, "type", str(type), true, true);
        return id;
    }

    // Gathers copies across the clients of all servers, so the result stays valid after
    // smtp_clients is cleared.
    static std::vector<email_message> queued() {
        std::vector<email_message> out;
        for (auto& [server, c] : smtp_clients)
            for (const email_message& m : c.queue)
                out.push_back(m);
        return out;
    }

    // Names compare without regard to case and the first match wins. A missing header gives the
    // same empty string as an empty one, so a check against "" accepts both.
    static std::string header(const email_message& m, const char* name) {
        for (auto& [n, v] : m.headers)
            if (str_equals_nocase_cstr(n, name)) return text_of(v);
        return std::string();
    }
};

TEST_F(VoicemailMail, attach_sends_one_mail_per_address) {
    set_account_setting(account, str("email_vmail"), str("attach"));
    set_account_setting(account, str("vmail_option"), str("delete"));
    str audio("RIFF....WAVEfmt audio bytes \x01\x02\x03");
    int32_t id = message("vmail", audio);
    email_voicemail(id);
    std::vector<email_message> mails = queued();
    ASSERT_EQ(mails.size(), 2u);
    // Equal Content-Type values would collapse into one entry here, so a size of two shows that
    // the boundaries differ.
    std::set<std::string> types;
    for (const email_message& m : mails) {
        std::string type = header(m, "Content-Type");
        // Searching backwards from position 0 can match only at the very start, which makes this a
        // prefix test.
        EXPECT_EQ(type.rfind("multipart/mixed;boundary=\"b-", 0), 0u) << type;
        types.insert(type);
        std::string body = text_of(m.body);
        EXPECT_EQ(body.rfind("This is a multi-part message in MIME format.\r\n\r\n", 0), 0u);
        EXPECT_NE(body.find("Content-Type: text/html;charset=\"utf-8\""), std::string::npos);
        EXPECT_NE(body.find("Content-Type: audio/wav;name=\"msg" + std::to_string(id) + ".wav\""),
                  std::string::npos);
        // The same bytes go through the same encoder call, so a shortened attachment would not
        // contain this text.
        EXPECT_NE(body.find(text_of(base64_encode(audio, 18))), std::string::npos);
        EXPECT_EQ(header(m, "Content-Transfer-Encoding"), "");
    }
    EXPECT_EQ(types.size(), 2u) << "each mail has its own boundary";
    // Mailed whole: the message goes.
    EXPECT_FALSE(row_exists(messages, id));
}

TEST_F(VoicemailMail, an_unreadable_file_keeps_the_message) {
    set_account_setting(account, str("email_vmail"), str("attach"));
    set_account_setting(account, str("vmail_option"), str("delete"));
    // The empty audio leaves this row without a file, which must outweigh the "delete" option set
    // above.
    int32_t missing = message("vmail", str());
    email_voicemail(missing);
    EXPECT_TRUE(row_exists(messages, missing));

    // No mail style: no mail, and the option is not applied.
    set_account_setting(account, str("email_vmail"), str());
    // This row has its file and the option is still "delete", so only the empty email_vmail can
    // keep it.
    int32_t kept = message("vmail", str("x"));
    email_voicemail(kept);
    EXPECT_TRUE(row_exists(messages, kept));

    // "plain" and "read": one page mail to the account, the message heard.
    for (auto& [server, c] : smtp_clients)
        tcp_release(c.connection);
    // The queue must start empty here, as queued()[0] below has to be the plain mail.
    smtp_clients.clear();
    set_account_setting(account, str("email_vmail"), str("plain"));
    set_account_setting(account, str("vmail_option"), str("read"));
    email_voicemail(kept);
    EXPECT_EQ(text_of(get(messages, kept, "new")), "false");
    // Stops the test before the next line indexes an empty vector.
    ASSERT_FALSE(queued().empty());
    EXPECT_EQ(header(queued()[0], "Content-Type"), "text/html;charset=\"utf-8\"");
}

TEST_F(VoicemailMail, a_fax_goes_as_pdf_and_is_deleted) {
    // Neither email_vmail nor vmail_option is set in this test, yet the fax is mailed to both
    // addresses and its row deleted.
    int32_t fax = message("fax", str("%PDF-1.4 pages"));
    email_fax(2, fax);
    std::vector<email_message> mails = queued();
    ASSERT_EQ(mails.size(), 2u);
    EXPECT_NE(
        text_of(mails[0].body)
            .find("Content-Type: application/pdf;name=\"msg" + std::to_string(fax) + ".pdf\""),
        std::string::npos);
    EXPECT_FALSE(row_exists(messages, fax));
}

}  // namespace interfaces_voicemail_mail
}  // namespace
