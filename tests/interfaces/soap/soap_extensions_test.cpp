// The extension operations on two domains: one setting with its named
// actions and the account model's refusals, the reset with and without
// the passwords, registrations listed and counted, creation with names and
// settings, and deletion of extensions only.
#include <gtest/gtest.h>

#include "accounts/account_lookup.h"
#include "accounts/account_settings.h"
#include "support/hex.h"
#include "tests/interfaces/soap/account_ops_fixture.h"

namespace {
namespace interfaces_soap_soap_extensions {

// Calls the SOAP extension operations directly, with the admin session of a store that gtest
// builds anew for each test, and checks them from several sides: the answer's child elements, the
// cells left in the tables, the captured log and the account's change log. The fixture supplies
// three domains, an extension in each of two of them, and one account of type acds that the
// extension operations have to refuse. Several tests walk a table of cases against the same store,
// so a later case sees what the earlier ones stored.
struct SoapExtensions : testing::Test {
    // Members are initialised in declaration order, so the store has to stay first and the domains
    // ahead of the accounts that take their numbers.
    soap_account_store s;
    int home = make_domain("example.com");
    int other = make_domain("other.example");
    int localhost = make_domain("localhost");
    int ext = make_account(home, "100", "extensions");
    int foreign = make_account(other, "200", "extensions");
    int group = make_account(home, "600", "acds");

