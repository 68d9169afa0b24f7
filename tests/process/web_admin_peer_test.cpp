// A new system administered in headless chromium through its pages: the
// built-in administrator creates domains on the domain page, sees them in
// the table with their totals, switches into one, adds a trunk and three
// extensions and edits one. What was typed is what the daemon then serves:
// an extension logs into the browser with its web password, and a sipp
// phone registers with the SIP password typed, but not with another. No
// typed password reaches the log. Every domain page shows the stored texts
// that carry a script as text, and an administrator of another domain gets
// none of the domain's rows by naming their ids.
#include <gtest/gtest.h>

#include "daemon_fixture.h"
#include "support/shell.h"

namespace {
namespace process_web_admin_peer {

using namespace daemon_fixture;

// The daemon with SIP on a free loopback port; the domain example.com of
// the fixture has no accounts.
struct admin_daemon : sip_daemon {
    std::string password;

    admin_daemon() : sip_daemon("", {}) {
        ready = ready &&
                eventually([&] { return !read_all(dir.path + "/admin-password.txt").empty(); });
        password = read_all(dir.path + "/admin-password.txt");
        password = password.substr(0, password.find_first_of("\r\n"));
    }
    std::string url() const { return "http://127.0.0.1:" + std::to_string(http); }
};

TEST(web_admin_peer, domains_created_listed_and_entered) {
    admin_daemon d;
    ASSERT_TRUE(d.ready);
    // The carrier's registrar, which the trunk created in the browser
    // registers with.
    int carrier = free_loopback_port();
    std::string carrier_trace = d.trace_path("trunk_registrar.xml", carrier);
    background_command registrar("cd " + d.dir.path + " && timeout 120 sipp -sf " +
                                 std::string(source_dir()) +
                                 "/tests/process/sipp/trunk_registrar.xml -t u1 -m 1 -nostdin "
                                 "-recv_timeout 100000 -i 127.0.0.1 -p " +
                                 std::to_string(carrier) + " -trace_msg -message_file " +
                                 carrier_trace + " >/dev/null 2>&1");
    std::string proxy = "127.0.0.1:" + std::to_string(carrier);
    std::string out = run_command("cd " + d.dir.path + " && /usr/bin/python3 " +
                                  std::string(source_dir()) + "/tests/process/web_peer/admin.py " +
                                  d.url() + " '" + d.password + "' " + proxy + " 2>&1");
    // A browser step that gave up: the daemon's side of it.
    EXPECT_EQ(out.find("Traceback"), std::string::npos) << out << d.log();
    // The answer words of the domains resource, shown as text.
    EXPECT_EQ(occurrences(out, "created: ok\n"), 2) << out;
    EXPECT_NE(out.find("created: exists\n"), std::string::npos) << out;
    // Both names of example.test, each with the domain's counts; the totals
    // count the domain once.
    for (const char* row : {"domain row:  | ex.test | example.test | 0 | 0 |",
                            "domain row:  | example.test | example.test | 0 | 0 |",
                            "domain row:  | other.test | other.test | 0 | 0 |",
                            "domain row:  | example.com | example.com | 0 | 0 |",
                            "domain row:  | Total | 3 | 0 | 0 |"})
        EXPECT_NE(out.find(row), std::string::npos) << row << "\n" << out;
    EXPECT_NE(out.find("x: undefined"), std::string::npos) << out;
    EXPECT_NE(out.find("switched: dom_index.htm"), std::string::npos) << out;
    // The trunk, linked to its form, with its account and proxy.
    EXPECT_NE(out.find("trunk row:  | carrier (1) | 7000@carrier.test | " + proxy + " |"),
              std::string::npos)
        << out;
    // The registrar got the trunk's REGISTER with its account and accepted
    // the Digest answer of the password typed.
    ASSERT_TRUE(registrar.ended());
    EXPECT_EQ(registrar.code, 0) << read_all(carrier_trace);
    std::string registered = read_all(carrier_trace);
    EXPECT_NE(registered.find("REGISTER sip:"), std::string::npos) << registered;
    EXPECT_NE(registered.find("7000@carrier.test"), std::string::npos) << registered;
    // The three extensions; the list is drawn as text.
    for (const char* row : {"account row: 40 | Ada Lovelace | extensions |",
                            "account row: 41 | Alan Turing | extensions |",
                            "account row: 42 | \"'><script>window.x=1</script> | extensions |"})
        EXPECT_NE(out.find(row), std::string::npos) << row << "\n" << out;
    // Extension 40's form: its values, the time zones and languages; a
    // first name with markup and another language saved and read back.
    EXPECT_NE(out.find("edit form: Ada zones="), std::string::npos) << out;
    EXPECT_EQ(out.find("zones=0 "), std::string::npos) << out;
    EXPECT_NE(out.find("languages=(default),English,German"), std::string::npos) << out;
    EXPECT_NE(out.find("saved: Ada <B> de"), std::string::npos) << out;
    // A last name that carries a script: text.
    EXPECT_NE(out.find("account probe: TEXT\n"), std::string::npos) << out;
    EXPECT_NE(out.find("logged out"), std::string::npos) << out;
    // The trunk's form shows its values but not its password, also not in
    // the text export; the page's scripts ran nothing of the stored texts.
    EXPECT_NE(out.find("trunk form: carrier password=[] masked no secret"), std::string::npos)
        << out;
    EXPECT_NE(out.find("dial entry: True True x=undefined"), std::string::npos) << out;
    for (const char* shown : {"adrbook: TEXT x=undefined", "moh: TEXT x=undefined",
                              "page: dom_adrbook.htm TEXT x=undefined",
                              "page: dom_moh.htm TEXT x=undefined"})
        EXPECT_NE(out.find(shown), std::string::npos) << shown << "\n" << out;
    EXPECT_NE(out.find("keys: label lines=1 x=undefined"), std::string::npos) << out;
    EXPECT_EQ(occurrences(out, "x=undefined\n"), 18) << out;
    EXPECT_EQ(out.find("x=number"), std::string::npos) << out;
    // other.test's administrator names example.test's ids and gets none of
    // their rows.
    EXPECT_NE(out.find("other admin: \"ok\""), std::string::npos) << out;
    EXPECT_NE(out.find("other login: dom_index.htm"), std::string::npos) << out;
    for (const char* probe : {"tenant: trunk name=[] text=[] False\n", "tenant: buttons text=[] keys=0\n",
                              "tenant: dial plan name=[] entries=0 text=[]\n",
                              "tenant: adrbook first=[] number=[] rows=0\n",
                              "tenant: moh False False"})
        EXPECT_NE(out.find(probe), std::string::npos) << probe << "\n" << out;

    // Extension 41 logs in with the web password typed for it.
    std::string user = run_command(
        "cd " + d.dir.path + " && /usr/bin/python3 " + std::string(source_dir()) +
        "/tests/process/web_peer/browser.py " + d.url() + " 41@example.test 'web-41-Secret!' 2>&1");
    EXPECT_NE(user.find("title: My account"), std::string::npos) << user;

    // A sipp phone registers as 40 with the SIP password typed, and is
    // refused with another.
    int port = free_loopback_port();
    std::string trace;
    std::string phone =
        " -key user 40 -key domain example.test -key expires 60 -key contact "
        "'<sip:40@127.0.0.1>' -au 40 -ap ";
    EXPECT_EQ(d.run_sipp("register_answered.xml", port, phone + "'sip-40-Secret!'",
                         d.trace_path("register_answered.xml", port), trace),
              0)
        << trace;
    EXPECT_NE(trace.find("SIP/2.0 200"), std::string::npos) << trace;
    port = free_loopback_port();
    d.run_sipp("register_answered.xml", port, phone + "wrong-password",
               d.trace_path("register_answered.xml", port), trace);
    EXPECT_NE(trace.find("CSeq: 2 REGISTER"), std::string::npos) << trace;
    EXPECT_EQ(trace.find("SIP/2.0 200"), std::string::npos) << trace;

    std::string log = d.log();
    EXPECT_EQ(log.find("Unknown SSI command"), std::string::npos);
    // Under the sanitizers, the daemon's own reports.
    for (const char* report : {"AddressSanitizer", "LeakSanitizer", "runtime error:"})
        EXPECT_EQ(log.find(report), std::string::npos) << report;
    for (const char* secret : {"sip-40-Secret!", "web-41-Secret!", "trunk-secret-9", "Other-Boss-77!"})
        EXPECT_EQ(log.find(secret), std::string::npos) << secret;
}

}  // namespace process_web_admin_peer
}  // namespace
