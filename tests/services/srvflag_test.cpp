// Service flags: the weekly hours as the flag and the office hours read
// them, the clock mode and its periodic job, and the flag's call with its
// PIN, its tries and its waiting time.
#include "services/srvflag_handler.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "services/attendant_redirect.h"
#include "support/hex.h"
#include "tests/calls/call_fixture.h"

namespace {
namespace services_srvflag {

struct ServiceFlag : testing::Test {
    call_store store;
    int domain = make_domain("example.com");
    int caller = make_account(domain, "100", "extensions");
    int account = make_account(domain, "700", "srvflags");
    int32_t row = str_to_int(get(users, account, "id"));

    ServiceFlag() { set_log_level(LOG_APP, str("9")); }
    void set(const char* column, const char* value) {
        set_cell(srvflags, row, column, str(value), true, false);
    }
    std::string column(const char* name) { return text_of(get(srvflags, row, name)); }
    int32_t call_in(const char* port = "10") {
        int32_t call = make_call(domain, "sf-call", "srvflag", port);
        set_cell(cobjs, call, "iu", str_from_int(account), true, false);
        set_cell(legs, str_to_int(get(cobjs, call, "leg")), "ext", str_from_int(caller), true,
                 false);
        srvflag_handler h(call, 0);
        h.on_new_call();
        return call;
    }
    static void keys(int32_t call, const char* typed) {
        for (const char* k = typed; *k; k++) {
            srvflag_handler h(call, 0);
            h.on_dtmf(str(k, 1));
        }
    }
    static void audio_end(int32_t call) {
        srvflag_handler h(call, 0);
        h.on_audio_end();
    }
    static std::string slot(int32_t call, const char* name) { return text_of(get(cobjs, call, name)); }
    static std::string last_prompt() {
        std::string out;
        for (const str& body : posted_messages::bodies()) {
            xml_node node(body, 0);
            if (strip_xml_prefix(node.name) != "SetDialogState") continue;
            str rest = node.content, child, inner;
            while (take_child_element(rest, child, inner))
                if (child == "PlayFile" && !str_is_empty(inner)) out = text_of(inner);
        }
        return out;
    }
    static bool hung_up() {
        for (const std::string& line : posted_lines())
            if (line == "SetDialogState 10 486 Busy Here") return true;
        return false;
    }
};

TEST_F(ServiceFlag, weekly_hours_for_the_flag_and_the_office_hours) {
    set("mon", "8:00-12:00 13:00-17:00");
    set("tue", "22:00-6:00");
    set("wed", "12:15AM-1:00");
    set("holiday", "12/25");
    str days[7] = {
        str(), str("8:00-12:00 13:00-17:00"), str("22:00-6:00"), str("12:15AM-1:00"), str(), str(),
        str()};
    // 21 December 2026 is a Monday (weekday 2).
    struct {
        const char* local;
        bool inside;
    } cases[] = {
        {"2026 12 21 07:59:00 2", false}, {"2026 12 21 08:00:00 2", true},
        {"2026 12 21 12:00:00 2", false}, {"2026 12 21 16:59:00 2", true},
        {"2026 12 21 17:00:00 2", false}, {"2026 12 22 23:00:00 3", true},
        {"2026 12 22 05:59:00 3", true},  {"2026 12 22 12:00:00 3", false},
        {"2026 12 23 00:15:00 4", true},  {"2026 12 23 00:14:00 4", false},
        {"2026 12 20 10:00:00 1", false},
    };
    for (auto& c : cases) {
        // The flag is set outside the hours; the office hours are open inside.
        set("invert", "");
        EXPECT_EQ(evaluate_service_flag_clock(str(c.local), row), !c.inside) << c.local;
        set("invert", "true");
        EXPECT_EQ(evaluate_service_flag_clock(str(c.local), row), c.inside) << c.local;
        EXPECT_EQ(match_week_schedule(str(c.local), str("12/25"), days, false), c.inside)
            << c.local;
        EXPECT_EQ(match_week_schedule(str(c.local), str("12/25"), days, true), !c.inside)
            << c.local;
    }
    // A holiday counts as outside the hours for the flag, as open for the
    // office hours, whatever the hours say.
    const char* christmas = "2026 12 25 10:00:00 6";
    set("fri", "8:00-17:00");
    set("invert", "");
    EXPECT_TRUE(evaluate_service_flag_clock(str(christmas), row));
    set("invert", "true");
    EXPECT_FALSE(evaluate_service_flag_clock(str(christmas), row));
    EXPECT_TRUE(match_week_schedule(str(christmas), str("12/25"), days, false));
}

TEST_F(ServiceFlag, state_clock_mode_and_the_periodic_job) {
    int extension = caller;
    EXPECT_EQ(get_service_flag_state(extension), "false");
    EXPECT_TRUE(log_has("Account 100@example.com is not a service flag"));
    EXPECT_EQ(get_service_flag_state(account), "");  // stored, even when empty
    set("state", "true");
    EXPECT_EQ(get_service_flag_state(account), "true");

    // Clock mode: set outside 8:00-17:00 every day, in the domain's zone.
    set_cell(domains, domain, "timezone", str("UTC"), true, false);
    for (const char* day : {"sun", "mon", "tue", "wed", "thu", "fri", "sat"})
        set(day, "8:00-17:00");
    set("mode", "clock");
    set("state", "");
    // 21 December 2026 16:59:30 and 17:00:00 UTC.
    time_ms before = time_ms(1797872370) * 1000;
    time_ms after = time_ms(1797872400) * 1000;
    EXPECT_EQ(get_service_flag_state_at(account, before), "false");
    EXPECT_EQ(get_service_flag_state_at(account, after), "true");
    EXPECT_EQ(update_service_flags_at(before), 15);
    EXPECT_EQ(column("last"), "false");
    EXPECT_EQ(column("state"), "false");
    EXPECT_EQ(update_service_flags_at(before + 14000), 1);
    EXPECT_EQ(update_service_flags_at(after), 15);
    EXPECT_EQ(column("last"), "true");
    EXPECT_EQ(column("state"), "true");
    // A state set by other means stays until the clock result changes.
    set("state", "false");
    update_service_flags_at(after + 15000);
    EXPECT_EQ(column("state"), "false");
}

TEST_F(ServiceFlag, pin_toggles_and_the_office_hours_follow) {
    set("pin", "1234");
    set("state", "false");
    const std::string hours = R"({"selected":"700"})";
    EXPECT_TRUE(check_office_hours_at(domain, caller, str(hours.c_str()), 0));
    int32_t call = call_in();
    EXPECT_EQ(slot(call, "is"), "pin");
    keys(call, "1234");
    EXPECT_EQ(column("state"), "true");
    EXPECT_EQ(slot(call, "is"), "on");
    EXPECT_EQ(last_prompt(), "audio_moh/bi_gong1.wav");
    EXPECT_FALSE(check_office_hours_at(domain, caller, str(hours.c_str()), 0));
    posted_messages::bodies().clear();
    audio_end(call);
    EXPECT_TRUE(hung_up());
    // Allowed callers toggle at once; "service" sounds speak.
    set("allow_ext", "1*");
    set("sound", "service");
    call = call_in("11");
    EXPECT_EQ(slot(call, "is"), "off");
    EXPECT_EQ(column("state"), "false");
    // A clock flag refuses every toggle.
    set("mode", "clock");
    call = call_in("12");
    EXPECT_EQ(column("state"), "false");
}

TEST_F(ServiceFlag, wrong_pins_and_silence_end_the_call) {
    set("pin", "1234");
    set("state", "false");
    int32_t call = call_in();
    keys(call, "1111");
    EXPECT_EQ(slot(call, "is"), "wrong");
    keys(call, "2");  // the first key of the next try
    EXPECT_EQ(slot(call, "is"), "pin");
    keys(call, "222");
    EXPECT_EQ(slot(call, "is"), "wrong");
    keys(call, "3333");
    EXPECT_EQ(slot(call, "is"), "failed");
    EXPECT_TRUE(log_has("3 wrong PINs, call ended"));
    keys(call, "1234");
    EXPECT_EQ(column("state"), "false");
    posted_messages::bodies().clear();
    audio_end(call);
    EXPECT_TRUE(hung_up());

    // Nobody allowed and no PIN: refused.
    set("pin", "");
    call = call_in("10");
    EXPECT_EQ(slot(call, "is"), "invalid");

    // The PIN prompt does not wait for ever.
    set("pin", "1234");
    posted_messages::bodies().clear();
    call = call_in("10");
    bool armed = false;
    for (const std::string& line : posted_lines())
        if (line == "SetDialogTimeout 10 keys 20000") armed = true;
    EXPECT_TRUE(armed);
    keys(call, "12");
    posted_messages::bodies().clear();
    {
        srvflag_handler h(call, 0);
        h.on_timeout(str("keys"));
    }
    EXPECT_TRUE(hung_up());
    EXPECT_EQ(column("state"), "false");
}

}  // namespace services_srvflag
}  // namespace
