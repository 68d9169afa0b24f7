// The trunk call handler's dial-in services: which extension the digits
// select, the PIN with its bound and the cell-phone caller, customer ids,
// the dialling completion rules of calling cards, and the states kept in
// the call object between events.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "accounts/account_settings.h"
#include "calls/call_objects.h"
#include "net/black_white.h"
#include "services/extcall_handler.h"
#include "services/extcall_setup.h"
#include "store/table_catalogue.h"
#include "support/hex.h"
#include "tests/calls/call_fixture.h"

namespace {
namespace services_extcall_handler {

struct ExtcallHandler : testing::Test {
    call_store store;
    int domain = make_domain("example.com");
    int card = make_account(domain, "800", "callingcards");
    int ext12 = make_account(domain, "12", "extensions");
    int ext123 = make_account(domain, "123", "extensions");
    int32_t call = make_call(domain, "call-1", "extcall", "port-1");
    int32_t leg = str_to_int(get(cobjs, call, "leg"));

    ExtcallHandler() {
        set_log_level(LOG_APP, str("3"));
        register_call_handler("extcall", extcall_call_methods);
        register_call_event_methods("extcall", extcall_event_methods);
        set_account_setting(ext12, str("mb_pin"), str("4711"));
        set_account_setting(ext123, str("mb_pin"), str("9999"));
        set_cell(cobjs, call, "iu", str_from_int(card), false, false);
        set_cell(legs, leg, "source", str("udp:192.0.2.77:5060"), false, false);
        store.posted.clear();
    }
    ~ExtcallHandler() {
        clear_call_handlers();
        clear_call_event_methods();
    }

