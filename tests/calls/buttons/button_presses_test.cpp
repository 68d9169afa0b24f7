// Key presses: CO-line seizure and release with the shared keys that show
// them, do not disturb, forwarding, and the presses that change nothing.
#include <gtest/gtest.h>

#include "accounts/account_hooks.h"
#include "calls/buttons/button_presses.h"
#include "calls/outbound/outbound_call.h"
#include "support/hex.h"
#include "tests/calls/buttons/button_fixture.h"

namespace {
namespace calls_buttons_button_presses {

struct ButtonPresses : testing::Test {
    button_store s;
    int line = s.make_line("L1");
    int desk = s.list("Desk");
    int32_t shared = s.key(desk, "7", "shared", "L1");
    int32_t phone40 = s.phone(s.ext40, desk, "p40");
    int32_t phone41 = s.phone(s.ext41, desk, "p41");

    ButtonPresses() { hooks.notify_account_state = notify_account_state; }

    void press(int32_t registration, const char* number) {
        handle_button_message(registration, str("<sip:40@example.com>"),
                              str_format("<sip:%S@example.com>", number), str());
    }
    std::string holder() { return cell(colines, s.line_row(line), "user"); }
    static std::string last(int32_t registration) {
        auto sent = button_store::sent_to(registration);
        return sent.empty() ? std::string() : sent.back();
    }
};

TEST_F(ButtonPresses, SeizeAndRelease) {
    press(phone40, "*602L1");
    EXPECT_EQ(holder(), std::to_string(s.ext40));
    // Every phone showing the line's key sees it seized.
    const char* seized = "k=7\r\nc=on\r\nn=*603l1\r\na=release\r\nl=(l1)\r\n\r\n";
    EXPECT_EQ(last(phone40), seized);
    EXPECT_EQ(last(phone41), seized);
    // Another account takes the line over.
    press(phone41, "*602L1");
    EXPECT_EQ(holder(), std::to_string(s.ext41));
    press(phone40, "*603L1");
    EXPECT_EQ(holder(), "");
    EXPECT_EQ(last(phone41), "k=7\r\nn=*602l1\r\na=seize\r\nl=(l1)\r\n\r\n");

    // The seize time-out of the outbound start releases it and the keys say so.
    press(phone40, "*602L1");
    set_setting("seize_timeout", "1");
    set_cell(colines, s.line_row(line), "ts",
             time_ns_to_hex(get_time_ns() - time_ns(5) * 1000000000), false, false);
    button_store::forget_sent();
    expire_seized_colines();
    EXPECT_EQ(holder(), "");
    EXPECT_EQ(last(phone41), "k=7\r\nn=*602l1\r\na=seize\r\nl=(l1)\r\n\r\n");
}

TEST_F(ButtonPresses, PressesThatChangeNothing) {
    int other = s.make_line("L2");
    set_cell(users, other, "dialog_subscribe", str("41"), false, false);
    set_log_level(LOG_APP, str("9"));
    int32_t subscription = s.subscribe(s.ext40, s.ext41, "dialog");
    int32_t expired = s.phone(s.ext40, desk, "old");
    set_cell(registrations, expired, "date", time_ns_to_hex(get_time_ns() - 10000000000LL), false,
             false);
    struct {
        int32_t registration;
        const char* number;
        const char* line_name;
    } cases[] = {
        {subscription, "*602L1", "L1"},  // a subscription is no phone's binding
        {expired, "*602L1", "L1"},       // nor is an expired binding
        {phone40, "*60241", "41"},       // an extension is no CO-line
        {phone40, "*602L2", "L2"},       // L2 lets only 41 use it
        {phone40, "*602L9", "L9"},       // no such line
        {0, "*602L1", "L1"},
    };
    for (auto& c : cases) {
        press(c.registration, c.number);
        EXPECT_EQ(holder(), "") << c.number;
        EXPECT_EQ(cell(colines, s.line_row(other), "user"), "") << c.number;
    }
    bool logged = false;
    for (const std::string& entry : captured_log_lines())
        logged = logged || entry.find("Seize line: Cannot find line L9") != std::string::npos;
    EXPECT_TRUE(logged);
    // With an empty seize code no press is a seizure.
    set_cell(domains, s.domain, "code_seize", str(), false, false);
    press(phone40, "L1");
    press(phone40, "");
    EXPECT_EQ(holder(), "");
    // L2 may be seized by 41 and released only by it.
    set_cell(domains, s.domain, "code_seize", str("*602"), false, false);
    press(phone41, "*602L2");
    EXPECT_EQ(cell(colines, s.line_row(other), "user"), std::to_string(s.ext41));
    press(phone40, "*603L2");
    EXPECT_EQ(cell(colines, s.line_row(other), "user"), std::to_string(s.ext41));
}

TEST_F(ButtonPresses, DndAndForwarding) {
    s.key(desk, "1", "dnd", "");
    s.key(desk, "2", "redirect", "200");
    update_button_watches(s.ext40, phone40, true);
    press(phone40, "*78");
    EXPECT_EQ(text_of(get_account_setting(s.ext40, str("dnd"))), "true");
    EXPECT_EQ(last(phone40), "k=1\r\nc=on\r\nn=*79\r\na=message\r\nl=dnd\r\n\r\n");
    press(phone40, "*78");
    EXPECT_EQ(text_of(get_account_setting(s.ext40, str("dnd"))), "true");
    press(phone40, "*79");
    EXPECT_EQ(text_of(get_account_setting(s.ext40, str("dnd"))), "false");
    // Equal codes toggle.
    set_cell(domains, s.domain, "code_dndd", str("*78"), false, false);
    press(phone40, "*78");
    EXPECT_EQ(text_of(get_account_setting(s.ext40, str("dnd"))), "true");
    press(phone40, "*78");
    EXPECT_EQ(text_of(get_account_setting(s.ext40, str("dnd"))), "false");

    press(phone40, "*71200");
    EXPECT_EQ(text_of(get_account_setting(s.ext40, str("cfa"))), "200");
    EXPECT_EQ(last(phone40), "k=2\r\nc=on\r\nn=*72\r\na=message\r\nl=redirect\r\n\r\n");
    press(phone40, "*72");
    EXPECT_EQ(text_of(get_account_setting(s.ext40, str("cfa"))), "");
    EXPECT_EQ(last(phone40), "k=2\r\nn=*71200\r\na=message\r\nl=redirect\r\n\r\n");
    // Only the pressing phone's account changed.
    EXPECT_EQ(text_of(get_account_setting(s.ext41, str("dnd"))), "");
    clear_button_watches();
}

}  // namespace calls_buttons_button_presses
}  // namespace
