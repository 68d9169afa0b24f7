// The domain lists as page commands: system administrators only, the words
// of the tag as link pages, the totals label translated, the JSON safe
// inside a script element.
#include "web/page_fixture.h"

namespace {
namespace web_commands_domain_commands {

using namespace page_test;

class domain_commands : public page_fixture {
  protected:
    // Adds a domain together with an alias row of the same name that points back to it, and
    // returns the domain's number. The first call in a test gives 1 and the next 2, which the
    // expected links rely on.
    int add_domain(const char* name) {
        int32_t d = new_row(domains, false);
        set_cell(domains, d, "name", str(name), false, false);
        int32_t alias = new_row(domain_alias, false);
        set_cell(domain_alias, alias, "domain", str_from_int(d), false, false);
        set_cell(domain_alias, alias, "name", str(name), false, false);
        return d;
    }
};

TEST_F(domain_commands, only_for_system_administrators) {
    int d = add_domain("a.test");
    add_domain("b.test");
    // The bars keep the three results apart; when all three commands are refused, exactly two bars
    // are left.
    const char* page =
        "{ssi domain_list s.htm e.htm}|{ssi json_domains}|"
        "{ssi domain_other_name_list s.htm x}";
    for (int level : {2, 3}) {
        log_in(level, d);
        EXPECT_EQ(render(page), "||") << level;
        EXPECT_NE(log_text().find("Unknown SSI command domain_list"), std::string::npos)
            << log_text();
    }
    for (int level : {0, 1}) {
        // The session stands in a.test, the first domain.
        log_in(level, d);
        std::string out = render(page);
        // The tag's first word becomes the page that switches to a domain, the second the page
        // that edits one.
        EXPECT_NE(out.find("<a href=\"s.htm?gotodomain=1\">a.test</a>"), std::string::npos) << out;
        EXPECT_NE(out.find("<a href=\"e.htm?domainedit=2\">"), std::string::npos) << out;
        EXPECT_NE(out.find("|[{\"id\":1,\"name\":\"a.test\""), std::string::npos) << out;
        // The other domain only in the select.
        EXPECT_NE(out.find("<option value=\"s.htm?gotodomain=2\">b.test</option>"),
                  std::string::npos)
            << out;
        // The select leaves out the domain the session is already in. The closing option tag is
        // part of the search because the same link with an anchor is expected in the list.
        EXPECT_EQ(out.find("gotodomain=1\">a.test</option>"), std::string::npos) << out;
    }
}

TEST_F(domain_commands, totals_label_and_script_safe_json) {
    dictionary_set(str(""), str("total"), str("en"), str("Sum <all>"));
    int d = add_domain("a.test");
    // A browser ends a script element at the first closing tag, even inside a quoted string, so
    // this value would cut the JSON short if it were written as it is.
    set_cell(domains, d, "country_code", str("</script><script>window.x=1</script>"), false, false);
    log_in(0);
    std::string out = render("{ssi domain_list s.htm e.htm}");
    EXPECT_NE(out.find("<td class=\"cStatusText\">Sum &#60;all&#62;</td>"), std::string::npos)
        << out;
    std::string json = render("{ssi json_domains}");
    EXPECT_EQ(json.find("</script>"), std::string::npos) << json;
    EXPECT_NE(json.find("\\u003C/script\\u003E"), std::string::npos) << json;
}

TEST_F(domain_commands, account_values_of_the_domain) {
    int d = add_domain("a<b>.test");
    auto account = [&](const char* type, const char* disabled) {
        int32_t u = new_row(users, false);
        set_cell(users, u, "domain", str_from_int(d), false, false);
        set_cell(users, u, "type", str(type), false, false);
        set_cell(users, u, "disabled", str(disabled), false, false);
        return u;
    };
    // Three accounts, one of them disabled. The counts below leave the disabled one out: total is
    // 2 and extensions is 1, and without a word the count is 0.
    account("extensions", "");
    account("extensions", "true");
    account("hunts", "");
    log_in(level_domain, d);
    variable("field") = str("<b>\"x\"</b>");
    // One variable is set but empty, while "never" is not set at all; both must render as nothing.
    variable("empty") = str();
    const struct {
        const char* page;
        const char* expected;
    } cases[] = {
        {"{ssi domain}", "a&lt;b&gt;.test"},
        {"{ssi dom_user_count total}", "2"},
        {"{ssi dom_user_count extensions}", "1"},
        {"{ssi dom_user_count}", "0"},
        {"{ssi dom_reg_count}", "0"},
        // A stored value cannot end the field's attribute.
        {"<input value=\"{ssi edit field}\">",
         "<input value=\"&#60;b&#62;&#34;x&#34;&#60;/b&#62;\">"},
        {"[{ssi edit empty}{ssi edit never}]", "[]"},
        {"[{ssi num_regs}{ssi dnd on off}{ssi registrations a b c d e -}]", "[]"},
    };
    for (auto& t : cases)
        EXPECT_EQ(render(t.page), t.expected) << t.page;
    // Rendering an unset variable must not create it, as an index access on the map would.
    EXPECT_EQ(get_session(str("sid")).session_variables.count(str("never")), 0u);
    // The type of the list: the word, else "view_type"; "all" lists every
    // account.
    auto listed = [&](const char* page) {
        std::string json = render(page);
        size_t n = 0;
        // Counts how often the quoted key occurs. The results are only compared with each other,
        // so the exact number per account does not matter.
        for (size_t at = json.find("\"type\""); at != std::string::npos;
             at = json.find("\"type\"", at + 1))
            n++;
        return n;
    };
    variable("view_type") = str("all");
    size_t all = listed("{ssi json_user_list}");
    EXPECT_EQ(all, listed("{ssi json_user_list all}"));
    // "view_type" is still "all" here, so a shorter list proves that the word in the tag takes
    // precedence over the variable.
    EXPECT_LT(listed("{ssi json_user_list hunts}"), all);
}

}  // namespace web_commands_domain_commands
}  // namespace