    void dial_in() {
        new_call_request request;
        request.entry = new_call_entry::dial;
        hand_call_to_handler(call, request);
    }
    void keys(const char* typed) {
        for (const char* k = typed; *k; k++) {
            extcall_handler h(call, 0);
            h.on_dtmf(str(k, 1));
        }
    }
    void timer(const char* name, const char* argument) {
        extcall_handler h(call, 0);
        h.on_timeout(str(name), str(argument), leg);
    }
    std::string slot(const char* name) { return text_of(get(cobjs, call, name)); }
    bool hung_up() {
        for (const std::string& line : posted_lines())
            if (line == "SetDialogState port-1 486 Busy Here") return true;
        return false;
    }
};

TEST(ExtcallRules, autodial_and_pin_compare) {
    struct {
        const char* digits;
        const char* rule;
        const char* state;
    } dialling[] = {
        {"2125551234", "nanpa", "#"}, {"212555123", "nanpa", " "}, {"911", "nanpa", "#"},
        {"011", "nanpa", "T"},        {"01149301", "nanpa", "T"},  {"12125551234", "nanpa", "#"},
        {"15551234", "nanpa", "#"},   {"1212555", "nanpa", " "},   {"111", "nanpa", " "},
        {"4930", "row", "T"},         {"4930", "", " "},
    };
    for (auto& c : dialling)
        EXPECT_EQ(text_of(autodial_state(str(c.digits), str(c.rule))), c.state)
            << c.digits << " " << c.rule;

    struct {
        const char* typed;
        const char* expected;
        bool matches;
    } pins[] = {
        {"4711", "4711", true},   {"4712", "4711", false}, {"471", "4711", false},
        {"47111", "4711", false}, {"", "", false},         {"1", "", false},
    };
    for (auto& c : pins)
        EXPECT_EQ(pin_matches(str(c.typed), str(c.expected)), c.matches)
            << c.typed << " " << c.expected;
}

TEST_F(ExtcallHandler, customer_id_rules_of_the_domain) {
    int32_t entry = new_row(adrbook, false);
    set_cell(adrbook, entry, "user", str_from_int(ext12), false, false);
    set_cell(adrbook, entry, "cmc", str("77"), false, false);
    struct {
        const char* mode;
        const char* code;
        bool valid;
    } cases[] = {
        {"4", "1234", true}, {"4", "123", false}, {"#", "", true},
        {"", "77", true},    {"", "78", false},   {"", "", false},
    };
    for (auto& c : cases) {
        set_cell(domains, domain, "cmcmode", str(c.mode), false, false);
        EXPECT_EQ(is_valid_customer_id(ext12, str(c.code)), c.valid) << c.mode << " " << c.code;
    }
}

// 1, 2 names extension 12, but 123 begins with it: 12 is taken on "#" or
// when the pause timer sends "#"; 1, 2, 3 takes 123 at once.
TEST_F(ExtcallHandler, extension_entry_keeps_longer_names_reachable) {
    dial_in();
    EXPECT_EQ(slot("is"), "enter_extension");
    keys("12");
    EXPECT_EQ(slot("is"), "enter_extension");
    keys("#");
    EXPECT_EQ(slot("is"), "enter_pin");
    EXPECT_EQ(slot("i1"), "12");

    set_cell(cobjs, call, "is", str("enter_extension"), false, false);
    set_cell(cobjs, call, "i6", str(), false, false);
    keys("12");
    timer("send-input", "#");
    EXPECT_EQ(slot("i1"), "12");
    EXPECT_EQ(slot("is"), "enter_pin");

    set_cell(cobjs, call, "is", str("enter_extension"), false, false);
    set_cell(cobjs, call, "i6", str(), false, false);
    keys("123");
    EXPECT_EQ(slot("is"), "enter_pin");
    EXPECT_EQ(slot("i1"), "123");
    EXPECT_EQ(slot("i2"), "9999");
}

// The right PIN leads on to the number; three wrong ones end the call with
// a log line, each counted against the caller's address.
TEST_F(ExtcallHandler, pin_accepted_and_wrong_pins_bounded) {
    dial_in();
    keys(
        "123"
        "9999");
    EXPECT_EQ(slot("is"), "numw");
    EXPECT_FALSE(hung_up());

    int32_t other = make_call(domain, "call-2", "extcall", "port-2");
    call = other;
    leg = str_to_int(get(cobjs, call, "leg"));
    set_cell(cobjs, call, "iu", str_from_int(card), false, false);
    // Failure records outlive the test: each run calls from an address
    // of its own.
    static int run = 0;
    std::string source = "udp:198.51.100." + std::to_string(1 + run++ % 250) + ":5060";
    set_cell(legs, leg, "source", str(source.c_str()), false, false);
    store.posted.clear();
    int failures = bw_failure_count();
    dial_in();
    keys(
        "123"
        "0000");
    EXPECT_EQ(slot("is"), "wrong_pin");
    keys("#");
    EXPECT_EQ(slot("is"), "wrong_pin");
    EXPECT_FALSE(hung_up());
    keys("1111");
    bool ended = false;
    for (const std::string& line : posted_lines())
        if (line == "SetDialogState port-2 486 Busy Here") ended = true;
    EXPECT_TRUE(ended);
    EXPECT_TRUE(log_has("Extcall: 3 wrong PINs for account 123 from " + source));
    EXPECT_EQ(bw_failure_count(), failures + 1);
}

// A caller whose number is an extension's cell phone skips the PIN only
// when the domain trusts caller ids and a trusted trunk asserts him.
TEST_F(ExtcallHandler, cell_phone_caller_skips_the_pin_only_when_asserted) {
    int32_t cell_row = new_row(cells, false);
    set_cell(cells, cell_row, "number", str("+4930555123"), false, false);
    set_cell(cells, cell_row, "user", str_from_int(ext12), false, false);
    set_cell(domains, domain, "trust_callerid", str("true"), false, false);
    set_cell(domains, domain, "country_code", str("49"), false, false);
    set_cell(cobjs, call, "from", str("<sip:+4930555123@carrier.example.net>"), false, false);
    int trunk = make_trunk(domain, "carrier");
    set_cell(legs, leg, "trunk", str_from_int(trunk), false, false);

    struct {
        const char* trusted;
        const char* from_source;
        const char* state;
    } cases[] = {
        {"false", "pai", "enter_pin"},
        {"true", "from", "enter_pin"},
        {"true", "pai", "numw"},
    };
    for (auto& c : cases) {
        set_cell(trunks, trunk, "trusted", str(c.trusted), false, false);
        set_cell(trunks, trunk, "from_source", str(c.from_source), false, false);
        dial_in();
        EXPECT_EQ(slot("is"), c.state) << c.trusted << " " << c.from_source;
        EXPECT_EQ(slot("i1"), "12");
    }
}

// A state name outside the table is logged and plays nothing; a key text
// of more than one key is ignored with a log line.
TEST_F(ExtcallHandler, unknown_state_and_key_texts) {
    set_log_level(LOG_APP, str("0"));
    {
        extcall_handler h(call, 0);
        h.enter_state("nowhere");
        h.on_dtmf(str("12"));
    }
    EXPECT_TRUE(log_has("Extcall: Illegal state nowhere"));
    EXPECT_TRUE(log_has("Received unknown DTMF 12"));
}

}  // namespace services_extcall_handler
}  // namespace
