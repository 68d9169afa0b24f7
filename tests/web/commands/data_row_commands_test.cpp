// The data rows of the administration pages: administrators by level and
// domain, locations of the account or of the domain in name and id-text
// order, the delimited account list up to its first short triple, the
// traffic figure's rounding, and every stored text shown as text.
#include "accounts/account_lookup.h"
#include "support/hex.h"
#include "web/commands/command_hooks.h"
#include "web/commands/page_commands.h"
#include "web/page_fixture.h"

namespace {
namespace web_commands_data_row_commands {

using namespace page_test;

// Closes an attribute in either quote style and then opens a script element, so a column written
// without escaping leaves a raw less-than sign that the tests can search for.
const char* const probe = "\"'><script>window.x=1</script>";

class data_row_commands : public page_fixture {
  protected:
    // Returns the new row's number so that a test can store it as text in a column that refers to
    // it, as "domain" does. Values pass through c_str(), so a cell ends at its first zero byte.
    static int row(table& t, std::initializer_list<std::pair<const char*, std::string>> cells) {
        int32_t r = new_row(t, false);
        for (auto& [column, value] : cells)
            set_cell(t, r, column, str(value.c_str()), false, false);
        return r;
    }
};

TEST_F(data_row_commands, administrators_by_level) {
    int domain = row(domains, {{"name", "example.test"}});
    std::string d = std::to_string(domain);
    // The password is filled in so that the search for SECRET below has something to find if the
    // column ever reaches the page.
    row(admins, {{"name", "ann"}, {"domain", d}, {"email", probe}, {"password", "SECRET"}});
    row(admins, {{"name", "bob"}, {"domain", d}, {"phone", "+49 1"}});
    row(admins, {{"name", "root"}});
    log_in(0);
    variable("dom") = str(d.c_str());
    std::string out = render("{ssi dom_data dom}");
    EXPECT_EQ(out.find("SECRET"), std::string::npos);
    EXPECT_EQ(out.find("<"), std::string::npos) << out;
    EXPECT_NE(out.find("{\"name\":\"ann\", \"email\":\"\\\"'\\u003E"), std::string::npos) << out;
    // The list closes right after bob: root has no domain and must not appear here. A column never
    // set, such as bob's email, is written as an empty string and not left out.
    EXPECT_NE(out.find("}, {\"name\":\"bob\", \"email\":\"\", \"phone\":\"+49 1\"} ]"),
              std::string::npos)
        << out;
    EXPECT_EQ(render("{ssi dom_data}"), "[ {\"name\":\"root\", \"email\":\"\", \"phone\":\"\"} ]");
    log_in(1);
    variable("dom") = str("77");  // no such domain
    // An unknown domain gives no output at all, not an empty pair of brackets.
    EXPECT_EQ(render("{ssi dom_data dom}"), "");
    variable("dom") = str(d.c_str());
    EXPECT_NE(render("{ssi dom_data dom}").find("bob"), std::string::npos);
    log_in(2, domain);
    variable("dom") = str(d.c_str());
    // At level 2 both commands expand to nothing, even for the session's own domain, so just the
    // template's bar remains.
    EXPECT_EQ(render("{ssi dom_data dom}|{ssi list_certs x}"), "|");
}

TEST_F(data_row_commands, locations_of_the_account_or_the_domain) {
    int domain = row(domains, {{"name", "example.test"}});
    std::string d = std::to_string(domain);
    int account = row(users, {{"domain", d}, {"type", "extensions"}});
    std::vector<int> ids;
    // Ten rows of the same name are needed to reach a two-digit id; with one digit, text order and
    // number order would agree.
    for (int i = 0; i < 10; i++)
        ids.push_back(row(locations, {{"name", "Hall"}, {"domain", d}, {"street", probe}}));
    int own = row(locations, {{"name", "Desk"}, {"domain", d}, {"user", std::to_string(account)}});
    log_in(2, domain);
    std::string out = render("{ssi locations_list}");
    // Same names by the id as text: "10" before "9".
    EXPECT_LT(out.find("name=loc_10 "), out.find("name=loc_9 ")) << out;
    EXPECT_NE(out.find("<td>Hall</td><td>example.test</td>"), std::string::npos);
    EXPECT_EQ(out.find("<script>"), std::string::npos);
    log_in(3, domain, account);
    out = render("{ssi locations_list}");
    EXPECT_NE(out.find(text_of(str_format("name=loc_%d ", own))), std::string::npos) << out;
    // The Hall rows carry no "user", so an account sees its own Desk row and none of those its
    // domain shares.
    EXPECT_EQ(out.find("Hall"), std::string::npos) << out;
}

TEST_F(data_row_commands, accounts_as_delimited_text) {
    int domain = row(domains, {{"name", "example.test"}});
    std::string d = std::to_string(domain);
    int alias = row(user_alias, {{"name", "4<0"}, {"domain", d}});
    int account = row(users, {{"domain", d}, {"type", "extensions"}, {"alias", std::to_string(alias)}});
    // Alias and account refer to each other. The account needs the alias number when it is made,
    // so the way back can be filled in only afterwards.
    set_cell(user_alias, alias, "user", str_from_int(account), false, false);
    dictionary_set(str("p.htm"), str("ext"), str("en"), str("Extension"));
    log_in(2, domain);
    // Five fields are expected: the escaped name twice, the label found under p.htm and ext, and
    // two empty quoted values. The semicolon that ends an entity such as &#60; is part of its
    // field.
    EXPECT_EQ(render("{ssi list_users p.htm extensions x ext}"),
              "4&#60;0;4&#60;0;Extension;&#34;&#34;;&#34;&#34;\r\n");
    // A triple without its second word ends the list: no label.
    EXPECT_EQ(render("{ssi list_users p.htm extensions}"),
              "4&#60;0;4&#60;0;;&#34;&#34;;&#34;&#34;\r\n");
}

TEST_F(data_row_commands, capacity_figures) {
    // The cases put 360 to one shown unit, so a tenth is 36 and halves round up: 17 is below half
    // a tenth and shows 0.0, 18 shows 0.1, 53 stays at 0.1 and 54 reaches 0.2.
    struct {
        int m;
        const char* shown;
    } cases[] = {{0, "0.0"}, {17, "0.0"}, {18, "0.1"}, {3600, "10.0"}, {53, "0.1"}, {54, "0.2"}};
    for (auto& t : cases) EXPECT_EQ(text_of(format_traffic_figure(t.m)), t.shown) << t.m;
    // The hooks are global, so they are copied here and put back at the end. A failed EXPECT does
    // not leave the function, so the restore still runs.
    page_command_hooks kept = page_hooks;
    page_hooks.traffic_max = [] { return 18; };
    page_hooks.system_stats_max = [] { return 42; };
    // Doubling the key shows which one the command passes: 14 is twice the "trunk" variable 7,
    // while the session's domain 1 would give 2.
    page_hooks.domain_stats_max = [](const str& key) { return str_to_int(key) * 2; };
    log_in(2, 1);
    variable("trunk") = str("7");
    EXPECT_EQ(render("{ssi max_traffic}|{ssi max_registrations}|{ssi max_calls}"), "0.1|42|14");
    page_hooks = kept;
}

}  // namespace web_commands_data_row_commands
}  // namespace
