// The SMTP client against python3-aiosmtpd (plain, STARTTLS with AUTH PLAIN
// and LOGIN over TLS 1.2, implicit TLS) and hand-made hostile servers on
// loopback; what arrives is read with Python's e-mail parser. swaks checks
// the fixture first. Mail queued while the server is down survives a kill -9.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

#include "base/encoding.h"
#include "base/files.h"
#include "crypto/tls_credentials.h"
#include "interfaces/email_address.h"
#include "interfaces/email_notices.h"
#include "interfaces/email_template.h"
#include "mail_fixture.h"
#include "net/socket_options.h"
#include "support/free_ports.h"
#include "support/log_capture.h"
#include "support/paths.h"
#include "support/shell.h"

namespace {
namespace interfaces_smtp_client_peer {

std::string certs;  // folder of the test CA and the server's certificate

int free_port() {
    return free_loopback_port();
}

// Each try lets bash open its /dev/tcp path, cut off after 1 second by timeout, and the text "up"
// comes back only when the connection was made. With 1000 tries and 20 ms pauses a dead server is
// given up after 20 seconds or more.
bool wait_listening(int port) {
    for (int i = 0; i < 1000; i++) {
        if (run_command("timeout 1 bash -c 'exec 3<>/dev/tcp/127.0.0.1/" + std::to_string(port) +
                        "' 2>/dev/null && echo up") == "up")
            return true;
        usleep(20000);
    }
    return false;
}

// A file that cannot be opened gives an empty text, not an error, so a log the server has not
// written yet reads as empty.
std::string read_text(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

std::map<std::string, std::string> images;
// Names put into images win; any other name is read below html/ of the source tree. A test can so
// supply its own pictures while the shipped templates still come from their real files.
str image_lookup(const str& name, str& modified, int, int) {
    str_clear(modified);
    auto it = images.find(text_of(name));
    // The length is passed along because the picture data holds a zero byte, which would end a
    // plain C string early.
    if (it != images.end()) return str(it->second.data(), int(it->second.size()));
    std::string html = read_text(std::string(source_dir()) + "/html/" + text_of(name));
    return str(html.data(), int(html.size()));
}

// The server is a separate Python process, while the client runs inside the test and moves only
// while run_until turns its loop. The certificates are made once for the suite; the server, the
// folder out and the look-up function belong to one test.
class smtp_peer : public mail_fixture {
  protected:
    static void SetUpTestSuite() {
        char name[] = "/tmp/korvane-smtp-certs-XXXXXX";
        // mkdtemp replaces the six X in place and returns the same buffer, which is copied into
        // certs before name goes out of scope.
        certs = mkdtemp(name);
        // A test CA and a certificate for mail.test signed by it.
        run_command("cd " + certs +
                    " && openssl req -x509 -newkey rsa:2048 -nodes -keyout ca.key -out ca.pem "
                    "-days 2 -subj /CN=Mail-Test-CA -addext basicConstraints=critical,CA:TRUE "
                    "2>/dev/null && openssl req -newkey rsa:2048 -nodes -keyout server.key "
                    "-out server.csr -subj /CN=mail.test 2>/dev/null && printf "
                    "'subjectAltName=DNS:mail.test\\n' > ext && openssl x509 -req -in server.csr "
                    "-CA ca.pem -CAkey ca.key -CAcreateserial -out server.pem -days 2 -extfile ext "
                    "2>/dev/null");
        // The CA becomes a trusted root of the test process, so a client that checks certificates
        // accepts the server. This also needs the host to be called mail.test, the name in the
        // certificate and in email_smtp.
        tls_add_trusted_root(
            tls_pem_blocks(str(read_text(certs + "/ca.pem").c_str()), "CERTIFICATE")[0]);
    }
    static void TearDownTestSuite() {
        tls_clear_trusted_roots();
        run_command("rm -rf " + certs);
    }
    void SetUp() override {
        mail_fixture::SetUp();
        // The old look-up is kept so that TearDown can put it back; otherwise later tests in the
        // same process would still get their files from image_lookup.
        previous_lookup = web_file_lookup;
        web_file_lookup = image_lookup;
        out = dir.path + "/out";
        mkdir(out.c_str(), 0700);
        set("email_from", "PBX <pbx@pbx.test>");
        set("smtp_starttls", "false");
    }
    void TearDown() override {
        // The server writes into out, so it is ended before the base class takes the fixture down.
        stop_server();
        web_file_lookup = previous_lookup;
        mail_fixture::TearDown();
    }
    // Port 0 means any free one. A test passes its own port when mail already queued has to find
    // the server at the place it was addressed to.
    void start_server(const char* mode, int chosen_port = 0) {
        port = chosen_port ? chosen_port : free_port();
        server = fork();
        if (server == 0) {
            // Standard output and error of the server go to /dev/null, which keeps its messages
            // out of the test's output.
            int null = open("/dev/null", O_WRONLY);
            dup2(null, 1);
            dup2(null, 2);
            std::string script = std::string(source_dir()) + "/tests/interfaces/smtp_fixture.py";
            execl("/usr/bin/python3", "python3", script.c_str(), mode,
                  std::to_string(port).c_str(), out.c_str(), (certs + "/server.pem").c_str(),
                  (certs + "/server.key").c_str(), (char*)nullptr);
            // Reached only when execl fails. _exit ends the child without running the exit
            // handlers and buffered output copied from the test process.
            _exit(127);
        }
        // A failed ASSERT leaves only this function, so email_smtp then keeps its former value and
        // the test itself goes on to its next step.
        ASSERT_TRUE(wait_listening(port)) << mode;
        set("email_smtp", ("mail.test:" + std::to_string(port)).c_str());
    }
    void stop_server() {
        // The check matters: server is -1 when nothing runs, and kill with -1 would signal every
        // process the user may signal. waitpid then collects the child, so no zombie stays behind.
        if (server > 0) {
            kill(server, SIGKILL);
            waitpid(server, nullptr, 0);
        }
        server = -1;
    }
    // The control main loop's part for the clients, the name look-ups and the
    // timers that are due, until the condition holds or ms have passed.
    template <class F>
    bool run_until(F done, int ms = 20000) {
        // The condition is tested before the time, so one that becomes true in the last pass still
        // counts as success.
        time_ns deadline = time_ns_now() + time_ns_from_ms(ms);
        while (!done()) {
            if (time_ns_now() > deadline) return false;
            // The questions are copied and cleared before any is answered. One that is asked while
            // an answer is handled then waits for the next pass and does not disturb this loop.
            auto pending = dns_questions;
            dns_questions.clear();
            for (auto& q : pending)
                email_on_dns_response(str(q.tag.c_str()), str(q.type.c_str()), str(q.name.c_str()),
                                      str(q.name == "mail.test" && q.type == "a" ? "127.0.0.1" : ""));
            std::vector<pollfd> entries;
            smtp_client_prepare(entries);
            // The wait ends after 20 ms even without traffic, so that the timers, new look-ups and
            // the condition get their turn.
            if (poll(entries.data(), nfds_t(entries.size()), 20) > 0)
                smtp_client_handle(entries.data(), entries.size());
            time_ns now;
            int sequence;
            // Runs every timer that is due, one per turn, until delay reports something other than
            // 0. The client's retry and timeout handling happens here.
            while (delay(ctrl_scheduler, now, sequence) == 0)
                next(ctrl_scheduler);
        }
        return true;
    }
    // Counts only .eml files, since commands.log lies in the same folder. A folder that cannot be
    // read counts as 0 because its error is ignored.
    int arrived() {
        int n = 0;
        std::error_code ignored;
        for (auto& e : std::filesystem::directory_iterator(out, ignored))
            n += e.path().extension() == ".eml";
        return n;
    }
    // Each line printed by mail_check.py stands for one mail, with its fields set apart by " |".
    // The tests index the result, so the order of the lines matters.
    std::vector<std::string> checked() {
        std::string lines = run_command("/usr/bin/python3 " + std::string(source_dir()) +
                                        "/tests/interfaces/mail_check.py " + out);
        std::vector<std::string> out_lines;
        std::stringstream s(lines);
        for (std::string line; std::getline(s, line);)
            out_lines.push_back(line);
        return out_lines;
    }
    std::string commands() { return read_text(out + "/commands.log"); }
    // Takes the first client without looking whether there is one, so call it only after a send
    // has created it.
    smtp_client& client() { return smtp_clients.begin()->second; }
    void send(const char* subject, const email_header_list& extra = {}, const char* body = "Hello") {
        // Works on a copy because the Subject is added to the list, while extra is const and may
        // be the shared default.
        email_header_list h = extra;
        email_set_header(str("Subject"), str(subject), h, false);
        ASSERT_TRUE(send_email(0, str("PBX <pbx@pbx.test>"), str("<to@x.test>"), str(body), h));
    }
    str (*previous_lookup)(const str&, str&, int, int) = nullptr;
    std::string out;
    int port = 0;
    // -1 stands for no running process; stop_server relies on it and sets it again.
    pid_t server = -1;
};

// Uses a mail client other than the one under test. If this fails too, look at the Python server
// or mail_check.py before the SMTP client.
TEST_F(smtp_peer, swaks_checks_the_fixture) {
    start_server("plain");
    // The output of swaks is thrown away and the shell prints its exit status instead, so "0"
    // means that the server took the mail.
    std::string result = run_command("swaks --server 127.0.0.1:" + std::to_string(port) +
                                     " --from a@x.test --to b@x.test --header 'Subject: swaks' "
                                     "--body 'from swaks' >/dev/null 2>&1; echo $?");
    EXPECT_EQ(result, "0");
    std::vector<std::string> mails = checked();
    ASSERT_EQ(mails.size(), 1u);
    EXPECT_NE(mails[0].find("subject=swaks"), std::string::npos) << mails[0];
    EXPECT_NE(mails[0].find("envelope=a@x.test,b@x.test"), std::string::npos) << mails[0];
}

TEST_F(smtp_peer, what_arrives_parses_as_sent) {
    start_server("plain");
    // A UTF-8 subject long enough to fold, quoted and encoded names, a name
    // holding CR LF, two Cc addresses, a Bcc, and body lines that are dots.
    email_header_list h = {
        {str("From"), str("\"M\xc3\xbcller, Hans\" <hans@x.test>")},
        {str("Cc"), str("\"Doe, Jane\" <jane@x.test>, Bob <bob@x.test>")},
        {str("Bcc"), str("<hidden@x.test>")},
        {str("Reply-To"), str("<r@x.test>")}};
    // The literal is split before the "e" because a hex escape takes all hex digits that follow:
    // \x9fe would be read as one number.
    std::string subject = "Gr\xc3\xbc\xc3\x9f" "e \xe2\x98\x8e ";
    // Each round adds 14 bytes to the first 12, so the subject has 96 bytes of UTF-8. That is more
    // than one encoded word of at most 75 characters can hold, so it has to be split.
    for (int i = 0; i < 6; i++)
        subject += "\xe2\x82\xac\xf0\x9f\x98\x80 caf\xc3\xa9 ";
    email_set_header(str("Subject"), str(subject.c_str()), h, true);
    ASSERT_TRUE(send_email(0, str("\"M\xc3\xbcller, Hans\" <hans@x.test>"),
                           str("Eve\r\nBcc: evil@x.test<to@x.test>"),
                           str("line 1\n.\n..two\r\n.\r\nend"), h));
    // A multipart/related notice with two pictures.
    images["a.png"] = std::string("\x89PNG\r\n\x1a\n\0A", 10);
    // The explicit lengths keep the zero byte inside. The two pictures differ by one byte, 10 and
    // 11, so the check of the parts below would notice if they were swapped.
    images["b.png"] = std::string("\x89PNG\r\n\x1a\n\0BB", 11);
    email_header_list r;
    str html("<html><head><title>Pictures</title></head><body><img src=\"cid:a.png\">.</body></html>");
    // The list of names has spaces around and between its entries on purpose; exactly two parts
    // are expected from it.
    str related = make_related_body(encode_html_body(html), str(" a.png  b.png "), r, get_html_title(html));
    ASSERT_TRUE(send_email(0, str("<pbx@pbx.test>"), str("<to@x.test>"), related, r));
    // Both arrived and both answered: the count moves when the 250 is read.
    ASSERT_TRUE(run_until([&] { return arrived() == 2 && emails_sent == 2; }));
    std::vector<std::string> mails = checked();
    ASSERT_EQ(mails.size(), 2u);
    std::string& m = mails[0];
    // The subject ends in a space that the parsed header does not show, so the last byte is left
    // out of the comparison.
    EXPECT_NE(m.find("subject=" + subject.substr(0, subject.size() - 1)), std::string::npos) << m;
    EXPECT_NE(m.find("from=M\xc3\xbcller, Hans/hans@x.test"), std::string::npos) << m;
    // The CR LF stays text inside the name of the one To header. The line after it does not become
    // a header of its own, which the list of headers below confirms.
    EXPECT_NE(m.find("to=raw:'Eve\\r\\nBcc: evil@x.test <to@x.test>'"), std::string::npos) << m;
    EXPECT_NE(m.find("cc=Doe, Jane/jane@x.test;Bob/bob@x.test"), std::string::npos) << m;
    // The closing " |" pins the end of the list, so one more header behind Content-Length would
    // fail too.
    EXPECT_NE(m.find("headers=From,Cc,Reply-To,Subject,To,Message-ID,Date,MIME-Version,Content-Length |"),
              std::string::npos)
        << "no Bcc, no injected header: " << m;
    EXPECT_NE(m.find("envelope=hans@x.test,jane@x.test,bob@x.test,hidden@x.test,to@x.test"),
              std::string::npos)
        << m;
    // A line with a single dot ends the data in SMTP, so the dots must be doubled on the way and
    // restored by the receiver. The body also arrives with a newline at its end.
    EXPECT_NE(m.find("body='line 1\\n.\\n..two\\n.\\nend\\n'"), std::string::npos) << m;
    EXPECT_NE(m.find("defects=0"), std::string::npos) << m;
    EXPECT_NE(mails[1].find("type=multipart/related"), std::string::npos) << mails[1];
    EXPECT_NE(mails[1].find("parts=<a.png>:10,<b.png>:11"), std::string::npos) << mails[1];
    EXPECT_NE(mails[1].find("subject=Pictures"), std::string::npos) << mails[1];
    EXPECT_NE(mails[1].find("defects=0"), std::string::npos) << mails[1];
    EXPECT_EQ(emails_sent, 2);
}

TEST_F(smtp_peer, every_template_renders_into_a_mail_that_parses) {
    start_server("plain");
    for (const char* name : shipped_html_templates) {
        template_variables v;
        // Every variable gets a value with <, > and & as well as UTF-8, whichever of them a
        // template uses. If one were inserted unescaped, the "<j" searched for below would show
        // up.
        for (const char* var : {"from", "to", "name", "extension", "ext", "domain", "num",
                                "conference", "date"})
            v[str(var)] = str("J\xc3\xb6rg <j\xc3\xb6rg@x> & co");
        v[str("inline")] = str("true");
        email_header_list h;
        str html;
        expand_email_template(html, load_text_file(str(name)), v, str(name), h);
        // The Subject is taken from the title of the expanded page; a template without a title
        // would show as "subject= |" below.
        set_html_headers(h, get_html_title(html));
        ASSERT_TRUE(send_email(0, str("<pbx@pbx.test>"), str("<to@x.test>"), encode_html_body(html), h));
    }
    ASSERT_TRUE(run_until([&] { return arrived() == int(std::size(shipped_html_templates)); }));
    for (const std::string& m : checked()) {
        EXPECT_NE(m.find("defects=0"), std::string::npos) << m;
        EXPECT_EQ(m.find("subject= |"), std::string::npos) << m;
        EXPECT_EQ(m.find("<j"), std::string::npos) << "outside text escaped: " << m;
    }
}

TEST_F(smtp_peer, starttls_then_auth_plain_or_login) {
    for (const char* mode : {"login", "starttls"}) {
        // Both modes run in one test, so the server of the pass before is ended and its files are
        // removed. A leftover .eml or command log would satisfy the checks of the next pass.
        stop_server();
        run_command("rm -f " + out + "/*");
        start_server(mode);
        set("smtp_starttls", "true");
        set("email_user", "user");
        set("email_pass", "p\xc3\xa4ss word");
        send(mode);
        ASSERT_TRUE(run_until([&] { return arrived() == 1 && emails_sent == 1; }))
            << mode;
        std::string log = commands();
        // The first letter of the mode picks the expected method: "starttls" has to log in with
        // PLAIN and "login" with LOGIN.
        EXPECT_NE(log.find(std::string("AUTH-RESULT ") + (mode[0] == 's' ? "PLAIN" : "LOGIN") + " ok"),
                  std::string::npos)
            << mode << log;
        EXPECT_EQ(emails_sent, 1);
        // Sets the count of sent mails back, as the next pass waits for exactly 1 again.
        clear_mail_state();
    }
}

TEST_F(smtp_peer, implicit_tls) {
    start_server("implicit");
    set("smtp_starttls", "tls");
    send("implicit");
    ASSERT_TRUE(run_until([&] { return arrived() == 1; }));
    EXPECT_NE(checked()[0].find("subject=implicit"), std::string::npos);
}

// Servers that misbehave: the attempt fails and counts, AUTH never goes out
// in clear, and bytes behind the 220 to STARTTLS are not taken as replies.
TEST_F(smtp_peer, hostile_servers) {
    struct {
        const char* mode;
        bool credentials;
        bool delivered;
    } cases[] = {
        {"nostarttls", true, false}, {"junk220", true, true}, {"451", false, false},
        {"close", false, false},
    };
    for (auto& c : cases) {
        stop_server();
        clear_mail_state();
        // The spool is emptied as well, because each failed case expects exactly one file in it.
        run_command("rm -rf mailqueue " + out + "/*");
        start_server(c.mode);
        set("smtp_starttls", "true");
        set("email_user", c.credentials ? "user" : "");
        set("email_pass", "p\xc3\xa4ss word");
        set("email_certs", "true");
        send(c.mode);
        // A failed attempt leaves the message at the front with retries at 1; a delivered one
        // leaves the queue empty and the count at 1. Before the attempt, state is also 0 but
        // retries is still 0, so the loop does not stop too early.
        bool finished = run_until([&] {
            smtp_client& k = client();
            return k.state == 0 && !k.queue.empty() ? k.queue.front().retries == 1
                                                    : emails_sent == 1 && k.state == 0;
        });
        ASSERT_TRUE(finished) << c.mode;
        EXPECT_EQ(emails_sent, c.delivered ? 1 : 0) << c.mode;
        if (!c.delivered) {
            // The next try is 60 seconds away, longer than the 20 seconds run_until lasts, so only
            // one attempt is seen. The spool file stays for that retry.
            EXPECT_EQ(armed_seconds(client().queue.front().retry_timer), 60) << c.mode;
            EXPECT_EQ(spool_files().size(), 1u) << c.mode;
        }
        std::string log = commands();
        if (std::string(c.mode) == "nostarttls") {
            EXPECT_EQ(log.find("AUTH"), std::string::npos) << log;
        }
        if (std::string(c.mode) == "junk220") {
            EXPECT_EQ(arrived(), 1);
        }
    }
}

// A 5xx answer is permanent: the message is dropped at once, counted and
// logged, never tried again; the client goes on with the next one.
TEST_F(smtp_peer, permanent_refusal_drops_the_message_at_once) {
    start_server("550");
    logging_active = true;
    set_log_level(LOG_EMAIL, str("3"));
    set_log_max_entries(-1);
    restart_log_capture();
    send("refused");
    bool done = run_until([&] { return emails_dropped == 1 && client().state == 0; });
    // The lines are fetched before the log settings are put back, and those are put back before
    // the ASSERT. A failure then cannot leave logging switched on for later tests.
    std::vector<std::string> lines = captured_log_lines();
    set_log_level(LOG_EMAIL, str("0"));
    set_log_max_entries(0);
    logging_active = false;
    ASSERT_TRUE(done);
    EXPECT_TRUE(client().queue.empty());
    // Unlike a failure that is retried, a permanent one removes the spool file too, so a restart
    // does not bring the message back.
    EXPECT_TRUE(spool_files().empty());
    EXPECT_EQ(emails_sent, 0);
    bool logged = false;
    for (const std::string& l : lines)
        logged = logged || l.find("Dropping email to <to@x.test> after the permanent error 550") !=
                               std::string::npos;
    EXPECT_TRUE(logged);
    // The first and the last place of MAIL in the log are the same when the command was sent once.
    EXPECT_EQ(commands().find("MAIL"), commands().rfind("MAIL")) << "one attempt only";
}

// The greeting names the machine, and what arrives carries a Message-ID
// with that name and, for a UTF-8 text, its charset.
TEST_F(smtp_peer, ehlo_name_message_id_and_charset) {
    start_server("plain");
    set("email_domain", "");
    // The array starts out zeroed and gethostname gets one byte less than its size, so the name is
    // terminated even when it is cut.
    char host[256] = {};
    ASSERT_EQ(gethostname(host, sizeof host - 1), 0);
    // The type is given without a charset; the utf-8 found in the parsed mail has to come from the
    // client, which sees bytes above 127 in the body.
    email_header_list h = {{str("Content-Type"), str("text/plain")}};
    send("umlaut", h, "Gr\xc3\xbc\xc3\x9f" "e");
    ASSERT_TRUE(run_until([&] { return arrived() == 1 && emails_sent == 1; }));
    EXPECT_NE(commands().find(std::string("EHLO ") + host + "\n"), std::string::npos) << commands();
    std::string raw;
    for (auto& e : std::filesystem::directory_iterator(out))
        if (e.path().extension() == ".eml") raw = read_text(e.path());
    // Prints three lines in the order in which they are read below: Message-ID, charset and body.
    // strip removes the newline at the end of the body.
    std::string parsed = run_command(
        "/usr/bin/python3 -c \"import email,email.policy,sys; m=email.message_from_binary_file("
        "open(sys.argv[1],'rb'),policy=email.policy.default); print(m['Message-ID']); "
        "print(m.get_content_charset()); print(m.get_content().strip())\" " + out + "/00000.eml");
    std::stringstream lines(parsed);
    std::string id, charset, text;
    std::getline(lines, id);
    std::getline(lines, charset);
    std::getline(lines, text);
    // The form is <, 24 characters, @, the host name and >. With the host "pbx" that makes 1 + 24
    // + 1 + 3 + 1 = 30, and the @ stands at index 25.
    EXPECT_EQ(id.size(), 1 + 24 + 1 + strlen(host) + 1) << id;
    EXPECT_EQ(id.substr(25), "@" + std::string(host) + ">") << id;
    EXPECT_EQ(charset, "utf-8") << raw;
    EXPECT_EQ(text, "Gr\xc3\xbc\xc3\x9f" "e") << raw;
}

// The answer to the end of the data is waited for 10 minutes: a server slow
// to accept does not get the mail a second time.
TEST_F(smtp_peer, end_of_data_waits_ten_minutes) {
    start_server("slowdata");
    send("slow");
    // State 11 together with one saved mail is the moment wanted: the server has the whole message
    // but has not answered yet.
    ASSERT_TRUE(run_until([&] { return client().state == 11 && arrived() == 1; }));
    EXPECT_EQ(armed_seconds(client().timer), 600);
    // The two steps fix the limit from both sides: at 599 seconds no timer runs, at 600 exactly
    // one does. It ends the attempt and counts one retry.
    EXPECT_EQ(advance_clock(599), 0);
    EXPECT_EQ(client().state, 11);
    EXPECT_EQ(advance_clock(600, 1), 1);
    EXPECT_EQ(client().state, 0);
    EXPECT_EQ(client().queue.front().retries, 1);
}

TEST_F(smtp_peer, silence_times_out_on_the_clock) {
    start_server("silent");
    send("silent");
    ASSERT_TRUE(run_until([&] { return client().state == 3; }));
    // The clock is moved by the test, so the 60 seconds pass without a real wait. At 59 nothing
    // may happen.
    EXPECT_EQ(armed_seconds(client().timer), 60);
    EXPECT_EQ(advance_clock(59), 0);
    EXPECT_EQ(advance_clock(60, 1), 1);
    EXPECT_EQ(client().state, 0);
    EXPECT_EQ(client().queue.front().retries, 1);
}

// Mail queued by a process that is then killed arrives once the server is
// back and the spool is read again.
TEST_F(smtp_peer, queued_mail_survives_kill_9) {
    // The port was free a moment ago, so nothing answers there while the mails are queued. The
    // same number is used again for the server after the restart.
    int closed_port = free_port();
    set("email_smtp", ("127.0.0.1:" + std::to_string(closed_port)).c_str());
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    pid_t child = fork();
    // The child has its own copy of the memory, so its queue never reaches the test process. The
    // spool files are the only way for the five mails to get there.
    if (child == 0) {
        for (int i = 0; i < 5; i++) {
            email_header_list h = {{str("Subject"), str_format("queued %d", i)}};
            send_email(0, str("<pbx@pbx.test>"), str("<to@x.test>"), str("kept"), h);
        }
        if (write(ready[1], "r", 1) != 1) _exit(1);
        for (;;)
            pause();
    }
    char c;
    // Blocks until the child has written its byte, which it does after the fifth send_email.
    // SIGKILL cannot be caught, so nothing can be saved between the signal and the end.
    ASSERT_EQ(read(ready[0], &c, 1), 1);
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
    close(ready[0]);
    close(ready[1]);
    ASSERT_EQ(spool_files().size(), 5u);
    // A restart: the server is back where the mail was going.
    clear_mail_state();
    start_server("plain", closed_port);
    set("email_smtp", "127.0.0.1:0");
    load_mail_queue();
    // A spool file goes when its 250 is read, a moment after the mail arrived.
    ASSERT_TRUE(run_until([&] { return arrived() == 5 && spool_files().empty(); }));
    std::string all;
    // Keeps only the first field of each line, the subject. The joined text shows that all five
    // came, none twice and in the order they were queued.
    for (auto& m : checked())
        all += m.substr(0, m.find(" |")) + ";";
    EXPECT_EQ(all, "subject=queued 0;subject=queued 1;subject=queued 2;subject=queued 3;subject=queued 4;");
}

}  // namespace interfaces_smtp_client_peer
}  // namespace
