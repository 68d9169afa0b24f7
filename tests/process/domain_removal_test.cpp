// A whole domain removed with the account hooks connected as at start-up:
// nothing that referred to the domain remains, in rows or files.
#include <gtest/gtest.h>

#include <string>

#include "../accounts/account_fixture.h"
#include "accounts/domain_removal.h"
#include "accounts/registrations.h"
#include "base/time_text.h"
#include "process/wiring_control.h"
#include "store/row_query.h"
#include "support/hex.h"

namespace {
namespace process_domain_removal {

// Fills two domains, removes one through its aliases and then searches tables and directories for
// leftovers. The doomed domain gets an account of each type listed, and around them rows and files
// that hang on it directly or through an account, a trunk or a button list. The second domain
// holds one extension with a registration, which shows that the removal does not reach too far.
// wire_control_half must run before the removal, because the hooks it connects do part of the
// cleaning.
TEST(DomainRemoval, LeavesNoRowOrFile) {
    account_store store;
    wire_control_half();
    int keep = make_domain("keep.example.com");
    int kept_account = make_account(keep, "100", "extensions");
    // Two names separated by a space make two alias rows for one domain.
    int domain = make_domain("gone.example.com gone.example.net");
    std::vector<int> accounts;
    // The order matters: accounts[0], [1], [8] and [10] below are the extension, attendant,
    // conference and CO line.
    const char* types[] = {"extensions",  "attendants", "callingcards", "hunts",
                           "hoots",       "srvflags",   "ivrnodes",     "acds",
                           "conferences", "orbits",     "colines"};
    // The accounts are named 100 to 110, so "100" exists in both domains and a removal by name
    // alone would hit the wrong one.
    int n = 100;
    for (const char* type : types)
        accounts.push_back(make_account(domain, std::to_string(n++).c_str(), type));
    int ext = accounts[0];
    // Two numbers are in play: the users row is the account, and its id cell gives the row in the
    // table of its type. Settings go by the second, recordings by the first.
    set_cell(extensions, str_to_int(get(users, ext, "id")), "personal_greetings", str("1"), true,
             false);
    write_whole("recordings/name" + std::to_string(ext) + ".wav", "n");
    write_whole("recordings/personal" + std::to_string(ext) + "-1.wav", "g");
    int att = accounts[1];
    set_cell(attendants, str_to_int(get(users, att, "id")), "wavfile", str("recordings/att.wav"),
             true, false);
    write_whole("recordings/att.wav", "a");
    // The message's file is known just from its filename cell, so it has to be deleted before or
    // along with the row.
    int32_t msg = new_row(messages, false);
    set_cell(messages, msg, "user", str_from_int(ext), false, false);
    set_cell(messages, msg, "filename", str("recordings/msg1.wav"), true, false);
    write_whole("recordings/msg1.wav", "m");
    int conf = accounts[8];
    // The schedule points at the conference account by its id cell, but its recording is named
    // after the schedule's own row.
    int32_t schedule = new_row(schedules, false);
    set_cell(schedules, schedule, "id", str_from_int(conf), false, false);
    set_cell(schedules, schedule, "record", str("true"), true, false);
    write_whole("recordings/conference" + std::to_string(schedule) + ".wav", "c");
    int trunk = make_trunk(domain, "Carrier");
    int32_t coline = str_to_int(get(users, accounts[10], "id"));
    set_cell(colines, coline, "trunk", str_from_int(trunk), true, false);
    form_session admin = admin_session(domain);
    add_dial_plan(admin, str("Night"));
    // One registration for each domain, with an index row that refers to it by number alone; the
    // index row has no domain of its own to be found by.
    for (int account : {ext, kept_account}) {
        int32_t reg = new_row(registrations, false);
        set_cell(registrations, reg, "domain", get(users, account, "domain"), false, false);
        set_cell(registrations, reg, "fuser", str_from_int(account), false, false);
        set_cell(registrations, reg, "tuser", str_from_int(account), false, false);
        set_cell(registrations, reg, "start", registration_time_text(time_ms_now()), true, false);
        set_cell(regidx, new_row(regidx, false), "reg", str_from_int(reg), false, false);
    }
    int32_t list = new_row(button_lists, false);
    set_cell(button_lists, list, "domain", str_from_int(domain), true, false);
    // The button refers to the list, not to the domain, so it is reached only by way of the list.
    set_cell(buttons, new_row(buttons, false), "profile", str_from_int(list), true, false);
    int32_t moh = new_row(mohs, false);
    set_cell(mohs, moh, "domain", str_from_int(domain), false, false);
    set_cell(mohs, moh, "type", str("file"), false, false);
    set_cell(mohs, moh, "file", str("hold.wav"), true, false);
    // The row names the file without its directory, audio_moh.
    write_whole("audio_moh/hold.wav", "h");
    int32_t book = new_row(adrbook, false);
    set_cell(adrbook, book, "domain", str_from_int(domain), true, false);
    set_cell(macs, new_row(macs, false), "user", str_from_int(ext), true, false);
    set_cell(extlog, new_row(extlog, false), "u", str_from_int(ext), true, false);

    // The alias rows were made one after the other, so the second name is in the row after the
    // first. Taking the additional name away first shows that the domain lives as long as a name
    // is left.
    int32_t first_alias = find_row(domain_alias, str("domain"), str_from_int(domain));
    delete_domain_alias(first_alias + 1);  // not the main name: the domain stays
    EXPECT_TRUE(row_exists(domains, domain));
    delete_domain_alias(first_alias);  // the last name: everything goes

    str id = str_from_int(domain);
    EXPECT_FALSE(row_exists(domains, domain));
    // Tables whose rows name the domain in a cell of their own; the account loop further down
    // covers those that refer to an account.
    struct {
        table* t;
        const char* column;
    } by_domain[] = {{&domain_alias, "domain"}, {&users, "domain"},
                     {&user_alias, "domain"},   {&trunks, "domain"},
                     {&dial_plan, "domain"},    {&registrations, "domain"},
                     {&adrbook, "domain"},      {&button_lists, "domain"}};
    for (auto& c : by_domain)
        EXPECT_EQ(count(*c.t, str(c.column), id), 0) << c.column;
    // Checked for each account type, since the types have separate tables and hooks; the
    // registration is looked for under both of its user columns.
    for (int account : accounts) {
        str a = str_from_int(account);
        EXPECT_FALSE(row_exists(users, account));
        for (auto [t, column] : {std::pair<table*, const char*>{&user_alias, "user"},
                                 {&registrations, "fuser"},
                                 {&registrations, "tuser"},
                                 {&messages, "user"},
                                 {&macs, "user"},
                                 {&extlog, "u"},
                                 {&schedules, "id"}})
            EXPECT_EQ(count(*t, str(column), a), 0) << column << " " << account;
    }
    EXPECT_EQ(count(dial_plan_entry, str("trunk"), str_from_int(trunk)), 0);
    // The buttons and the music row belonged to the removed domain alone, so the whole tables must
    // be empty.
    EXPECT_EQ(count_rows(buttons), 0);
    EXPECT_EQ(count_rows(mohs), 0);
    EXPECT_EQ(count_rows(regidx), 1);  // the other domain's registration keeps its index
    int typed_rows = 0;
    // The type name is also the name of the type's table, which lets one loop count the rows of
    // them all.
    for (const char* type : types)
        typed_rows += count_rows(find_table(str(type)));
    EXPECT_EQ(typed_rows, 1);  // the extension of the other domain
    // The remaining domain was given no files, so any file found here is a leftover.
    EXPECT_EQ(run("find recordings audio_moh -type f | wc -l"), "0");
    // The server half is told as well: the last trunk deletion posted names this trunk, and the
    // last domain list posted holds one domain.
    EXPECT_EQ(text_of(store.posted.delete_trunks().back()), std::to_string(trunk));
    EXPECT_EQ(store.posted.domain_lists().back().size(), 1u);
    // The account of the same name in the other domain can still be found.
    EXPECT_NE(find_account(keep, str("100")), 0);
}

}  // namespace process_domain_removal
}  // namespace
