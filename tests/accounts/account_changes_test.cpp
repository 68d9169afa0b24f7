// Account changes and their guards: password histories, renormalised names,
// bulk ranges, registered time, files named by rows, and the JSON documents.
#include <gtest/gtest.h>

#include "account_fixture.h"
#include "accounts/account_list_json.h"
#include "accounts/account_settings.h"
#include "accounts/account_upkeep.h"
#include "accounts/address_book.h"
#include "accounts/owned_files.h"
#include "accounts/pages/account_range.h"
#include "accounts/pages/json_lists.h"
#include "accounts/password_rules.h"
#include "accounts/registrations.h"
#include "accounts/renormalize.h"
#include "base/encoding.h"
#include "base/time_text.h"
#include "crypto/sha256.h"
#include "crypto/sha512_crypt.h"
#include "store/row_files.h"
#include "store/row_query.h"
#include "support/hex.h"

namespace {
namespace accounts_account_changes {

// A normaliser for the tests: digits after a leading "0" get "+49" and the
// domain's country code decides the form ("49" or "43").
str test_normalizer(int domain_id, const str& text) {
    if (str_char_at(text, 0) != '0') return text;
    return str("+") + get(domains, domain_id, "country_code") + str_from(text, 1);
}

class AccountChanges : public ::testing::Test {
  protected:
    account_store store;
    int domain = make_domain("pbx.example.com");
    int ext = make_account(domain, "100", "extensions");
    int row = str_to_int(get(users, ext, "id"));
};

TEST_F(AccountChanges, PasswordHistoryRefusesAndIsKeyed) {
    EXPECT_TRUE(set_account_setting(ext, str("password"), str("first-Pass9")));
    EXPECT_TRUE(set_account_setting(ext, str("password"), str("second-Pass9")));
    std::string history = cell(extensions, row, "sip_hist");
    // Keyed digests: the bare SHA-256 of the password is not in the row.
    EXPECT_EQ(history.find(text_of(hex_encode(sha256(str("first-Pass9")), false))), std::string::npos);
    EXPECT_NE(history.find(text_of(password_history_digest(str("first-Pass9")))), std::string::npos);
    // A password of the history is refused and reported; nothing changes.
    EXPECT_FALSE(set_account_setting(ext, str("password"), str("first-Pass9")));
    EXPECT_EQ(cell(extensions, row, "password"), "second-Pass9");
    EXPECT_EQ(cell(extensions, row, "sip_hist"), history);
    // A hash that asks for more rounds than the system writes fails at once.
    str slow = str("$6$rounds=999999999$salt$") + str_repeat('a', 86);
    EXPECT_FALSE(stored_hash_matches(str("old"), slow));
    str normal = make_password_hash(str("old"));
    EXPECT_TRUE(stored_hash_matches(str("old"), normal));
    set_cell(extensions, row, "sip_hist", normal, true, false);
    EXPECT_FALSE(set_account_setting(ext, str("password"), str("old")));
}

TEST_F(AccountChanges, RenormalisingNeverMakesTwoAccountsShareAName) {
    hooks.normalize_phone_number = test_normalizer;
    set_cell(domains, domain, "country_code", str("49"), true, false);
    int a = make_account(domain, "0301", "extensions");
    int b = make_account(domain, "+43301", "extensions");
    EXPECT_EQ(text_of(get(user_alias, str_to_int(get(users, a, "alias")), "name")), "+49301");
    set_cell(domains, domain, "country_code", str("43"), true, false);
    renormalize_domain_numbers(domain, true);
    // a's new name would be b's: a keeps its old name.
    EXPECT_EQ(cell(user_alias, str_to_int(get(users, a, "alias")), "name"), "+49301");
    EXPECT_EQ(cell(user_alias, str_to_int(get(users, b, "alias")), "name"), "+43301");
}

TEST_F(AccountChanges, BulkRangesAreBounded) {
    int e101 = make_account(domain, "101", "extensions");
    make_account(domain, "102", "hunts");
    std::set<int> out;
    EXPECT_TRUE(select_accounts_by_range(out, str("100-102 extra"), domain, str("extensions")));
    EXPECT_EQ(out, (std::set<int>{ext, e101}));
    out.clear();
    select_accounts_by_range(out, str("0-2147483647"), domain, str("extensions"));
    select_accounts_by_range(out, str("102-100"), domain, str("extensions"));
    EXPECT_TRUE(out.empty());
    EXPECT_FALSE(select_accounts_by_range(out, str(""), domain, str("extensions")));
}

TEST_F(AccountChanges, RegisteredTimeIsCountedOnce) {
    time_ms start = time_ms_now() - 100000;  // 100 s ago, wall clock
    int32_t reg = new_row(registrations, false);
    set_cell(registrations, reg, "fuser", str_from_int(ext), false, false);
    set_cell(registrations, reg, "domain", str_from_int(domain), false, false);
    set_cell(registrations, reg, "start", registration_time_text(start), true, false);
    int total = account_registration_time(ext);
    EXPECT_GE(total, 100);
    EXPECT_LE(total, 102);
    // What a restart reads back from the row files counts nothing again.
    load_table(registrations, str("registrations"));
    load_table(extensions, str("extensions"));
    EXPECT_LE(account_registration_time(ext), total + 1);
    // A monotonic start of the old form is no wall-clock time: nothing added.
    set_cell(registrations, reg, "start", str("00e1f50500000000"), true, false);
    EXPECT_LE(account_registration_time(ext), total + 1);
    delete_registration(reg);
    EXPECT_FALSE(row_exists(registrations, reg));
}

TEST_F(AccountChanges, FilesAreRemovedOnlyInsideTheirFolder) {
    struct {
        const char* path;
        bool inside;
    } cases[] = {{"recordings/msg1.wav", true},
                 {"recordings/a/b.wav", true},
                 {"recordings/../pbx.xml", false},
                 {"/etc/passwd", false},
                 {"recordings", false},
                 {"recordings//x", false},
                 {"users/1.xml", false},
                 {"recordings/..", false}};
    for (auto& c : cases)
        EXPECT_EQ(is_path_inside(str(c.path), recordings_folder), c.inside) << c.path;

    write_whole("recordings/msg7.wav", "shared");
    write_whole("keep.txt", "outside");
    int other = make_account(domain, "200", "extensions");
    for (int owner : {ext, other}) {
        int32_t m = new_row(messages, false);
        set_cell(messages, m, "user", str_from_int(owner), false, false);
        set_cell(messages, m, "filename", str("recordings/msg7.wav"), true, false);
    }
    int32_t bad = new_row(messages, false);
    set_cell(messages, bad, "user", str_from_int(ext), false, false);
    set_cell(messages, bad, "filename", str("recordings/../keep.txt"), true, false);
    delete_account(ext);
    EXPECT_TRUE(exists("recordings/msg7.wav"));  // the other mailbox still names it
    EXPECT_TRUE(exists("keep.txt"));
    delete_account(other);
    EXPECT_FALSE(exists("recordings/msg7.wav"));
    EXPECT_EQ(count_rows(messages), 0);
}

TEST_F(AccountChanges, JsonDocumentsReadBack) {
    set_cell(extensions, row, "first_name", str("Ann \"Quote\""), true, false);
    set_cell(extensions, row, "password", str("x"), true, false);
    set_cell(extensions, row, "mb_pin", str("1111"), true, false);
    int hunt = make_account(domain, "300 sales", "hunts");
    set_cell(users, hunt, "disabled", str_true, true, false);
    make_account(domain, "400", "srvflags");
    std::vector<str> documents;
    for (const char* type : {"", "extensions", "srvflags", "hunts"})
        documents.push_back(get_domain_accounts_json(domain, str(type)));
    std::string ext_doc = text_of(get_domain_accounts_json(domain, str("extensions")));
    EXPECT_NE(ext_doc.find("\"secure_sip_pass\":false"), std::string::npos);
    EXPECT_NE(ext_doc.find("\"secure_pin\":false"), std::string::npos);
    EXPECT_EQ(text_of(get_domain_accounts_json(make_domain("empty.example.com"), str_empty)),
              "{\"action\":\"domain-list\",\"accounts\":[],\"change\":\"true\"}");

    for (int i = 0; i < 3; i++) {
        int32_t entry = new_row(adrbook, false);
        set_cell(adrbook, entry, "domain", str_from_int(domain), false, false);
        set_cell(adrbook, entry, "number", str_from_int(300 - i * 100), false, false);
        set_cell(adrbook, entry, "first", str("Tab\tand \\"), true, false);
    }
    str book = get_address_book_json(domain, 0, str_empty, 2, true);
    documents.push_back(book);
    EXPECT_LT(text_of(book).find("\"100\""), text_of(book).find("\"200\""));
    EXPECT_EQ(text_of(book).find("\"300\""), std::string::npos);

    int32_t m = new_row(messages, false);
    set_cell(messages, m, "user", str_from_int(ext), false, false);
    set_cell(messages, m, "from", str("\"Bob\" <sip:1@x>"), true, false);
    int32_t reg = new_row(registrations, false);
    set_cell(registrations, reg, "domain", str_from_int(domain), false, false);
    set_cell(registrations, reg, "fuser", str_from_int(ext), false, false);
    set_cell(registrations, reg, "start", registration_time_text(time_ms_now() - 5000), false,
             false);
    set_cell(registrations, reg, "user_agent", str("Phone \"1\"\r\n"), true, false);
    str lists[3];
    messages_json(ext, lists[0]);
    registrations_json(domain, lists[1]);
    recordings_json(ext, 10, lists[2]);
    for (const str& list : lists)
        documents.push_back(list);
    std::string all;
    for (const str& d : documents)
        all += text_of(d) + "\n";
    EXPECT_EQ(json_check(documents), "ok") << all;
    EXPECT_NE(text_of(lists[1]).find("\"total\":5"), std::string::npos) << text_of(lists[1]);
}

}  // namespace accounts_account_changes
}  // namespace
