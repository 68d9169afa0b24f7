// Start-up data upgrades over a working directory written by an older
// version: settings moved into the domains, converted extensions, dangling
// rows removed, volatile columns cleared; and new passwords and PINs.
#include "process/data_upgrade.h"

#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <map>
#include <set>
#include <string>

#include "base/format.h"
#include "base/random.h"
#include "base/time_text.h"
#include "store/row_query.h"
#include "store/row_sync.h"
#include "store/scratch_dir.h"
#include "store/settings_registry.h"
#include "store/table.h"
#include "store/table_catalogue.h"
#include "store/table_loading.h"
#include "support/hex.h"
#include "tests/store/table_cells.h"

namespace {
namespace process_data_upgrade {


std::string setting(const char* name) {
    return text_of(ctrl_read_registry(find_setting(str(name))));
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

// Counts the row files (and index files) put in place in every table folder
// of the working directory: a write swaps or renames its private file onto
// the row's name, a removal deletes the name. Private files ("1.xml.Ab3dE9")
// are left out. The kernel queues the events as the calls return, so reading
// them afterwards needs no waiting.
struct row_file_watch {
    row_file_watch() {
        fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        for (const table_entry& e : table_catalogue) {
            if (!e.name || !e.persistent) continue;
            std::filesystem::create_directories(e.name);
            int wd = inotify_add_watch(fd, e.name, IN_MOVED_TO | IN_CLOSE_WRITE | IN_DELETE);
            if (wd >= 0) folders[wd] = e.name;
        }
    }
    ~row_file_watch() { close(fd); }
    // The files changed since the last call, each with its number of changes.
    std::map<std::string, int> take() {
        std::map<std::string, int> changed;
        alignas(inotify_event) char buffer[8192];
        ssize_t n;
        while ((n = read(fd, buffer, sizeof buffer)) > 0) {
            for (ssize_t at = 0; at < n;) {
                auto* e = reinterpret_cast<const inotify_event*>(buffer + at);
                at += ssize_t(sizeof(inotify_event) + e->len);
                std::string name = e->len ? e->name : "";
                bool row_file = name.size() > 4 && name.compare(name.size() - 4, 4, ".xml") == 0;
                if (row_file || name == "index.txt") changed[folders[e->wd] + "/" + name]++;
            }
        }
        return changed;
    }
    int fd;
    std::map<int, std::string> folders;
};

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
    time_ns written = time_ns_now();
    str soon = str_format("%u.000", unsigned(now / 1000 + 30));
    str past = str_format("%u.000", unsigned(now / 1000 - 30));
    write_row_file("registrations", 1, "<date>1</date><ad>" + text_of(soon) + "</ad>");
    write_row_file("registrations", 2, "<date>1</date><ad>" + text_of(past) + "</ad>");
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
    // Measured from when the row was written: a slow run must not count.
    EXPECT_NEAR(double(due - written) / 1e9, 30.0, 3.0);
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

// The upgrade fills many cells of one row; the row file is written once for
// all of them, and a start over upgraded data writes no file at all.
TEST(data_upgrade, each_changed_row_is_written_once) {
    scratch_dir dir;
    write_whole("pbx.xml",
                "<?xml version=\"1.0\"?><pbx-config><version>1.9.9</version>"
                "<record_start>*71</record_start><mailbox_call>true</mailbox_call></pbx-config>");
    write_row_file("domains", 1, "<name>example.com</name>");
    write_row_file("users", 1,
                   "<alias>1</alias><domain>1</domain><type>extensions</type><id>1</id>");
    write_row_file("user_alias", 1, "<user>1</user><domain>1</domain><name>41</name>");
    write_row_file("extensions", 1,
                   "<display_name>Ada Lovelace</display_name><web_pass>*</web_pass>"
                   "<password>*</password><mb_pin>*</mb_pin><mwi>em_att</mwi>"
                   "<active_calls>2</active_calls><pnp_open>1</pnp_open>"
                   "<mac>0004f2aabbcc</mac>");
    for (const char* folder : {"domains", "users", "user_alias", "extensions"})
        write_whole(std::string(folder) + "/index.txt", "2");
    std::string domain_before = read_whole("domains/1.xml");
    std::string extension_before = read_whole("extensions/1.xml");
    row_file_watch watch;
    ctrl_load_registry();
    register_tables();
    EXPECT_EQ(watch.take(), (std::map<std::string, int>{}));  // loading writes nothing

    uint64_t written = row_files_written();
    upgrade_data();
    rewrite_mac_table();
    std::map<std::string, int> changed = watch.take();
    EXPECT_EQ(changed["domains/1.xml"], 1);
    EXPECT_EQ(changed["extensions/1.xml"], 1);
    int total = 0;
    for (auto& [file, times] : changed) {
        EXPECT_EQ(times, 1) << file;
        total += times;
    }
    // Every write the store counted went to a watched folder.
    EXPECT_EQ(row_files_written() - written, uint64_t(total));
    // What was written is the upgraded row, not the first change of it.
    std::string domain_after = read_whole("domains/1.xml");
    EXPECT_NE(domain_after, domain_before);
    EXPECT_NE(domain_after.find("<code_connect>*601</code_connect>"), std::string::npos);
    EXPECT_NE(domain_after.find("<code_cm>*54</code_cm>"), std::string::npos);
    EXPECT_NE(domain_after.find("<record_start>*71</record_start>"), std::string::npos);
    EXPECT_NE(domain_after.find("<mailbox_call>true</mailbox_call>"), std::string::npos);
    std::string extension_after = read_whole("extensions/1.xml");
    EXPECT_NE(extension_after, extension_before);
    EXPECT_NE(extension_after.find("<first_name>Ada</first_name>"), std::string::npos);
    EXPECT_NE(extension_after.find("<bob>false</bob>"), std::string::npos);
    EXPECT_NE(extension_after.find("<mac>0004F2AABBCC</mac>"), std::string::npos);
    EXPECT_EQ(extension_after.find("active_calls"), std::string::npos);

    // A second start, once the first one's writes are on disk, writes nothing.
    ASSERT_TRUE(wait_row_files_durable(row_files_written(), 10000));
    watch.take();
    written = row_files_written();
    load_and_upgrade();
    EXPECT_EQ(watch.take(), (std::map<std::string, int>{}));
    EXPECT_EQ(row_files_written(), written);
    EXPECT_EQ(read_whole("domains/1.xml"), domain_after);
    EXPECT_EQ(read_whole("extensions/1.xml"), extension_after);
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
        std::string p = text_of(make_random_password());
        ASSERT_EQ(p.size(), 16u);
        for (char c : p) {
            ASSERT_NE(strchr(alphabet, c), nullptr) << p;
            seen.insert(c);
        }
        passwords.insert(p);
        std::string d = text_of(make_random_digits());
        ASSERT_EQ(d.size(), 10u);
        EXPECT_EQ(d.find_first_not_of("0123456789"), std::string::npos) << d;
    }
    EXPECT_EQ(passwords.size(), 200u);
    EXPECT_GT(seen.size(), 60u);  // 3200 draws reach nearly all 69 characters
}

}  // namespace process_data_upgrade
}  // namespace
