// Key state of watched accounts: extensions, groups, CO-lines and the keys
// of the phone's own settings, as the records the phones receive.
#include <gtest/gtest.h>

#include "tests/calls/buttons/button_fixture.h"

namespace {
namespace calls_buttons_button_state {

struct ButtonState : testing::Test {
    button_store s;
    int desk = s.list("Desk");
};

TEST_F(ButtonState, ExtensionKeys) {
    int32_t blf = s.key(desk, "3", "blf", "41");
    int32_t call = s.call_between(s.ext40, s.ext41, "alerting");
    int32_t primary = str_to_int(get(cobjs, call, "leg"));
    for (int32_t leg : select_rows(legs, str("ref"), str_from_int(call)))
        set_cell(legs, leg, "to", str("<sip:41@example.com>"), false, false);
    std::string pickup = "k=3\r\nc=pickup\r\nx=ext\r\ni=41\r\nb=out\r\nn=*601" +
                         std::to_string(primary) + "\r\na=invite\r\nl=41\r\n\r\n";
    EXPECT_EQ(button_store::record(blf, s.ext40), pickup);
    // Answered: the parameter is the number again; ringing wins over busy.
    for (int32_t leg : select_rows(legs, str("ref"), str_from_int(call)))
        set_cell(legs, leg, "state", str("connected"), false, false);
    EXPECT_EQ(button_store::record(blf, s.ext40),
              "k=3\r\nc=on\r\nx=ext\r\nn=41\r\na=invite\r\nl=41\r\n\r\n");
    // DND without calls: on, the user name as number; with speed on idle an
    // action too.
    int32_t ext42 = s.key(desk, "4", "extension", "42");
    presence_store::set_extension(s.ext42, "dnd", "true");
    EXPECT_EQ(button_store::record(ext42, s.ext40), "k=4\r\nc=on\r\nx=ext\r\nn=42\r\nl=42\r\n\r\n");
    set_setting("button_speed_on_idle", "true");
    EXPECT_EQ(button_store::record(ext42, s.ext40),
              "k=4\r\nc=on\r\nx=ext\r\nn=42\r\na=invite\r\nl=42\r\n\r\n");

    // The long form: status words, messages, display name, forwarding; a
    // display name with CR LF stays one line.
    int32_t long_key = s.key(desk, "5", "long", "42");
    presence_store::set_extension(s.ext42, "vm_indicator", "2/5 (0/0)");
    presence_store::set_extension(s.ext42, "first_name", "Eve\r\nl=evil");
    presence_store::set_extension(s.ext42, "cfb", "43");
    EXPECT_EQ(button_store::record(long_key, s.ext40),
              "k=5\r\nc=on\r\nx=ext\r\nn=42\r\na=invite\r\nl=42\r\nm=2/5\r\ns=dnd offline\r\n"
              "f=busy 43\r\nd=Eve  l=evil\r\n\r\n");

    // Ringing wins over busy.
    s.call_between(s.ext40, s.ext41, "alerting", "c2@host");
    EXPECT_NE(button_store::record(blf, s.ext40).find("c=pickup"), std::string::npos);
}

TEST_F(ButtonState, GroupKeys) {
    int group = make_account(s.domain, "700", "acds");
    int32_t queue = s.key(desk, "1", "queue", "700");
    auto group_call = [&](const char* is, const char* since, const char* from) {
        int32_t call = new_row(cobjs, false);
        set_cell(cobjs, call, "type", str("acd"), false, false);
        set_cell(cobjs, call, "iu", str_from_int(group), false, false);
        set_cell(cobjs, call, "is", str(is), false, false);
        set_cell(cobjs, call, "ss", str(since), false, false);
        set_cell(cobjs, call, "from", str_format("<sip:%S@example.com>", from), false, false);
        set_cell(cobjs, call, "leg", str("77"), false, false);
        return call;
    };
    group_call("waiting", "200.000", "51");
    group_call("waiting", "100.000", "52");
    EXPECT_EQ(button_store::record(queue, s.ext40),
              "k=1\r\nc=park\r\nx=queue\r\ni=52\r\nb=in\r\nl=700\r\n\r\n");
    group_call("next", "300.000", "53");
    EXPECT_EQ(button_store::record(queue, s.ext40),
              "k=1\r\nc=pickup\r\nx=queue\r\ni=53\r\nb=in\r\nn=*60177\r\na=invite\r\nl=700\r\n\r\n");

    int hunt = make_account(s.domain, "710", "hunts");
    int32_t hunt_key = s.key(desk, "2", "extension", "710");
    int32_t call = new_row(cobjs, false);
    set_cell(cobjs, call, "type", str("hunt"), false, false);
    set_cell(cobjs, call, "iu", str_from_int(hunt), false, false);
    set_cell(cobjs, call, "is", str("connected"), false, false);
    set_cell(cobjs, call, "state", str("onhold"), false, false);
    set_cell(cobjs, call, "from", str("<sip:54@example.com>"), false, false);
    set_cell(cobjs, call, "leg", str("9"), false, false);
    EXPECT_EQ(button_store::record(hunt_key, s.ext40),
              "k=2\r\nc=hold\r\nx=group\r\ni=54\r\nb=in\r\nn=*6019\r\na=invite\r\nl=710\r\n\r\n");
    set_cell(cobjs, call, "is", str("hunting"), false, false);
    EXPECT_NE(button_store::record(hunt_key, s.ext40).find("c=pickup"), std::string::npos);

    // Without a connect code the lamp still shows, without a number.
    set_cell(domains, s.domain, "code_connect", str(), false, false);
    EXPECT_EQ(button_store::record(hunt_key, s.ext40),
              "k=2\r\nc=pickup\r\nx=group\r\ni=54\r\nb=in\r\nl=710\r\n\r\n");
}

TEST_F(ButtonState, SharedLineKeys) {
    int line = s.make_line("L1");
    int32_t shared = s.key(desk, "7", "shared", "L1");
    EXPECT_EQ(button_store::record(shared, s.ext40), "k=7\r\nn=*602l1\r\na=seize\r\nl=(l1)\r\n\r\n");
    set_cell(colines, s.line_row(line), "user", str_from_int(s.ext41), false, false);
    set_cell(colines, s.line_row(line), "ts", time_ns_to_hex(get_time_ns()), false, false);
    EXPECT_EQ(button_store::record(shared, s.ext40),
              "k=7\r\nc=on\r\nn=*603l1\r\na=release\r\nl=(l1)\r\n\r\n");
    // A seizure older than the time-out is released while the key is made.
    set_setting("seize_timeout", "60");
    set_cell(colines, s.line_row(line), "ts",
             time_ns_to_hex(get_time_ns() - time_ns(61) * 1000000000), false, false);
    EXPECT_EQ(button_store::record(shared, s.ext40), "k=7\r\nn=*602l1\r\na=seize\r\nl=(l1)\r\n\r\n");
    EXPECT_EQ(cell(colines, s.line_row(line), "user"), "");
    // A shared key on an account that is no CO-line shows nothing.
    int32_t wrong = s.key(desk, "8", "shared", "41");
    EXPECT_EQ(button_store::record(wrong, s.ext40), "k=8\r\n\r\n");
}

TEST_F(ButtonState, OwnSettingKeys) {
    int32_t dnd = s.key(desk, "1", "dnd", "");
    int32_t redirect = s.key(desk, "2", "redirect", "200");
    int32_t cell_key = s.key(desk, "3", "cell", "");
    int32_t mwi = s.key(desk, "4", "mwi", "42");
    int32_t speed = s.key(desk, "5", "speed", "100");
    int32_t plain = s.key(desk, "6", "record", "");
    presence_store::set_extension(s.ext41, "dnd", "true");
    presence_store::set_extension(s.ext40, "cfa", "300");
    struct {
        int32_t key;
        int account;
        const char* expected;
    } cases[] = {
        // Each phone sees its own account's setting.
        {dnd, s.ext40, "k=1\r\nn=*78\r\na=message\r\nl=dnd\r\n\r\n"},
        {dnd, s.ext41, "k=1\r\nc=on\r\nn=*79\r\na=message\r\nl=dnd\r\n\r\n"},
        // Another forward target: no lamp, still the clearing code.
        {redirect, s.ext40, "k=2\r\nn=*72\r\na=message\r\nl=redirect\r\n\r\n"},
        {redirect, s.ext41, "k=2\r\nn=*71200\r\na=message\r\nl=redirect\r\n\r\n"},
        {cell_key, s.ext40, "k=3\r\nl=cell\r\n\r\n"},
        {speed, s.ext40, "k=5\r\nn=100\r\na=invite\r\nl=100\r\n\r\n"},
        {plain, s.ext40, "k=6\r\n\r\n"},
    };
    for (auto& c : cases)
        EXPECT_EQ(button_store::record(c.key, c.account), c.expected) << c.key << " " << c.account;

    presence_store::set_extension(s.ext42, "vm_indicator", "0/3 (0/0)");
    EXPECT_EQ(button_store::record(mwi, s.ext40),
              "k=4\r\nc=off\r\nx=mwi\r\nn=842\r\na=invite\r\nl=0/3 (0/0)\r\n\r\n");
    presence_store::set_extension(s.ext42, "vm_indicator", "2/3 (0/0)");
    EXPECT_NE(button_store::record(mwi, s.ext40).find("c=on\r\n"), std::string::npos);

    // A cell key during a call over a trunk, and during a local one.
    int32_t call = s.call_between(s.ext40, s.ext41, "connected");
    EXPECT_EQ(button_store::record(cell_key, s.ext40),
              "k=3\r\nc=on\r\nn=*52\r\nl=cell\r\no=remote\r\n\r\n");
    for (int32_t leg : select_rows(legs, str("ref"), str_from_int(call)))
        set_cell(legs, leg, "trunk", str("1"), false, false);
    EXPECT_EQ(button_store::record(cell_key, s.ext40),
              "k=3\r\nc=park\r\nn=*51\r\nl=cell\r\no=local\r\n\r\n");

    // Types without a record.
    for (const char* type : {"none", "prefix", "bogus"})
        EXPECT_EQ(button_store::record(s.key(desk, "9", type, "41"), s.ext40), "") << type;
}

}  // namespace calls_buttons_button_state
}  // namespace
