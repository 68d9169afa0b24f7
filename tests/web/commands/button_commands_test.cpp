// The commands of the phone button pages: the key types as each command
// labels them, the profile an account's keys come from, the name of the
// account's profile, and nothing of another domain's profiles or accounts.
#include "web/page_fixture.h"
#include "support/hex.h"

namespace {
namespace web_commands_button_commands {

using namespace page_test;

// Renders the button commands on a small set of rows and checks the HTML that comes back. SetUp
// makes two domains and one extension account in the first; each test then adds profiles and keys,
// logs in for a domain and renders. The show commands take their profile from the request argument
// "button", while the user commands and the profile name start from the account in the session
// variable "id". Both must therefore be set after the rows exist and before the render.
class button_commands : public page_fixture {
  protected:
    // Returns the new row's number, which the tests write as text into other rows' cells to link
    // them, so a row must be made before those that refer to it.
    static int row(table& t, std::initializer_list<std::pair<const char*, std::string>> cells) {
        int32_t r = new_row(t, false);
        for (auto& [column, value] : cells)
            set_cell(t, r, column, str(value.c_str()), false, false);
        return r;
    }
    void SetUp() override {
        page_fixture::SetUp();
        domain = row(domains, {{"name", "example.test"}});
        other = row(domains, {{"name", "other.test"}});
        d = std::to_string(domain);
        // The extension starts with no cells, so the account has no profile until a test assigns
        // one.
        extension = row(extensions, {});
        // The account finds its extension by "type", which names the table, and "id", which holds
        // the row in it.
        account = row(users, {{"domain", d}, {"type", "extensions"},
                              {"id", std::to_string(extension)}});
    }
    int domain = 0, other = 0, account = 0, extension = 0;
    std::string d;
};

TEST_F(button_commands, key_type_labels_by_command) {
    dictionary_set(str("dom_extb.htm"), str("Line"), str("en"), str("Translated line"));
    dictionary_set(str("dom_extb.htm"), str("park"), str("en"), str("Park it"));
    int profile = row(button_lists, {{"domain", d}, {"name", "Desk"}});
    log_in(2, domain);
    c.request_arguments[str("button")] = str_from_int(profile);
    // A key argument is split at its equals signs. The plain commands look the label up as a text
    // of the named page, those ending in 2 print it as given. The show commands join two label
    // parts with a space: "park=x=y" gives "x y", and "line=Line" keeps a trailing space because
    // its second part is empty. In "A+b%3C" the label is URL-decoded to "A b<" and then escaped.
    struct {
        const char* command;
        const char* expected;
    } cases[] = {
        {"button_show dom_extb.htm line=Line park", "<option value=\"line\">Translated line </option>"},
        {"button_show2 dom_extb.htm line=Line", "<option value=\"line\">Line </option>"},
        {"button_show dom_extb.htm park=", "<option value=\"park\">Park it </option>"},
        {"button_show2 dom_extb.htm park=x=y", "<option value=\"park\">x y</option>"},
        {"button_user dom_extb.htm line=Line", "<option value=\"line\">Translated line</option>"},
        {"button_user2 dom_extb.htm line=A+b%3C", "<option value=\"line\">A b&#60;</option>"},
        {"button_user3 dom_extb.htm speed", "<option value=\"speed\">#dom_extb.htm speed</option>"},
    };
    variable("id") = str_from_int(account);
    for (auto& t : cases) {
        // The rendered page is dom_buttons.htm while the texts are stored for dom_extb.htm, so a
        // label is found only through the page name in the command's first argument.
        std::string out = render(std::string("{ssi ") + t.command + "}", "dom_buttons.htm");
        EXPECT_NE(out.find(t.expected), std::string::npos) << t.command << "\n" << out;
        EXPECT_NE(out.find("id='linecount'"), std::string::npos) << t.command;
    }
}

TEST_F(button_commands, profile_name_of_an_account) {
    log_in(2, domain);
    variable("id") = str_from_int(account);
    // A text without a dictionary entry renders as "#", the page and the key, which shows here
    // which text was asked for.
    EXPECT_EQ(render("{ssi button_profile_name}"), "#dom_extb.htm noprofile");
    int shared = row(button_lists, {{"domain", d}, {"name", "Desk <1>"}});
    set_cell(extensions, extension, "profile", str_from_int(shared), false, false);
    EXPECT_EQ(render("{ssi button_profile_name}"), "Desk &#60;1&#62;");
    row(buttons, {{"profile", std::to_string(shared)}, {"number", "1"}, {"type", "blf"}});
    // The account's own list wins over the profile its extension names,
    // and its keys are those the account's editor shows.
    int own = row(button_lists, {{"domain", d}, {"user", std::to_string(account)}});
    // Key 9 here and key 1 in the shared profile tell the two lists apart in the output below.
    row(buttons, {{"profile", std::to_string(own)}, {"number", "9"}, {"type", "speed"}});
    EXPECT_EQ(render("{ssi button_profile_name}"), "#dom_extb.htm custprofile");
    std::string keys = render("{ssi button_user x.htm speed}");
    EXPECT_NE(keys.find(">P9<"), std::string::npos) << keys;
    EXPECT_EQ(keys.find(">P1<"), std::string::npos) << keys;
}

TEST_F(button_commands, another_domains_profile_or_account_shows_nothing) {
    int foreign = row(button_lists, {{"domain", d}, {"name", "SECRET"}});
    int key = row(buttons, {{"profile", std::to_string(foreign)}, {"number", "1"},
                            {"type", "blf"}, {"parameter", "SECRETKEY"}});
    // The session belongs to the other domain, while the profile and the account it names both
    // belong to the first.
    log_in(2, other);
    c.request_arguments[str("button")] = str_from_int(foreign);
    variable("id") = str_from_int(account);
    variable("filename") = str("dom_buttons.htm");
    std::string out = render(
        "{ssi button_show f.htm blf}|{ssi button_show2 f.htm blf}|{ssi button_user f.htm}|"
        "{ssi button_profile_name}|{ssi button_list dom_buttons.htm}",
        "dom_buttons.htm");
    // Five commands are joined by four bars, so four bare bars mean that each command rendered
    // empty.
    EXPECT_EQ(out, "||||");
    EXPECT_EQ(text_of(get(buttons, key, "line")), "");  // nothing written either
    std::string log = log_text();
    EXPECT_NE(log.find("Page dom_buttons.htm: button profile"), std::string::npos) << log;
    EXPECT_NE(log.find("Page dom_buttons.htm: account"), std::string::npos) << log;

    // Its own administrator sees the list and the keys.
    log_in(2, domain);
    variable("filename") = str("dom_buttons.htm");
    out = render("{ssi button_list dom_buttons.htm}{ssi button_show f.htm blf}", "dom_buttons.htm");
    EXPECT_NE(out.find("SECRET"), std::string::npos) << out;
    EXPECT_NE(out.find("SECRETKEY"), std::string::npos) << out;

    // Without the page's file name the list logs and shows nothing; users
    // get no profile list.
    get_session(str("sid")).session_variables.erase(str("filename"));
    EXPECT_EQ(render("{ssi button_list dom_buttons.htm}"), "");
    EXPECT_NE(log_text().find("Missing session variables"), std::string::npos);
    log_in(3, domain, account);
    EXPECT_EQ(render("{ssi button_list dom_buttons.htm}").find("SECRET"), std::string::npos);
}

}  // namespace web_commands_button_commands
}  // namespace
