// The drop-down lists: the current value selected from a session variable,
// a setting or a table cell; domain-owned rows only in their domain (or in
// every domain while their domain is empty); the select ids and names from
// the tag; texts escaped; the lists that wait for provisioning write
// nothing until its hooks are there.
#include "store/audio_catalogue.h"
#include "web/commands/command_hooks.h"
#include "web/page_fixture.h"

namespace {
namespace web_commands_select_list_commands {

using namespace page_test;

// Renders list tags for a session and compares the markup, mostly byte for byte, so option order,
// ids, marks and line ends all count. Each test fills global tables, session variables or hooks,
// logs in at some level and lets render expand the tag; changing a variable, a cell or the level
// and rendering again shows its effect. Expected values such as 1 and 3 are row ids handed out in
// order of creation, so they hold only while the tables start empty. That is why the rows and
// hooks of one test must be gone before the next.
class select_list_commands : public page_fixture {
  protected:
    void TearDown() override {
        // The base class does not have audiofiles among its all_tables, so without this loop the
        // tone and prompt rows would outlive the test and shift the ids of later ones.
        for (table* t : {&mohs, &audiofiles, &button_lists})
            drop_all_rows(*t);
        // The hooks are global. Left in place, they would give output where
        // provisioning_lists_and_time_zones first expects an empty string.
        page_hooks = {};
        page_fixture::TearDown();
    }
    static int32_t row(table& t, const char* name, const char* domain) {
        int32_t id = new_row(t, false);
        set_cell(t, id, "name", str(name), false, false);
        set_cell(t, id, "domain", str(domain), false, false);
        return id;
    }
};

TEST_F(select_list_commands, music_on_hold_and_ringback) {
    // The three rows get ids 1, 2 and 3. A session of domain 1 is offered 1 and 3, so a missing
    // option 2 in the expected text is the domain check at work.
    row(mohs, "Jazz", "1");
    row(mohs, "Other's", "2");
    row(mohs, "<b>Everyone</b>", "");
    int32_t tone = row(audiofiles, "Tone", "1");
    set_cell(audiofiles, tone, "atype", str("true"), false, false);
    row(audiofiles, "Prompt", "1");  // no ringback source
    int32_t account = new_row(users, false);
    // The cell holds the id of the row to select, not its name; 3 is the row without a domain.
    set_cell(users, account, "param1", str("3"), false, false);
    log_in(level_domain, 1);
    variable("acc") = str_from_int(account);
    // The source reads as table, column and the variable that holds the row id: acc gives the
    // users row, and its param1 gives 3. With no further word in the tag, the whole source serves
    // as both id and name.
    EXPECT_EQ(render("{ssi list_moh users:param1:acc}"),
              "<select id=\"users:param1:acc\" name=\"users:param1:acc\" class=\"cCombo\">\r\n"
              "<option value=\"1\">Jazz</option>\r\n"
              "<option value=\"3\" selected=\"selected\">&lt;b&gt;Everyone&lt;/b&gt;</option>\r\n"
              "</select>\r\n");
    dictionary_set(str("page.htm"), str("none"), str("en"), str("(none)"));
    // The setting does not exist, so the current value is empty and the mark falls on the empty
    // option. That option is there only because the tag ends in a dictionary key, none, whose text
    // becomes its label.
    EXPECT_EQ(render("{ssi list_moh nosuchsetting moh none}"),
              "<select id=\"moh\" name=\"moh\" class=\"cCombo\">\r\n"
              "<option value=\"\" selected=\"selected\">(none)</option>\r\n"
              "<option value=\"1\">Jazz</option>\r\n"
              "<option value=\"3\">&lt;b&gt;Everyone&lt;/b&gt;</option>\r\n"
              "</select>\r\n");
    set_cell(users, account, "param1", str_from_int(tone), false, false);
    // With a table cell as source, the extra word rb changes only the id; the name stays the
    // source. With the setting above, the extra word moh became both id and name.
    EXPECT_EQ(render("{ssi list_ringback users:param1:acc rb}"),
              "<select id=\"rb\" name=\"users:param1:acc\" class=\"cCombo\">\r\n<option "
              "value=\"1\" selected=\"selected\">Tone</option>\r\n</select>\r\n");
}

TEST_F(select_list_commands, profiles_languages_and_domains) {
    int32_t desk = row(button_lists, "Desk \"A\"", "1");
    int32_t unnamed = row(button_lists, "", "1");
    row(button_lists, "Foreign", "2");
    log_in(level_domain, 1);
    std::string head = "<select id=\"prof\" name=\"prof\" class=\"cCombo\">\r\n";
    std::string desk_option =
        "<option value=\"" + std::to_string(desk) + "\"%s>Desk &quot;A&quot;</option>\r\n";
    // Takes the text by value, so desk_option keeps its %s for the next case. The text must
    // contain %s, because replace throws when find has returned npos.
    auto with = [](std::string text, const char* mark) {
        return text.replace(text.find("%s"), 2, mark);
    };
    // An empty current value marks nothing, while 0 marks Automatic. The row without a name is
    // offered only while it is the current one: it is absent for 1 and appears for 2. The literals
    // 1 and 2 must equal the ids in desk and unnamed, so those two rows have to be created first
    // and in this order.
    struct {
        const char* current;
        std::string expected;
    } cases[] = {
        {"", head + "<option value=\"0\" >Automatic</option>\r\n" + with(desk_option, "") +
                 "</select>"},
        {"0", head + "<option value=\"0\" selected=\"selected\">Automatic</option>\r\n" +
                  with(desk_option, "") + "</select>"},
        {"1", head + "<option value=\"0\" >Automatic</option>\r\n" +
                  with(desk_option, " selected=\"selected\"") + "</select>"},
        {"2", head + "<option value=\"0\" >Automatic</option>\r\n" + with(desk_option, "") +
                  "<option value=\"" + std::to_string(unnamed) +
                  "\" selected=\"selected\">unnamed</option>\r\n</select>"},
    };
    dictionary_set(str("page.htm"), str("unnamed"), str("en"), str("unnamed"));
    for (auto& t : cases) {
        variable("profile") = str(t.current);
        EXPECT_EQ(render("{ssi list_profiles profile prof \"\" unnamed}"), t.expected) << t.current;
    }

    set("languages_web", "en de");
    dictionary_set(str(""), str("de"), str("en"), str("German"));
    dictionary_set(str(""), str("en"), str("en"), str("English"));
    variable("language") = str("de");
    // The options are expected in the order of the setting, en before de, with the labels taken
    // from the dictionary.
    EXPECT_EQ(render("{ssi list_languages language languages_web}"),
              "<select id=\"language\" name=\"language\" class=\"cCombo\">\r\n"
              "<option value=\"en\">English</option>\r\n"
              "<option value=\"de\" selected=\"selected\">German</option>\r\n</select>\r\n");
    // A setting that is not there leaves the list without options, but the select element itself
    // is still written.
    EXPECT_EQ(render("{ssi list_languages language nosuchsetting}"),
              "<select id=\"language\" name=\"language\" class=\"cCombo\">\r\n</select>\r\n");

    int32_t d = new_row(domains, false);
    set_cell(domains, d, "name", str("a<b>.test"), false, false);
    variable("dom") = str_from_int(d);
    EXPECT_EQ(render("{ssi list_domains dom}"), "");  // not for domain administrators
    log_in(level_admin, 1);
    variable("dom") = str_from_int(d);
    // This command writes bare options without a select around them, and its mark is the short
    // selected, unlike the lists above.
    EXPECT_EQ(render("{ssi list_domains dom}"),
              "<option value=\"" + std::to_string(d) + "\" selected>a&lt;b&gt;.test</option>\r\n");
    variable("dom") = str();
    EXPECT_EQ(render("{ssi list_domains dom}").find("selected"), std::string::npos);
}

TEST_F(select_list_commands, provisioning_lists_and_time_zones) {
    log_in(level_admin, 1);
    // Must run before the hooks are assigned below: it checks that both commands write nothing
    // while their hooks are empty.
    EXPECT_EQ(render("{ssi list_dialplans users:dial_plan plan}{ssi list_melodies ring x}"), "");
    page_hooks.dialplan_template_select = [](const http_session&, const str& source, const str& label,
                                             const str& language) {
        return str("[") + source + str("|") + label + str("|") + language + str("]");
    };
    page_hooks.melody_select = page_hooks.dialplan_template_select;
    variable("lang") = str("de");
    EXPECT_EQ(render("{ssi list_dialplans users:dial_plan plan}{ssi list_melodies ring x}"),
              "[users:dial_plan|plan|de][ring|x|de]");
    // Only the prompts installed in the list language are offered.
    installed_prompts.insert(str("audio_de/zz_select_test.wav"));
    dictionary_set(str("page.htm"), str("zz_select_test"), str("de"), str("Ansage <1>"));
    variable("prompt") = str("zz_select_test");
    // zz_missing is named in the tag but has no entry in installed_prompts, so it yields no
    // option.
    EXPECT_EQ(render("{ssi list_avail_prompts prompt zz_select_test zz_missing}"),
              "<option value=\"zz_select_test\" selected>Ansage &lt;1&gt;</option>\r\n");
    // Only the language changes. The prompt is installed under audio_de, so the same tag now
    // offers nothing.
    variable("lang") = str("en");
    EXPECT_EQ(render("{ssi list_avail_prompts prompt zz_select_test zz_missing}"), "");
    // installed_prompts is global and no TearDown clears it, so the entry has to be taken out
    // here.
    installed_prompts.erase(str("audio_de/zz_select_test.wav"));
    set("timezone", "Europe/Berlin");
    std::string zones = render("{ssi list_timezones timezone}");
    // rfind with position 0 can match only at the start, so this is a prefix test. The zone
    // options themselves are not compared.
    EXPECT_EQ(zones.rfind("<select id=\"timezone\" name=\"timezone\" class=\"cCombo\">", 0), 0u)
        << zones;
}

}  // namespace web_commands_select_list_commands
}  // namespace
