// The call page commands by session level: which domains' live calls and
// records a session sees, the call-object dump for system administrators
// only, and the agent-group commands reaching their hooks for groups of
// the connection's domain only.
#include <gtest/gtest.h>

#include "base/format.h"
#include "store/row_query.h"
#include "support/hex.h"
#include "web/commands/command_hooks.h"
#include "web/page_fixture.h"
#include "web/pages/translations.h"

namespace {
namespace web_commands_call_commands {

using namespace page_test;

// Checks what the call page commands show at each session level, with fakes in place of the
// agent-group code. SetUp gives domains 1 and 2 one live call and one call record each, clears the
// global "seen" and installs the fakes in page_hooks. A test logs in, renders a command and reads
// the HTML, the arguments kept in "seen" or the session variables. TearDown takes the fakes out
// again, because page_hooks outlives the fixture.
struct acd_calls_seen {
    int count = 0, domain = 0, group = 0;
    std::string labels;
    // Starts as true, so the later check for false holds only if the command passed false to the
    // fake.
    bool delete_links = true;
} seen;

// Joins the three labels with slashes, so one comparison covers both their texts and their order.
// The returned row is fixed and shows that the hook's HTML reaches the page unchanged.
str fake_acd_rows(int domain_id, int group, const str&, const str& connected, const str& ringing,
                  const str& waiting, bool delete_links) {
    seen.count++;
    seen.domain = domain_id;
    seen.group = group;
    seen.labels = text_of(connected) + "/" + text_of(ringing) + "/" + text_of(waiting);
    seen.delete_links = delete_links;
    return str("<tr><td>queued</td></tr>");
}

// Puts both arguments into the text, which makes the group and the row limit readable in the
// rendered page.
str fake_acd_report(int group, int max_rows) {
    return str_format("report %d %d", group, max_rows);
}

// Answers through the session instead of HTML, so the command renders empty and the group number
// has to be read from "total_calls".
void fake_queue_report(int group, http_session& target) {
    target.session_variables[str("total_calls")] = str_from_int(group);
}

class call_commands : public page_fixture {
  protected:
    void SetUp() override {
        page_fixture::SetUp();
        // The loop number is both the domain's row and part of the caller's name: "caller1" and
        // "recorded1" belong to domain 1, "caller2" and "recorded2" to domain 2.
        for (int d : {1, 2}) {
            set_cell(domains, d, "name", str(d == 1 ? "one.example.com" : "two.example.com"), false,
                     false);
            int32_t call = new_row(cobjs, false);
            set_cell(cobjs, call, "domain", str_from_int(d), false, false);
            set_cell(cobjs, call, "from", str_format("<sip:caller%d@x>", d), false, false);
            set_cell(cobjs, call, "to", str("<sip:41@x>"), false, false);
            set_cell(cobjs, call, "state", str("connected"), false, false);
            int32_t record = new_row(cdrt, false);
            set_cell(cdrt, record, "d", str_from_int(d), false, false);
            set_cell(cdrt, record, "s", str("1766200000.000"), false, false);
            set_cell(cdrt, record, "f", str_format("<sip:recorded%d@x>", d), false, false);
        }
        // Agent groups 20 (domain 1) and 21 (domain 2), extension 10 in domain 1.
        for (int account : {10, 20, 21}) {
            set_cell(users, account, "domain", str(account == 21 ? "2" : "1"), false, false);
            set_cell(users, account, "type", str(account == 10 ? "extensions" : "acds"), false,
                     false);
            // The three accounts share the id 1, so only the account number, type and domain
            // distinguish them.
            set_cell(users, account, "id", str("1"), false, false);
        }
        seen = acd_calls_seen();
        page_hooks.acd_call_rows_html = fake_acd_rows;
        page_hooks.acd_report_html = fake_acd_report;
        page_hooks.acd_queue_report = fake_queue_report;
    }
    void TearDown() override {
        page_hooks.acd_call_rows_html = nullptr;
        page_hooks.acd_report_html = nullptr;
        page_hooks.acd_queue_report = nullptr;
        drop_all_rows(cobjs);
        drop_all_rows(legs);
        drop_all_rows(cdrt);
        page_fixture::TearDown();
    }
};

TEST_F(call_commands, domains_a_session_sees) {
    // Each login is for domain 1. Levels 0 and 1 see both domains unless the command has an
    // argument, and whichever text the argument is, it narrows the list to the session's domain:
    // "call_history x" at level 1 shows recorded1 only. Higher levels see their own domain with or
    // without it.
    const struct {
        int level;
        const char* page;
        bool one, two;
    } cases[] = {
        {0, "{ssi call_list}", true, true},         {1, "{ssi call_list}", true, true},
        {0, "{ssi call_list domain}", true, false}, {1, "{ssi call_list 0}", true, false},
        {2, "{ssi call_list}", true, false},        {3, "{ssi call_list}", true, false},
        {0, "{ssi call_history}", true, true},      {1, "{ssi call_history x}", true, false},
        {2, "{ssi call_history}", true, false},     {4, "{ssi call_history}", true, false},
    };
    for (const auto& one : cases) {
        log_in(one.level, 1, 10);
        std::string out = render(one.page);
        // Picks the names to look for from the output itself. An empty page counts as a call list
        // and still fails, since each case expects the entry of domain 1.
        bool history = out.find("recorded") != std::string::npos;
        const char* mine = history ? "recorded1" : "caller1";
        const char* theirs = history ? "recorded2" : "caller2";
        EXPECT_EQ(out.find(mine) != std::string::npos, one.one) << one.level << one.page << out;
        EXPECT_EQ(out.find(theirs) != std::string::npos, one.two) << one.level << one.page << out;
    }
}

TEST_F(call_commands, call_objects_for_system_administrators_only) {
    for (int level : {0, 1, 2, 3}) {
        log_in(level, 1, 10);
        std::string out = render("{ssi call_objects}");
        // Levels 0 and 1 get the dump; for 2 and 3 the page must lack it and the log must name the
        // refused command.
        EXPECT_EQ(out.find("cobj=") != std::string::npos, level <= 1) << level << out;
        if (level > 1) {
            EXPECT_NE(log_text().find("call_objects"), std::string::npos) << level;
        }
    }
}

TEST_F(call_commands, agent_groups_of_the_connections_domain_only) {
    // The command's arguments c, r and w are text keys of the page, not labels, so each needs an
    // entry here to reach the fake translated.
    dictionary_set(str("page.htm"), str("c"), str("en"), str("Talking"));
    dictionary_set(str("page.htm"), str("r"), str("en"), str("Ringing"));
    dictionary_set(str("page.htm"), str("w"), str("en"), str("Waiting"));
    log_in(2, 1, 10);
    // Account 10 is an extension, so the group has to come from the session variable "queue".
    variable("queue") = str("20");
    EXPECT_EQ(render("{ssi queue_list c r w}"), "<tr><td>queued</td></tr>");
    EXPECT_EQ(seen.group, 20);
    EXPECT_EQ(seen.domain, 1);
    EXPECT_EQ(seen.labels, "Talking/Ringing/Waiting");
    EXPECT_FALSE(seen.delete_links);
    // Group 21 belongs to domain 2 while the session is in domain 1, so the command renders
    // nothing.
    variable("queue") = str("21");
    EXPECT_EQ(render("{ssi queue_list c r w}"), "");
    variable("queue") = str("");
    EXPECT_EQ(render("{ssi queue_list c r w}"), "");
    // Still one call, from group 20: the foreign group and the empty one were turned away before
    // the hook, not by its answer.
    EXPECT_EQ(seen.count, 1);

    set("cdr_list_size", "abc");
    // With "queue" still empty, the logged-in account is itself the group.
    log_in(2, 1, 20);
    EXPECT_EQ(render("{ssi queue_list c r w}"), "<tr><td>queued</td></tr>");
    // The list size "abc" is not a number, so the report gets 30 rows; the valid size 5 is passed
    // on as it is.
    EXPECT_EQ(render("{ssi queue_history}"), "report 20 30");
    set("cdr_list_size", "5");
    EXPECT_EQ(render("{ssi queue_history}"), "report 20 5");
    EXPECT_EQ(render("{ssi queue_agents}"), "");
    EXPECT_EQ(text_of(variable("total_calls")), "20");

    // The login names domain 1, but the account's own row says domain 2, and that row decides.
    log_in(2, 1, 21);
    EXPECT_EQ(render("{ssi queue_history}"), "");
    EXPECT_EQ(render("{ssi queue_agents}"), "");
    // The fake would have stored 21 here, so the old value shows that it was not called.
    EXPECT_EQ(text_of(variable("total_calls")), "20");

    // Without the agent groups built the commands write nothing.
    page_hooks.acd_call_rows_html = nullptr;
    page_hooks.acd_report_html = nullptr;
    // Group 20 passes the domain check, which leaves the null hooks as the reason for the empty
    // page.
    log_in(2, 1, 20);
    EXPECT_EQ(render("{ssi queue_list c r w}{ssi queue_history}"), "");
}

}  // namespace web_commands_call_commands
}  // namespace
