// The call links and the audio of the web pages against the running daemon:
// curl fetches an extension's own message as 16-bit PCM at 8000 Hz (soxi)
// and the message is heard after; another extension's message is 404; a
// signed click-to-dial link is good once, and one dated a day ahead is
// refused after the 5-second hold; call_state.htm takes the right token only.
// Headless chromium plays the message on usr_messages.htm to its end and
// follows a click-to-dial link from a page of another origin, which is
// refused.
#include <gtest/gtest.h>

#include <ctime>
#include <memory>

#include "base/encoding.h"
#include "base/str.h"
#include "crypto/md5.h"
#include "daemon_fixture.h"
#include "support/shell.h"

namespace {
namespace process_call_links_peer {

using namespace daemon_fixture;

// Two seconds of a 440 Hz tone as 16-bit PCM at 8000 Hz, made by sox.
std::string tone_wav(const std::string& encoding = "-b 16 -e signed-integer") {
    return run_command("sox -n -r 8000 -c 1 " + encoding + " -t wav - synth 2 sine 440 | base64 -w0");
}

std::string from_base64(const std::string& text) {
    str bytes = base64_decode(str(text.c_str()));
    return std::string(str_data(bytes), size_t(str_length(bytes)));
}

// The message's file is there before the daemon starts, which drops the
// messages whose files are gone.
struct links_daemon : sip_daemon {
    links_daemon()
        : sip_daemon("<presence_auth_token>tok-7f3a</presence_auth_token>"
                     "<save_registration>true</save_registration>",
                     {"<password>pw-201</password><web_pass>web-201-pass</web_pass>",
                      "<password>pw-202</password><web_pass>web-202-pass</web_pass>"},
                     "",
                     {{"recordings/msg1.wav", from_base64(tone_wav())},
                      {"recordings/msg3.wav", from_base64(tone_wav("-e u-law"))},
                      {"messages/3.xml",
                       "<row><user>1</user><type>vmail</type><filename>recordings/msg3.wav"
                       "</filename><new>false</new><callid>c-3</callid></row>"},
                      {"messages/1.xml",
                       "<row><user>1</user><type>vmail</type><filename>recordings/msg1.wav</filename><new>true</new>"
                       "<callid>c-1</callid><from>202</from><start>2026-01-01 10:00</start>"
                       "<duration>2</duration></row>"},
                      {"messages/2.xml",
                       "<row><user>2</user><type>vmail</type><filename>recordings/msg1.wav</filename><new>true</new>"
                       "<callid>c-2</callid><from>201</from></row>"}}) {}
    std::string url() const { return "http://127.0.0.1:" + std::to_string(http); }
    std::string curl(const std::string& arguments) const {
        return run_command("cd " + dir.path + " && curl -s -m 30 " + arguments + " 2>&1");
    }
};

std::string md5_of(const std::string& text) {
    str digest = md5_hex(str(text.c_str()));
    return std::string(str_data(digest), size_t(str_length(digest)));
}

std::string signed_link(const links_daemon& d, long long time) {
    std::string t = std::to_string(time);
    return d.url() + "/remote_call.htm?user=201@example.com&dest=202&extension=true&time=" + t +
           "&auth=" + md5_of("201@example.com" "web-201-pass" "202" + t);
}

TEST(call_links_peer, messages_links_and_call_state) {
    links_daemon d;
    ASSERT_TRUE(d.ready) << d.log();
    // A form login with curl; the session cookie goes into the jar.
    d.curl("-c jar -o /dev/null -d 'login=true&login_account=201@example.com&login_password="
           "web-201-pass' " + d.url() + "/");
    std::string got = d.curl("-b jar -o m.wav -w '%{http_code} %{size_download}' '" + d.url() +
                             "/audio.wav?type=voicemail&id=1'");
    EXPECT_EQ(got, "200 32044") << d.log();
    EXPECT_EQ(run_command("soxi -r " + d.dir.path + "/m.wav"), "8000");
    EXPECT_EQ(run_command("soxi -b " + d.dir.path + "/m.wav"), "16");
    EXPECT_EQ(run_command("soxi -e " + d.dir.path + "/m.wav"), "Signed Integer PCM");
    EXPECT_TRUE(eventually([&] {
        return read_all(d.dir.path + "/messages/1.xml").find("<new>false</new>") !=
               std::string::npos;
    })) << read_all(d.dir.path + "/messages/1.xml");
    // A mu-law message leaves as 16-bit PCM too, converted by the media side.
    got = d.curl("-b jar -o u.wav -w '%{http_code} %{size_download}' '" + d.url() +
                 "/audio.wav?type=voicemail&id=3'");
    EXPECT_EQ(got, "200 32044") << d.log();
    EXPECT_EQ(run_command("soxi -b " + d.dir.path + "/u.wav"), "16");
    EXPECT_EQ(run_command("soxi -e " + d.dir.path + "/u.wav"), "Signed Integer PCM");
    EXPECT_EQ(d.curl("-b jar -o /dev/null -w '%{http_code}' '" + d.url() +
                     "/audio.wav?type=voicemail&id=2'"),
              "404")
        << "another extension's message";
    EXPECT_EQ(d.curl("-b jar -o /dev/null -w '%{http_code}' '" + d.url() +
                     "/audio.wav?type=voicemail&id=x'"),
              "404");

    // Click-to-dial by a signed link: once only.
    long long now = (long long)std::time(nullptr);
    std::string link = signed_link(d, now);
    EXPECT_EQ(d.curl("-o /dev/null -w '%{http_code}' '" + link + "'"), "200") << d.log();
    EXPECT_EQ(d.curl("-o /dev/null -w '%{http_code}' '" + link + "'"), "401");
    std::string ahead = d.curl("-o /dev/null -w '%{http_code} %{time_total}' '" +
                               signed_link(d, now + 86400) + "'");
    EXPECT_EQ(ahead.substr(0, 4), "401 ") << ahead;
    EXPECT_GE(std::stod(ahead.substr(4)), 4.9) << ahead;

    // The call state by token.
    EXPECT_EQ(d.curl("-o /dev/null -w '%{http_code}' '" + d.url() +
                     "/call_state.htm?domain=example.com&user=201&token=tok-7f3a&number=0301234'"),
              "200");
    EXPECT_TRUE(eventually([&] {
        return read_all(d.dir.path + "/extensions/1.xml").find("<extcall>0301234</extcall>") !=
               std::string::npos;
    })) << read_all(d.dir.path + "/extensions/1.xml");
    EXPECT_EQ(d.curl("-o /dev/null -w '%{http_code}' '" + d.url() +
                     "/call_state.htm?domain=example.com&user=201&token=tok-7f3b&number=1'"),
              "404");

    // A page of another origin: a second local HTTP server.
    int other = free_port();
    write_text(d.dir.path + "/other/evil.html",
               "<!DOCTYPE html><html><body><a id=\"dial\" href=\"" + d.url() +
                   "/remote_call.htm?dest=202\">call</a></body></html>");
    background_command server("cd " + d.dir.path + "/other && exec python3 -m http.server " +
                              std::to_string(other) + " --bind 127.0.0.1 >/dev/null 2>&1");
    ASSERT_TRUE(eventually([&] { return connection_is_held(AF_INET, other); }));
    std::string out = run_command("cd " + d.dir.path + " && /usr/bin/python3 " +
                                  std::string(source_dir()) +
                                  "/tests/process/web_peer/messages.py " + d.url() +
                                  " 201@example.com web-201-pass http://localhost:" +
                                  std::to_string(other) + "/evil.html 2>&1");
    EXPECT_NE(out.find("ended: true"), std::string::npos) << out << d.log();
    EXPECT_NE(out.find("cross-site: Request from another site"), std::string::npos) << out;
    EXPECT_TRUE(d.log_has("Click-to-dial from another site refused")) << d.log();
}

// A signed link for 201 to 202 rings 201's own phone, which shows 202 as
// the caller; the phone's refusal ends the call.
TEST(call_links_peer, signed_link_rings_the_users_phone) {
    links_daemon d;
    ASSERT_TRUE(d.ready) << d.log();
    int port = free_loopback_port();
    ASSERT_TRUE(d.register_sipp_phone("201", port, "-key user 201 -au 201 -ap pw-201"))
        << read_all(d.trace_path("register-201", port));
    std::string trace_file = d.trace_path("uas_busy-201", port);
    background_command phone(d.sipp("uas_busy.xml", port, "", trace_file));
    ASSERT_TRUE(eventually([&] { return !free_ports_detail::bindable(AF_INET, SOCK_DGRAM, port); }));

    long long now = (long long)std::time(nullptr);
    EXPECT_EQ(d.curl("-o /dev/null -w '%{http_code}' '" + signed_link(d, now) + "'"), "200")
        << d.log();
    ASSERT_TRUE(eventually([&] { return phone.ended(); })) << read_all(trace_file) << d.log();
    EXPECT_EQ(phone.code, 0) << read_all(trace_file);
    std::string trace = read_all(trace_file);
    size_t invite = trace.find("INVITE sip:");
    ASSERT_NE(invite, std::string::npos) << trace;
    size_t from = trace.find("\nFrom:", invite);
    ASSERT_NE(from, std::string::npos) << trace;
    EXPECT_NE(trace.substr(from, trace.find('\n', from + 1) - from).find("202@"), std::string::npos)
        << trace;
    EXPECT_TRUE(eventually([&] { return d.log_has("Caller: Called party rejected"); })) << d.log();
}

}  // namespace process_call_links_peer
}  // namespace
