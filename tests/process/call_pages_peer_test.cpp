// The call pages of the running daemon during and after a real call: two
// sipp phones registered with Digest, 201 calls 202 through the personal
// attendant; 201's name has a leading blank, a line break and markup
// characters (so has the display name of its INVITE). curl, logged in as the domain's
// administrator, sees the call on dom_calls.htm once with both parties while it lasts; afterwards
// the call history lists the trunk records newest first, 202's usr_calls.htm shows the call under
// received calls, and the CDR file starts with its 19-field header in the configured separator
// (read by python3's csv).
#include <gtest/gtest.h>

#include <sys/socket.h>

#include <memory>
#include <string>

#include "support/free_ports.h"
#include "support/paths.h"
#include "support/shell.h"
#include "tests/process/daemon_fixture.h"

namespace {
namespace process_call_pages_peer {

using namespace daemon_fixture;

std::string credentials(const std::string& user) {
    return "-key user " + user + " -au " + user + " -ap pw-" + user + "-secret";
}

// A trunk record of example.com made before the daemon starts.
std::string trunk_record(const char* call_id, const char* from) {
    return std::string(
               "<row><d>1</d><s>1766000000.000</s><c>1766000005.000</c>"
               "<e>1766000065.000</e><o>in</o><t>&lt;sip:201@example.com&gt;</t><f>") +
           from + "</f><cid>" + call_id + "</cid></row>";
}

struct call_pages_daemon : sip_daemon {
    call_pages_daemon()
        : sip_daemon(
              "<save_registration>true</save_registration>"
              "<log_event_webserver>9</log_event_webserver>"
              "<soap_cdr_adr>file:calls.csv</soap_cdr_adr>"
              "<cdr_field_seperator>;</cdr_field_seperator>",
              {"<password>pw-201-secret</password><tz>GMT</tz><first_name> Ann</first_name>"
               "<display_name>Line&#10;&lt;B&amp;C&gt;</display_name>",
               "<password>pw-202-secret</password><web_pass>web-202</web_pass><tz>GMT</tz>"},
              "<camp_enabled>false</camp_enabled>",
              {{"admins/1.xml",
                "<row><name>adm1</name><domain>1</domain><password>adm1-pw</password></row>"},
               {"cdrt/1.xml", trunk_record("older-record", "&lt;sip:0301111@carrier&gt;")},
               {"cdrt/2.xml", trunk_record("newer-record", "&lt;sip:0302222@carrier&gt;")}}) {
        run_command("sox -n -r 8000 -c 1 -t ul " + dir.path + "/tone.ul synth 2 sine 440 vol 0.5");
    }
    std::string url(const std::string& path) const {
        return "http://127.0.0.1:" + std::to_string(http) + path;
    }
    // Logs in through the login form, the session cookie kept in the jar.
    bool log_in(const std::string& account, const std::string& password,
                const std::string& jar) const {
        std::string answer = run_command("curl -s --max-time 30 -c " + jar +
                                         " -o /dev/null -w '%{http_code}' -d 'login=true&"
                                         "login_account=" +
                                         account + "&login_password=" + password + "' " + url("/"));
        return answer == "302";
    }
    std::string page(const std::string& path, const std::string& jar) const {
        return run_command("curl -s --max-time 30 -b " + jar + " " + url(path));
    }
};

// The text between the element with the id and the end of its table.
std::string table_of(const std::string& page, const std::string& id) {
    size_t at = page.find("id=\"" + id + "\"");
    if (at == std::string::npos) return "";
    return page.substr(at, page.find("</table>", at) - at);
}

TEST(call_pages_peer, live_call_history_user_calls_and_cdr_file) {
    call_pages_daemon d;
    ASSERT_TRUE(d.ready) << d.log();
    std::string admin_jar = d.dir.path + "/admin.jar", user_jar = d.dir.path + "/user.jar";
    ASSERT_TRUE(d.log_in("adm1@example.com", "adm1-pw", admin_jar)) << d.log();
    ASSERT_TRUE(d.log_in("202@example.com", "web-202", user_jar)) << d.log();
    EXPECT_EQ(table_of(d.page("/dom_calls.htm", admin_jar), "call_list").find("delete_call="),
              std::string::npos);

    int callee_port = free_loopback_port(), callee_media = free_media_ports();
    ASSERT_TRUE(d.register_sipp_phone("202", callee_port, credentials("202"))) << d.log();
    std::string callee_trace = d.trace_path("uas_answer-202", callee_port);
    background_command callee(
        d.sipp("uas_answer.xml", callee_port, "-mp " + std::to_string(callee_media), callee_trace));
    ASSERT_TRUE(
        eventually([&] { return !free_ports_detail::bindable(AF_INET, SOCK_DGRAM, callee_port); }));
    int caller_port = free_loopback_port();
    ASSERT_TRUE(d.register_sipp_phone("201", caller_port, credentials("201"))) << d.log();
    std::string caller_trace = d.trace_path("call-202", caller_port);
    background_command caller(
        d.sipp("call_named.xml", caller_port,
               "-s 202 " + credentials("201") + " -aa -mp " + std::to_string(free_media_ports()),
               caller_trace));

    // While the call lasts: one row with both parties, the name as text.
    std::string live;
    EXPECT_TRUE(eventually([&] {
        live = table_of(d.page("/dom_calls.htm", admin_jar), "call_list");
        return live.find("connected") != std::string::npos;
    })) << live
        << d.log();
    EXPECT_EQ(occurrences(live, "delete_call="), 1) << live;
    EXPECT_NE(live.find("201"), std::string::npos) << live;
    EXPECT_NE(live.find("202"), std::string::npos) << live;
    EXPECT_NE(live.find("&#60;B&#38;C&#62;"), std::string::npos) << live;
    EXPECT_EQ(live.find("<B"), std::string::npos) << live;

    ASSERT_TRUE(caller.ended()) << read_all(caller_trace) << d.log();
    EXPECT_EQ(caller.code, 0) << read_all(caller_trace) << d.log();
    EXPECT_TRUE(callee.ended()) << read_all(callee_trace);

    // After the call: no live row; the trunk records newest first.
    std::string after;
    EXPECT_TRUE(eventually([&] {
        after = d.page("/dom_calls.htm", admin_jar);
        return table_of(after, "call_list").find("delete_call=") == std::string::npos;
    })) << after;
    std::string history = table_of(after, "call_history");
    EXPECT_LT(history.find("newer-record"), history.find("older-record")) << history;
    EXPECT_NE(history.find("older-record"), std::string::npos) << history;

    std::string received;
    EXPECT_TRUE(eventually([&] {
        received = table_of(d.page("/usr_calls.htm", user_jar), "received");
        return received.find("201") != std::string::npos;
    })) << received
        << d.log();
    EXPECT_NE(received.find("action=\"remote_call.htm\""), std::string::npos) << received;
    EXPECT_EQ(received.find("<B"), std::string::npos) << received;

    std::string csv = d.dir.path + "/calls.csv";
    ASSERT_TRUE(eventually([&] { return access(csv.c_str(), F_OK) == 0; })) << d.log();
    EXPECT_EQ(run_command("/usr/bin/python3 -c 'import csv; f = open(\"" + csv +
                          "\", newline=\"\"); line = f.readline(); "
                          "row = next(csv.reader([line], delimiter=\";\")); "
                          "print(len(row), row[0], row[-1], repr(line[-2:]))'"),
              "19 domain ivr_user '\\r\\n'");
}

}  // namespace process_call_pages_peer
}  // namespace
