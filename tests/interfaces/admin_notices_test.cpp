// Administrator notices: the channels an event setting chooses, the
// administrator rows reached, and the plain-text mails.
#include "interfaces/admin_notices.h"

#include "support/log_capture.h"
#include "mail_fixture.h"
#include "store/table.h"
#include "store/table_catalogue.h"

namespace {
namespace interfaces_admin_notices {

// Each test starts from the same settings and administrator rows, lets the code under test queue
// mails and log its SMS, and compares both as plain strings. mails() reads the queue that
// smtp_clients holds for mail.test, and sms_lines() filters the captured log, which is why SetUp
// has to switch logging on. Nothing needs to be delivered, so recipients and subjects can be
// checked in the order they were queued.
class admin_notices : public mail_fixture {
  protected:
    void SetUp() override {
        mail_fixture::SetUp();
        set("email_smtp", "mail.test");
        set("email_from", "PBX <pbx@x>");
        set("email_list_performance", "list@x");
        set("sms_admin", "111 gw@sms.test");
        set("sms_adr", "http://sms.test/send");
        set("sys_name", "Main");
        set("email_restart_system", "true");
        // Row 1 has an empty domain, row 2 belongs to domain 5 and row 3 to domain 6. Row 2 has no
        // e-mail address but a number with a gateway, which is the mix the cases of
        // channels_and_rows depend on.
        set_cell(admins, 1, "domain", str(""), false, false);
        set_cell(admins, 1, "email", str("sys@x"), false, false);
        set_cell(admins, 1, "phone", str("222"), false, false);
        set_cell(admins, 2, "domain", str("5"), false, false);
        set_cell(admins, 2, "email", str(""), false, false);
        set_cell(admins, 2, "phone", str("333 gw2@sms.test"), false, false);
        set_cell(admins, 3, "domain", str("6"), false, false);
        set_cell(admins, 3, "email", str("six@x"), false, false);
        // Comes back as the prefix of the SMS to a row of domain 5, "Five: Text".
        set_cell(domains, 5, "display", str("Five"), false, false);
        logging_active = true;
        set_log_level(LOG_APP, str("9"));
        set_log_max_entries(1000);
        restart_log_capture();
    }
    void TearDown() override {
        set_log_level(LOG_APP, str("0"));
        logging_active = false;
        mail_fixture::TearDown();
    }
    // "recipient|subject" of every queued mail, in order.
    std::vector<std::string> mails() {
        std::vector<std::string> out;
        // find() leaves the map as it is, where operator[] would add an empty client just by
        // looking. No client for the server counts as no mail, which the "false" case expects.
        auto it = smtp_clients.find(str("mail.test"));
        if (it == smtp_clients.end()) return out;
        for (auto& m : it->second.queue) {
            std::string subject, to;
            for (auto& [n, v] : m.headers) {
                if (text_of(n) == "Subject") subject = text_of(v);
                if (text_of(n) == "To") to = text_of(v);
            }
            out.push_back(to + "|" + subject);
        }
        return out;
    }
    std::string sms_lines() {
        std::string out;
        memory_log& log = get_log_entries();
        // rfind with position 0 matches at the start of the message only, so a line that mentions
        // the words further on is left out.
        for (auto& e : log.entries)
            if (text_of(e.message).rfind("SMS to ", 0) == 0) out += text_of(e.message) + "\n";
        return out;
    }
};

TEST_F(admin_notices, channels_and_rows) {
    const std::string mail = "|Main: Event subject long";
    // The gateway entry gets a subject cut to 16 characters and without the system name: "Event
    // subject long" has 18 and loses its last two.
    const std::string gateway = "<gw@sms.test>|Event subject lo";
    const std::string sms_system = "SMS to 111 through http://sms.test/send: Main: Text\n";
    const std::string sms_admin = "SMS to 222 through http://sms.test/send: Text\n";
    // value goes into email_restart_system and domain to notify_admins. With -1 the row of domain
    // 6 is reached too, while row 2, having no e-mail address, is expected to get nothing under
    // "both".
    struct {
        const char* value;
        int domain;
        std::vector<std::string> mails;
        std::string sms;
    } cases[] = {
        {"true", 0, {"<list@x>" + mail, gateway, "<sys@x>" + mail}, sms_system + sms_admin},
        {"email", 5, {"<list@x>" + mail, "<sys@x>" + mail}, ""},
        // A row without e-mail still gets its SMS with "sms", and its gateway
        // entry a whole mail.
        {"sms", 5, {gateway, "<gw2@sms.test>" + mail},
         sms_system + sms_admin + "SMS to 333 through http://sms.test/send: Five: Text\n"},
        {"false", -1, {}, ""},
        {"both", -1, {"<list@x>" + mail, gateway, "<sys@x>" + mail, "<six@x>" + mail},
         sms_system + sms_admin},
    };
    for (auto& c : cases) {
        // Queue and capture start empty for each case, or the entries of earlier cases would be
        // compared again.
        clear_mail_state();
        restart_log_capture();
        set("email_restart_system", c.value);
        notify_admins(c.domain, find_setting(str("email_restart_system")),
                      str("Event subject long"), str("Text"), str_empty);
        EXPECT_EQ(mails(), c.mails) << c.value << c.domain;
        EXPECT_EQ(sms_lines(), c.sms) << c.value << c.domain;
    }
}

TEST_F(admin_notices, text_mail_with_attachment_is_two_base64_parts) {
    // The blank piece between the semicolons is dropped, so two recipients remain and each gets a
    // mail of its own.
    send_text_email(str("a@x; ;b@x"), str("Report"), str("see attached"), str("x;y\n"));
    std::vector<std::string> m = mails();
    ASSERT_EQ(m.size(), 2u);
    EXPECT_EQ(m[0], "<a@x>|Main: Report");
    const email_message& first = smtp_clients[str("mail.test")].queue.front();
    std::string body = text_of(first.body);
    // Position 0 means that the preamble opens the body. The parts carry the text and the
    // attachment in base64: the 12 bytes of "see attached" fill 16 characters exactly, while the 4
    // bytes of "x;y\n" need 8 with padding.
    EXPECT_EQ(body.find("This is a multi-part message in MIME format.\r\n\r\n--b-"), 0u);
    EXPECT_NE(body.find("Content-Type: text/plain\r\n\r\nc2VlIGF0dGFjaGVk\r\n"), std::string::npos);
    EXPECT_NE(body.find("Content-Type: text/plain\r\n\r\neDt5Cg==\r\n"), std::string::npos);
}

}  // namespace interfaces_admin_notices
}  // namespace
