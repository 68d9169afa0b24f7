// Session and page variable commands: escaped values, the marks and their
// cut-back, copytosess, load with its row checks and enciphered columns,
// settings kept from pages, and the permission words of the page.
#include "base/format.h"
#include "web/page_fixture.h"

namespace {
namespace web_commands_variable_commands {

using namespace page_test;

// Checks what the variable commands write into a page, and what they let a session read or take
// over at each level. SetUp builds accounts 10 and 11 in domain 1 and account 20 in domain 2, and
// the tests log in as or aim at these. The session named sid is shared by the logins within a
// test, so values stored by one render are still there in the next unless they are set again.
// Several expectations rely on that.
class variable_commands : public page_fixture {
  protected:
    void SetUp() override {
        // Has to come first, because it registers the tables that the cells below are written to.
        page_fixture::SetUp();
        set_cell(domains, 1, "name", str("pbx.example.com"), false, false);
        set_cell(domains, 2, "name", str("other.example.com"), false, false);
        for (int account : {10, 11, 20}) {
            set_cell(users, account, "domain", str(account == 20 ? "2" : "1"), false, false);
            set_cell(users, account, "type", str("extensions"), false, false);
            // The extension row is the account less 5, so 10, 11 and 20 use rows 5, 6 and 15. As
            // the two ids differ, mixing them up would show.
            set_cell(users, account, "id", str_from_int(account - 5), false, false);
            set_cell(extensions, account - 5, "first_name", str_format("First%d", account), false,
                     false);
            set_cell(extensions, account - 5, "web_pass", str("secret"), false, false);
        }
    }
};

TEST_F(variable_commands, values_and_marks) {
    log_in(level_user, 1, 10);
    variable("x") = str("<a href='y'>&\"");
    variable("codecs") = str("8 0 18");
    variable("rev") = str("0 8");
    get_session(str("sid")).session_arguments[str("q")] = str("\"><script>");
    // The escaping cases use one value with all five special characters: var and varv replace each
    // by number, varh leaves both quotes, varx uses names, and varj puts a backslash before the
    // double quote. For the marks, sel wants the whole value, while ssel compares the first word
    // only: 8 matches 8 0 18 but not 0 8. An unset variable is marked by checkn and not by check.
    // set stores one word, allow the rest of the tag with its spaces.
    struct {
        const char* page;
        const char* expected;
    } cases[] = {
        {"{ssi var x}", "&#60;a href=&#39;y&#39;&#62;&#38;&#34;"},
        {"{ssi varv x}", "&#60;a href=&#39;y&#39;&#62;&#38;&#34;"},
        {"{ssi varh x}", "&#60;a href='y'&#62;&#38;\""},
        {"{ssi varx x}", "&lt;a href=&apos;y&apos;&gt;&amp;&quot;"},
        {"{ssi varj x}", "<a href='y'>&\\\""},
        {"{ssi arg q}", "&#34;&#62;&#60;script&#62;"},
        {"<i {ssi checkn none 1}>", "<i checked>"},
        {"<i {ssi check none 1}>", "<i>"},
        {"{ssi var none}<i {ssi checkn none 1}><i {ssi check none 1}>", "<i checked><i>"},
        {"<o {ssi sel codecs 8}>", "<o>"},
        {"<o {ssi ssel codecs 8}>", "<o selected>"},
        {"<o {ssi ssel rev 8}>", "<o>"},
        {"<o {ssi sel rev 0 8}>", "<o>"},
        {"{ssi set a b c}{ssi var a}|{ssi allow a b  c}{ssi var allow}", "b|a b  c"},
        {"{ssi lang}", ""},
    };
    for (auto& t : cases)
        EXPECT_EQ(render(t.page), t.expected) << t.page;
    EXPECT_EQ(log_text(), "");
}

TEST_F(variable_commands, copy_to_session) {
    // An id is taken over only when the level may act for that account: a domain administrator
    // gets 11 but keeps 10 when asking for 20, and a user keeps 10 even for 11 in the same domain.
    // The domain changes for the administrator only. A name without such a rule, other, is copied
    // for a plain user too.
    struct {
        int level;
        const char* argument;
        const char* value;
        const char* expected;
    } cases[] = {
        {level_admin, "id", "20", "20"},           {level_domain, "id", "11", "11"},
        {level_domain, "id", "20", "10"},          {level_user, "id", "11", "10"},
        {level_administrator, "domain", "2", "2"}, {level_domain, "domain", "2", "1"},
        {level_user, "other", "x y", "x y"},
    };
    for (auto& t : cases) {
        // Also puts domain and id back to 1 and 10, undoing what the case before may have copied.
        log_in(t.level, 1, 10);
        variable("other") = str();
        // Arguments of the case before would otherwise remain in the request.
        c.request_arguments.clear();
        c.request_arguments[str(t.argument)] = str(t.value);
        std::string name = t.argument;
        EXPECT_EQ(render("{ssi copytosess " + name + "}{ssi var " + name + "}"), t.expected)
            << t.level << " " << name;
    }
}

TEST_F(variable_commands, load_rows_and_settings) {
    set("ip_http_port", "8080");
    log_in(level_user, 1, 10);
    variable("ext") = str("5");
    variable("other") = str("6");
    variable("far") = str("15");
    // first=first_name stores the column under another name; web_pass alone would use its own. The
    // password column comes out empty, so nothing follows the bar.
    EXPECT_EQ(render("{ssi load extensions ext first=first_name web_pass}{ssi var first}|"
                     "{ssi var web_pass}"),
              "First10|");
    // The refused row changes nothing, so first still holds First10 from the render above. Only
    // the log line tells the refusal apart from a load.
    EXPECT_EQ(render("{ssi load extensions other first=first_name}{ssi var first}"), "First10");
    EXPECT_EQ(log_text(), "Row 6 of extensions is not for this session, page page.htm\n");
    EXPECT_EQ(render("{ssi load extensions unset first=first_name}"), "");
    EXPECT_EQ(log_text(), "load: Index unset not set, check {ssi load extensions} in page.htm\n");
    EXPECT_EQ(render("{ssi load nonesuch x}"), "");
    EXPECT_EQ(log_text(), "load: Table nonesuch not found, file page.htm\n");
    // Below administrator level these two are reported as unknown commands, not as refused ones.
    EXPECT_EQ(render("{ssi rvar ip_http_port}{ssi load admin}{ssi var ip_http_port}"), "");
    EXPECT_EQ(log_text(), "Unknown SSI command rvar\nUnknown SSI command load\n");

    log_in(level_domain, 1, 0);
    // Uses the new variable f, as does the next line with g, so that a value left from an earlier
    // load cannot pass for a result.
    EXPECT_EQ(render("{ssi load extensions other f=first_name}{ssi var f}"), "First11");
    EXPECT_EQ(render("{ssi load extensions far g=first_name}{ssi var g}"), "");
    EXPECT_EQ(render("<o {ssi dbsel extensions:first_name:other First11}>"), "<o selected>");
    // Row 15 does hold First20, but it belongs to domain 2, so the comparison gives no mark and
    // the tag is cut back to its bare form.
    EXPECT_EQ(render("<o {ssi dbsel extensions:first_name:far First20}>"), "<o>");

    log_in(level_administrator);
    set("pw_pass", "0123456789abcdef0123456789abcdef");
    // pw_pass stays empty through both var and rvar, and rsel gives no mark even for the exact
    // value, so a page cannot confirm it by comparing. ip_http_port passes all three ways.
    EXPECT_EQ(render("{ssi load admin}{ssi var ip_http_port}|{ssi var pw_pass}|"
                     "{ssi rvar ip_http_port}|{ssi rvar pw_pass}|<o {ssi rsel pw_pass "
                     "0123456789abcdef0123456789abcdef}>|<o {ssi rsel ip_http_port 8080}>"),
              "8080||8080||<o>|<o selected>");
    EXPECT_EQ(render("{ssi load extensions far g=first_name}{ssi var g}"), "First20");
}

TEST_F(variable_commands, page_permission) {
    // Without a word only the two administrator levels pass. The word domain adds domain
    // administrators, and user adds users as well, but an account of another domain (20 under
    // domain 1) or a missing domain still gives 403.
    struct {
        int level;
        int domain;
        int account;
        const char* word;
        int status;
    } cases[] = {
        {level_administrator, 0, 0, "", 200}, {level_admin, 0, 0, "", 200},
        {level_domain, 1, 0, "", 403},        {level_user, 1, 10, "", 403},
        {level_login, 0, 0, "", 403},         {level_domain, 1, 0, "domain", 200},
        {level_domain, 1, 20, "domain", 403}, {level_user, 1, 10, "domain", 403},
        {level_user, 1, 10, "user", 200},     {level_user, 1, 20, "user", 403},
        {level_user, 0, 0, "user", 403},      {level_login, 0, 0, "user", 403},
        {level_domain, 1, 0, "user", 200},    {level_domain, 0, 0, "user", 403},
        {level_admin, 0, 0, "user", 200},
    };
    for (auto& t : cases) {
        // Zero ids clear the connection's fields but leave the session variables of earlier cases.
        // The case of level_domain with user expects 200 although the variable id still holds 20
        // by then.
        log_in(t.level, t.domain, t.account);
        std::string page = std::string("{ssi permission ") + t.word + "}after";
        std::string out = render(page);
        EXPECT_EQ(c.response_status, t.status) << t.level << " " << t.word << " " << t.account;
        // A refusal ends the page: the text after the tag must be missing too.
        EXPECT_EQ(out, t.status == 200 ? "after" : "") << t.level << " " << t.word;
    }
}

}  // namespace web_commands_variable_commands
}  // namespace
