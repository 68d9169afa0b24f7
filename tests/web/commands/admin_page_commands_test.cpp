// The commands of the music-on-hold, address-book, dial-plan, trunk-edit and
// provisioning pages: a domain administrator gets nothing of another
// domain's rows whatever ids the session or request names, while the own
// rows show; the provisioning rows by mode; the levels each command needs.
#include <algorithm>

#include "net/ip_address.h"
#include "support/hex.h"
#include "web/page_fixture.h"

namespace {
namespace web_commands_admin_page_commands {

using namespace page_test;

// One page that runs all the listing commands, so a single render can be searched for foreign
// texts. The order matters: trunk_name and trunk_domain stand between bars and are checked as a
// pair. The square brackets show the variables that load_dialplan and load_trunk leave behind, as
// these print no name themselves.
const char* const every_command =
    "{ssi trunk_txt}|{ssi trunk_name}|{ssi trunk_domain}|"
    "{ssi trunk_line}|{ssi trunk_link_list <td>$2</td>}|{ssi dial_plan_list e.htm}|"
    "{ssi dial_plan_show a b c d}|{ssi dial_plan_txt}|{ssi load_dialplan dialplan}[{ssi var "
    "dname}]|{ssi button_profile_txt}|{ssi padrbook_list a.htm}|{ssi dadrbook_list a.htm}|"
    "{ssi syncedcontacts_list a.htm}|{ssi moh_list}|{ssi load_trunk trunk}[{ssi var tname}]";

// Fills the tables with tenants whose texts carry a marker and renders pages under different
// logins, so that a marker in the output tells whose rows were shown.
class admin_page_commands : public page_fixture {
  protected:
    // Returns the new row's number, which serves as the id that other rows, session variables and
    // request arguments refer to.
    static int row(table& t, std::initializer_list<std::pair<const char*, std::string>> cells) {
        int32_t r = new_row(t, false);
        for (auto& [column, value] : cells)
            set_cell(t, r, column, str(value.c_str()), false, false);
        return r;
    }
    // A domain whose every row carries the marker in its texts.
    struct tenant {
        // Row numbers of one domain's main rows, kept so that a test can name them from a session
        // of another domain.
        int domain, trunk, plan, profile, account;
    };
    // Parents are added before the rows that hold their numbers. The domain's own name does not
    // contain the marker, so tests have to search for it separately.
    tenant add_tenant(const char* name, const std::string& marker) {
        tenant t;
        t.domain = row(domains, {{"name", name}});
        std::string d = std::to_string(t.domain);
        t.trunk = row(trunks, {{"domain", d}, {"name", marker + "trunk"}, {"type", "gateway"},
                               {"uuid", "urn:uuid:1"}});
        t.plan = row(dial_plan, {{"domain", d}, {"name", marker + "plan"}});
        // An entry has no domain cell, just the number of its plan, so its domain can be told
        // through the plan alone. The buttons below depend on their profile in the same way.
        row(dial_plan_entry, {{"id", std::to_string(t.plan)}, {"preference", "1"},
                              {"trunk", "-"}, {"pattern", marker + "pattern"}});
        t.profile = row(button_lists, {{"domain", d}, {"name", marker + "profile"}});
        row(buttons, {{"profile", std::to_string(t.profile)}, {"number", "1"},
                      {"type", "line"}, {"label", marker + "button"}});
        t.account = row(users, {{"domain", d}, {"type", "extensions"}});
        row(adrbook, {{"domain", d}, {"user", std::to_string(t.account)},
                      {"number", marker + "personal"}});
        // Without a user the entry belongs to the shared book of the domain; the one above, with a
        // user, is personal.
        row(adrbook, {{"domain", d}, {"number", marker + "shared"}});
        row(synced_contacts, {{"domain", d}, {"user", std::to_string(t.account)},
                              {"first", marker + "synced"}, {"number", "1"}});
        row(mohs, {{"domain", d}, {"name", marker + "moh"}});
        return t;
    }
    // The login and the ids are independent: the session belongs to the given domain, while the
    // ids may be those of another tenant. That is how one helper serves both the refused and the
    // permitted case.
    std::string render_as(int domain, const tenant& shown) {
        http_session& session = log_in(2, domain);
        session.session_variables[str("trunk")] = str_from_int(shown.trunk);
        session.session_variables[str("dialplan")] = str_from_int(shown.plan);
        session.session_variables[str("id")] = str_from_int(shown.account);
        // The button profile is named by the request, the other ids by session variables, so both
        // ways of passing an id are covered.
        c.request_arguments[str("button")] = str_from_int(shown.profile);
        // The page name matters to the caller, which looks for it in the log lines of the
        // refusals.
        return render(every_command, "dom_probe.htm");
    }
};

TEST_F(admin_page_commands, a_domain_administrator_sees_no_other_domains_rows) {
    tenant example = add_tenant("example.test", "EXAMPLE");
    tenant other = add_tenant("other.test", "OTHER");
    // other.test's administrator names example.test's ids.
    std::string out = render_as(other.domain, example);
    EXPECT_EQ(out.find("EXAMPLE"), std::string::npos) << out;
    EXPECT_EQ(out.find("example.test"), std::string::npos) << out;
    // Guards the two checks above, which an empty page would pass as well.
    EXPECT_NE(out.find("OTHERplan"), std::string::npos) << out;  // its own list
    std::string log = log_text();
    for (const char* what : {"trunk", "dial plan", "button profile", "account"})
        EXPECT_NE(log.find(std::string("Page dom_probe.htm: ") + what), std::string::npos)
            << what << "\n"
            << log;

    // The own ids show the own rows.
    out = render_as(other.domain, other);
    // The bracketed names prove that load_trunk and load_dialplan set their variables; the other
    // texts come from the lists.
    for (const char* text : {"[OTHERtrunk]", "Trunk ", "OTHERpattern", "[OTHERplan]",
                             "OTHERbutton", "OTHERpersonal", "OTHERshared", "OTHERsynced",
                             "OTHERmoh"})
        EXPECT_NE(out.find(text), std::string::npos) << text << "\n" << out;
    // Trunk number and domain number as printed by trunk_name and trunk_domain, which are
    // neighbours in every_command.
    EXPECT_NE(out.find(text_of(str_format("|%d|%d|", other.trunk, other.domain))), std::string::npos)
        << out;
    EXPECT_EQ(out.find("EXAMPLE"), std::string::npos) << out;
}

// Walks from the user's login to the system administrator's, with the same tenant's rows in place,
// so that what appears depends on the login.
TEST_F(admin_page_commands, levels) {
    tenant example = add_tenant("example.test", "EXAMPLE");
    log_in(3, example.domain, example.account);
    // Names a plan of the user's own domain, so the empty output below is due to the level and not
    // to a foreign id.
    variable("dialplan") = str_from_int(example.plan);
    std::string out = render("{ssi dial_plan_list e.htm}{ssi trunk_link_list $2}{ssi pnp_parms a b}");
    EXPECT_EQ(out, "");
    // A command above the session's level is logged as if it did not exist.
    EXPECT_NE(log_text().find("Unknown SSI command dial_plan_list"), std::string::npos)
        << log_text();
    // A user sees the own personal book.
    out = render("{ssi padrbook_list a.htm}");
    EXPECT_NE(out.find("EXAMPLEpersonal"), std::string::npos) << out;
    log_in(2, example.domain);
    // Nothing for this login either, although it gets the other lists; provisioning_rows_by_mode
    // renders the same command with log_in(1).
    EXPECT_EQ(render("{ssi pnp_parms a b}"), "");
    // The system administrator sees every domain's music on hold.
    add_tenant("other.test", "OTHER");
    // The session still has example.test as its domain, yet the music of both domains is expected.
    log_in(0, example.domain);
    out = render("{ssi moh_list}");
    EXPECT_NE(out.find("OTHERmoh"), std::string::npos) << out;
    EXPECT_NE(out.find("EXAMPLEmoh"), std::string::npos) << out;
}

TEST_F(admin_page_commands, provisioning_rows_by_mode) {
    // The quotes in the value must come out as &#34;, because the value is put into an attribute
    // of the input field.
    row(pnp_parms, {{"name", "wexo_k21_a"}, {"vendor", "Wexo"}, {"display", "K21 A"},
                    {"value", "say \"hi\""}});
    row(pnp_parms, {{"name", "wexo_gen"}, {"vendor", "Wexo"}, {"display", "Generic"}});
    row(pnp_parms, {{"name", "wexo"}, {"vendor", "Wexo"}, {"display", "Short"}});
    row(pnp_parms, {{"name", "off"}, {"vendor", "Wexo"}, {"active", "false"}});
    row(pnp_parms, {{"name", "acme_1"}, {"vendor", "acme"}, {"display", "Acme"}});
    // Differs from the vendor of the row before just in its capital. As "A" sorts before "a", this
    // row's "Big" precedes the other's "Acme" on the page.
    row(pnp_parms, {{"name", "big_1"}, {"vendor", "Acme"}, {"display", "Big"}});
    log_in(1);
    std::string all = render("{ssi pnp_parms L V}");
    // Vendors by byte order: "Acme", "Wexo", "acme".
    EXPECT_LT(all.find("<tr><td class=\"V\">Acme</td></tr>"),
              all.find("<tr><td class=\"V\">Wexo</td></tr>"));
    EXPECT_LT(all.find("<tr><td class=\"V\">Wexo</td></tr>"),
              all.find("<tr><td class=\"V\">acme</td></tr>"));
    // Searched with its quotes, as the name would stand in an attribute; the row is inactive and
    // must be left out.
    EXPECT_EQ(all.find("\"off\""), std::string::npos) << all;
    EXPECT_NE(all.find("<tr><td class=\"L\">K21 A:</td><td><input name=\"wexo_k21_a\" "
                       "id=\"wexo_k21_a\" type=\"text\" value=\"say &#34;hi&#34;\" "
                       "class=\"cText500\" /></td></tr>\r\n"),
              std::string::npos)
        << all;
    const struct {
        const char* words;
        const char* shown;  // the displays shown, in order
    } cases[] = {
        {"hidden x wexo", "Short"},            // a short prefix matches only the whole name
        {"hidden x wexo_k21", "K21 A"},
        {"pick Wexo", "Generic Short"},        // generic only without a model
        {"pick Wexo wexo_k21", "K21 A"},
        {"skip Wexo", "Big Acme"},
        {"other Wexo", ""},
    };
    // Finds each display's position on the page and sorts by it, so names holds the page's order.
    // Without the sort the names would come out in the order of the list below, whatever the page
    // showed.
    for (auto& t : cases) {
        std::string out = render(std::string("{ssi pnp_parms2 L V ") + t.words + "}");
        std::vector<std::pair<size_t, std::string>> found;
        for (const char* d : {"K21 A", "Generic", "Short", "Big", "Acme"}) {
            // The ">" and ":<" around the name keep label cells apart from vendor headings: the
            // vendor Acme is written ">Acme<", the display Acme ">Acme:<".
            size_t at = out.find(std::string(">") + d + ":<");
            if (at != std::string::npos) found.emplace_back(at, d);
        }
        std::sort(found.begin(), found.end());
        std::string names;  // in the order shown
        for (auto& f : found)
            names += (names.empty() ? "" : " ") + f.second;
        EXPECT_EQ(names, t.shown) << t.words << "\n" << out;
        // In hidden mode the rows are still part of the page; the vendor heading is there but not
        // displayed.
        if (std::string(t.words).rfind("hidden", 0) == 0) {
            EXPECT_NE(out.find("<tr style=\"display: none;\"><td class=\"V\">Wexo</td></tr>"),
                      std::string::npos)
                << out;
        }
        // The plain text input that pnp_parms writes must not appear in the output of pnp_parms2.
        EXPECT_EQ(out.find("class=\"cText500\" />"), std::string::npos) << out;
    }
}

TEST_F(admin_page_commands, page_values_escaped_and_host_checked) {
    // A translated text with quotes, to show that the button's label is escaped before it goes
    // into the value attribute.
    dictionary_set(str("button"), str("save"), str("en"), str("Save \"now\""));
    int account = row(users, {{"domain", "1"}, {"type", "extensions"}});
    // The "id" cell of the user's row holds the number of its extension row, which is where the
    // picture is set later on.
    set_cell(users, account, "id", str_from_int(row(extensions, {})), false, false);
    http_session& session = log_in(3, 1, account);
    // The link is put together from these three: scheme, host with port, a slash and the file
    // name, followed by the auth argument.
    session.session_variables[str("host")] = str("pbx.example.test:8080");
    session.session_variables[str("scheme")] = str("https://");
    session.session_variables[str("filename")] = str("usr_index.htm");
    // After the name, button takes a tab index and a script call. An empty index leaves the
    // attribute out, and "save" without parentheses becomes "save()", while "check(this)" stays as
    // it is. The argument of xml-link is escaped as plain text, so "&amp;" turns into "&amp;amp;".
    const struct {
        const char* page;
        const char* expected;
    } cases[] = {
        {"{ssi button save b1}",
         "<input type=\"submit\" class=\"cSubmit\" value=\"Save &#34;now&#34;\" name=\"b1\" "
         "id=\"b1\" />"},
        {"{ssi button save b1 3 check(this)}",
         "<input type=\"submit\" class=\"cSubmit\" value=\"Save &#34;now&#34;\" name=\"b1\" "
         "id=\"b1\" tabindex=\"3\" onclick=\"return check(this);\" />"},
        {"{ssi button save b1 \"\" save}", "onclick=\"return save();\" />"},
        {"{ssi userphoto}", "<img class=\"thumbnail\" src=\"img/default_avatar.jpg\">"},
        {"{ssi link}", "https://pbx.example.test:8080/usr_index.htm?auth=basic"},
        {"{ssi xml-link x.htm &amp;a=1}", "https://pbx.example.test:8080/x.htm?auth=basic&amp;amp;a=1"},
    };
    for (auto& t : cases) {
        std::string out = render(t.page);
        EXPECT_NE(out.find(t.expected), std::string::npos) << t.page << "\n" << out;
    }
    // The first "{x-pre-http}" only; a Host that is no host gives nothing.
    set_cell(extensions, str_to_int(get(users, account, "id")), "picture",
             str("{x-pre-http}/p/{x-pre-http}.png"), false, false);
    // The marker is replaced by the host and port without the scheme, and the second marker stays
    // in the path as text.
    EXPECT_EQ(render("{ssi userphoto}"),
              "<img class=\"thumbnail\" src=\"pbx.example.test:8080/p/{x-pre-http}.png\">");
    session.session_variables[str("host")] = str("x\"><script>window.x=1</script>");
    EXPECT_EQ(render("{ssi userphoto}"), "<img class=\"thumbnail\" src=\"/p/{x-pre-http}.png\">");
    // The host part is empty here, which leaves three slashes in a row.
    EXPECT_EQ(render("{ssi link}"), "https:///usr_index.htm?auth=basic");
    // An IPv6 address in brackets with a port counts as a host and is kept whole.
    session.session_variables[str("host")] = str("[2001:db8::1]:5080");
    EXPECT_EQ(render("{ssi link}"), "https://[2001:db8::1]:5080/usr_index.htm?auth=basic");
}

}  // namespace web_commands_admin_page_commands
}  // namespace

