// A scratch store for the attendant's connection and redirection: a
// domain with extensions, their registrations, the classes of every type
// word recording what they were handed (the attendant's own entry can run
// the real attendant), and the diversions recorded.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "accounts/account_lookup.h"
#include "calls/call_routing.h"
#include "services/attendant_handler.h"
#include "services/attendant_offers.h"
#include "services/attendant_routing.h"
#include "services/attendant_shared.h"
#include "support/hex.h"
#include "tests/calls/call_fixture.h"

namespace attendant_connect_test {

// What the classes were handed: "type entry account flag alias number text".
inline std::vector<std::string>& entries() {
    static std::vector<std::string> v;
    return v;
}
// The diversions recorded: "mailbox reason".
inline std::vector<std::string>& diversions() {
    static std::vector<std::string> v;
    return v;
}

// Whether a call handed to the attendant class runs the attendant itself.
inline bool& run_attendant() {
    static bool on = false;
    return on;
}

inline void record_entry(int32_t call, const new_call_request& r) {
    entries().push_back(text_of(get(cobjs, call, "type")) + " " + entry_word(r.entry) + " " +
                        std::to_string(r.account) + " " + (r.flag ? "1" : "0") + " " +
                        std::to_string(r.alias) + " " + std::to_string(r.number) + " " +
                        text_of(r.text));
    if (run_attendant() && get(cobjs, call, "type") == "attendant" &&
        r.entry == new_call_entry::plain) {
        attendant_handler h(call, 0);
        h.on_new_call(r.account, r.flag, r.alias);
    }
}

inline const call_handler_methods recorder = {nullptr, nullptr, nullptr, nullptr, record_entry};

struct AttendantStore : testing::Test {
    AttendantStore() {
        entries().clear();
        diversions().clear();
        run_attendant() = false;
        call_routing_hooks = {};
        attendant_routing_hooks = {};
        attendant_shared_hooks = {};
        attendant_offer_hooks = {};
        call_routing_hooks.set_diversion = [](int32_t, int mailbox, const str& reason) {
            diversions().push_back(std::to_string(mailbox) + " " + text_of(reason));
        };
        for (const char* w : {"acd", "attendant", "caller", "conference", "extcall", "hoot", "hunt",
                              "ivrnode", "mailbox", "orbit", "srvflag", "starcode"})
            register_call_handler(w, recorder);
        set_log_level(LOG_APP, str("9"));
        // No camp-on offers get in the way of the busy and unavailable
        // treatment.
        set_cell(domains, domain, "camp_enabled", str("false"), true, false);
    }
    ~AttendantStore() {
        call_routing_hooks = {};
        attendant_routing_hooks = {};
        attendant_shared_hooks = {};
        attendant_offer_hooks = {};
        run_attendant() = false;
    }
    call_store store;
    int domain = make_domain("example.com");

    int extension(const char* names) { return make_account(domain, names, "extensions"); }
    void set_ext(int account, const char* column, const char* value) {
        set_cell(extensions, get_extension_id(account), column, str(value), true, false);
    }
    // A REGISTER binding of the account that does not expire.
    int32_t register_phone(int account, const char* contact) {
        int32_t r = new_row(registrations, false);
        set_cell(registrations, r, "tuser", str_from_int(account), false, false);
        set_cell(registrations, r, "fuser", str_from_int(account), false, false);
        set_cell(registrations, r, "contact", str(contact), false, false);
        set_cell(registrations, r, "callid", str(contact) + str("-reg"), true, false);
        return r;
    }
    // A personal-attendant call from Alice (201, no account) on port 10.
    int32_t new_call() {
        int32_t call = make_call(domain, "c@host", "attendant", "10");
        posted_messages::bodies().clear();
        return call;
    }
    str state(int32_t call) { return str_field(get(cobjs, call, "is"), 0, ' '); }
};

// The posted lines that begin with the element name.
inline std::vector<std::string> posted(const char* element) {
    std::vector<std::string> out;
    std::string prefix = std::string(element) + " ";
    for (const std::string& line : posted_lines())
        if (line.rfind(prefix, 0) == 0 || line == element) out.push_back(line);
    return out;
}

}  // namespace attendant_connect_test
