// Start-up data upgrades over a working directory written by an older
// version: settings moved into the domains, converted extensions, dangling
// rows removed, volatile columns cleared; and new passwords and PINs.
#include "process/data_upgrade.h"

#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>

#include "base/format.h"
#include "base/random.h"
#include "base/time_text.h"
#include "store/row_query.h"
#include "store/scratch_dir.h"
#include "store/settings_registry.h"
#include "store/table.h"
#include "store/table_catalogue.h"
#include "store/table_loading.h"

namespace {

std::string cell(table& t, int32_t id, const char* column) {
    return text(get(t, id, column));
}

std::string setting(const char* name) {
    return text(ctrl_read_registry(find_setting(str(name))));
}

void write_row_file(const std::string& table_name, int id, const std::string& cells) {
    write_whole(table_name + "/" + std::to_string(id) + ".xml", "<row>" + cells + "</row>");
}

void load_and_upgrade() {
    ctrl_load_registry();
    register_tables();
    upgrade_data();
    rewrite_mac_table();
}

TEST(data_upgrade, old_data_set_is_converted_once) {
    scratch_dir dir;
    start_log_capture();
    write_whole("pbx.xml",
                "<?xml version=\"1.0\"?><pbx-config><version>1.9.9</version>"
                "<record_start>*71</record_start><mailbox_call>true</mailbox_call></pbx-config>");
    write_row_file("domains", 1, "<name>example.com</name><code_seize>*9</code_seize>");
    write_row_file("users", 1,
                   "<alias>1</alias><domain>1</domain><type>extensions</type><id>1</id>");
    write_row_file("user_alias", 1, "<user>1</user><domain>1</domain><name>tel:4930</name>");
    write_row_file("user_alias", 2, "<user>9</user><domain>1</domain><name>ghost</name>");
    write_row_file("extensions", 1,
                   "<display_name>Ada Lovelace King</display_name><cfb>Busy</cfb>"
                   "<web_pass>*</web_pass><mb_pin>*</mb_pin><mwi>em_att</mwi>"
                   "<dial_plan>3</dial_plan><active_calls>2</active_calls><admin>system</admin>");
    write_row_file("extensions", 2, "<display_name>Orphan</display_name>");
    write_row_file("colines", 1, "<trunk>5</trunk><user>1</user>");
    time_ms now = time_ms_now();
    str soon = str_format("%u.000", unsigned(now / 1000 + 30));
    str past = str_format("%u.000", unsigned(now / 1000 - 30));
    write_row_file("registrations", 1, "<date>1</date><ad>" + text(soon) + "</ad>");
    write_row_file("registrations", 2, "<date>1</date><ad>" + text(past) + "</ad>");
    write_row_file("accesslist", 1, "<adr>192.0.2.9</adr><mask>32</mask><type>false</type>");

    load_and_upgrade();

    // Settings: version steps, retired names moved into every domain.
    EXPECT_EQ(setting("version"), "5.1.0");
    std::string file = read_whole("pbx.xml");
    EXPECT_EQ(file.find("record_start"), std::string::npos);
    EXPECT_EQ(file.find("mailbox_call"), std::string::npos);
    EXPECT_NE(file.find("<version>5.1.0</version>"), std::string::npos);
    EXPECT_EQ(cell(domains, 1, "record_start"), "*71");
    EXPECT_EQ(cell(domains, 1, "record_end"), "");
    EXPECT_EQ(cell(domains, 1, "mailbox_call"), "true");

    // Domain defaults fill only what is empty.
    EXPECT_EQ(cell(domains, 1, "code_seize"), "*9");
    EXPECT_EQ(cell(domains, 1, "code_connect"), "*601");
    EXPECT_EQ(cell(domains, 1, "prov_pass").size(), 16u);
    EXPECT_EQ(cell(domains, 1, "prov_pin").size(), 10u);

    // Aliases: "tel:" numbers get a plus, a dangling alias goes.
    EXPECT_EQ(cell(user_alias, 1, "name"), "+4930");
    EXPECT_FALSE(row_exists(user_alias, 2));
    EXPECT_NE(captured_log().find("User alias ghost points to non-existing user 9"),
              std::string::npos);

    // The extension.
    EXPECT_EQ(cell(extensions, 1, "first_name"), "Ada");
    EXPECT_EQ(cell(extensions, 1, "display_name"), "Lovelace King");
    EXPECT_EQ(cell(extensions, 1, "bob"), "true");
    EXPECT_EQ(cell(extensions, 1, "cfb"), "");
    EXPECT_EQ(cell(extensions, 1, "web_pass").size(), 16u);
    EXPECT_EQ(cell(extensions, 1, "mb_pin").size(), 10u);
    EXPECT_EQ(cell(extensions, 1, "mwi"), "false");
    EXPECT_EQ(cell(extensions, 1, "email_vmail"), "attach");
    EXPECT_EQ(cell(extensions, 1, "vmail_option"), "delete");
    EXPECT_EQ(cell(users, 1, "dial_plan"), "3");
    EXPECT_EQ(cell(extensions, 1, "dial_plan"), "");
    EXPECT_EQ(cell(extensions, 1, "active_calls"), "");
    EXPECT_EQ(cell(extensions, 1, "admin"), "");
    EXPECT_EQ(count_rows(admins), 1);
    EXPECT_NE(read_whole("extensions/1.xml").find("<first_name>Ada</first_name>"),
              std::string::npos);

    // Dangling rows and volatile state.
    EXPECT_FALSE(row_exists(extensions, 2));
    EXPECT_FALSE(row_exists(colines, 1));
    EXPECT_TRUE(row_exists(registrations, 1));
    EXPECT_FALSE(row_exists(registrations, 2));
    time_ns due = time_ns_from_hex(get(registrations, 1, "date"));
    EXPECT_NEAR(double(due - time_ns_now()) / 1e9, 30.0, 3.0);
    EXPECT_EQ(count_rows(mohs), 1);
    EXPECT_EQ(cell(mohs, first(mohs), "file"), "moh.wav");
    EXPECT_TRUE(exists("recordings/index.txt"));

    // A second load changes nothing that the first one settled.
    std::string web_pass = cell(extensions, 1, "web_pass");
    std::string prov_pass = cell(domains, 1, "prov_pass");
    upgrade_data();
    EXPECT_EQ(cell(extensions, 1, "web_pass"), web_pass);
    EXPECT_EQ(cell(domains, 1, "prov_pass"), prov_pass);
    EXPECT_EQ(cell(domains, 1, "record_start"), "*71");
    EXPECT_EQ(count_rows(admins), 1);
    EXPECT_EQ(count_rows(mohs), 1);
}

TEST(data_upgrade, version_numbers) {
    struct {
        const char* text;
        int number;
    } cases[] = {{"5.1.0", 510}, {"2.0.4", 204}, {"1.9.9", 199},
                 {"", 0},        {"7", 700},     {"a.2.x", 20}};
    for (auto& c : cases)
        EXPECT_EQ(version_number(str(c.text)), c.number) << c.text;
}

TEST(data_upgrade, random_passwords_and_digits) {
    const char* alphabet = "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ!$+#*_-";
    std::set<char> seen;
    std::set<std::string> passwords;
    for (int i = 0; i < 200; i++) {
        std::string p = text(make_random_password());
        ASSERT_EQ(p.size(), 16u);
        for (char c : p) {
            ASSERT_NE(strchr(alphabet, c), nullptr) << p;
            seen.insert(c);
        }
        passwords.insert(p);
        std::string d = text(make_random_digits());
        ASSERT_EQ(d.size(), 10u);
        EXPECT_EQ(d.find_first_not_of("0123456789"), std::string::npos) << d;
    }
    EXPECT_EQ(passwords.size(), 200u);
    EXPECT_GT(seen.size(), 60u);  // 3200 draws reach nearly all 69 characters
}

}  // namespace
