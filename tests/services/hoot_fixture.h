// A paging group of the domain example.com with extensions that may have a
// registered phone, the handler registered, and what its calls posted.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "calls/call_events.h"
#include "calls/call_neighbours.h"
#include "calls/call_routing.h"
#include "services/hoot_handler.h"
#include "services/hoot_pages.h"
#include "support/hex.h"
#include "tests/calls/call_fixture.h"
#include "tests/store/scratch_dir.h"

// Sets up a paging group on account 800 and lets tests drive calls to it through the same routing
// and dialog event functions the handler answers to. The constructor points global hooks at the
// paging code and empties the lists and tables that outlive a test; the destructor takes the hooks
// away again. A test normally creates phones with extension(), configures the group with set(),
// places a call with call_group(), answers with respond() and reads the outcome with posted() and
// slot(). A leg must have its port from give_ports() before respond() can address it.
struct hoot_fixture : testing::Test {
    scratch_dir files;  // the working directory: tones, recordings
    call_store store;
    int domain = make_domain("example.com");
    int group = make_account(domain, "800", "hoots");
    // The group's settings are a row of the hoots table, and the users row of the account holds
    // that row's number. set() therefore writes to row, not to group.
    int32_t row = str_to_int(get(users, group, "id"));
    // Starts above 10, the port of the caller in call_group(), so that a member never shares it.
    int next_port = 20;

    static std::vector<std::string>& notices() {
        static std::vector<std::string> v;
        return v;
    }

    hoot_fixture() {
        set_log_level(LOG_APP, str("9"));
        register_call_handler("hoot", hoot_call_methods);
        register_call_event_methods("hoot", hoot_event_methods);
        call_neighbours.play_pending_page = [](int g) { play_pending_page(g, 0); };
        notices().clear();
        call_routing_hooks.notify_admins = [](int, int, const str& subject, const str& text,
                                              const str&) {
            notices().push_back(::text_of(subject) + ": " + ::text_of(text));
        };
        // The page tests compare the size of messages with 0, so rows left by an earlier test
        // would fail them.
        drop_all_rows(messages);
        drop_all_rows(audiofiles);
        posted_messages::bodies().clear();
    }
    ~hoot_fixture() override {
        call_neighbours.play_pending_page = nullptr;
        call_routing_hooks.notify_admins = nullptr;
        clear_call_event_methods();
    }
    void set(const char* column, const char* value) {
        set_cell(hoots, row, column, str(value), true, false);
    }
    // An extension with one phone registered (none for an empty contact).
    int extension(const char* name, const char* contact = "sip:phone@127.0.0.1:5070") {
        int account = make_account(domain, name, "extensions");
        if (*contact) {
            int32_t r = new_row(registrations, false);
            set_cell(registrations, r, "tuser", str_from_int(account), false, false);
            set_cell(registrations, r, "fuser", str_from_int(account), false, false);
            set_cell(registrations, r, "contact", str(contact), false, false);
            set_cell(registrations, r, "callid", str(name) + str("-reg"), true, false);
        }
        return account;
    }
    // The legs the server half has not named yet get their ports.
    void give_ports() {
        // Legs that have a port keep it, so this can be called again after a step that creates
        // more legs.
        for (int32_t leg : select_all_rows(legs))
            if (get(legs, leg, "id") == "")
                set_cell(legs, leg, "id", str_from_int(next_port++), true, false);
    }
    // A call on port 10 from the extension (0: from outside) routed to the group.
    int32_t call_group(int caller) {
        int32_t call = make_call(domain, "h@host", "", "10");
        // With caller 0 the leg gets no ext, which makes the call one from outside.
        if (caller)
            set_cell(legs, str_to_int(get(cobjs, call, "leg")), "ext", str_from_int(caller), true,
                     false);
        // Cleared before routing, so that posted() shows what the routing and the handler sent and
        // nothing from the setup.
        posted_messages::bodies().clear();
        route_call_to_destination(0, 0, call, str("800"));
        give_ports();
        return call;
    }
    static int32_t primary(int32_t call) { return str_to_int(get(cobjs, call, "leg")); }
    static std::vector<int32_t> members(int32_t call) {
        std::vector<int32_t> out;
        for (int32_t leg : select_rows(legs, str("ref"), str_from_int(call)))
            if (leg != primary(call)) out.push_back(leg);
        return out;
    }
    static void respond(int32_t leg, int code) {
        dialog_response r;
        r.call_id = get(legs, leg, "id");
        r.code = code;
        handle_dialog_response(r);
    }
    static std::vector<std::string> posted(const char* element) {
        std::vector<std::string> out;
        // The blank makes the whole element name count, and it also means that a message without
        // arguments, such as DeleteFile, is not found here.
        std::string prefix = std::string(element) + " ";
        for (const std::string& line : posted_lines())
            if (line.rfind(prefix, 0) == 0) out.push_back(line);
        return out;
    }
    static std::string slot(int32_t call, const char* name) { return text_of(get(cobjs, call, name)); }
};