    // Puts the three texts between the tags as they are, without XML escaping, and returns the
    // whole answer for answer_child to pick from.
    str set(const char* address, const char* parameter, const char* value) {
        return soap_set_extension_parameter(
            s.admin,
            str_format("<Extension>%S</Extension><Parameter>%S</Parameter><Value>%S</Value>",
                       address, parameter, value));
    }
    // An account number is itself the row in users, while the extensions table has its own row
    // numbers, so cells of that table are reached through this.
    int32_t ext_row(int account) { return get_extension_id(account); }
};

TEST_F(SoapExtensions, SetParameterActsOnColumnsAndNamedActions) {
    int32_t plan_here = new_row(dial_plan, true);
    set_cell(dial_plan, plan_here, "name", str("Office"), false, false);
    set_cell(dial_plan, plan_here, "domain", str_from_int(home), true, false);
    int32_t plan_there = new_row(dial_plan, true);
    set_cell(dial_plan, plan_there, "name", str("Remote"), false, false);
    set_cell(dial_plan, plan_there, "domain", str_from_int(other), true, false);
    set_cell(users, ext, "credit", str("10"), true, false);

    // The order of the cases matters. Credit starts at 10, add-credit 2.5 makes it 12.5, the
    // unreadable amount abc leaves 12.5, and a plain credit then replaces it with 3.
    struct {
        const char* parameter;
        const char* value;
        const char* ok;  // the Ok element's text, "-" for none
        const char* table;
        const char* column;
        // A null pointer skips the cell check inside the loop, for values known only at run time;
        // those are compared after the loop.
        const char* stored;
    } cases[] = {
        {"dial_plan", "Office", "-", "users", "dial_plan", nullptr},  // the row id, checked below
        {"dial_plan", "Remote", "-", "users", "dial_plan", nullptr},  // other domain: unchanged
        {"location", "Nowhere", "-", "users", "location", ""},
        {"add-credit", "2.5", "true", "users", "credit", "12.5"},
        {"add-credit", "abc", "false", "users", "credit", "12.5"},
        {"credit", "3", "true", "users", "credit", "3"},
        {"dnd", "true", "true", "extensions", "dnd", "true"},
        {"DIAL_PLAN", "Office", "false", "users", "dial_plan", nullptr},
        {"no_such_column", "1", "false", "users", "type", "extensions"},
        {"type", "hunts", "false", "users", "type", "extensions"},
        {"id", "99", "false", "users", "id", nullptr},
    };
    str id_before = get(users, ext, "id");
    for (auto& c : cases) {
        str answer = set("100@example.com", c.parameter, c.value);
        EXPECT_EQ(answer_child(answer, "Ok"), c.ok) << c.parameter << " " << c.value;
        // The response element is expected for refused parameters too, so only Ok tells success
        // from failure.
        EXPECT_NE(text_of(answer).find("<sns:SetExtensionParameterResponse>"), std::string::npos);
        EXPECT_EQ(xmllint_check(answer), "ok");
        table& t = find_table(str(c.table));
        // The dnd case is the one that lives in extensions and needs the translated row; the
        // others read users by account number.
        int32_t row = str_equals_cstr(str(c.table), "users") ? ext : ext_row(ext);
        if (c.stored) {
            EXPECT_EQ(cell(t, row, c.column), c.stored) << c.parameter << " " << c.value;
        }
    }
    // Still the first plan after two later attempts: Remote belongs to the other domain, and the
    // upper-case DIAL_PLAN is not taken for the named action.
    EXPECT_EQ(cell(users, ext, "dial_plan"), std::to_string(plan_here));
    EXPECT_EQ(get(users, ext, "id"), id_before);
    EXPECT_TRUE(
        was_logged("SetExtensionParameterRequest: Dial plan Remote not found in domain "
                   "example.com"));
    EXPECT_TRUE(
        was_logged("SetExtensionParameterRequest: Location Nowhere not found in domain "
                   "example.com"));
    EXPECT_TRUE(was_logged("Unknown parameter DIAL_PLAN"));

    // Add-credit on an empty credit stores the amount.
    set_cell(users, ext, "credit", str(), true, false);
    set("100@example.com", "add-credit", "2.5");
    EXPECT_EQ(cell(users, ext, "credit"), "2.5");
}

TEST_F(SoapExtensions, SetParameterRefusesOtherAccountsAndKeepsSecretsOutOfTheLog) {
    // Not an extension, an unknown domain (no fall-back to "localhost"),
    // and an address without a domain.
    for (const char* address :
         {"600@example.com", "100@nowhere.example", "100", "300@example.com"}) {
        EXPECT_EQ(answer_child(set(address, "dnd", "true"), "Ok"), "false") << address;
    }
    // The id cell of a users row gives the row in the table of the account's type, here acds. It
    // shows that the refused dnd did not reach the group's own row either.
    EXPECT_EQ(cell(acds, str_to_int(get(users, group, "id")), "dnd"), "");

    EXPECT_EQ(answer_child(set("100@example.com", "password", "Secret-4711"), "Ok"), "true");
    EXPECT_EQ(get_account_setting(ext, str("password")), str("Secret-4711"));
    // The comparison is with the entire list, so it also proves that the refused requests above
    // left no entry for this extension. The entry ends after "to " without the value.
    EXPECT_EQ(extlog_texts(ext), std::vector<std::string>{"SOAP: Set password to "});
    for (const std::string& line : captured_log_lines())
        EXPECT_EQ(line.find("Secret-4711"), std::string::npos) << line;

    // A MAC that an extension of another domain holds is refused by the
    // account model and answered so; nothing enters the change log.
    EXPECT_EQ(answer_child(set("200@other.example", "mac", "00:11:22:33:44:55"), "Ok"), "true");
    // The same address as the one stored just before, written without colons, so the duplicate has
    // to be found whatever the notation.
    EXPECT_EQ(answer_child(set("100@example.com", "mac", "001122334455"), "Ok"), "false");
    EXPECT_EQ(get_account_setting(ext, str("mac")), str());
    // The one entry is the password change from above; the refused MAC added none.
    EXPECT_EQ(extlog_texts(ext).size(), 1u);
}

TEST_F(SoapExtensions, ResetKeepsThePasswordsUnlessAskedNotTo) {
    // Three passes: no KeepPassword element and TRUE both keep the passwords, and only false
    // clears them. Each pass fills the settings again because the reset before it has emptied
    // some.
    for (const char* keep :
         {"", "<KeepPassword>TRUE</KeepPassword>", "<KeepPassword>false</KeepPassword>"}) {
        for (const char* column : {"password", "web_pass", "mb_pin", "cfa"})
            set_account_setting(ext, str(column), str("4711"));
        set_account_setting(ext, str("vm_indicator"), str("2/0 (0/0)"));
        str answer = soap_reset_extension_parameter(
            s.admin, str_format("<Extension>100@example.com</Extension>%S", keep));
        EXPECT_EQ(answer_child(answer, "Ok"), "true") << keep;
        // The reset answers with the response element of the set operation, not with one named
        // after itself.
        EXPECT_NE(text_of(answer).find("<sns:SetExtensionParameterResponse>"), std::string::npos);
        // Looks for the lower-case word in the request text, so the empty string and TRUE both
        // count as kept.
        bool kept = std::string(keep).find("false") == std::string::npos;
        for (const char* column : {"password", "web_pass", "mb_pin"})
            EXPECT_EQ(text_of(get_account_setting(ext, str(column))), kept ? "4711" : "")
                << keep << " " << column;
        EXPECT_EQ(get_account_setting(ext, str("cfa")), str()) << keep;
        EXPECT_EQ(get_account_setting(ext, str("vm_indicator")), str()) << keep;
    }
    // Searched for rather than compared as a whole list, since three resets have run on this
    // account by now.
    std::vector<std::string> texts = extlog_texts(ext);
    EXPECT_NE(std::find(texts.begin(), texts.end(), "SOAP: Reset extension"), texts.end());
    EXPECT_EQ(answer_child(soap_reset_extension_parameter(
                               s.admin, str("<Extension>600@example.com</Extension>")),
                           "Ok"),
              "false");
}

TEST_F(SoapExtensions, RegistrationsAreListedAndCounted) {
    int watcher = make_account(home, "101", "extensions");
    // A zero target leaves tuser unset. An empty event stands for a plain registration, which the
    // listing shows as REGISTER.
    auto add = [&](int from, int domain, const char* event, int to, const char* agent) {
        int32_t row = new_row(registrations, true);
        set_cell(registrations, row, "fuser", str_from_int(from), false, false);
        if (to) set_cell(registrations, row, "tuser", str_from_int(to), false, false);
        set_cell(registrations, row, "domain", str_from_int(domain), false, false);
        set_cell(registrations, row, "event", str(event), false, false);
        set_cell(registrations, row, "contact", str("<sip:100@192.0.2.1:5060>"), false, false);
        set_cell(registrations, row, "user_agent", str(agent), true, false);
    };
    add(ext, home, "", 0, "Desk & Co <1.0>");
    add(ext, home, "presence", watcher, "Soft");
    add(foreign, other, "", 0, "Phone");

    str list = soap_get_registrations(
        s.admin, str("<Extension>100</Extension><Domain>Example.com</Domain>"));
    EXPECT_EQ(xmllint_check(list), "ok");
    // One unbroken piece of text fixes the order of the elements, the escaping of the angle
    // brackets and the ampersand, and the absence of a Target in the first entry. The second entry
    // is compared only up to its Target, which is the watcher's name 101 and not its account
    // number.
    EXPECT_NE(text_of(list).find("<sns:GetRegResponse><Registration><Type>REGISTER</Type>"
                              "<Contact>&lt;sip:100@192.0.2.1:5060&gt;</Contact>"
                              "<Device>Desk &amp; Co &lt;1.0&gt;</Device></Registration>"
                              "<Registration><Type>presence</Type><Target>101</Target>"),
              std::string::npos)
        << text_of(list);

    // The domain example.com holds two rows but counts 1, because the presence subscription is
    // listed without being counted as a registration.
    struct {
        const char* content;
        const char* answer;  // RegistrationCount, or "-" with Ok false
        const char* log;
    } counts[] = {
        {"<Domain>example.com</Domain>", "1", nullptr},
        {"<Domain>other.example</Domain>", "1", nullptr},
        {"<Domain>nowhere.example</Domain>", "-", "Wrong domain name (nowhere.example)"},
        {"", "-", "Invalid SOAP message"},
    };
    for (auto& c : counts) {
        // Starts the capture afresh so that a message from an earlier case cannot satisfy this
        // one.
        restart_log_capture();
        str answer = soap_get_registration_count(s.admin, str(c.content));
        EXPECT_EQ(answer_child(answer, "RegistrationCount"), c.answer) << c.content;
        if (c.log) {
            EXPECT_EQ(answer_child(answer, "Ok"), "false");
            EXPECT_TRUE(was_logged(c.log)) << c.log;
        }
    }
    struct {
        const char* content;
        const char* log;
    } refused[] = {
        {"<Extension>100</Extension>", "Invalid SOAP message"},
        {"<Extension>100</Extension><Domain>nowhere.example</Domain>",
         "Wrong domain name (nowhere.example)"},
        {"<Extension>600x</Extension><Domain>example.com</Domain>", "User (600x) not found"},
    };
    for (auto& c : refused) {
        restart_log_capture();
        EXPECT_EQ(answer_child(soap_get_registrations(s.admin, str(c.content)), "Ok"), "false");
        EXPECT_TRUE(was_logged(c.log)) << c.log;
    }
}

TEST_F(SoapExtensions, CreateTakesNamesAndSettings) {
    // The Extension element carries two names separated by a blank, and the domain is written in
    // another case than it was created with. Type and colour are there to be ignored without
    // making the creation fail.
    str answer = soap_create_extension(
        s.admin, str("<Extension>102 alice</Extension><Domain>EXAMPLE.com</Domain>"
                     "<Password>Pw-0815</Password><email_cdr>a@example.com</email_cdr>"
                     "<Type>hunts</Type><colour>red</colour>"));
    EXPECT_EQ(xmllint_check(answer), "ok");
    int account = answer_index(answer);
    // An assertion that ends the test, because everything below uses the account number.
    ASSERT_NE(account, 0);
    EXPECT_EQ(find_account(home, str("102")), account);
    EXPECT_EQ(find_account(home, str("alice")), account);
    // Both names lead to the account, but the first one is its user name.
    EXPECT_EQ(get_account_user(account), str("102"));
    EXPECT_TRUE(is_extension(account));
    EXPECT_EQ(get_account_setting(account, str("password")), str("Pw-0815"));
    EXPECT_EQ(cell(users, account, "email_cdr"), "a@example.com");
    // The single entry names the password setting without its value, and the email_cdr setting
    // adds no entry of its own.
    EXPECT_EQ(extlog_texts(account),
              std::vector<std::string>{"SOAP: Create extension value password to "});
    EXPECT_TRUE(was_logged("Unknown parameter colour"));
    // The element was sent as Type but is logged in lower case; the account stays an extension
    // although hunts was asked for.
    EXPECT_TRUE(was_logged("Unknown parameter type"));

    struct {
        const char* content;
        const char* log;
    } refused[] = {
        {"<Extension>100</Extension><Domain>example.com</Domain>", "User already exists 100"},
        {"<Extension>103</Extension><Domain>nowhere.example</Domain>",
         "Wrong domain nowhere.example"},
        {"<Domain>example.com</Domain>", "Invalid SOAP message"},
    };
    for (auto& c : refused) {
        restart_log_capture();
        // Counted anew for each case, so that a refused creation that still leaves a row behind is
        // noticed.
        int rows = count_rows(extensions);
        EXPECT_EQ(answer_index(soap_create_extension(s.admin, str(c.content))), 0) << c.content;
        EXPECT_TRUE(was_logged(c.log)) << c.log;
        EXPECT_EQ(count_rows(extensions), rows) << c.content;
    }
    // An unknown domain must not make the account land in localhost instead.
    EXPECT_EQ(find_account(localhost, str("103")), 0);
}

TEST_F(SoapExtensions, DeleteTakesExtensionsOnly) {
    int room = make_account(home, "700", "conferences");
    // The one successful deletion comes last: the refusals before it have to happen while
    // extension 100 still exists, or they would prove nothing about the domain or the broken
    // request.
    struct {
        const char* content;
        const char* ok;
    } cases[] = {
        {"<Extension>700</Extension><Domain>example.com</Domain>", "false"},
        {"<Extension>100</Extension><Domain>nowhere.example</Domain>", "false"},
        {"<Extension>100</Extension>", "false"},
        {"<Extension>100", "false"},
        // Reading stops at the first Domain: the later Extension is not read.
        {"\n <Extension>100</Extension>\n <Domain>example.com</Domain>\n "
         "<Extension>700</Extension>\n",
         "true"},
    };
    for (auto& c : cases)
        EXPECT_EQ(answer_child(soap_delete_extension(s.admin, str(c.content)), "Ok"), c.ok)
            << c.content;
    EXPECT_FALSE(row_exists(users, ext));
    // Covers two cases at once: the direct request for 700, refused for its type, and the trailing
    // Extension element of the last request.
    EXPECT_TRUE(row_exists(users, room));
    EXPECT_EQ(find_account(home, str("100")), 0);
    EXPECT_TRUE(was_logged("User does not exist"));
}

}  // namespace interfaces_soap_soap_extensions
}  // namespace
