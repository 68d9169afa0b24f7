// What the hotel's messages do to a room's extension: check-in and
// check-out with the guest's name, mailbox, barred dial plan and phone
// reload; do-not-disturb and the credit limit; stations that are no
// account change nothing.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "accounts/account_hooks.h"
#include "accounts/account_lookup.h"
#include "accounts/account_settings.h"
#include "interfaces/connectors/pms_handling.h"
#include "interfaces/connectors/pms_messages.h"
#include "store/row_query.h"
#include "store/table_catalogue.h"
#include "support/hex.h"
#include "tests/accounts/account_fixture.h"

namespace {
namespace interfaces_connectors_pms_handling {

// At namespace scope because the notify hook captures nothing. An entry reads
// "account/registration event [type body]", with type and body run together, so a notify without
// either ends in "[]".
std::vector<std::string> notified;

struct pms_room : testing::Test {
    account_store store;
    int domain = make_domain("hotel.test");
    int room = make_account(domain, "204", "extensions");
    // Both are 0 until a plan is made. The constructor makes the usual one; a test that needs the
    // barred one makes it itself, so that its absence can be tested too.
    int32_t usual_plan = 0, barred_plan = 0;

    pms_room() {
        // Must come before the usual plan is made below, or that row would go as well. Plans and
        // registrations left from elsewhere could otherwise be picked up by name or by account.
        drop_all_rows(dial_plan);
        drop_all_rows(registrations);
        notified.clear();
        hooks.send_account_notify = [](int account, int registration, const str& event,
                                       const str& type, const str& body) {
            notified.push_back(std::to_string(account) + "/" + std::to_string(registration) +
                               " " + text_of(event) + " [" + text_of(type) + text_of(body) + "]");
        };
        usual_plan = plan("Standard");
        // The cell refers to a plan by its row number written as text, which is why the tests
        // compare it with std::to_string of the row.
        set_cell(users, room, "dial_plan", str_from_int(usual_plan), false, false);
    }
    ~pms_room() override {
        drop_all_rows(dial_plan);
        drop_all_rows(registrations);
    }
    int32_t plan(const char* name) {
        int32_t row = new_row(dial_plan, false);
        set_cell(dial_plan, row, "name", str(name), false, false);
        set_cell(dial_plan, row, "domain", str_from_int(domain), false, false);
        return row;
    }
    int32_t registration() {
        int32_t reg = new_row(registrations, false);
        // The "tuser" cell ties the registration to the room, and through it the phone is found
        // that has to reload.
        set_cell(registrations, reg, "tuser", str_from_int(room), false, false);
        set_cell(registrations, reg, "domain", str_from_int(domain), false, false);
        return reg;
    }
    // Reads through the account settings, while user() below reads a cell of the users row
    // directly. Dial plans and credit are kept in the latter.
    std::string setting(const char* column) {
        return text_of(get_account_setting(room, str(column)));
    }
    std::string user(const char* column) { return text_of(get(users, room, column)); }
    // Encodes the pairs in the order given and joins them into one field list, the form in which
    // the handlers receive a message.
    static str fields(std::initializer_list<std::pair<int, const char*>> list) {
        str out;
        for (const auto& [number, value] : list)
            str_append(out, pms_encode_field(number, str(value)));
        return out;
    }
};

TEST_F(pms_room, check_in_names_the_guest_and_reloads_the_phone) {
    int32_t first = registration(), second = registration();
    // The last word becomes the display name and the rest the first name, with outer blanks
    // dropped and inner runs reduced to one: " Anna  Maria Smith " gives "Anna Maria" and "Smith".
    pms_on_check_in(fields({{8, " Anna  Maria Smith "}, {174, "204"}}), domain);
    EXPECT_EQ(setting("first_name"), "Anna Maria");
    EXPECT_EQ(setting("display_name"), "Smith");
    EXPECT_EQ(setting("mb_enable"), "true");
    // Not barred: the dial plan stays.
    EXPECT_EQ(user("dial_plan"), std::to_string(usual_plan));
    // The settings' own changes may tell the phone to resync first.
    std::vector<std::string> reboots;
    // Keeps the reboot requests alone, so that other notifies do not disturb the exact comparison
    // below.
    for (const std::string& n : notified)
        if (n.find("reboot=true") != std::string::npos) reboots.push_back(n);
    std::string phone = std::to_string(room) + "/";
    // Every registration of the room is told to reboot, once and in the order they were made.
    EXPECT_EQ(reboots, (std::vector<std::string>{
                            phone + std::to_string(first) + " check-sync;reboot=true []",
                            phone + std::to_string(second) + " check-sync;reboot=true []"}));
}

TEST_F(pms_room, check_out_bars_the_room_until_the_next_check_in) {
    // Check-out finds the barred plan by this exact name, within the domain of the link.
    barred_plan = plan("No Outbound Calls");
    set_account_setting(room, str("first_name"), str("Old"));
    pms_on_check_out(fields({{174, "204"}, {175, "12"}}), domain);
    EXPECT_EQ(user("dial_plan"), std::to_string(barred_plan));
    EXPECT_EQ(user("prev_dial_plan"), std::to_string(usual_plan));
    EXPECT_EQ(setting("mb_enable"), "false");
    EXPECT_EQ(setting("first_name"), "");
    // A second check-out keeps the plan saved at the first.
    pms_on_check_out(fields({{174, "204"}, {175, "12"}}), domain);
    // At the second check-out the current plan is already the barred one. Saving it again would
    // overwrite the usual plan, and the next check-in would have nothing to restore but the bar.
    EXPECT_EQ(user("prev_dial_plan"), std::to_string(usual_plan));
    // Puts the saved plan back. A name of one word counts as the last name, so the first name
    // stays empty.
    pms_on_check_in(fields({{8, "Smith"}, {174, "204"}}), domain);
    EXPECT_EQ(user("dial_plan"), std::to_string(usual_plan));
    EXPECT_EQ(setting("first_name"), "");
    EXPECT_EQ(setting("display_name"), "Smith");
}

TEST_F(pms_room, without_a_barred_plan_the_dial_plan_stays) {
    pms_on_check_out(fields({{174, "204"}}), domain);
    EXPECT_EQ(user("dial_plan"), std::to_string(usual_plan));
    // With no barred plan to switch to, nothing is saved either, so a later check-in has no old
    // plan to bring back.
    EXPECT_EQ(user("prev_dial_plan"), "");
    // Another domain's plan of that name does not count.
    int other = make_domain("other.test");
    int32_t foreign = new_row(dial_plan, false);
    set_cell(dial_plan, foreign, "name", str("No Outbound Calls"), false, false);
    set_cell(dial_plan, foreign, "domain", str_from_int(other), false, false);
    pms_on_check_out(fields({{174, "204"}}), domain);
    EXPECT_EQ(user("dial_plan"), std::to_string(usual_plan));
}

TEST_F(pms_room, do_not_disturb_and_credit_limit) {
    struct dnd_case {
        const char* state;
        const char* dnd;
    } cases[] = {{"1", "true"}, {"0", "false"}, {"1", "true"}, {"7", "false"}, {"", "false"}};
    for (const dnd_case& c : cases) {
        // For the empty state the field is left out altogether rather than sent without a value.
        str list = *c.state ? fields({{174, "204"}, {175, "12"}, {144, c.state}})
                            : fields({{174, "204"}});
        pms_on_dnd(list, domain);
        EXPECT_EQ(setting("dnd"), c.dnd) << c.state;
    }
    // The blanks around the amount are removed and the text is otherwise kept as sent, so the cell
    // reads "150.00".
    pms_on_credit_limit(fields({{174, "204"}, {89, " 150.00 "}, {177, "1"}}), domain);
    EXPECT_EQ(user("credit"), "150.00");
    // A message without an amount leaves the credit alone instead of clearing it.
    pms_on_credit_limit(fields({{174, "204"}}), domain);
    EXPECT_EQ(user("credit"), "150.00");
}

// A station that is no account of the link's domain, and the messages that
// are only logged, change no row.
TEST_F(pms_room, other_stations_and_messages_change_nothing) {
    // The barred plan and the registration exist so that a message wrongly applied would have
    // something to change: the plan could be switched and a reboot would be recorded.
    barred_plan = plan("No Outbound Calls");
    registration();
    int other = make_domain("other.test");
    // These types do act on a room, so each is sent twice: for station 999, which is not in the
    // domain, and for 204 with a domain that lacks it. Both count as handled and return true.
    for (int type : {14, 15, 19, 54}) {
        EXPECT_TRUE(pms_handle_message(type, fields({{8, "X Y"}, {174, "999"}, {144, "1"},
                                                     {89, "5"}}),
                                       domain));
        EXPECT_TRUE(pms_handle_message(type, fields({{8, "X Y"}, {174, "204"}, {144, "1"},
                                                     {89, "5"}}),
                                       other));
    }
    // Here station and domain are right, so it is the type of message alone that keeps the room
    // unchanged.
    for (int type : {18, 47, 48, 49, 52, 60, 63, 64})
        EXPECT_TRUE(pms_handle_message(type, fields({{8, "X Y"}, {174, "204"}, {144, "1"},
                                                     {89, "5"}, {165, "205"}}),
                                       domain));
    // False is the answer for a type the handler does not know, as opposed to one it knows and
    // ignores.
    EXPECT_FALSE(pms_handle_message(99, str(), domain));
    EXPECT_EQ(setting("first_name"), "");
    EXPECT_EQ(setting("dnd"), "");
    EXPECT_EQ(user("dial_plan"), std::to_string(usual_plan));
    EXPECT_EQ(user("credit"), "");
    // Other notifies are allowed; what must not happen is a reboot of the phone.
    for (const std::string& n : notified)
        EXPECT_EQ(n.find("reboot=true"), std::string::npos) << n;
}

TEST(pms_guest_name, splits_at_runs_of_blanks) {
    struct name_case {
        const char* name;
        const char* first;
        const char* last;
    } cases[] = {{"Anna Maria Smith", "Anna Maria", "Smith"},
                 {"  Anna   Maria  Smith  ", "Anna Maria", "Smith"},
                 {"Smith", "", "Smith"},
                 {"", "", ""}};
    for (const name_case& c : cases) {
        // Declared inside the loop, so that an expected empty part cannot be confused with a value
        // left by the case before.
        str first, last;
        split_guest_name(str(c.name), first, last);
        EXPECT_EQ(text_of(first), c.first) << c.name;
        EXPECT_EQ(text_of(last), c.last) << c.name;
    }
}

}  // namespace interfaces_connectors_pms_handling
}  // namespace
