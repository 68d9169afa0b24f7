// The mail queue: envelopes from the header list, the server choice, the
// spool that keeps mail across a restart, and retries on the test clock.
#include <sys/stat.h>

#include <set>

#include "interfaces/mail_queue.h"
#include "support/log_capture.h"
#include "mail_fixture.h"
#include "store/table.h"
#include "store/table_catalogue.h"

namespace {
namespace interfaces_mail_queue {

using mail_queue = mail_fixture;

// Writes the envelope as "kind address;" in list order, so one string comparison checks the kinds,
// the addresses, their order and that nothing extra is there.
std::string envelope_of(const email_message& m) {
    std::string out;
    for (auto& [kind, address] : m.envelope)
        out += text_of(kind) + " " + text_of(address) + ";";
    return out;
}

TEST_F(mail_queue, envelope_comes_from_every_address_header) {
    set("email_smtp", "mail.test");
    // The cc value mixes both separators: the comma inside the quotes does not split, the one
    // after a@x and the semicolon do, and "Bad Name" holds no address, so it adds no recipient.
    email_header_list h = {{str("from"), str("old@x")},
                           {str("To"), str("second@x")},
                           {str("cc"), str("\"Smith, A\" <a@x>, b@x; Bad Name")},
                           {str("Bcc"), str("hidden@x")},
                           {str("-note"), str("private")},
                           {str("sms"), str("text")},
                           {str("SMS"), str("kept")}};
    ASSERT_TRUE(send_email(0, str("Me <me@x>"), str("<first@x>"), str("body"), h));
    // Checked before the look-up below, because operator[] would create an empty client and
    // front() on its empty queue is undefined.
    ASSERT_EQ(smtp_clients.count(str("mail.test")), 1u);
    const email_message& m = smtp_clients[str("mail.test")].queue.front();
    EXPECT_EQ(envelope_of(m), "from <me@x>;To <first@x>;cc <a@x>;cc <b@x>;Bcc <hidden@x>;");
    std::string names;
    for (auto& [n, v] : m.headers)
        names += text_of(n) + ",";
    // The sender and the recipient replace the values of the caller's from and To in place, so
    // old@x and second@x are gone and "from" keeps its spelling. "-note" and the lower-case "sms"
    // are left out while "SMS" stays; the Message-ID is added last.
    EXPECT_EQ(names, "from,To,cc,Bcc,SMS,Message-ID,");
    EXPECT_EQ(text_of(m.headers.front().second), "Me <me@x>");
    EXPECT_EQ(dns_questions.size(), 1u);
    // The tag names the server; the retry test hands it back to email_on_dns_response with the
    // answer.
    EXPECT_EQ(dns_questions[0].tag, "email mail.test");
}

TEST_F(mail_queue, server_choice_and_refusals) {
    restart_log_capture();
    email_header_list none;
    // The fixture has emptied email_smtp and email_from, so this message has neither a sender nor
    // a server.
    EXPECT_FALSE(send_email(0, str(""), str("<a@x>"), str("b"), none));
    set("email_smtp", " mail.test\r\n");
    // With email_global still false, domain 2 must bring its own server, and its cell is empty.
    set_cell(domains, 2, "email_smtp", str(""), false, false);
    EXPECT_FALSE(send_email(2, str("<me@x>"), str("<a@x>"), str("b"), none))
        << "a domain does not fall back to the system server";
    set_cell(domains, 3, "email_smtp", str("other.test"), false, false);
    EXPECT_TRUE(send_email(3, str("<me@x>"), str("<a@x>"), str("b"), none));
    set("email_global", "true");
    // Once email_global is true, the system server takes the mail of both domains, even that of
    // domain 3, which has a server of its own.
    EXPECT_TRUE(send_email(2, str("<me@x>"), str("<a@x>"), str("b"), none));
    EXPECT_TRUE(send_email(3, str("<me@x>"), str("<a@x>"), str("b"), none));
    // Finding the queue under "mail.test" also shows that the blank and the line end around the
    // setting were trimmed. It holds the two sends made under email_global; other.test holds the
    // one made before.
    EXPECT_EQ(smtp_clients[str("mail.test")].queue.size(), 2u);
    EXPECT_EQ(smtp_clients[str("other.test")].queue.size(), 1u);
    // One file for each of the three accepted messages; the two refused ones leave nothing behind.
    EXPECT_EQ(spool_files().size(), 3u);
}

TEST_F(mail_queue, mail_is_on_disk_privately_before_send_returns_and_comes_back) {
    set("email_smtp", "mail.test");
    set("email_global", "true");
    email_header_list h = {{str("Subject"), str("Line one\r\nline two")}};
    std::string body = "body\r\n.\r\nwith \0 byte";
    body[15] = '\0';
    ASSERT_TRUE(send_email(4, str("<me@x>"), str("<a@x>"), str(body.data(), int(body.size())), h));
    std::vector<std::string> files = spool_files();
    ASSERT_EQ(files.size(), 1u);
    struct stat st;
    ASSERT_EQ(stat(("mailqueue/" + files[0]).c_str(), &st), 0);
    // The file must have exactly mode 0600. For the folder below, only the group and other bits
    // are compared, so the owner bits may be anything.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ASSERT_EQ(stat("mailqueue", &st), 0);
    EXPECT_EQ(st.st_mode & 0077, 0u);
    // A restart: memory is gone, the spool is read again.
    clear_mail_state();
    // Written after the memory is cleared and before the load, so that the loader meets one good
    // and one unreadable file in the same pass and must still bring back the good one.
    write_whole("mailqueue/77.mail", "KMAIL 1\ns 999\nbroken");
    load_mail_queue();
    ASSERT_EQ(smtp_clients.count(str("mail.test")), 1u);
    const email_message& m = smtp_clients[str("mail.test")].queue.front();
    EXPECT_EQ(text_of(m.body), body);
    EXPECT_EQ(m.domain_id, 4);
    // The caller gave no From or To header, so send_email added both under these spellings, behind
    // the Subject, which therefore is still the first header below.
    EXPECT_EQ(envelope_of(m), "From <me@x>;To <a@x>;");
    EXPECT_EQ(text_of(m.headers.front().second), "Line one\r\nline two");
    std::vector<std::string> after = spool_files();
    // Compared as sets, since the number in the generated file name decides whether it sorts
    // before or after 77.
    EXPECT_EQ(std::set<std::string>(after.begin(), after.end()),
              (std::set<std::string>{files[0], "77.mail.bad"}))
        << "a message keeps its file; a broken file is put aside";
}

// Every message gets a Message-ID of its own (kept when the caller gave
// one, and through the spool), and a text body outside ASCII says that it
// is UTF-8.
TEST_F(mail_queue, message_id_and_charset) {
    set("email_smtp", "mail.test");
    set("email_domain", "pbx.example.com");
    // The literal is split before the e because a hex escape takes every hex digit that follows,
    // and \x9fe would be one escape.
    const char* umlaut = "Gr\xc3\xbc\xc3\x9f" "e";
    struct {
        const char* type;  // nullptr: no Content-Type header
        const char* body;
        const char* expected;  // nullptr: none
    } cases[] = {
        {"text/plain", umlaut, "text/plain;charset=utf-8"},
        {"text/plain", "plain", "text/plain"},
        {"Text/Plain ", umlaut, "Text/Plain;charset=utf-8"},
        {"text/html;charset=\"utf-8\"", umlaut, "text/html;charset=\"utf-8\""},
        {"multipart/mixed;boundary=\"b-1\"", umlaut, "multipart/mixed;boundary=\"b-1\""},
        {nullptr, umlaut, "text/plain;charset=utf-8"},
        {nullptr, "plain", nullptr},
    };
    std::set<std::string> ids;
    // No look-up is answered here, so all messages stay in the queue of mail.test and back() is
    // the one just sent.
    for (auto& c : cases) {
        email_header_list h;
        if (c.type) h.push_back({str("Content-Type"), str(c.type)});
        ASSERT_TRUE(send_email(0, str("<me@x>"), str("<a@x>"), str(c.body), h));
        const email_message& m = smtp_clients[str("mail.test")].queue.back();
        std::string type = "(none)", id;
        for (auto& [n, v] : m.headers) {
            if (str_equals_nocase_cstr(n, "Content-Type")) type = text_of(v);
            if (str_equals_cstr(n, "Message-ID")) id = text_of(v);
        }
        EXPECT_EQ(type, c.expected ? c.expected : "(none)") << (c.type ? c.type : "none");
        // "<", 24 characters, "@", the 15 characters of the domain and ">" make 42, so the "@"
        // stands at index 25.
        ASSERT_EQ(id.size(), 1 + 24 + 1 + strlen("pbx.example.com") + 1) << id;
        EXPECT_EQ(id.substr(25), "@pbx.example.com>") << id;
        ids.insert(id);
    }
    EXPECT_EQ(ids.size(), std::size(cases)) << "each message its own";

    // The caller's own is kept, and a restart keeps every one.
    email_header_list own = {{str("message-id"), str("<given@x>")}};
    // The lower-case name checks that the caller's header is found whatever its case; a generated
    // one appended behind it would become before.back().
    ASSERT_TRUE(send_email(0, str("<me@x>"), str("<a@x>"), str("b"), own));
    std::vector<std::string> before;
    for (const email_message& m : smtp_clients[str("mail.test")].queue)
        for (auto& [n, v] : m.headers)
            if (str_equals_nocase_cstr(n, "Message-ID")) before.push_back(text_of(v));
    EXPECT_EQ(before.back(), "<given@x>");
    clear_mail_state();
    load_mail_queue();
    std::vector<std::string> after;
    for (const email_message& m : smtp_clients[str("mail.test")].queue)
        for (auto& [n, v] : m.headers)
            if (str_equals_nocase_cstr(n, "Message-ID")) after.push_back(text_of(v));
    // Comparing the vectors checks the order too: the reloaded queue holds the messages in the
    // order in which they were sent.
    EXPECT_EQ(after, before);
}

// Every failed attempt counts, here a name without address: the message
// waits 1, 2, 4 ... minutes up to an hour between attempts and is dropped at
// the tenth failure.
TEST_F(mail_queue, retries_grow_on_the_clock_and_stop_at_the_tenth_failure) {
    restart_log_capture();
    set("email_smtp", "nowhere.test");
    email_header_list none;
    ASSERT_TRUE(send_email(0, str("<me@x>"), str("<a@x>"), str("b"), none));
    smtp_client& c = smtp_clients[str("nowhere.test")];
    // The wait doubles from 60 seconds; after 1920 it would be 3840, which the limit of an hour
    // cuts to 3600. There are nine entries because the tenth failure drops the message instead of
    // arming a timer.
    int expected[] = {60, 120, 240, 480, 960, 1920, 3600, 3600, 3600};
    for (int round = 0; round < 10; round++) {
        ASSERT_EQ(dns_questions.size(), 1u) << round;
        // An empty answer for "a" does not fail the attempt yet: it leads to the "aaaa" question,
        // and only the empty answer to that one counts as the failure.
        email_on_dns_response(str(dns_questions[0].tag.c_str()), str("a"), str("nowhere.test"),
                              str_empty);
        ASSERT_EQ(dns_questions.size(), 2u);
        EXPECT_EQ(dns_questions[1].type, "aaaa");
        email_on_dns_response(str(dns_questions[1].tag.c_str()), str("aaaa"), str("nowhere.test"),
                              str_empty);
        // Emptied so that the check at the top of the next round sees just the question asked by
        // the retry.
        dns_questions.clear();
        // After the tenth failure the queue is empty, so front() must not be reached.
        if (round == 9) break;
        ASSERT_EQ(c.queue.size(), 1u);
        EXPECT_EQ(c.queue.front().retries, round + 1);
        EXPECT_EQ(armed_seconds(c.queue.front().retry_timer), expected[round]) << round;
        // advance_clock measures from the real time at each call and adds nothing up, so the
        // second call passes the full wait again, not the missing five seconds. Its limit of one
        // run keeps it to the retry itself.
        EXPECT_EQ(advance_clock(expected[round] - 5), 0) << "not before its time";
        EXPECT_TRUE(dns_questions.empty());
        EXPECT_EQ(advance_clock(expected[round], 1), 1);
    }
    EXPECT_TRUE(c.queue.empty());
    EXPECT_EQ(emails_dropped, 1);
    EXPECT_TRUE(spool_files().empty());
}

// The second argument is the time for the Date header; 0 gives the fixed date of 1970. Bcc must
// not show up in the data, and a header name with a blank is left out.
TEST_F(mail_queue, message_data_is_crlf_and_dot_stuffed_once) {
    email_message m;
    m.headers = {{str("From"), str("Me<me@x>")},
                 {str("Subject"), str(" Hi\r\n")},
                 {str("Bcc"), str("<h@x>")},
                 {str("Bad Name"), str("x")}};
    m.body = str("a\n.\n..b\rc\r\n.");
    std::string data = text_of(smtp_message_data(m, 0));
    // Content-Length counts the body after its line ends became CRLF but before dots are doubled:
    // 3 + 3 + 5 + 3 + 1 = 15, although the three stuffed lines make 18 bytes.
    EXPECT_EQ(data,
              "From: Me <me@x>\r\nSubject:Hi\r\nDate:Thu, 01 Jan 1970 00:00:00 -0000\r\n"
              "MIME-Version:1.0\r\nContent-Length:15\r\n\r\n"
              "a\r\n..\r\n...b\r\nc\r\n..\r\n.\r\n");
    m.body = str("x\r\n");
    data = text_of(smtp_message_data(m, 0));
    // The closing CRLF, dot, CRLF is added even when the body already ends in a line end, which
    // leaves an empty line before the dot.
    EXPECT_EQ(data.substr(data.size() - 10), "\r\nx\r\n\r\n.\r\n");
}

}  // namespace interfaces_mail_queue
}  // namespace
