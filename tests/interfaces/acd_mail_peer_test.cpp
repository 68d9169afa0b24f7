// Agent-group mails to python3-aiosmtpd, read back with Python's email
// module: the queue report with the day's counters (inline and with the
// call list attached) and the connect mail with the caller escaped.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "base/files.h"
#include "base/json.h"
#include "base/time_text.h"
#include "base/timezone.h"
#include "interfaces/acd_mail.h"
#include "interfaces/smtp_client.h"
#include "store/row_query.h"
#include "support/free_ports.h"
#include "support/hex.h"
#include "support/paths.h"
#include "support/shell.h"
#include "tests/calls/call_fixture.h"
#include "tests/interfaces/smtp_peer.h"
#include "tests/net/web_client_loop.h"

namespace {
namespace interfaces_acd_mail_peer {

// One JSON line per message: recipient, subject, its HTML and text parts.
const char* const mail_check = R"PY(
import email, email.policy, json, os, sys
out = sys.argv[1]
for name in sorted(f for f in os.listdir(out) if f.endswith(".eml")):
    msg = email.message_from_bytes(open(os.path.join(out, name), "rb").read(),
                                   policy=email.policy.default)
    html, plain = "", ""
    for part in msg.walk():
        if part.get_content_type() == "text/html":
            html = part.get_content()
        elif part.get_content_type() == "text/plain":
            plain = part.get_content()
    print(json.dumps({"to": msg["To"].addresses[0].addr_spec, "subject": str(msg["Subject"]),
                      "html": html, "plain": plain}))
)PY";

std::string read_text(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

str shipped_file(const str& name, str& modified, int, int) {
    str_clear(modified);
    std::string t = read_text(std::string(source_dir()) + "/html/" + text_of(name));
    return str(t.data(), int(t.size()));
}

struct AcdMailPeer : testing::Test {
    call_store store;
    int domain = make_domain("example.com");
    int group = make_account(domain, "600", "acds");
    int32_t row = str_to_int(get(users, group, "id"));
    int agent = make_account(domain, "201", "extensions");
    std::string out;
    int smtp_port = free_loopback_port();
    pid_t smtp = -1;
    str (*previous_lookup)(const str&, str&, int, int) = web_file_lookup;

    AcdMailPeer() {
        drop_all_rows(cdri);
        set_log_level(LOG_EMAIL, str("9"));
        set_log_level(LOG_GENERAL, str("9"));
        for (auto& [server, c] : smtp_clients)
            tcp_release(c.connection);
        smtp_clients.clear();
        web_file_lookup = shipped_file;
        out = store.dir.path + "/mail";
        mkdir(out.c_str(), 0700);
        smtp = smtp_peer::start_server(smtp_port, out);
        set_setting("email_smtp", ("127.0.0.1:" + std::to_string(smtp_port)).c_str());
        set_setting("email_global", "true");
        set_setting("email_from", "PBX <pbx@pbx.test>");
        set_setting("smtp_starttls", "false");
        set_cell(domains, domain, "email_from", str("PBX <pbx@example.com>"), true, false);
        set_cell(acds, row, "display", str("Sales & <Support>"), true, false);
        set_cell(acds, row, "all_agents", str("201"), true, false);
        set_cell(extensions, get_extension_id(agent), "email_address", str("agent@example.com"),
                 true, false);
    }
    ~AcdMailPeer() override {
        smtp_peer::stop_server(smtp);
        for (auto& [server, c] : smtp_clients)
            tcp_release(c.connection);
        smtp_clients.clear();
        web_file_lookup = previous_lookup;
    }
    int arrived() const { return smtp_peer::saved_mails(out); }
    bool run_until_mails(int n) { return smtp_peer::run_until_mails(out, n); }
    std::vector<json> mails() const {
        std::string script = temp_file(mail_check);
        std::string lines = run_command("python3 " + script + " " + out);
        unlink(script.c_str());
        std::vector<json> found;
        std::stringstream s(lines);
        for (std::string line; std::getline(s, line);)
            found.push_back(json_from_text(str(line.data(), int(line.size()))));
        return found;
    }
    static std::string field(const json& j, const char* name) {
        return text_of(json_get_string(j, str(name)));
    }
    // A segment of the day the report covers (a report of the previous day
    // made now covers the day of half an hour ago).
    void segment(int seconds_into_day, const char* reason, int with_agent, int talk_ms) {
        int y = 0, m = 0, d = 0;
        time_ms start = local_day_start(uint32_t(time_ms_to_seconds(time_ms_now()) - 1800),
                                        str("GMT"), y, m, d) +
                        time_ms(seconds_into_day) * 1000;
        int32_t r = new_row(cdri, false);
        set_cell(cdri, r, "d", str_from_int(domain), false, false);
        set_cell(cdri, r, "u", str_from_int(group), false, false);
        set_cell(cdri, r, "s", time_ms_format(start), false, false);
        set_cell(cdri, r, "f", str("\"Bob\" <sip:301@example.com>"), false, false);
        set_cell(cdri, r, "t", str("<sip:600@example.com>"), false, false);
        set_cell(cdri, r, "e", with_agent ? str_from_int(with_agent) : str(), false, false);
        set_cell(cdri, r, "di", str("4000"), false, false);
        set_cell(cdri, r, "dr", str("2000"), false, false);
        set_cell(cdri, r, "dt", str_from_int(talk_ms), false, false);
        set_cell(cdri, r, "r", str(reason), false, false);
    }
};

// The same day as the wallboard script: an anonymous redirect, a hang-up
// while waiting and one completed call.
TEST_F(AcdMailPeer, queue_report_mail_carries_the_days_counters) {
    segment(1, "ra", 0, 0);
    segment(2, "hw", 0, 0);
    segment(3, "hc", agent, 60000);
    send_queue_email(group, str("boss@example.com"), str("false"));
    send_queue_email(group, str("boss@example.com"), str("true"));
    ASSERT_TRUE(run_until_mails(2)) << [] {
        std::string all;
        for (const std::string& line : captured_log_lines())
            all += line + "\n";
        return all;
    }();
    std::vector<json> m = mails();
    ASSERT_EQ(m.size(), 2u);
    for (const json& mail : m) {
        EXPECT_EQ(field(mail, "to"), "boss@example.com");
        std::string html = field(mail, "html");
        EXPECT_NE(html.find("<td>Calls:</td><td>3</td>"), std::string::npos) << html;
        EXPECT_NE(html.find("<td>Completed:</td><td>2</td>"), std::string::npos) << html;
        EXPECT_NE(html.find("01:00, 01:00"), std::string::npos) << html;
        EXPECT_NE(html.find("<td>0 / 0 / 1</td>"), std::string::npos) << html;  // anonymous
        EXPECT_NE(html.find("<td>1 / 0</td>"), std::string::npos) << html;      // hung up waiting
        EXPECT_NE(html.find("Sales &#38; &#60;Support&#62;"), std::string::npos) << html;
        EXPECT_NE(field(mail, "subject").find("Agent group Sales"), std::string::npos);
    }
    EXPECT_NE(field(m[0], "html").find("<td>201</td>"), std::string::npos);
    EXPECT_NE(field(m[1], "plain").find("\t201\t00:04\t00:02\t01:00\t"), std::string::npos)
        << field(m[1], "plain");
}

TEST_F(AcdMailPeer, connect_mail_escapes_the_caller) {
    int32_t call = make_call(domain, "c1", "acd", "p1");
    set_cell(cobjs, call, "from", str("\"<script>x</script>\" <sip:301@example.com>"), false,
             false);
    email_acd_connect(call, group, agent);  // no template: nothing
    std::string page = read_text(std::string(source_dir()) + "/html/email_acd_connect.htm");
    set_cell(acds, row, "ecc", str(page.data(), int(page.size())), true, false);
    email_acd_connect(call, group, agent);
    ASSERT_TRUE(run_until_mails(1));
    std::vector<json> m = mails();
    ASSERT_EQ(m.size(), 1u);
    EXPECT_EQ(field(m[0], "to"), "agent@example.com");
    std::string html = field(m[0], "html");
    EXPECT_EQ(html.find("<script>"), std::string::npos) << html;
    EXPECT_NE(html.find("&#60;script&#62;x&#60;/script&#62;"), std::string::npos) << html;
    EXPECT_NE(html.find("Sales &#38; &#60;Support&#62;"), std::string::npos) << html;
}

}  // namespace interfaces_acd_mail_peer
}  // namespace
