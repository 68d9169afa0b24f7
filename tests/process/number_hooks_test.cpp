// Typed phone numbers brought into a domain's global form by call control's
// normaliser wherever the control half's wiring connects it: the account
// hooks, the web server's login names and the address book's check at load.
#include <gtest/gtest.h>

#include <string>

#include "../accounts/account_fixture.h"
#include "accounts/account_names.h"
#include "process/data_upgrade.h"
#include "process/neighbour_calls.h"
#include "process/wiring_control.h"
#include "store/row_query.h"
#include "support/hex.h"
#include "web/server/web_sessions.h"

namespace {
namespace process_number_hooks {

struct number_case {
    const char* typed;
    const char* global;
};

// A German domain with the Berlin area code.
const number_case cases[] = {
    {"(030) 123-456", "+4930123456"},
    {"030/123 456", "+4930123456"},
    {"0049 89 1234567", "+49891234567"},
    {"123456", "+4930123456"},
    {"+1 212 555 0100", "+12125550100"},
    {"42", "42"},
    {"Reception", "Reception"},
    {"", ""},
};

int berlin_domain() {
    int domain = make_domain("berlin.example.com");
    set_cell(domains, domain, "country_code", str("49"), false, false);
    set_cell(domains, domain, "area_code", str("030"), true, false);
    return domain;
}

TEST(NumberHooks, TheWiringConnectsTheNormaliser) {
    account_store store;
    wire_control_half();
    int domain = berlin_domain();
    for (const number_case& c : cases) {
        str typed(c.typed);
        EXPECT_EQ(text_of(hooks.normalize_phone_number(domain, typed)), c.global) << c.typed;
        EXPECT_EQ(text_of(normalize_phone_number_at_load(domain, typed)), c.global) << c.typed;
    }
}

TEST(NumberHooks, AccountsAndAddressBookGetTheGlobalForm) {
    account_store store;
    wire_control_half();
    int domain = berlin_domain();

    // An account named by a typed number carries the global form, and a
    // login with the typed number finds it.
    int account = make_account(domain, "(030) 765-432", "extensions");
    ASSERT_NE(account, 0);
    EXPECT_EQ(find_account(domain, str("+4930765432")), account);
    EXPECT_EQ(text_of(complete_login_name(str("030 765 432"), str("pbx.example.com"))),
              text_of(get_account_address(account)));

    // The address book's numbers are brought up to date at load; an entry
    // without a typed number keeps its own.
    int32_t typed = new_row(adrbook, false);
    set_cell(adrbook, typed, "domain", str_from_int(domain), false, false);
    set_cell(adrbook, typed, "display_number", str("030 / 99 88 77"), false, false);
    set_cell(adrbook, typed, "number", str("stale"), true, false);
    int32_t bare = new_row(adrbook, false);
    set_cell(adrbook, bare, "domain", str_from_int(domain), false, false);
    set_cell(adrbook, bare, "number", str("+4930111222"), true, false);
    renormalize_address_book();
    EXPECT_EQ(text_of(get(adrbook, typed, "number")), "+4930998877");
    EXPECT_EQ(text_of(get(adrbook, bare, "number")), "+4930111222");
}

}  // namespace process_number_hooks
}  // namespace
