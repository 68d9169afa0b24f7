// Agent groups in a scratch store: a domain, groups with their settings
// rows, agents with or without a registered phone, queued calls with entry
// times and legs of other calls.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/time_text.h"
#include "services/acd_agents.h"
#include "services/acd_call_record.h"
#include "services/acd_selection.h"
#include "support/hex.h"
#include "tests/calls/call_fixture.h"

struct AcdFixture : testing::Test {
    call_store store;
    int domain = make_domain("example.com");
    int next_port = 100;

    AcdFixture() { set_log_level(LOG_APP, str("9")); }

    int group(const char* name, const char* agents = "", const char* jump = "*") {
        int g = make_account(domain, name, "acds");
        set(g, "agents", agents);
        set(g, "jump", jump);
        return g;
    }
    static int32_t row_of(int account) { return str_to_int(get(users, account, "id")); }
    static void set(int g, const char* column, const char* value) {
        set_cell(acds, row_of(g), column, str(value), true, false);
    }
    static std::string setting(int g, const char* column) {
        return text_of(get(acds, row_of(g), column));
    }
    // An extension, with one phone registered unless told otherwise.
    int agent(const char* name, bool registered = true) {
        int a = make_account(domain, name, "extensions");
        if (registered) {
            int32_t r = new_row(registrations, false);
            set_cell(registrations, r, "tuser", str_from_int(a), false, false);
            set_cell(registrations, r, "fuser", str_from_int(a), false, false);
            set_cell(registrations, r, "contact", str("sip:phone@127.0.0.1:5070"), false, false);
            set_cell(registrations, r, "callid", str(name) + str("-reg"), true, false);
        }
        return a;
    }
    static void ext(int a, const char* column, const str& value) {
        set_cell(extensions, row_of(a), column, value, true, false);
    }
    // A call queued in the group in the state, entered at the time (ms).
    int32_t queued(int g, const char* state, time_ms entered) {
        std::string port = std::to_string(next_port++);
        int32_t call = make_call(domain, ("q" + port).c_str(), "acd", port.c_str());
        set_cell(cobjs, call, "iu", str_from_int(g), true, false);
        set_cell(cobjs, call, "is", str(state), true, false);
        set_cell(cobjs, call, "i7", time_ms_format(entered), true, false);
        return call;
    }
    // A leg of the agent in the call (another call when 0).
    int32_t busy(int a, int32_t call = 0) {
        if (!call) call = make_call(domain, ("o" + std::to_string(next_port)).c_str(), "", "");
        std::string port = std::to_string(next_port++);
        int32_t leg = add_leg(call, port.c_str());
        set_cell(legs, leg, "ext", str_from_int(a), true, false);
        return leg;
    }
    static std::vector<int> ids(std::initializer_list<int> v) { return std::vector<int>(v); }
};
