// The settings page: who may change the built-in administrator, secrets
// never stored or logged in clear, and the administrator lists.
#include "web/actions/admin_settings.h"

#include "crypto/md5.h"
#include "store/row_query.h"
#include "store/settings_registry.h"
#include "store/table.h"
#include "store/table_catalogue.h"
#include "support/hex.h"
#include "support/log_capture.h"
#include "web/web_fixture.h"

namespace {
namespace web_actions_admin_settings {

using namespace web_test;

// Points the settings file into the fixture's own folder, so that a saved form does not write to
// the configured path, and starts each test from known credentials. The session's address is there
// for the log line about a changed password.
class admin_settings : public web_fixture {
  protected:
    void SetUp() override {
        web_fixture::SetUp();
        // Read before the path is replaced; TearDown puts it back for the tests that follow.
        saved_path = settings_file_path();
        set_settings_file_path(str((dir.path + "/pbx.xml").c_str()));
        set("pw_user", "admin");
        set("pw_pass", "");
        set("provpass", "keepme");
        set("email_pass", "mailpw");
        session.session_variables[str("ip")] = str("192.0.2.7");
    }
    void TearDown() override {
        set_settings_file_path(saved_path);
        web_fixture::TearDown();
    }
    // Stands in for the posted form; a name given twice would keep its last value.
    static str_map fields(std::initializer_list<std::pair<const char*, const char*>> list) {
        str_map m;
        for (auto& a : list)
            m[str(a.first)] = str(a.second);
        return m;
    }
    static std::string setting(const char* name) { return text_of(read_setting(name)); }
    http_session session;
    str saved_path;
};

TEST_F(admin_settings, only_the_built_in_administrator_changes_its_credentials) {
    // level_admin and level_administrator are different levels: the first may not touch pw_user or
    // pw_pass, and the same password goes through with the second.
    session.session_level = level_admin;
    save_system_settings_form(fields({{"pw_user", "root"}, {"pw_pass", "Str0ng!Passw0rd"}}),
                              session);
    EXPECT_EQ(setting("pw_user"), "admin");
    EXPECT_EQ(setting("pw_pass"), "");
    session.session_level = level_administrator;
    restart_log_capture();
    save_system_settings_form(fields({{"pw_user", ""},
                                      {"pw_pass", "Str0ng!Passw0rd"},
                                      {"provpass", ""},
                                      {"email_pass", ""},
                                      {"LANGUAGES_WEB", "en de"},
                                      {"random", "0000"},
                                      {"no_such_setting", "x"}}),
                              session);
    // An empty user name does not replace the old one, so the built-in administrator cannot lose
    // its name.
    EXPECT_EQ(setting("pw_user"), "admin");
    // What is stored is the MD5 digest in hex, not the password that was posted.
    EXPECT_EQ(setting("pw_pass"), text_of(md5_hex(str("Str0ng!Passw0rd"))));
    // Both secrets were posted empty, with different results: provpass keeps its value, while
    // email_pass is cleared.
    EXPECT_EQ(setting("provpass"), "keepme");
    EXPECT_EQ(setting("email_pass"), "");
    // The field came as "LANGUAGES_WEB": names are matched without regard to case.
    EXPECT_EQ(setting("languages_web"), "en de");
    EXPECT_NE(setting("random"), "0000");
    auto lines = captured_log_lines();
    EXPECT_NE(
        std::find(lines.begin(), lines.end(), "Admininistrator password changed from 192.0.2.7"),
        lines.end());
    // Looks for a part of the password in each line, so that it is also found inside a longer
    // message.
    for (const std::string& l : lines)
        EXPECT_EQ(l.find("Str0ng"), std::string::npos) << l;
    // Weak or empty: the old digest stays.
    for (const char* weak : {"", "abc"}) {
        // Without a pw_user field the post concerns the password alone, and the digest from the
        // strong password above must survive both tries.
        save_system_settings_form(fields({{"pw_pass", weak}}), session);
        EXPECT_EQ(setting("pw_pass"), text_of(md5_hex(str("Str0ng!Passw0rd")))) << weak;
    }
}

TEST_F(admin_settings, administrator_lists_keep_passwords_and_drop_the_missing) {
    set_cell(admins, 1, "name", str("root"), false, false);
    set_cell(admins, 1, "password", str("rootpw"), false, false);
    set_cell(admins, 1, "domain", str(""), false, false);
    set_cell(admins, 2, "name", str("gone"), false, false);
    set_cell(admins, 2, "password", str("gonepw"), false, false);
    set_cell(admins, 2, "domain", str(""), false, false);
    set_cell(admins, 3, "name", str("boss"), false, false);
    set_cell(admins, 3, "password", str("bosspw"), false, false);
    set_cell(admins, 3, "domain", str("1"), false, false);
    // The number at the end of a field name ties name, password and email of one administrator
    // together. The form is saved for domain 0, which covers rows 1 and 2 with their empty domain.
    save_admins_form(fields({{"admin_name0", " root "},
                             {"admin_pass0", ""},
                             {"admin_email0", "r@example.com"},
                             {"admin_name1", "nopass"},
                             {"admin_pass1", ""},
                             {"admin_name2", "new"},
                             {"admin_pass2", "newpw"}}),
                     0);
    // " root " is matched to row 1 without its blanks. The empty password keeps the old one, while
    // the email is taken over.
    EXPECT_EQ(text_of(get(admins, 1, "password")), "rootpw");
    EXPECT_EQ(text_of(get(admins, 1, "email")), "r@example.com");
    // "gone" is not in the form and its row is dropped: the posted list is the complete list of
    // that domain.
    EXPECT_FALSE(row_exists(admins, 2));
    // An empty password can only mean "unchanged" for a known name; a new name without one is not
    // added.
    EXPECT_EQ(find_row(admins, str("name"), str("nopass")), 0);
    int32_t added = find_row(admins, str("name"), str("new"));
    ASSERT_NE(added, 0);
    EXPECT_EQ(text_of(get(admins, added, "password")), "newpw");
    EXPECT_TRUE(row_exists(admins, 3)) << "another domain's administrator";
}

}  // namespace web_actions_admin_settings
}  // namespace
