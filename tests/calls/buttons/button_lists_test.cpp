// Button lists: which list an account uses, creating and copying lists,
// and the records sent to the phones.
#include <gtest/gtest.h>

#include "calls/button_watches.h"
#include "tests/calls/buttons/button_fixture.h"

namespace {
namespace calls_buttons_button_lists {

struct ButtonLists : testing::Test {
    button_store s;

    // The last record sent to the registration that starts so.
    static std::string last_record(int32_t registration, const char* start) {
        std::string found;
        for (const std::string& body : button_store::sent_to(registration))
            if (body.rfind(start, 0) == 0) found = body;
        return found;
    }
};

TEST_F(ButtonLists, ListOfAnAccount) {
    int desk = s.list("Desk");
    int other = s.list("Other");
    // No personal list, no profile: the domain's list of the name asked for.
    EXPECT_EQ(find_button_list(s.ext40, str("Desk")), desk);
    EXPECT_EQ(find_button_list(s.ext40, str("desk")), 0);
    EXPECT_EQ(find_button_list(s.ext40, str()), 0);
    // Another account's personal list is not handed out by name.
    int personal41 = s.list("Private");
    set_cell(button_lists, personal41, "user", str_from_int(s.ext41), false, false);
    EXPECT_EQ(find_button_list(s.ext40, str("Private")), 0);
    EXPECT_EQ(find_button_list(s.ext41, str("Desk")), personal41);
    // The profile before the name, the personal list before both.
    presence_store::set_extension(s.ext40, "profile", std::to_string(other).c_str());
    EXPECT_EQ(find_button_list(s.ext40, str("Desk")), other);
    int personal40 = s.list("Mine");
    set_cell(button_lists, personal40, "user", str_from_int(s.ext40), false, false);
    EXPECT_EQ(find_button_list(s.ext40, str("Desk")), personal40);
    EXPECT_EQ(add_button_list(0, str("x")), 0);
}

TEST_F(ButtonLists, CopyKeepsKeysButPrefix) {
    int desk = s.list("Desk");
    int32_t k = s.key(desk, "1", "blf", "41", "Bob");
    set_cell(buttons, k, "prefix", str("9"), false, false);
    set_cell(buttons, k, "line", str("2"), false, false);
    int copy = copy_button_list(desk, str("Desk (Copy)"));
    ASSERT_NE(copy, 0);
    EXPECT_EQ(cell(button_lists, copy, "domain"), std::to_string(s.domain));
    row_id_set keys = select_rows(buttons, str("profile"), str_from_int(copy));
    ASSERT_EQ(keys.size(), 1u);
    for (const char* column : {"number", "type", "parameter", "label", "user", "line"})
        EXPECT_EQ(cell(buttons, *keys.begin(), column), cell(buttons, k, column)) << column;
    EXPECT_EQ(cell(buttons, *keys.begin(), "prefix"), "");
    EXPECT_EQ(copy_button_list(0, str("x")), 0);
}

TEST_F(ButtonLists, DeliveryHonoursWhoMayWatch) {
    int desk = s.list("Desk");
    s.key(desk, "1", "extension", "41");
    s.key(desk, "2", "extension", "42");
    int32_t dnd = s.key(desk, "3", "dnd", "");
    // 42 lets only 41 see its calls.
    set_cell(users, s.ext42, "dialog_subscribe", str("41"), false, false);
    set_cell(extensions, get_extension_id(s.ext42), "dialog_subscribe", str("41"), false, false);
    int32_t phone40 = s.phone(s.ext40, desk, "p40");
    int32_t phone41 = s.phone(s.ext41, desk, "p41");
    send_button_list(phone40);
    ASSERT_EQ(button_store::sent_to(phone40).size(), 1u);
    EXPECT_EQ(button_store::sent_to(phone40)[0].find("k=2\r\n"), std::string::npos);
    EXPECT_NE(button_store::sent_to(phone40)[0].find("k=1\r\n"), std::string::npos);
    send_button_list(phone41);
    EXPECT_NE(button_store::sent_to(phone41)[0].find("k=2\r\n"), std::string::npos);

    // A refresh of 42's key reaches 41's phone only.
    button_store::forget_sent();
    s.call_between(s.ext40, s.ext42, "connected");
    update_presence(s.ext42, 0);
    EXPECT_TRUE(button_store::sent_to(phone40).empty());
    ASSERT_FALSE(button_store::sent_to(phone41).empty());
    EXPECT_NE(button_store::sent_to(phone41).back().find("k=2\r\nc=on\r\n"), std::string::npos);

    // A per-watcher key goes to each phone as its own account sees it.
    button_store::forget_sent();
    presence_store::set_extension(s.ext41, "dnd", "true");
    update_button(dnd, false);
    EXPECT_EQ(button_store::sent_to(phone40), std::vector<std::string>{
                                                  "k=3\r\nn=*78\r\na=message\r\nl=dnd\r\n\r\n"});
    EXPECT_EQ(button_store::sent_to(phone41),
              std::vector<std::string>{"k=3\r\nc=on\r\nn=*79\r\na=message\r\nl=dnd\r\n\r\n"});
    // The phones that show a watched own-state key get it when it changes.
    update_button_watches(s.ext41, phone41, true);
    button_store::forget_sent();
    notify_account_state(s.ext41, str("dnd"));
    // The other phone gets 41's extension key, never 41's own-state key.
    EXPECT_NE(last_record(phone41, "k=3\r\n").find("c=on"), std::string::npos);
    EXPECT_EQ(last_record(phone40, "k=3\r\n"), "");
    clear_button_watches();
}

}  // namespace calls_buttons_button_lists
}  // namespace
