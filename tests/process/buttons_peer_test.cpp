// Phone buttons through both halves of the running daemon: a sipp desk
// phone registers asking for its button list and gets the key records as
// an "application/x-buttons" MESSAGE, without the key of an extension it
// may not watch; a press in its name from elsewhere changes nothing; its
// own press seizes CO-line l1 and the line's key turns to "release", the
// seize time-out releases it again, and do not disturb and forwarding
// presses come back as refreshed keys.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/free_ports.h"
#include "support/paths.h"
#include "support/shell.h"
#include "tests/process/daemon_fixture.h"

namespace {
namespace process_buttons_peer {

using namespace daemon_fixture;

// Extensions 201 (the phone), 202 and 203, which lets only 202 watch it;
// CO-line l1 (account 4) of trunk 1; the list "desk" with a key for 202, one for
// 203, the shared key of l1, a do-not-disturb and a forward-to-200 key.
// Seizures time out after a second.
struct button_daemon : sip_daemon {
    button_daemon()
        : sip_daemon("<seize_timeout>1</seize_timeout>",
                     {"<password>pw-201-secret</password>", "<password>pw-202-secret</password>",
                      {"<password>pw-203-secret</password>",
                       "<dialog_subscribe>202</dialog_subscribe>"}},
                     "<code_seize>*602</code_seize><code_unseize>*603</code_unseize>"
                     "<code_dnde>*78</code_dnde><code_dndd>*79</code_dndd>"
                     "<code_cfae>*71</code_cfae><code_cfad>*72</code_cfad>",
                     {{"trunks/1.xml", "<row><name>carrier</name><domain>1</domain></row>"},
                      {"users/4.xml",
                       "<row><alias>4</alias><domain>1</domain><type>colines</type><id>1</id></row>"},
                      {"user_alias/4.xml", "<row><user>4</user><domain>1</domain><name>l1</name></row>"},
                      {"colines/1.xml", "<row><trunk>1</trunk><type>o</type></row>"},
                      {"button_lists/1.xml", "<row><name>desk</name><domain>1</domain></row>"},
                      key(1, "1", "extension", "202", "2"),
                      key(2, "2", "extension", "203", "3"),
                      key(3, "3", "shared", "l1", "4"),
                      key(4, "4", "dnd", "", "0"),
                      key(5, "5", "redirect", "200", "0")}) {}

    static std::pair<std::string, std::string> key(int row, const char* number, const char* type,
                                                   const char* parameter, const char* user) {
        return {"buttons/" + std::to_string(row) + ".xml",
                std::string("<row><profile>1</profile><number>") + number + "</number><type>" +
                    type + "</type><parameter>" + parameter + "</parameter><user>" + user +
                    "</user></row>"};
    }
};

// The body of the first keys MESSAGE in a sipp trace: its records, each
// ended by an empty line.
std::string first_keys(const std::string& trace) {
    size_t at = trace.find("MESSAGE sip:201@");
    if (at == std::string::npos) return "";
    size_t start = trace.find("\r\n\r\n", at);
    if (start == std::string::npos) return "";
    size_t end = trace.find("\n-----", start);
    std::string body = trace.substr(start + 4, end == std::string::npos ? std::string::npos
                                                                        : end - start - 4);
    size_t last = body.rfind("\r\n\r\n");
    return last == std::string::npos ? body : body.substr(0, last + 4);
}

bool has(const std::string& text, const std::string& piece) {
    return text.find(piece) != std::string::npos;
}

// The phone is one address, 127.0.0.1:port, served by one sipp after the
// other: each answers the keys message waiting for it (retransmitted while
// no sipp listens) and may then press the next key.
TEST(buttons_peer, keys_presses_and_line_seizure) {
    button_daemon d;
    ASSERT_TRUE(d.ready) << d.log();
    int port = free_loopback_port();
    const std::string user = "-key user 201 ";
    std::string trace;
    ASSERT_EQ(d.run_sipp("button_register.xml", port, user + "-au 201 -ap pw-201-secret",
                         d.trace_path("register", port), trace),
              0)
        << trace << d.log();

    // A press in 201's name from another address changes nothing.
    int stranger = free_loopback_port();
    EXPECT_EQ(d.run_sipp("button_stranger.xml", stranger, user + "-key press *71999",
                         d.trace_path("stranger", stranger), trace),
              0)
        << trace;

    struct stage {
        const char* scenario;
        const char* press;
        const char* name;
    } stages[] = {
        {"button_press.xml", "*602l1", "list"},     // the list, then seize l1
        {"im_receiver.xml", "", "seized"},          // l1's key: seized
        {"button_press.xml", "*78", "released"},    // released by the time-out, then DND on
        {"button_press.xml", "*71200", "dnd"},      // the DND key, then forward to 200
        {"im_receiver.xml", "", "redirect"},        // the forward key
    };
    std::vector<std::string> keys;
    for (const stage& st : stages) {
        SCOPED_TRACE(st.name);
        std::string arguments = user + (*st.press ? std::string("-key press ") + st.press : "");
        int code = d.run_sipp(st.scenario, port, arguments, d.trace_path(st.name, port), trace);
        ASSERT_EQ(code, 0) << trace << d.log();
        keys.push_back(first_keys(trace));
        EXPECT_TRUE(has(trace, "Subject: buttons")) << trace;
    }
    EXPECT_TRUE(has(keys[0], "k=1\r\nx=ext\r\nl=202\r\n\r\nk=3\r\nn=*602l1\r\na=seize\r\nl=(l1)\r\n"
                             "\r\nk=4\r\nn=*78\r\na=message\r\nl="))
        << keys[0];
    EXPECT_TRUE(has(keys[0], "k=5\r\nn=*71200\r\na=message\r\nl=")) << keys[0];
    // 203 lets only 202 watch it.
    EXPECT_FALSE(has(keys[0], "k=2\r\n")) << keys[0];
    EXPECT_EQ(keys[1], "k=3\r\nc=on\r\nn=*603l1\r\na=release\r\nl=(l1)\r\n\r\n");
    EXPECT_EQ(keys[2], "k=3\r\nn=*602l1\r\na=seize\r\nl=(l1)\r\n\r\n");
    EXPECT_TRUE(keys[3].rfind("k=4\r\nc=on\r\nn=*79\r\na=message\r\nl=", 0) == 0) << keys[3];
    EXPECT_TRUE(keys[4].rfind("k=5\r\nc=on\r\nn=*72\r\na=message\r\nl=", 0) == 0) << keys[4];
    // The change-log row reaches its file a little after the key.
    EXPECT_TRUE(eventually([&] { return d.rows("extlog", "Call forward set by button to 200") == 1u; }))
        << d.log();
    EXPECT_EQ(d.rows("extlog", "to 999"), 0u) << d.log();
}

}  // namespace process_buttons_peer
}  // namespace
