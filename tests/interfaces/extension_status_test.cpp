// The extension status notice after a registration change: its template is
// read and expanded only when someone gets the notice.
#include <gtest/gtest.h>

#include "base/files.h"
#include "interfaces/email_notices.h"
#include "store/row_query.h"
#include "tests/accounts/account_fixture.h"

namespace {
namespace interfaces_extension_status {

int template_reads = 0;
str counting_lookup(const str& name, str& modified, int, int) {
    str_clear(modified);
    if (str_equals_cstr(name, "email_extstatus.htm")) template_reads++;
    return str("<html><head><title>Status</title></head><body>{name}</body></html>");
}

struct ExtensionStatus : testing::Test {
    account_store store;
    int domain = make_domain("example.com");
    int account = make_account(domain, "40", "extensions");
    str (*previous)(const str&, str&, int, int) = web_file_lookup;

    ExtensionStatus() {
        web_file_lookup = counting_lookup;
        template_reads = 0;
        drop_all_rows(cells);
    }
    ~ExtensionStatus() override {
        web_file_lookup = previous;
        drop_all_rows(cells);
    }
    void set_extension(const char* column, const char* value) {
        set_cell(extensions, str_to_int(get(users, account, "id")), column, str(value), false,
                 false);
    }
};

TEST_F(ExtensionStatus, the_template_is_read_only_for_a_recipient) {
    struct case_row {
        const char* channel;  // the extension's email_status
        const char* address;  // its email_address
        bool mail;            // whether the change asks for a mail
        const char* cell;     // its cell number, "" for none
        const char* gateway;  // the sms_adr setting
        int reads;
    } cases[] = {
        {"", "", false, "", "", 0},                                // nobody at all
        {"", "", false, "4915112345", "", 0},                      // a cell but no gateway
        {"", "", false, "", "sms.example.com", 0},                 // a gateway but no cell
        {"", "", false, "4915112345", "sms.example.com", 1},       // a text goes out
        {"email", "", false, "4915112345", "sms.example.com", 0},  // texts turned off
        {"false", "a@example.com", true, "4915112345", "sms.example.com", 0},  // all off
        {"", "a@example.com", false, "", "", 0},                               // no mail asked for
        {"", "a@example.com", true, "", "", 1},                                // a mail goes out
        {"email", "a@example.com", true, "", "", 1},
        {"", "", true, "", "", 0},  // mail asked, no address
    };
    for (const case_row& c : cases) {
        SCOPED_TRACE(std::string(c.channel) + "|" + c.address + "|" + std::to_string(c.mail) + "|" +
                     c.cell + "|" + c.gateway);
        set_extension("email_status", c.channel);
        set_extension("email_address", c.address);
        drop_all_rows(cells);
        if (*c.cell) {
            int32_t row = new_row(cells, false);
            set_cell(cells, row, "number", str(c.cell), false, false);
            set_cell(cells, row, "user", str_from_int(account), false, false);
        }
        set_setting("sms_adr", c.gateway);
        template_reads = 0;
        email_extension_status(account, c.mail);
        EXPECT_EQ(template_reads, c.reads);
    }
}

}  // namespace interfaces_extension_status
}  // namespace
