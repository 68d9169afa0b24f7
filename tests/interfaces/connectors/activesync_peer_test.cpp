// The ActiveSync connector against a python3 stand-in server (no light
// ActiveSync server is packaged) that checks Basic credentials and answers
// with FolderSync and Sync bodies encoded by libwbxml2's xml2wbxml from the
// XML files beside this test, over TLS with a certificate of a test
// authority made by openssl: contacts over two pages land in the address
// book, a "PBX AUTOCALL" meeting becomes a schedule whose invitation
// reaches aiosmtpd, a 400 to FolderSync is retried with protocol 12.1, and
// autodiscover follows a redirection only to an HTTPS host of the mail
// domain.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "accounts/account_hooks.h"
#include "accounts/account_upkeep.h"
#include "base/timezone.h"
#include "calls/call_routing.h"
#include "crypto/tls_client_stream.h"
#include "crypto/tls_credentials.h"
#include "interfaces/conference_mail.h"
#include "base/files.h"
#include "interfaces/connectors/activesync_client.h"
#include "interfaces/connectors/activesync_import.h"
#include "interfaces/connectors/activesync_records.h"
#include "interfaces/smtp_client.h"
#include "services/conference_schedule.h"
#include "store/row_query.h"
#include "support/free_ports.h"
#include "support/hex.h"
#include "support/paths.h"
#include "support/shell.h"
#include "tests/calls/call_fixture.h"
#include "tests/interfaces/smtp_peer.h"
#include "tests/net/web_client_loop.h"
#include "tests/support/log_capture.h"

