// Form posts of the running daemon from python3-requests sessions opened at
// the login form: what each kind of login may change in its own domain and
// in another, account imports and changes from python3-csv files (a changed
// SIP password is the one the next Digest challenge wants), uploads that must
// stay inside the working directory, an access entry that silences a
// sipp phone until its row is deleted, a call ended from the page, a button
// profile's NOTIFY to the phone, and the test mail reaching aiosmtpd. What
// changed is read from the row files of the working directory.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/free_ports.h"
#include "support/paths.h"
#include "support/shell.h"
#include "tests/process/daemon_fixture.h"

namespace {
namespace process_web_actions_peer {

// Whether the text holds a SIP status line ("SIP/2.0 " and a code).
bool holds_status_line(const std::string& text) {
    for (size_t at = text.find("SIP/2.0 "); at != std::string::npos;
         at = text.find("SIP/2.0 ", at + 1)) {
        const char* code = text.c_str() + at + 8;
        if (code[0] >= '1' && code[0] <= '6' && isdigit((unsigned char)code[1]) &&
            isdigit((unsigned char)code[2]))
            return true;
    }
    return false;
}

using namespace daemon_fixture;

// md5 of "adminpw".
const char* const admin_digest = "70e76a15da00e6301ade718cc9416f79";

// The daemon with two domains: example.com (D1) with the extensions 201 to
// 206, four trunks and four shared address-book entries, and d2.test (D2)
// with its own extension 205, a trunk and the dial plan "theirs". Each
// domain has an administrator: adm1 of D1, adm2 of D2.
struct two_domains : sip_daemon {
    explicit two_domains(const std::string& settings = "")
        : sip_daemon("<pw_pass>" + std::string(admin_digest) +
                         "</pw_pass><log_event_webserver>9</log_event_webserver>" + settings,
                     {"<password>pw-201-old</password><web_pass>userpw-201</web_pass>",
                      "<password>pw-202</password>", "", "", "", ""}) {
        if (!ready) return;
        stop_and_wait(child);
        child = -1;
        const std::string& p = dir.path;
        write_text(p + "/domains/2.xml", "<row><name>d2.test</name></row>");
        write_text(p + "/domain_alias/2.xml", "<row><domain>2</domain><name>d2.test</name></row>");
        write_text(p + "/users/7.xml",
                   "<row><alias>7</alias><domain>2</domain><type>extensions</type><id>7</id></row>");
        write_text(p + "/user_alias/7.xml", "<row><user>7</user><domain>2</domain><name>205</name></row>");
        write_text(p + "/extensions/7.xml", "<row></row>");
        write_text(p + "/admins/1.xml",
                   "<row><name>adm1</name><domain>1</domain><password>adm1-pw</password></row>");
        write_text(p + "/admins/2.xml",
                   "<row><name>adm2</name><domain>2</domain><password>adm2-pw</password></row>");
        for (int t = 1; t <= 5; t++)
            write_text(p + "/trunks/" + std::to_string(t) + ".xml",
                       "<row><name>trunk" + std::to_string(t) + "</name><domain>" +
                           (t == 5 ? "2" : "1") + "</domain></row>");
        for (int e = 1; e <= 4; e++)
            write_text(p + "/adrbook/" + std::to_string(e) + ".xml",
                       "<row><domain>1</domain><name>shared" + std::to_string(e) +
                           "</name><number>55" + std::to_string(e) + "</number></row>");
        write_text(p + "/dial_plan/1.xml", "<row><domain>2</domain><name>theirs</name></row>");
        child = start_foreground(dir);
        ready = child > 0 && eventually([&] { return connection_is_held(AF_INET, http); }) &&
                eventually([&] { return !free_ports_detail::bindable(AF_INET, SOCK_DGRAM, sip); });
    }

