// The administration lists: registrations in order and escaped, custom
// templates, the column dump's positions, limit and masks, memory classes,
// MAC addresses, registered phones and outbound rows.
#include "accounts/pages/admin_lists.h"

#include <gtest/gtest.h>

#include "../account_fixture.h"
#include "accounts/registrations.h"
#include "base/format.h"
#include "base/time_text.h"
#include "base/time_values.h"
#include "store/row_query.h"
#include "store/table_loading.h"
#include "support/hex.h"
#include "support/log_capture.h"

namespace {
namespace accounts_pages_admin_lists {

// The members are built in declaration order before SetUp runs: the store first, then the domain,
// then the two accounts, whose initialisers need the domain's number. SetUp then loads the large
// tables and switches logging on, because two of the tests compare the last captured log line.
class admin_lists : public ::testing::Test {
  protected:
    account_store store;
    int domain = make_domain("pbx.example.com");
    int a4 = make_account(domain, "4", "extensions");
    int a41 = make_account(domain, "41", "extensions");

    void SetUp() override {
        register_large_tables();
        // Loading goes on in steps, so the call repeats until the tables report themselves loaded.
        while (!large_tables_loaded())
            read_tables_delayed();
        // Emptied after the loading loop, so that rows brought in by loading are gone too.
        drop_all_rows(outbounds);
        logging_active = true;
        set_log_level(LOG_WEBSERVER, str("9"));
        set_log_max_entries(-1);
        restart_log_capture();
    }
    void TearDown() override {
        logging_active = false;
        set_log_level(LOG_WEBSERVER, str("0"));
        set_log_max_entries(0);
    }
    // With nothing captured this returns an empty string, so a missing message shows up as a
    // failed comparison. Calling back() on an empty vector would be undefined.
    std::string last_line() {
        std::vector<std::string> lines = captured_log_lines();
        return lines.empty() ? std::string() : lines.back();
    }