namespace {
namespace interfaces_connectors_activesync_peer {

const web_tls_engine tls_engine = {tls_client_open, tls_client_send, tls_client_receive,
                                   tls_client_peer_name, tls_client_close};

const char* const password = "p&ss:<w>";

std::string read_text(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

str shipped_file(const str& name, str& modified, int, int) {
    str_clear(modified);
    std::string t = read_text(std::string(source_dir()) + "/html/" + text_of(name));
    return str(t.data(), int(t.size()));
}

bool logged(const std::string& part) {
    for (const std::string& line : captured_log_lines())
        if (line.find(part) != std::string::npos) return true;
    return false;
}

// Names resolve through the server half's link; here every name ending in
// "localhost" is 127.0.0.1 and nothing else resolves.
std::vector<std::pair<std::string, std::string>> dns_asked;
void fake_dns(const str& name, const str& reference, const str&) {
    dns_asked.push_back({text_of(name), text_of(reference)});
}
void answer_dns() {
    auto pending = dns_asked;
    dns_asked.clear();
    for (auto& [name, reference] : pending) {
        auto q = web_queues.find(str(reference.substr(3).c_str()));
        if (q == web_queues.end()) continue;
        bool local = name.size() >= 9 && name.compare(name.size() - 9, 9, "localhost") == 0;
        web_on_dns_response(q->second, str("a"), str(name.c_str()),
                            str(local ? "127.0.0.1" : ""));
    }
}

struct ActiveSyncPeer : testing::Test {
    call_store store;
    int domain = make_domain("mail.test");
    int ann = make_account(domain, "201", "extensions");
    int bob = make_account(domain, "202", "extensions");
    int room = make_account(domain, "800", "conferences");
    std::string folder = store.dir.path + "/as";
    std::string requests = folder + "/requests.log";
    int tls_port = free_loopback_port();
    int plain_port = free_loopback_port();
    std::vector<pid_t> stubs;
    str (*previous_lookup)(const str&, str&, int, int) = web_file_lookup;

    ActiveSyncPeer() {
        drop_all_rows(schedules);
        activesync_sessions.clear();
        logging_active = true;
        set_log_max_entries(2000);
        set_log_level(LOG_WEBCLIENT, str("5"));
        set_log_level(LOG_APP, str("5"));
        restart_log_capture();
        hooks.normalize_phone_number = normalize_phone_number;
        hooks.forget_activesync_account = activesync_forget_account;
        post_dns_request = fake_dns;
        web_tls = &tls_engine;
        mkdir(folder.c_str(), 0700);
        std::string xml = std::string(source_dir()) + "/tests/interfaces/connectors/activesync/";
        EXPECT_EQ(run_command("cd '" + folder + "' && for f in '" + xml +
                              "'*.xml; do xml2wbxml -o \"$(basename \"$f\" .xml).wbxml\" \"$f\" "
                              ">/dev/null 2>&1 || exit 1; done && echo ok"),
                  "ok");
        // The authority is trusted by the client; the server's certificate
        // names localhost. Each run makes its own authority, under a name of
        // its own (the store keeps the first certificate of a name).
        static int run = 0;
        run++;
        EXPECT_EQ(run_command(
                      "cd '" + folder +
                      "' && openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj "
                      "'/CN=Korvane ActiveSync Test CA " + std::to_string(getpid()) + "-" +
                      std::to_string(run) +
                      "' -addext basicConstraints=critical,CA:TRUE -keyout ca.key -out ca.pem "
                      ">/dev/null 2>&1 && openssl req -newkey rsa:2048 -nodes -subj "
                      "'/CN=localhost' -keyout key.pem -out req.pem >/dev/null 2>&1 && printf "
                      "'subjectAltName=DNS:localhost,DNS:mx.localhost\\n' > ext.txt && openssl "
                      "x509 -req -in req.pem -CA ca.pem -CAkey ca.key -CAcreateserial -days 2 "
                      "-extfile ext.txt -out cert.pem >/dev/null 2>&1 && openssl x509 -in "
                      "ca.pem -outform der -out ca.der && echo ok"),
                  "ok");
        std::string der = read_text(folder + "/ca.der");
        tls_add_trusted_root(str(der.data(), int(der.size())));
        set_cell(extensions, get_extension_id(ann), "email_address", str("ann@mail.test"), true,
                 false);
        set_cell(extensions, get_extension_id(bob), "email_address", str("bob@mail.test"), true,
                 false);
        set_cell(conferences, str_to_int(get(users, room, "id")), "type", str("scheduled"), false,
                 false);
    }
    ~ActiveSyncPeer() override {
        close_web_client_queues();
        post_dns_request = nullptr;
        activesync_sessions.clear();
        for (pid_t p : stubs) {
            kill(p, SIGTERM);
            waitpid(p, nullptr, 0);
        }
        set_log_level(LOG_WEBCLIENT, str("0"));
        set_log_level(LOG_APP, str("0"));
        set_log_max_entries(0);
        logging_active = false;
    }

    // The stand-in on the port, over TLS or plain; ready when this returns.
    void start_stub(int port, bool tls, const std::string& options,
                    const std::string& user = "ann@mail.test") {
        int ready[2];
        ASSERT_EQ(pipe(ready), 0);
        std::string script =
            std::string(source_dir()) + "/tests/interfaces/connectors/activesync_stub.py";
        std::string cert = tls ? folder + "/cert.pem" : "-", key = tls ? folder + "/key.pem" : "-";
        std::string credentials = user + ":" + password;
        pid_t pid = fork();
        if (pid == 0) {
            dup2(ready[1], 1);
            execlp("python3", "python3", script.c_str(), std::to_string(port).c_str(),
                   cert.c_str(), key.c_str(), folder.c_str(), requests.c_str(),
                   credentials.c_str(), options.c_str(), (char*)nullptr);
            _exit(127);
        }
        close(ready[1]);
        char line[8] = {};
        ssize_t got = read(ready[0], line, sizeof line - 1);
        close(ready[0]);
        ASSERT_GT(got, 0) << "the stand-in server did not start";
        stubs.push_back(pid);
    }

    std::string tls_base() const { return "https://localhost:" + std::to_string(tls_port); }

    // The control loop's part for the web client until the condition holds
    // or 20 seconds have passed.
    bool run_until(const std::function<bool()>& done) {
        time_ns deadline = time_ns_now() + time_ns_from_ms(20000);
        while (!done()) {
            if (time_ns_now() > deadline) return false;
            answer_dns();
            run_web_client_pass(10);
        }
        return true;
    }
    // Until the log holds the line, then until every request has been
    // answered.
    bool run_until_logged(const std::string& part) {
        bool seen = run_until([&] { return logged(part); });
        run_until([] {
            for (auto& [key, q] : web_queues)
                if (!q.requests.empty()) return false;
            return true;
        });
        return seen;
    }

    std::vector<std::string> requests_seen() { return lines_of(read_text(requests)); }

    void set_up(const std::string& server, bool calendar) {
        activesync_session s;
        activesync_setup(s, str_from_int(domain), str_from_int(ann), str("ann@mail.test"),
                         str(password), str(server.c_str()), true, calendar, str("800"),
                         str("5"));
    }
};

std::string folder_sync_line(const char* version) {
    return std::string("POST /Microsoft-Server-ActiveSync?Cmd=FolderSync&User=anyuser&"
                       "DeviceId=v140Device&DeviceType=SmartPhone basic-ok ") +
           version;
}

std::string sync_line() {
    return "POST /Microsoft-Server-ActiveSync?Cmd=Sync&User=anyuser&DeviceId=v140Device&"
           "DeviceType=SmartPhone basic-ok 14.0";
}

// Both pages of the contacts folder are read and every contact with a name
// is stored, the numbers in the domain's form, the name's markup as text.
TEST_F(ActiveSyncPeer, ContactsOfEveryPageLandInTheAddressBook) {
    start_stub(tls_port, true, "");
    set_up(tls_base(), false);
    ASSERT_TRUE(run_until_logged("Activesync: Syncing contacts complete.")) << [] {
        std::string all;
        for (const std::string& line : captured_log_lines()) all += line + "\n";
        return all;
    }();
    EXPECT_EQ(requests_seen(), (std::vector<std::string>{folder_sync_line("14.0"), sync_line(),
                                                         sync_line(), sync_line()}));
    struct row {
        std::string first, name, display, number, number2, mobile;
        bool operator==(const row&) const = default;
    };
    std::vector<row> rows;
    for (int32_t r = first(synced_contacts); r; r = next_row(synced_contacts, r))
        rows.push_back({text_of(get(synced_contacts, r, "first")), text_of(get(synced_contacts, r, "name")),
                        text_of(get(synced_contacts, r, "display_number")),
                        text_of(get(synced_contacts, r, "number")),
                        text_of(get(synced_contacts, r, "number2")),
                        text_of(get(synced_contacts, r, "mobile"))});
    std::sort(rows.begin(), rows.end(),
              [](const row& a, const row& b) { return a.name < b.name; });
    EXPECT_EQ(rows, (std::vector<row>{
                        {"", "Berg", "", "", "", "01721111"},
                        {"Dana", "Ek", "030 555", "030555", "", ""},
                        {"Ann <Work> & Co", "Lee", "030 1234567", "0301234567", "", "01717654321"},
                        {"Cem", "Ozturk", "", "", "040222", ""},
                    }));
    for (int32_t r = first(synced_contacts); r; r = next_row(synced_contacts, r)) {
        EXPECT_EQ(text_of(get(synced_contacts, r, "domain")), std::to_string(domain));
        EXPECT_EQ(text_of(get(synced_contacts, r, "user")), std::to_string(ann));
    }
    // A second pass updates the same rows.
    activesync_session s = get_cmd_object(str_format("%d:%d", domain, ann));
    restart_log_capture();
    activesync_folder_sync(s);
    ASSERT_TRUE(run_until_logged("Activesync: Syncing contacts complete."));
    int count = 0;
    for (int32_t r = first(synced_contacts); r; r = next_row(synced_contacts, r))
        count++;
    EXPECT_EQ(count, 4);
}

// A meeting organised by the account with "PBX AUTOCALL" as its location
// becomes a schedule of the room with the domain's invited extensions, the
// organizer first, and its invitation is mailed; other meetings and an
// attendee without an address invite nobody.
TEST_F(ActiveSyncPeer, MeetingBecomesScheduleWithInvitation) {
    std::string mail = store.dir.path + "/mail";
    mkdir(mail.c_str(), 0700);
    int smtp_port = free_loopback_port();
    pid_t smtp = smtp_peer::start_server(smtp_port, mail);
    for (auto& [server, c] : smtp_clients)
        tcp_release(c.connection);
    smtp_clients.clear();
    conference_schedule_hooks.send_conference_invitations = send_conference_invitations;
    web_file_lookup = shipped_file;
    set_setting("email_smtp", ("127.0.0.1:" + std::to_string(smtp_port)).c_str());
    set_setting("email_global", "true");
    set_setting("email_from", "PBX <pbx@pbx.test>");
    set_setting("smtp_starttls", "false");
    // An extension without an address must not be taken for the attendee
    // without one.
    make_account(domain, "203", "extensions");

    start_stub(tls_port, true, "");
    set_up(tls_base(), true);
    ASSERT_TRUE(run_until_logged("Activesync: Syncing calendar complete."));
    std::vector<int32_t> rows;
    for (int32_t r = first(schedules); r; r = next_row(schedules, r))
        rows.push_back(r);
    ASSERT_EQ(rows.size(), 1u);
    int32_t s = rows[0];
    EXPECT_EQ(text_of(get(schedules, s, "name")), "Budget (Synched)");
    EXPECT_EQ(text_of(get(schedules, s, "emails")), "201; 202;");
    EXPECT_EQ(text_of(get(schedules, s, "moderator")), std::to_string(ann));
    EXPECT_EQ(text_of(get(schedules, s, "id")), std::to_string(room));
    EXPECT_EQ(text_of(get(schedules, s, "start")), std::to_string(get_time(str(), 2027, 1, 4, 9, 0, 0)));
    EXPECT_EQ(text_of(get(schedules, s, "end")), std::to_string(get_time(str(), 2027, 1, 4, 10, 0, 0)));
    EXPECT_EQ(text_of(get(schedules, s, "initiate_call")), "true");
    ASSERT_TRUE(smtp_peer::run_until_mails(mail, 2));
    EXPECT_EQ(run_command("cd '" + mail + "' && grep -h '^To:' *.eml | tr -d '\\r' | sort"),
              "To: <ann@mail.test>\nTo: <bob@mail.test>");

    // The same meeting again is recognised; a cancellation removes it.
    activesync_session again = get_cmd_object(str_format("%d:%d", domain, ann));
    again.folder_type = str("8");
    restart_log_capture();
    activesync_folder_sync(again);
    ASSERT_TRUE(run_until_logged("Activesync: Syncing calendar complete."));
    int count = 0;
    for (int32_t r = first(schedules); r; r = next_row(schedules, r))
        count++;
    EXPECT_EQ(count, 1);
    activesync_store_meeting(again, again.account, str("800"), str("01/04/2027"), str("09:00"),
                             str("01/04/2027"), str("10:00"), str("Canceled: Budget (Synched)"),
                             str("201;"), str_false);
    EXPECT_EQ(first(schedules), 0);
    conference_schedule_hooks.send_conference_invitations = nullptr;
    web_file_lookup = previous_lookup;
    smtp_peer::stop_server(smtp);
}

// A server that refuses the newer protocol gets FolderSync again with 12.1,
// and the pass goes on.
TEST_F(ActiveSyncPeer, FolderSyncRefusedIsRetriedWithTheOlderVersion) {
    start_stub(tls_port, true, "fail400=1");
    set_up(tls_base(), false);
    ASSERT_TRUE(run_until_logged("Activesync: Syncing contacts complete."));
    std::vector<std::string> seen = requests_seen();
    ASSERT_GE(seen.size(), 3u);
    EXPECT_EQ(seen[0], folder_sync_line("14.0"));
    EXPECT_EQ(seen[1], folder_sync_line("12.1"));
    EXPECT_NE(seen[2].find("Cmd=Sync"), std::string::npos);
    EXPECT_NE(seen[2].find(" 12.1"), std::string::npos);
    EXPECT_TRUE(logged("Activesync: Syncing failed 1. Error code = 400. Trying another version."));
}

// Autodiscover's unauthenticated GET is redirected: to an HTTPS host of the
// mail domain the credentials follow (and the pass goes on at the server
// its answer names); to another host, or to plain HTTP, nothing is sent.
TEST_F(ActiveSyncPeer, AutodiscoverFollowsOnlyHttpsHostsOfTheMailDomain) {
    std::string https_in_domain = "https://mx.localhost:" + std::to_string(tls_port) + "/";
    const struct {
        std::string location;
        bool followed;
    } cases[] = {
        {https_in_domain, true},
        {"https://127.0.0.1:" + std::to_string(tls_port) + "/", false},
        {"http://mx.localhost:" + std::to_string(tls_port) + "/", false},
        {"https://mx.localhost.evil.test:" + std::to_string(tls_port) + "/", false},
    };
    start_stub(tls_port, true, "url=" + tls_base() + "/Microsoft-Server-ActiveSync",
               "ann@localhost");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.location);
        for (pid_t p : stubs)
            if (p != stubs[0]) {
                kill(p, SIGTERM);
                waitpid(p, nullptr, 0);
            }
        stubs.resize(1);
        plain_port = free_loopback_port();
        start_stub(plain_port, false, "location=" + c.location);
        unlink(requests.c_str());
        restart_log_capture();
        activesync_sessions.clear();
        activesync_session s;
        s.domain = str_from_int(domain);
        s.account = str_from_int(ann);
        s.user = str("ann@localhost");
        s.password = str(password);
        s.marker = activesync_valid_marker;
        s.server_url = str(("http://autodiscover.localhost:" + std::to_string(plain_port) +
                            "/autodiscover/autodiscover.xml")
                               .c_str());
        activesync_discover(s, false);
        if (c.followed) {
            ASSERT_TRUE(run_until_logged("Activesync: Syncing contacts complete."));
            std::vector<std::string> seen = requests_seen();
            ASSERT_EQ(seen.size(), 6u);
            EXPECT_EQ(seen[0], "GET /autodiscover/autodiscover.xml none -");
            EXPECT_EQ(seen[1], "POST / basic-ok -");
            EXPECT_EQ(seen[2], folder_sync_line("14.0"));
            EXPECT_EQ(text_of(get_cmd_object(str_format("%d:%d", domain, ann)).server_url),
                      tls_base());
            continue;
        }
        ASSERT_TRUE(run_until_logged("Activesync: Redirection to"));
        EXPECT_EQ(requests_seen(), std::vector<std::string>{"GET /autodiscover/autodiscover.xml none -"});
        EXPECT_TRUE(logged("refused: not an HTTPS host of the mail domain"));
    }
}

// Credentials never go over plain HTTP, whatever the configured server.
TEST_F(ActiveSyncPeer, NoCredentialsOverPlainHttp) {
    start_stub(plain_port, false, "");
    set_up("http://localhost:" + std::to_string(plain_port), false);
    EXPECT_TRUE(logged("Activesync: Credentials are not sent over plain HTTP"));
    run_until([] { return web_queues.empty(); });
    EXPECT_TRUE(requests_seen().empty());
    for (const std::string& line : captured_log_lines())
        EXPECT_EQ(line.find("p&ss"), std::string::npos) << line;
}

// The periodic pass comes once the interval has gone by; a deleted account
// loses its record, and an answer still on its way finds none.
TEST_F(ActiveSyncPeer, TimerPassesAndDeletedAccounts) {
    start_stub(tls_port, true, "");
    set_up(tls_base(), false);
    ASSERT_TRUE(run_until_logged("Activesync: Syncing contacts complete."));
    unlink(requests.c_str());
    str key = str_format("%d:%d", domain, ann);
    for (int run = 1; run < 20; run++)
        activesync_timer_sync(15);
    EXPECT_EQ(get_cmd_object(key).elapsed, 285u);
    EXPECT_TRUE(requests_seen().empty());
    restart_log_capture();
    activesync_timer_sync(15);
    EXPECT_EQ(get_cmd_object(key).elapsed, 0u);
    // Saved again within a minute of that start: the settings only (the
    // calendar stays off: only "true" turns it on).
    int row = get_extension_id(ann);
    const char* columns[][2] = {{"actsync_username", "ann@mail.test"}, {"actsync_password", password},
                                {"actsync_address", ""}, {"actsync_cert", ""},
                                {"actsync_calendar", "TRUE"}, {"actsync_room", "800"},
                                {"actsync_timer", "x"}};
    for (auto& c : columns)
        set_cell(extensions, row, c[0], str(c[1]), false, false);
    activesync_setup_account(domain, ann);
    EXPECT_EQ(get_cmd_object(key).interval, 0u);
    EXPECT_EQ(get_cmd_object(key).calendar, 0);
    EXPECT_EQ(get_cmd_object(key).check_cert, 1);
    ASSERT_TRUE(run_until_logged("Activesync: Syncing contacts complete."));
    EXPECT_EQ(requests_seen().size(), 4u);

    activesync_session s = get_cmd_object(key);
    restart_log_capture();
    activesync_folder_sync(s);
    delete_account(ann);
    EXPECT_FALSE(activesync_session_is_valid(get_cmd_object(key)));
    ASSERT_TRUE(run_until_logged(
        "Activesync: Could not find valid response object for corresponding request."));
    activesync_timer_sync(900);
    EXPECT_TRUE(activesync_sessions.empty());
}

// A server that always has more ends the pass after the last page allowed,
// its contacts stored.
TEST_F(ActiveSyncPeer, EndlessPagesEndThePass) {
    activesync_session s;
    activesync_setup(s, str_from_int(domain), str_from_int(ann), str("ann@mail.test"),
                     str(password), str(tls_base().c_str()), true, false, str("800"), str("0"));
    close_web_client_queues();
    web_tls = &tls_engine;
    s = get_cmd_object(str_format("%d:%d", domain, ann));
    s.pages = activesync_max_pages - 1;
    std::string page = read_text(folder + "/contacts_page1.wbxml");
    activesync_read_sync(s, str(page.data(), int(page.size())));
    EXPECT_TRUE(logged("Activesync: Syncing stopped after 1000 pages."));
    EXPECT_TRUE(web_queues.empty());
    int count = 0;
    for (int32_t r = first(synced_contacts); r; r = next_row(synced_contacts, r))
        count++;
    EXPECT_EQ(count, 2);
}

TEST(ActiveSyncLocations, OnlyHttpsHostsOfTheMailDomain) {
    activesync_session s;
    s.user = str("ann@Mail.Example.com");
    const struct {
        const char* url;
        bool allowed;
    } cases[] = {
        {"https://mail.example.com/", true},
        {"https://EAS.mail.example.com:8443/Microsoft-Server-ActiveSync", true},
        {"http://eas.mail.example.com/", false},
        {"https://example.com/", false},
        {"https://evilmail.example.com/", false},
        {"https://mail.example.com.evil.test/", false},
        {"https://x@evil.test@mail.example.com/", false},
        {"https://[::1]:443/", false},
        {"eas.mail.example.com", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(activesync_location_allowed(s, str(c.url)), c.allowed) << c.url;
    s.user = str("ann");
    EXPECT_FALSE(activesync_location_allowed(s, str("https://ann/")));
}

}  // namespace interfaces_connectors_activesync_peer
}  // namespace
