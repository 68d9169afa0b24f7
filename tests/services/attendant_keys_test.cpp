// The attendant's dialling: keypad letters, dial by name, key actions, the
// completion rules and mailbox prefix, the end of each prompt, the action
// PIN and its actions, and typed outside numbers.
#include "services/attendant_keys.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "accounts/account_hooks.h"
#include "net/black_white.h"
#include "net/ip_address.h"
#include "net/web_client.h"
#include "support/hex.h"
#include "tests/services/attendant_connect_fixture.h"

namespace {
namespace services_attendant_keys {

using namespace attendant_connect_test;

struct AttendantKeys : AttendantStore {
    int attendant_account = make_account(domain, "500", "attendants");
    int row = str_to_int(get(users, attendant_account, "id"));
    int32_t call = new_call();

    AttendantKeys() {
        set_cell(cobjs, call, "iu", str_from_int(attendant_account), false, false);
        set("verify", "false");
    }
    void set(const char* column, const char* value) {
        set_cell(attendants, row, column, str(value), true, false);
    }
    void set_state(const char* word, const char* destination = "") {
        attendant_handler h(call, 0);
        h.state = str(word);
        h.destination = str(destination);
    }
    // The keys one after another, each its own event as call control
    // delivers them.
    void keys(const char* typed) {
        for (const char* k = typed; *k; k++) {
            attendant_handler h(call, 0);
            h.on_dtmf(str(std::string(1, *k).c_str()));
        }
    }
    void audio_end() {
        attendant_handler h(call, 0);
        h.on_audio_end();
    }
    int named(const char* user, const char* first, const char* last) {
        int account = extension(user);
        set_ext(account, "first_name", first);
        set_ext(account, "display_name", last);
        return account;
    }
};

TEST(AttendantKeypad, LettersToDigits) {
    struct {
        const char* text;
        const char* digits;
    } cases[] = {
        {"ABC", "222"}, {"abc", "222"}, {"a-b", "212"},  {"mary", "6279"},
        {"0189", "0189"}, {"O'Neil Z", "6163451"
                                       "9"},
        {"", ""},
    };
    for (auto& c : cases) EXPECT_EQ(letters_to_keypad_digits(str(c.text)), c.digits) << c.text;
}

TEST(AttendantKeypad, PinComparison) {
    EXPECT_TRUE(pin_equals(str("1234"), str("1234")));
    for (const char* typed : {"123", "12345", "1235", ""})
        EXPECT_FALSE(pin_equals(str(typed), str("1234"))) << typed;
    // An extension without a PIN is never opened by a typed empty text.
    EXPECT_FALSE(pin_equals(str(""), str("")));
}

TEST(AttendantKeypad, UrlsForLog) {
    struct {
        const char* url;
        const char* logged;
    } cases[] = {
        {"http://u:secret@door.local/open?key=abc", "http://door.local/open"},
        {"https://door.local:8443/x", "https://door.local:8443/x"},
        {"ftp://u:pw@door.local/open?k=1", "ftp://door.local/open"},
        {"u:pw@door.local/open?k=1", "door.local/open"},
    };
    for (auto& c : cases) EXPECT_EQ(url_for_log(str(c.url)), c.logged) << c.url;
}

TEST_F(AttendantKeys, DialByName) {
    int mary = named("12", "Mary", "Smith");
    int nancy = named("13", "Nancy", "Miller");
    int hidden = named("14", "Mary", "Hidden");
    set_cell(users, hidden, "visible", str("false"), true, false);
    std::map<int, str> map;
    find_extensions_by_name(row, domain, map, str("62"));
    EXPECT_EQ(map.size(), 2u);
    EXPECT_EQ(map[mary], "6279");
    EXPECT_EQ(map[nancy], "62629");
    map.clear();
    find_extensions_by_name(row, domain, map, str("645"));  // Miller
    EXPECT_EQ(map.size(), 1u);
    EXPECT_EQ(map.count(nancy), 1u);

    set("min_digits", "2");
    struct {
        const char* keys;
        const char* confirm;
        const char* word;
        int target;
    } cases[] = {
        {"6", "", "", 0},      {"62", "", "", 0},     {"627", "", "c", mary},
        {"627", "true", "s", 0}, {"999", "", "c", 0},
    };
    for (auto& c : cases) {
        set("name_confirm", c.confirm);
        attendant_handler h(call, 0);
        h.collected = str(c.keys);
        EXPECT_EQ(h.match_name_keys(c.keys[0]), c.word) << c.keys << " " << c.confirm;
        if (*c.word == 'c') {
            EXPECT_EQ(h.target, c.target) << c.keys;
        }
        if (*c.word == 's') {
            EXPECT_EQ(text_of(h.offered), std::to_string(mary)) << c.keys;
        }
    }
    std::map<int, str> two = {{nancy, str("1")}, {mary, str("2")}};
    str joined;
    join_account_ids(joined, two);
    EXPECT_EQ(text_of(joined), std::to_string(mary) + " " + std::to_string(nancy));
}

TEST_F(AttendantKeys, KeyActions) {
    set("second_lang", "de");
    set("first_lang", "en");
    struct {
        const char* input;
        const char* prompt;
        const char* code;
        const char* special;
        const char* typed;
        char key;
        bool matched;
        bool partial;
        const char* destination;
        const char* word;
    } cases[] = {
        {"3", "", "204", "", "3", '3', true, false, "204", "r"},
        {"1xx", "", "200", "", "123", '3', true, false, "200", "r"},
        {"1xx", "", "200", "", "1", '1', false, true, "1", ""},
        {"1xx", "", "200", "", "12", '2', false, false, "12", ""},
        {"12#", "", "400", "", "12", '#', true, false, "400", "r"},
        {"12#", "", "400", "", "12", '2', false, true, "12", ""},
        {"*7", "", "300", "false", "*8", '8', false, false, "*8", ""},
        {"*7", "", "300", "false", "*7", '7', true, false, "300", "r"},
        {"", "", "300", "", "1", '1', false, false, "1", ""},
    };
    for (auto& c : cases) {
        set("input_0", c.input);
        set("prompt_0", c.prompt);
        set("code_0", c.code);
        set("special_key", c.special);
        attendant_handler h(call, 0);
        h.call = 0;
        h.destination = str(c.typed);
        bool partial = false;
        str word;
        EXPECT_EQ(h.match_key_action("input_0", "prompt_0", "code_0", c.key, partial, word),
                  c.matched)
            << c.input << " " << c.typed;
        EXPECT_EQ(partial, c.partial) << c.input << " " << c.typed;
        EXPECT_EQ(h.destination, c.destination) << c.input << " " << c.typed;
        EXPECT_EQ(word, c.word) << c.input << " " << c.typed;
    }
    // "lang" toggles the call's language each time its key is entered.
    set("input_0", "5");
    set("prompt_0", "lang");
    set("code_0", "");
    for (const char* expected : {"de", "en", "de"}) {
        attendant_handler h(call, 0);
        h.destination = str("5");
        bool partial = false;
        str word;
        EXPECT_TRUE(h.match_key_action("input_0", "prompt_0", "code_0", '5', partial, word));
        EXPECT_EQ(word, "l");
        EXPECT_EQ(cell(cobjs, call, "lang"), expected);
    }
}

TEST_F(AttendantKeys, DialledDigits) {
    int twelve = extension("12");
    int one23 = extension("123");
    int32_t alias = new_row(user_alias, false);
    set_cell(user_alias, alias, "domain", str_from_int(domain), false, false);
    set_cell(user_alias, alias, "name", str("95"), true, false);
    struct {
        const char* completion;
        const char* mb_prefix;
        const char* excluded;
        const char* typed;
        char key;
        const char* word;
        int target;
    } cases[] = {
        {"3", "", "", "12", '2', "", 0},
        {"3", "", "", "123", '3', "c", one23},
        {"3", "", "123", "123", '3', "c", 0},
        {"3", "8", "", "8123", '3', "m", one23},
        {"pound", "", "", "123", '3', "", 0},
        {"pound", "", "", "123", '#', "c", one23},
        {"", "", "", "12", '2', "c", twelve},
        {"", "", "", "9", '9', "", 0},
        {"", "", "", "97", '7', "c", 0},
        {"", "8", "", "812", '2', "m", twelve},
        {"", "", "", "", '#', "", 0},
    };
    for (auto& c : cases) {
        set("completion", c.completion);
        set("excluded", c.excluded);
        set_cell(domains, domain, "mb_prefix", str(c.mb_prefix), true, false);
        attendant_handler h(call, 0);
        h.call = 0;
        h.destination = str(c.typed);
        EXPECT_EQ(h.match_dialled_digits(c.key), c.word) << c.completion << " " << c.typed;
        EXPECT_EQ(h.target, c.target) << c.completion << " " << c.typed;
    }
    // The name trigger begins dial by name.
    set("name_trigger", "0");
    set("completion", "");
    attendant_handler h(call, 0);
    h.call = 0;
    h.destination = str("0");
    EXPECT_EQ(h.match_dialled_digits('0'), "n");
}

TEST_F(AttendantKeys, EndOfPrompts) {
    struct {
        const char* state;
        const char* welcome_loop;
        const char* next;
    } cases[] = {
        {"welcome", "", "ask_extension"},       {"ask_extension", "", "ask_extension"},
        {"ask_extension", "5", "welcome"},      {"search_name", "", "search_name"},
        {"name_not_existing", "", "search_name"}, {"not_existing", "", "ask_extension"},
        {"busy", "", "ask_extension"},          {"action_wrong_pin", "", "action_pin"},
        {"action_failed", "", "ask_extension"}, {"say_ver", "", "ask_extension"},
        {"ask1", "", "ask2"},
    };
    for (auto& c : cases) {
        set("welcome_loop", c.welcome_loop);
        set_state(c.state);
        audio_end();
        EXPECT_EQ(text_of(state(call)), c.next) << c.state;
    }
    set_state("no_such_state");
    audio_end();
    EXPECT_TRUE(log_has("Attendant: Illegal state no_such_state"));
}

TEST_F(AttendantKeys, MenuKeys) {
    int twelve = extension("12");
    register_phone(twelve, "sip:12@127.0.0.1:5070");
    set("completion", "2");
    // A key during the welcome acts as in the menu; two digits complete.
    set_state("welcome");
    keys("1");
    EXPECT_EQ(text_of(state(call)), "wait_digits");
    keys("2");
    EXPECT_EQ(text_of(state(call)), "noise");
    // Digits naming nothing bring the announcement; its end the menu again.
    int32_t other = new_call();
    call = other;
    set_cell(cobjs, call, "iu", str_from_int(attendant_account), false, false);
    set_state("ask_extension");
    keys("77");
    EXPECT_EQ(text_of(state(call)), "not_existing");
    audio_end();
    EXPECT_EQ(text_of(state(call)), "ask_extension");
    // "*" in the middle of a number returns to the menu.
    keys("1*");
    EXPECT_EQ(text_of(state(call)), "ask_extension");
    // The service code of the version.
    keys("*#2915053#");
    EXPECT_EQ(text_of(state(call)), "say_ver");
    // A key that is no single character is only logged.
    {
        attendant_handler h(call, 0);
        h.on_dtmf(str("12"));
    }
    EXPECT_TRUE(log_has("Attendant: Received unknown DTMF 12"));
}

TEST_F(AttendantKeys, NameSelection) {
    int a = named("21", "Ann", "One");
    int b = named("22", "Ann", "Two");
    int c = named("23", "Ann", "Three");
    register_phone(b, "sip:22@127.0.0.1:5070");
    set("name_trigger", "0");
    set_state("ask_extension");
    keys("0");
    EXPECT_EQ(text_of(state(call)), "search_name");
    // The three names cannot be told apart by more keys: offered at once.
    keys("2");
    EXPECT_EQ(text_of(state(call)), "select_name");
    EXPECT_EQ(cell(cobjs, call, "i6"),
              std::to_string(a) + " " + std::to_string(b) + " " + std::to_string(c));
    keys("4");  // no fourth name: nothing happens
    EXPECT_EQ(text_of(state(call)), "select_name");
    keys("2");
    EXPECT_EQ(text_of(state(call)), "noise");
    EXPECT_EQ(text_of(get(cobjs, call, "i1")).rfind(std::to_string(b) + " ", 0), 0u);

    // "#" offers whatever the keys so far match.
    int d = named("24", "Bob", "Four");
    call = new_call();
    set_cell(cobjs, call, "iu", str_from_int(attendant_account), false, false);
    set_state("search_name");
    keys("2#");
    EXPECT_EQ(text_of(state(call)), "select_name");
    EXPECT_EQ(cell(cobjs, call, "i6"), std::to_string(a) + " " + std::to_string(b) + " " +
                                           std::to_string(c) + " " + std::to_string(d));
    keys("*");  // back to the menu
    EXPECT_EQ(text_of(state(call)), "ask_extension");
}

TEST_F(AttendantKeys, ActionPin) {
    int person = extension("12");
    set_ext(person, "mb_pin", "1234");
    int desk = extension("300");
    set("action", "hotdesk");
    set("parameter", "300");
    set("completion", "2");
    // The right PIN: the desk takes the dialled person's name.
    set_state("ask_extension");
    keys("12");
    EXPECT_EQ(text_of(state(call)), "action_pin");
    keys("1234");
    EXPECT_EQ(text_of(state(call)), "action_thanks");
    EXPECT_EQ(get_account_setting(desk, str("cfr")), "12");
    EXPECT_EQ(get_account_setting(person, str("cfr")), "");

    // Wrong PINs: a short one with "#", a long one; the third ends the call
    // and counts three failed logins against the caller's address, which
    // blocks it at a threshold of three.
    call = new_call();
    set_cell(cobjs, call, "iu", str_from_int(attendant_account), false, false);
    set_cell(legs, str_to_int(get(cobjs, call, "leg")), "source", str("udp:192.0.2.44:5060"),
             false, false);
    static std::vector<std::string> blocked;
    blocked.clear();
    // The blocking is the process's own, so the test takes back what it
    // set, however it ends: the caller's failure record, the block (on
    // port 0, which covers every port of the address), the reporter and
    // the thresholds the process starts with.
    struct blocking_restored {
        ~blocking_restored() {
            adr_port source;
            adr_port_init(source, parse_ip_adr(str("192.0.2.44")), 0);
            bw_sub_source(source, 0);
            authentication_result(time_ns_now(), source, 0, 3, str());
            bw_report = nullptr;
            bw_set_thresholds(10, 1000);
        }
    } restored;
    bw_report = [](const str& address, bool block, const str&, const str& reason) {
        if (block) blocked.push_back(text_of(address) + " " + text_of(reason));
    };
    bw_set_thresholds(3, 60000);
    set_state("ask_extension");
    keys("12");
    keys("123#");
    EXPECT_EQ(text_of(state(call)), "action_wrong_pin");
    audio_end();
    keys("99999");
    EXPECT_EQ(text_of(state(call)), "action_wrong_pin");
    audio_end();
    posted_messages::bodies().clear();
    keys("#");
    EXPECT_TRUE(log_has("Attendant: 3 wrong PINs for action hotdesk"));
    bool hung_up = false;
    for (const std::string& line : posted_lines())
        if (line.find("486") != std::string::npos) hung_up = true;
    EXPECT_TRUE(hung_up);
    ASSERT_EQ(blocked.size(), 1u);
    EXPECT_EQ(blocked[0].rfind("192.0.2.44", 0), 0u) << blocked[0];
}

// What a caller types stops growing at 64 keys: a number ended by "#" only
// keeps its first 64 digits.
TEST_F(AttendantKeys, TypedKeysAreBounded) {
    set("completion", "pound");
    set_state("ask_extension");
    keys(std::string(70, '7').c_str());
    attendant_handler h(call, 0);
    EXPECT_EQ(text_of(h.state), "wait_digits");
    EXPECT_EQ(text_of(h.destination), std::string(64, '7'));
}

// "#" with the call connected fetches the target's door address when it is
// http or https; any other address is refused and logged without a request.
TEST_F(AttendantKeys, DoorAddresses) {
    int door = extension("12");
    struct {
        const char* url;
        const char* logged;
    } cases[] = {
        {"ftp://u:pw@door.local/open?k=1",
         "Attendant: Door opener address refused, not http: ftp://door.local/open"},
        {"file:///etc/passwd", "Attendant: Door opener address refused, not http: file:///etc/passwd"},
        // No name service here: the request is made and fails at once.
        {"http://door.invalid/open", "Door opening by  failed with code 404"},
    };
    for (auto& c : cases) {
        restart_log_capture();
        set_ext(door, "door_url", c.url);
        {
            attendant_handler h(call, 0);
            h.state = str("connected");
            h.target = door;
        }
        keys("#");
        EXPECT_TRUE(log_has(c.logged)) << c.url;
    }
}

TEST_F(AttendantKeys, ActionFailed) {
    int person = extension("12");
    set_ext(person, "mb_pin", "1234");
    set("action", "hotdesk");
    set("parameter", "999");  // no such desk
    set("completion", "2");
    set_state("ask_extension");
    keys("121234");
    EXPECT_EQ(text_of(state(call)), "action_failed");
    audio_end();
    EXPECT_EQ(text_of(state(call)), "ask_extension");
}

TEST_F(AttendantKeys, OutsideNumberWithoutOwnDialPlan) {
    // A key action rewrites to an outside number; the outside caller has
    // no extension and the attendant no dial plan of its own.
    set("input_0", "9");
    set("code_0", "0301234567");
    set_state("ask_extension");
    keys("9");
    EXPECT_EQ(text_of(state(call)), "not_existing");
    for (const std::string& e : entries()) EXPECT_EQ(e.rfind("extcall", 0), std::string::npos) << e;
    EXPECT_TRUE(log_has("Attendant: No dial plan for outside caller, not dialling"));
}

}  // namespace services_attendant_keys
}  // namespace