    // A negative seconds_left makes a registration that has already run out. The seconds are
    // 64-bit because they are scaled to nanoseconds: 60 becomes 60000000000, which 32 bits cannot
    // hold.
    int32_t add_registration(int account, const char* agent, int64_t seconds_left) {
        int32_t reg = new_row(registrations, false);
        set_cell(registrations, reg, "domain", str_from_int(domain), false, false);
        set_cell(registrations, reg, "tuser", str_from_int(account), false, false);
        set_cell(registrations, reg, "user_agent", str(agent), false, false);
        set_cell(registrations, reg, "contact", str("<sip:x@192.0.2.1>"), false, false);
        // As the registrar writes it: the monotonic clock in hexadecimal.
        set_cell(registrations, reg, "date",
                 time_ns_to_hex(time_ns(int64_t(time_ns_now()) + seconds_left * 1000000000)),
                 false, false);
        return reg;
    }
};

TEST_F(admin_lists, registrations_and_their_count) {
    // Stored first but expected last: the rows are grouped by account, 4 before 41, and within
    // account 4 they keep the order in which they were added. The expired one is still listed.
    add_registration(a41, "phone41", 60);
    add_registration(a4, "\"'><script>window.x=1</script>", 60);
    add_registration(a4, "second", 60);
    add_registration(a4, "expired", -60);
    std::string rows = text_of(registration_rows());
    size_t script = rows.find("&quot;&apos;&gt;&lt;script&gt;");
    size_t second = rows.find("second"), expired = rows.find("expired"),
           other = rows.find("phone41");
    EXPECT_NE(script, std::string::npos) << rows;
    EXPECT_LT(script, second);
    EXPECT_LT(second, expired);
    EXPECT_LT(expired, other);
    EXPECT_EQ(rows.find("<script>"), std::string::npos);
    // Four registrations less the expired one make 3, so two phones on account 4 count twice.
    // Disabling account 41 then takes its one registration away and leaves 2.
    EXPECT_EQ(count_registered_extensions(domain), 3);
    set_cell(users, a41, "disabled", str("true"), false, false);
    EXPECT_EQ(count_registered_extensions(domain), 2);
    EXPECT_EQ(count_registered_extensions(domain + 1), 0);
}

TEST_F(admin_lists, templates_and_column_dump) {
    // Without templates the result is a row of four empty cells, not an empty text.
    EXPECT_EQ(text_of(custom_template_rows(false, false, domain, 0, str("en"))),
              "<tr><td></td><td></td><td></td><td></td></tr>\r\n");
    int32_t page = new_row(webpages, false);
    set_cell(webpages, page, "name", str("a'b\".htm"), false, false);
    std::string rows = text_of(custom_template_rows(false, false, domain, 0, str("en")));
    // The same name is escaped in two ways: octal escapes inside the script argument, entities in
    // the table cell.
    EXPECT_NE(rows.find("modify_template('a\\047b\\042.htm')"), std::string::npos) << rows;
    EXPECT_NE(rows.find("<td>a&apos;b&quot;.htm</td>"), std::string::npos) << rows;

    restart_log_capture();
    // Positions count from 1. There are two accounts, so starting at 2 gives just the alias of
    // account 41, although the last argument is 10.
    std::string aliases = text_of(column_dump_rows(str("users"), str("alias"), 2, 10));
    EXPECT_EQ(aliases,
              "<tr><td></td><td class=\"cText\">" + text_of(get(users, a41, "alias")) + "</td></tr>");
    EXPECT_EQ(text_of(column_dump_rows(str("users"), str("alias"), 4, 10)), "");
    EXPECT_EQ(last_line(), "Table users does not have 4 entires");
    // These 1200 aliases and the two accounts stay well below the 5000 asked for, so the request
    // itself cannot be what stops the dump at column_dump_limit.
    for (int i = 0; i < 1200; i++)
        set_cell(users, 100 + i, "alias", str("1"), false, false);
    std::string dump = text_of(column_dump_rows(str("users"), str("alias"), 1, 5000));
    size_t lines = 0;
    for (size_t at = dump.find("<tr>"); at != std::string::npos; at = dump.find("<tr>", at + 1))
        lines++;
    EXPECT_EQ(lines, size_t(column_dump_limit));
    // The "id" cell of a users row holds the row number in the extensions table, where the PIN is
    // kept. Four digits come out as eight asterisks, so the mask does not give away the length.
    int ext = str_to_int(get(users, a4, "id"));
    set_cell(extensions, ext, "mb_pin", str("1234"), false, false);
    EXPECT_EQ(text_of(column_dump_rows(str("extensions"), str("mb_pin"), 1, 1)),
              "<tr><td></td><td class=\"cText\">********</td></tr>");
}

TEST_F(admin_lists, macs_buckets_and_outbounds) {
    set_cell(extensions, str_to_int(get(users, a4, "id")), "mac", str("0004f2<x>"), false, false);
    // Account 41 has no MAC address and gets no row.
    EXPECT_EQ(text_of(mac_list_rows(domain)), "<tr><td>4</td><td>0004f2&lt;x&gt;</td></tr>");
    std::string buckets = text_of(memory_bucket_rows(3, 3));
    // 29 is the exact length of the expected beginning; the cells after it are not compared.
    EXPECT_EQ(buckets.substr(0, 29), "<tr class=\"cText\"><td>3</td><");
    EXPECT_NE(buckets.find("<td>4</td><td>other</td>"), std::string::npos);
    restart_log_capture();
    EXPECT_EQ(text_of(outbound_rows(str("nonesuch"), a4, domain)), "");
    EXPECT_EQ(last_line(), "Table nonesuch does not exist");
    int32_t row = new_row(outbounds, false);
    set_cell(outbounds, row, "user", str_from_int(a4), false, false);
    set_cell(outbounds, row, "number", str("<123>"), false, false);
    // This list writes angle brackets as numeric entities, unlike the MAC list above with its
    // named ones, so the expected texts cannot be swapped.
    EXPECT_NE(text_of(outbound_rows(str("users"), a4, domain))
                  .find("name=ob_" + std::to_string(row) + " /></td><td>&#60;123&#62;</td>"),
              std::string::npos);
}

}  // namespace accounts_pages_admin_lists
}  // namespace
