// System status values: uptime and its extended parts by level, fixed
// texts, counters and the width figure.
#include "web/commands/command_hooks.h"
#include "web/page_fixture.h"

namespace {
namespace web_commands_status_commands {

using namespace page_test;

// Feeds fixed numbers and texts through the hooks and checks how the status commands word them for
// a page. Hooks are global function slots that a test fills before it renders; TearDown empties
// them so that no later test sees these figures. The level and the settings then decide which
// parts of the output appear.
class status_commands : public page_fixture {
  protected:
    void TearDown() override {
        page_hooks = {};
        page_fixture::TearDown();
    }
};

TEST_F(status_commands, uptime_and_its_extended_parts) {
    // 90061 seconds are 86400 + 3600 + 60 + 1, hence 1 days 01:01:01 below.
    page_hooks.uptime_seconds = [] { return int64_t(90061); };
    page_hooks.audio_stat = [] { return str("WAV cache: 2"); };
    page_hooks.reg_ins_info = [] { return str("<b>dialogs</b>"); };
    log_in(level_domain, 1, 0);
    std::string out = render("{ssi uptime}");
    // Only a part of the text is looked for, since the rest around the uptime is not fixed by the
    // test.
    EXPECT_NE(out.find(" (uptime: 1 days 01:01:01) ("), std::string::npos) << out;
    EXPECT_NE(out.find(" WAV cache: 2"), std::string::npos) << out;
    EXPECT_EQ(out.find("<br>"), std::string::npos) << out;
    set("extended_status", "reg_ins");
    // The setting alone is not enough: a domain administrator still gets no extended part. After
    // the login as level_admin the same page carries it, with the hook's markup passed through
    // unescaped.
    EXPECT_EQ(render("{ssi uptime}").find("<br>"), std::string::npos);
    log_in(level_admin);
    EXPECT_NE(render("{ssi uptime}").find("<br><b>dialogs</b>\r\n"), std::string::npos);
}

TEST_F(status_commands, values) {
    page_hooks.emails_sent = [] { return 5; };
    page_hooks.emails_rejected = [] { return 2; };
    dictionary_set(str("page.htm"), str("sent"), str("en"), str("Sent:"));
    log_in(level_admin);
    // The width is 984 less the argument, so 200 gives 784. In the mail line, sent has a
    // dictionary text and none has not, which leaves two spaces before the 2. The one session
    // counted is the one log_in made.
    struct {
        const char* page;
        const char* expected;
    } cases[] = {
        {"{ssi web_width 200}", "784"},
        {"{ssi web_width}", "984"},
        {"{ssi callstat}", "Total 0/0, Active 0/0 Calls"},
        {"{ssi emailstat sent none}", "Sent: 5  2"},
        {"{ssi build_date}", "Jan  5 2016 11:14:27"},
        {"{ssi copyright}", "\xc2\xa9"},
        {"{ssi dom_statistics}", "Total Domains: 0, Total Accounts: 0"},
        {"{ssi count_domain_recordings}", ""},
        {"{ssi http_sessions}", "Sessions: 1; HTTP=0"},
    };
    for (auto& t : cases)
        EXPECT_EQ(render(t.page), t.expected) << t.page;
    std::string share = render("{ssi fsstat}");
    // Has to stop the test on an empty string, because back() on one is undefined.
    ASSERT_FALSE(share.empty());
    EXPECT_EQ(share.back(), '%');
}

}  // namespace web_commands_status_commands
}  // namespace