    std::string row(const std::string& table, int id) const {
        return read_all(dir.path + "/" + table + "/" + std::to_string(id) + ".xml");
    }
    bool row_gone(const std::string& table, int id) const {
        return access((dir.path + "/" + table + "/" + std::to_string(id) + ".xml").c_str(),
                      F_OK) != 0;
    }
    // Whether D1 (domain 1) or D2 has an account of the name.
    bool has_name(int domain, const std::string& name) const {
        for (auto& r : rows_holding(dir.path + "/user_alias", "<name>" + name + "</name>"))
            if (r.second.find("<domain>" + std::to_string(domain) + "</domain>") !=
                std::string::npos)
                return true;
        return false;
    }

    // Logs in with the account and password and posts the JSON list of
    // forms; the client's lines.
    std::string post(const std::string& account, const std::string& password,
                     const std::string& posts_json) const {
        std::string file = dir.path + "/posts-" + std::to_string(free_loopback_port()) + ".json";
        write_text(file, posts_json);
        return run_command("timeout 300 /usr/bin/python3 " + std::string(source_dir()) +
                           "/tests/process/web_peer/form_client.py http://127.0.0.1:" +
                           std::to_string(http) + " '" + account + "' '" + password + "' " + file +
                           " 2>&1");
    }
};

// One form on dom_index.htm as a JSON object.
std::string form(const std::string& fields) {
    return "{\"page\": \"dom_index.htm\", \"data\": {" + fields + "}}";
}

// Four logins post the same six forms, each on rows of its own so that what
// one changed does not hide what another did: account creation, deletion of
// a ticked account, a bulk update of every account, a trunk deletion, the
// deletion of a shared address-book entry, and the account form with
// rights columns. Only the two administrators who may act in D1 change it;
// D2's administrator posting the same forms changes only D2.
TEST(web_actions_peer, what_each_login_changes) {
    two_domains d;
    ASSERT_TRUE(d.ready) << d.log();
    const struct {
        const char* account;
        const char* password;
        const char* first;  // a post before the six forms
        bool d1_changes;
    } logins[] = {
        {"admin", "adminpw", "\"gotodomain\": \"1\"", true},
        {"adm1@example.com", "adm1-pw", "", true},
        {"adm2@d2.test", "adm2-pw", "", false},
        {"201@example.com", "userpw-201", "", false},
    };
    for (int k = 0; k < 4; k++) {
        auto& l = logins[k];
        SCOPED_TRACE(l.account);
        std::string n = std::to_string(k + 1);
        // D2's administrator names D2's own 205, which D1 has too.
        const char* victims[] = {"202", "203", "205", "204"};
        std::string victim = victims[k];
        std::string posts =
            "[" + form(l.first) + "," +
            form("\"addacc\": \"1\", \"type\": \"extensions\", \"account_ext\": \"61" + n + "\"") +
            "," + form("\"delete_selected\": \"1\", \"accounts\": \"" + victim + "\"") + "," +
            form("\"bulkupdate\": \"1\", \"tbls\": \"extensions\", \"col_names\": "
                 "\"display_name\", \"val\": \"bulk-" + n + "\", \"range_value\": \"*\"") +
            "," + form("\"deletetrunk\": \"1\", \"trunk\": \"" + n + "\"") + "," +
            form("\"adrbookdel\": \"" + n + "\"") + "," +
            form("\"editaccount\": \"1\", \"first_name\": \"First" + n +
                 "\", \"admin\": \"true\", \"playrec\": \"*\"") +
            "]";
        std::string out = d.post(l.account, l.password, posts);
        ASSERT_NE(out.find("post 6: "), std::string::npos) << out;
        EXPECT_EQ(out.find("login: welcome.htm"), std::string::npos) << out;

        // What changes is written at once; what does not change is read
        // after the marks that did.
        bool c = l.d1_changes;
        std::string bulk = "<display_name>bulk-" + n + "</display_name>";
        if (c) {
            EXPECT_TRUE(eventually([&] { return d.has_name(1, "61" + n); })) << d.log();
            EXPECT_TRUE(eventually([&] { return !d.has_name(1, victim); })) << d.log();
            EXPECT_TRUE(eventually([&] {
                return d.row("extensions", 1).find(bulk) != std::string::npos;
            })) << d.row("extensions", 2);
            EXPECT_TRUE(eventually([&] { return d.row_gone("trunks", k + 1); }));
            EXPECT_TRUE(eventually([&] { return d.row_gone("adrbook", k + 1); }));
        } else {
            // Nothing of D1 changes: read once what the same posts did change
            // (D2's rows, the user's own first name) is written.
            EXPECT_TRUE(eventually([&] {
                return k == 2 ? d.has_name(2, "613") && !d.has_name(2, "205")
                              : d.row("extensions", 1).find("<first_name>First4</first_name>") !=
                                    std::string::npos;
            })) << d.log();
            EXPECT_FALSE(d.has_name(1, "61" + n));
            EXPECT_TRUE(d.has_name(1, victim));
            EXPECT_EQ(d.row("extensions", 1).find(bulk), std::string::npos);
            EXPECT_FALSE(d.row_gone("trunks", k + 1));
            EXPECT_FALSE(d.row_gone("adrbook", k + 1));
        }
    }
    // D2's administrator deleted in D2 only, and never D2's trunk by D1's id.
    EXPECT_FALSE(d.row_gone("trunks", 5));
    // The user changed its own first name and none of its rights.
    std::string own = d.row("extensions", 1);
    EXPECT_NE(own.find("<first_name>First4</first_name>"), std::string::npos) << own;
    EXPECT_EQ(own.find("<admin>true</admin>"), std::string::npos) << own;
    EXPECT_EQ(own.find("<playrec>"), std::string::npos) << own;
}

// Runs the REGISTER of 201 with the password from a fresh local port; the
// sipp trace.
std::string register_201(const two_domains& d, const std::string& password) {
    int port = free_loopback_port();
    std::string trace;
    d.run_sipp("register_answered.xml", port,
               "-key user 201 -au 201 -ap " + password +
                   " -key domain example.com -key expires 600 -key contact '<sip:201@127.0.0.1:" +
                   std::to_string(port) + ">'",
               d.trace_path("register", port), trace);
    return trace;
}

// D1's administrator imports a python3-csv file: its three accounts are
// created, a fourth naming D2's dial plan is skipped. A change file then sets
// 201's first name, web password and SIP password: the web login and the
// next Digest challenge want the new ones.
TEST(web_actions_peer, imports_and_changes_from_csv_files) {
    two_domains d;
    ASSERT_TRUE(d.ready) << d.log();
    ASSERT_NE(register_201(d, "pw-201-old").find("SIP/2.0 200"), std::string::npos) << d.log();

    std::string posts =
        "[{\"page\": \"dom_index.htm\", \"data\": {\"addacc\": \"1\", \"type\": \"\"}, "
        "\"files\": {\"csv\": [\"import.csv\", [[\"alias\", \"type\", \"first_name\", "
        "\"display_name\", \"dial_plan\"], [\"701 sales\", \"extensions\", \"Ann\", \"Lee; Jr\", "
        "\"\"], [\"702\", \"extensions\", \"Bob\", \"\", \"\"], [\"703\", \"extensions\", \"Cy\", "
        "\"Say \\\"hi\\\"\", \"\"], [\"704\", \"extensions\", \"Dan\", \"\", \"theirs\"]]]}},"
        "{\"page\": \"dom_index.htm\", \"data\": {\"addacc\": \"1\", \"type\": \"modify\"}, "
        "\"files\": {\"csv1\": [\"modify.csv\", [[\"alias\", \"type\", \"first_name\", "
        "\"web_pass\", \"password\"], [\"201\", \"extensions\", \"Changed\", \"web-201-new\", "
        "\"pw-201-new\"]]]}}]";
    std::string out = d.post("adm1@example.com", "adm1-pw", posts);
    ASSERT_NE(out.find("post 1: "), std::string::npos) << out;

    for (const char* name : {"701", "sales", "702", "703"})
        EXPECT_TRUE(eventually([&] { return d.has_name(1, name); })) << name << d.log();
    EXPECT_TRUE(eventually([&] {
        return d.row("extensions", 1).find("<first_name>Changed</first_name>") !=
               std::string::npos;
    })) << d.row("extensions", 1);
    EXPECT_FALSE(d.has_name(1, "704"));
    EXPECT_TRUE(d.log_has("the dial plan is of another domain")) << d.log();
    EXPECT_EQ(d.rows("extensions", "<display_name>Lee; Jr</display_name>"), 1u);
    EXPECT_EQ(d.rows("extensions", "<display_name>Say &quot;hi&quot;</display_name>") +
                  d.rows("extensions", "<display_name>Say \"hi\"</display_name>"),
              1u);

    // The next challenge wants the new password, the old one is refused.
    EXPECT_NE(register_201(d, "pw-201-old").find("Password does not match"), std::string::npos);
    EXPECT_NE(register_201(d, "pw-201-new").find("SIP/2.0 200"), std::string::npos) << d.log();
    std::string login = d.post("201@example.com", "web-201-new", "[]");
    EXPECT_NE(login.find("login: usr_index.htm"), std::string::npos) << login;
    EXPECT_EQ(d.log().find("pw-201-new"), std::string::npos) << "a secret in the log";
}

// Upload names that leave the folder, by "../" or as an absolute path,
// write nothing; a name in a sub-folder writes the file there.
TEST(web_actions_peer, uploads_stay_inside_the_working_directory) {
    two_domains d;
    ASSERT_TRUE(d.ready) << d.log();
    std::string outside = "korvane-upload-" + std::to_string(free_loopback_port()) + ".txt";
    std::string absolute = d.dir.path + "/absolute.txt";
    std::string posts;
    for (std::string name : {"../" + outside, absolute, std::string("sub/x.txt")})
        posts += std::string(posts.empty() ? "[" : ",") +
                 "{\"page\": \"reg_index.htm\", \"data\": {\"upload\": \"1\", \"name\": \"" +
                 name + "\"}, \"files\": {\"file\": [\"x.txt\", \"uploaded text\"]}}";
    std::string out = d.post("admin", "adminpw", posts + "]");
    ASSERT_NE(out.find("post 2: "), std::string::npos) << out;
    EXPECT_TRUE(eventually([&] { return read_all(d.dir.path + "/sub/x.txt") == "uploaded text"; }))
        << d.log();
    EXPECT_NE(access(("/tmp/" + outside).c_str(), F_OK), 0);
    EXPECT_NE(access(absolute.c_str(), F_OK), 0);
    EXPECT_EQ(occurrences(d.log(), "refused: not a name inside the folder"), 2) << d.log();
}

// An access entry refusing 127.0.0.2 added from the page: a sipp phone bound
// there gets no answer, while 127.0.0.1 still does; deleting the row lets
// it in again.
TEST(web_actions_peer, access_entry_silences_a_source_until_deleted) {
    two_domains d;
    ASSERT_TRUE(d.ready) << d.log();
    auto register_from = [&](const char* address, int timeout_ms) {
        int port = free_loopback_port();
        std::string trace_file = d.trace_path("access", port), trace;
        std::string command = d.sipp("register_answered.xml", port,
                                     "-key user 201 -au 201 -ap pw-201-old -key domain "
                                     "example.com -key expires 600 -key contact "
                                     "'<sip:201@127.0.0.1:" + std::to_string(port) + ">'",
                                     trace_file);
        for (auto& swap : {std::make_pair(std::string("-i 127.0.0.1"), "-i " + std::string(address)),
                           std::make_pair(std::string("-recv_timeout 30000"),
                                          "-recv_timeout " + std::to_string(timeout_ms))})
            command.replace(command.find(swap.first), swap.first.size(), swap.second);
        run_command(command);
        return read_all(trace_file);
    };
    ASSERT_NE(register_from("127.0.0.2", 30000).find("SIP/2.0 200"), std::string::npos)
        << d.log();

    std::string out = d.post(
        "admin", "adminpw",
        "[" + form("\"addaccess\": \"1\", \"ip\": \"127.0.0.2\", \"netmask\": \"32\", "
                   "\"type\": \"false\", \"comment\": \"test\"") + "]");
    ASSERT_NE(out.find("post 0: "), std::string::npos) << out;
    ASSERT_TRUE(eventually([&] { return d.rows("accesslist", "<adr>127.0.0.2</adr>") == 1; }))
        << d.log();
    std::string unanswered = register_from("127.0.0.2", 5000);
    EXPECT_FALSE(holds_status_line(unanswered)) << unanswered;
    EXPECT_NE(register_from("127.0.0.1", 30000).find("SIP/2.0 200"), std::string::npos);

    auto row = rows_holding(d.dir.path + "/accesslist", "<adr>127.0.0.2</adr>");
    ASSERT_EQ(row.size(), 1u);
    std::string id = row[0].first.substr(0, row[0].first.find('.'));
    out = d.post("admin", "adminpw", "[" + form("\"da\": \"" + id + "\"") + "]");
    ASSERT_NE(out.find("post 0: "), std::string::npos) << out;
    EXPECT_TRUE(eventually([&] { return d.rows("accesslist", "127.0.0.2") == 0; }));
    EXPECT_NE(register_from("127.0.0.2", 30000).find("SIP/2.0 200"), std::string::npos)
        << d.log();
}

// A call between two registered sipp phones, 201 calling 202, ended from
// the administrator's page: each phone gets the exchange's BYE and confirms
// it. The call is the only one of the fresh daemon, so ending the first call
// numbers ends it.
TEST(web_actions_peer, call_ended_from_the_page_gets_bye_at_both_phones) {
    two_domains d;
    ASSERT_TRUE(d.ready) << d.log();
    run_command("sox -n -r 8000 -c 1 -t ul " + d.dir.path + "/tone.ul synth 2 sine 440 vol 0.5");
    int callee_port = free_loopback_port(), caller_port = free_loopback_port();
    std::string trace;
    d.run_sipp("register_answered.xml", callee_port,
               "-key user 202 -au 202 -ap pw-202 -key domain example.com -key expires 600 "
               "-key contact '<sip:202@127.0.0.1:" + std::to_string(callee_port) + ">'",
               d.trace_path("register", callee_port), trace);
    ASSERT_NE(trace.find("SIP/2.0 200"), std::string::npos) << trace << d.log();
    std::string callee_trace = d.trace_path("callee", callee_port);
    background_command callee(d.sipp("uas_answer.xml", callee_port,
                                     "-mp " + std::to_string(free_media_ports()), callee_trace));
    ASSERT_TRUE(eventually(
        [&] { return !free_ports_detail::bindable(AF_INET, SOCK_DGRAM, callee_port); }));
    std::string caller_trace = d.trace_path("caller", caller_port);
    background_command caller(d.sipp("call_cleared.xml", caller_port,
                                     "-s 202 -key user 201 -au 201 -ap pw-201-old -mp " +
                                         std::to_string(free_media_ports()),
                                     caller_trace));
    // Answered: the phone has the caller's ACK.
    ASSERT_TRUE(eventually([&] { return read_all(callee_trace).find("ACK sip:") != std::string::npos; }))
        << read_all(caller_trace) << read_all(callee_trace) << d.log();

    std::string posts = "[" + form("\"gotodomain\": \"1\"");
    for (int call = 1; call <= 20; call++)
        posts += "," + form("\"delete_call\": \"" + std::to_string(call) + "\"");
    std::string out = d.post("admin", "adminpw", posts + "]");
    ASSERT_NE(out.find("post 20: "), std::string::npos) << out;
    ASSERT_TRUE(caller.ended()) << read_all(caller_trace) << d.log();
    ASSERT_TRUE(callee.ended()) << read_all(callee_trace) << d.log();
    EXPECT_EQ(caller.code, 0) << read_all(caller_trace) << d.log();
    EXPECT_EQ(callee.code, 0) << read_all(callee_trace) << d.log();
    EXPECT_NE(read_all(caller_trace).find("BYE sip:"), std::string::npos) << read_all(caller_trace);
    EXPECT_NE(read_all(callee_trace).find("BYE sip:"), std::string::npos) << read_all(callee_trace);
    EXPECT_TRUE(d.log_has("Web action delete_call for administrator")) << d.log();
}

// A button profile saved from the user's page: the phone registered for
// the account is told by a NOTIFY "check-sync" to fetch its keys again.
TEST(web_actions_peer, button_profile_save_notifies_the_phone) {
    two_domains d;
    ASSERT_TRUE(d.ready) << d.log();
    int port = free_loopback_port();
    std::string trace;
    d.run_sipp("register_answered.xml", port,
               "-key user 201 -au 201 -ap pw-201-old -key domain example.com -key expires 600 "
               "-key contact '<sip:201@127.0.0.1:" + std::to_string(port) + ">'",
               d.trace_path("register", port), trace);
    ASSERT_NE(trace.find("SIP/2.0 200"), std::string::npos) << trace << d.log();
    std::string notify_trace = d.trace_path("notify", port);
    background_command phone(d.sipp("notify_receiver.xml", port, "", notify_trace));
    // The phone listens once sipp has bound its port again.
    ASSERT_TRUE(eventually([&] { return !free_ports_detail::bindable(AF_INET, SOCK_DGRAM, port); }));
    std::string out = d.post("201@example.com", "userpw-201",
                             "[" + form("\"savebutton\": \"1\", \"name\": \"mine\"") + "]");
    ASSERT_NE(out.find("post 0: "), std::string::npos) << out;
    ASSERT_TRUE(phone.ended()) << d.log();
    EXPECT_EQ(phone.code, 0) << read_all(notify_trace) << d.log();
    EXPECT_NE(read_all(notify_trace).find("Event: check-sync;reboot=false"), std::string::npos)
        << read_all(notify_trace);
}

// "testemail" from the administrator's page reaches an aiosmtpd server.
TEST(web_actions_peer, test_email_reaches_the_mail_server) {
    int smtp = free_loopback_port();
    work_dir mail;
    background_command server("exec /usr/bin/python3 " + std::string(source_dir()) +
                              "/tests/interfaces/smtp_fixture.py plain " + std::to_string(smtp) +
                              " " + mail.path + " none none >/dev/null 2>&1");
    ASSERT_TRUE(eventually([&] { return connection_is_held(AF_INET, smtp) ||
                                        !free_ports_detail::bindable(AF_INET, SOCK_STREAM, smtp); }));
    two_domains d("<email_smtp>127.0.0.1:" + std::to_string(smtp) +
                  "</email_smtp><email_from>pbx@example.com</email_from>"
                  "<email_list_performance>ops@example.com</email_list_performance>");
    ASSERT_TRUE(d.ready) << d.log();
    std::string out = d.post("admin", "adminpw", "[" + form("\"testemail\": \"1\"") + "]");
    ASSERT_NE(out.find("post 0: "), std::string::npos) << out;
    // The start of the daemon is reported by mail as well.
    EXPECT_TRUE(eventually([&] {
        return rows_holding(mail.path, "This is a test email.").size() == 1;
    })) << d.log();
    auto test_mail = rows_holding(mail.path, "This is a test email.");
    ASSERT_EQ(test_mail.size(), 1u);
    EXPECT_NE(test_mail[0].second.find("Subject:Test"), std::string::npos) << test_mail[0].second;
    EXPECT_NE(test_mail[0].second.find("To: <ops@example.com>"), std::string::npos);
}

}  // namespace process_web_actions_peer
}  // namespace
