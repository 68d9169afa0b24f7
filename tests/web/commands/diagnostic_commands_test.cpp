// Log, network and diagnostic commands: administrator commands by level,
// the memory log, packet counters and the column dump.
#include "base/format.h"
#include "base/log_memory.h"
#include "support/hex.h"
#include "web/commands/command_hooks.h"
#include "web/page_fixture.h"

namespace {
namespace web_commands_diagnostic_commands {

using namespace page_test;

class diagnostic_commands : public page_fixture {
  protected:
    // The tests replace global hooks without keeping the old ones, so they are emptied here;
    // otherwise a counter set by one test would still answer in the next.
    void TearDown() override {
        page_hooks = {};
        page_fixture::TearDown();
    }
};

TEST_F(diagnostic_commands, administrator_commands_by_level) {
    set_cell(domains, 1, "name", str("pbx.example.com"), false, false);
    const char* admin_only[] = {"reg_list",
                                "rlog",
                                "get_column users alias",
                                "dns_cache",
                                "custom_templates_list",
                                "csta_session_list",
                                "buckets",
                                "did_list",
                                "json_access",
                                "list_access"};
    for (int level : {level_domain, level_user}) {
        // A user session is given account 10, while a domain session has none and passes 0.
        log_in(level, 1, level == level_user ? 10 : 0);
        for (const char* command : admin_only) {
            // The log names the command without its arguments: "get_column users alias" becomes
            // "get_column". With no space, find() returns npos and substr() keeps the whole text.
            std::string name = std::string(command).substr(0, std::string(command).find(' '));
            EXPECT_EQ(render(std::string("{ssi ") + command + "}"), "") << command;
            // Every round expects exactly one line, which relies on log_text() handing out just
            // what was logged since the previous call.
            EXPECT_EQ(log_text(), "Unknown SSI command " + name + "\n") << command;
        }
    }
    log_in(level_user, 1, 10);
    EXPECT_EQ(render("{ssi mac_list}"), "");
    EXPECT_EQ(log_text(), "Unknown SSI command mac_list\n");
    // An empty result alone does not tell refusal from an empty list. For mac_list the log
    // decides: a user gets the unknown-command line, a domain administrator gets no line.
    log_in(level_domain, 1, 0);
    EXPECT_EQ(render("{ssi mac_list}"), "");
    EXPECT_EQ(log_text(), "");
}

TEST_F(diagnostic_commands, packets_log_and_columns) {
    // The count is 2^32 + 5 and the page shows 5, so only the low 32 bits are displayed.
    page_hooks.sip_packets_sent = [] { return uint64_t(5) + (uint64_t(1) << 32); };
    page_hooks.sip_packets_received = [] { return uint64_t(7); };
    log_in(level_admin);
    EXPECT_EQ(render("{ssi packet_stat}"), "Tx: 5 Rx: 7");
    restart_log_capture();
    log_add_message(LOG_WEBSERVER, 2, 0, str("line <b>"), str("extra"));
    // This output is read from response_parts, not from render(). Earlier pieces are cleared
    // first, and the new ones are joined before searching because an expected text may span two of
    // them.
    c.response_parts.clear();
    expand_template(c, str("{ssi rlog}"), str("page.htm"));
    std::string log;
    for (const str& piece : c.response_parts)
        log += text_of(piece);
    // The 2 in brackets is the level passed to log_add_message above.
    EXPECT_NE(log.find("<p class=\"logText\">[2]&nbsp;"), std::string::npos) << log;
    EXPECT_NE(log.find(": line &#60;b&#62;</p>\r\n<p class=\"attachmentText\">extra</p>"),
              std::string::npos)
        << log;

    for (int id = 1; id <= 3; id++) {
        set_cell(domains, id, "name", str("<1>"), false, false);
        set_cell(domains, id, "prov_pass", str("secret"), false, false);
    }
    std::string row = "<tr><td></td><td class=\"cText\">";
    EXPECT_EQ(render("{ssi get_column domains name 2}"),
              row + "&lt;1&gt;</td></tr>" + row + "&lt;1&gt;</td></tr>");
    // Each password shows as eight asterisks although "secret" has six letters, so the mask does
    // not give away the length.
    EXPECT_EQ(render("{ssi get_column domains prov_pass 1 2}"),
              row + "********</td></tr>" + row + "********</td></tr>");
    // Asking for 4 with three rows present gives an empty page and a log line. An unknown column
    // and an unknown table are told apart in the same way, by the log text alone.
    EXPECT_EQ(render("{ssi get_column domains name 4}"), "");
    EXPECT_EQ(log_text(), "Table domains does not have 4 entires\n");
    EXPECT_EQ(render("{ssi get_column domains nope}"), "");
    EXPECT_EQ(log_text(), "Table domains does not have column nope\n");
    EXPECT_EQ(render("{ssi get_column nope x}"), "");
    EXPECT_EQ(log_text(), "Table nope does not exist\n");
}

}  // namespace web_commands_diagnostic_commands
}  // namespace