namespace {
namespace web_commands_admin_page_commands {

// Follows pbx_addr through its choices: the domain's name, the host of the provisioning address,
// then a local address. The second half checks that recording reports through the variable idle
// and prints nothing itself.
TEST_F(admin_page_commands, pbx_address_and_call_state) {
    tenant example = add_tenant("example.test", "EXAMPLE");
    tenant other = add_tenant("other.test", "OTHER");
    log_in(2, example.domain);
    set("provision_domain_name", "true");
    set("provredirect", "https://prov.example.net");
    EXPECT_EQ(render("{ssi pbx_addr}"), "example.test");
    log_in(2, 0);
    EXPECT_EQ(render("{ssi pbx_addr}"), "prov.example.net");
    set("provision_domain_name", "false");
    // provredirect is still set, but with the switch at "false" an address is expected instead;
    // the leading bracket allows for IPv6.
    std::string local = render("{ssi pbx_addr}");
    EXPECT_FALSE(local.empty());
    EXPECT_TRUE(is_ip_address_text(str(local.c_str())) || local[0] == '[') << local;

    // No call: idle. Another domain's account: nothing set, logged.
    log_in(2, example.domain);
    variable("user") = str_from_int(example.account);
    EXPECT_EQ(render("{ssi recording}{ssi var idle}"), "true");
    log_in(2, other.domain);
    variable("user") = str_from_int(example.account);
    // Preset to a value the command does not write, so that a variable left alone can be told from
    // one that was set.
    variable("idle") = str("unset");
    EXPECT_EQ(render("{ssi recording}{ssi var idle}"), "unset");
    EXPECT_NE(log_text().find("is not of the session's domain"), std::string::npos);
}

// load_rates takes the name of the variable that holds the trunk number and leaves its text in the
// variable rates, which the page then prints.
TEST_F(admin_page_commands, rates_of_the_domains_trunk_only) {
    tenant example = add_tenant("example.test", "EXAMPLE");
    tenant other = add_tenant("other.test", "OTHER");
    set_cell(trunks, example.trunk, "cur", str("EUR"), false, false);
    log_in(2, example.domain);
    variable("t") = str_from_int(example.trunk);
    // The trunk has a currency but no rates were added, so the text consists of the currency line
    // alone.
    EXPECT_EQ(render("{ssi load_rates t}{ssi var rates}"), "#Currency: EUR\r\n");
    log_in(2, other.domain);
    // Must survive both calls below: a trunk of another domain and a number without a row each
    // leave the variable as it was.
    variable("rates") = str("kept");
    EXPECT_EQ(render("{ssi load_rates t}{ssi var rates}"), "kept");
    variable("t") = str("9999");  // no such trunk
    EXPECT_EQ(render("{ssi load_rates t}{ssi var rates}"), "kept");
}

}  // namespace web_commands_admin_page_commands
}  // namespace
