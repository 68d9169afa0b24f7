// Extensions 40, 41 and 42 of example.com with calls between them, their
// subscriptions, and the NOTIFYs that presence sends, caught at the account
// hook that carries them.
#pragma once

#include <string>
#include <vector>

#include "accounts/account_names.h"
#include "calls/call_presence.h"
#include "calls/presence_bodies.h"
#include "calls/presence_state.h"
#include "support/hex.h"
#include "tests/calls/call_fixture.h"

// Builds a small domain with three extensions and records the NOTIFYs that presence code hands to
// hooks.send_account_notify. Tests create subscriptions and calls as bare table rows, trigger an
// update themselves, then read sent_notifies(), where entries stand in sending order. That list,
// the hooks and the tables are shared by the whole process, so the constructor resets what it
// relies on before each test.
struct sent_notify {
    int account;
    int32_t registration;
    std::string event, type, body;
};

// A static inside an inline function gives one list to all test sources that include this header,
// and lets the hook reach it without capturing the fixture.
inline std::vector<sent_notify>& sent_notifies() {
    static std::vector<sent_notify> list;
    return list;
}

struct presence_store : call_store {
    // Member order matters: domain must be initialised before the accounts that are created in it.
    int domain = make_domain("example.com");
    int ext40 = make_account(domain, "40", "extensions");
    int ext41 = make_account(domain, "41", "extensions");
    int ext42 = make_account(domain, "42", "extensions");

    presence_store() {
        sent_notifies().clear();
        // Lamps hold what watchers were last shown and regidx ties accounts to list subscriptions;
        // rows left from an earlier test would suppress or add NOTIFYs.
        drop_all_rows(lamps);
        drop_all_rows(regidx);
        presence_hooks = {};
        hooks.send_account_notify = [](int account, int registration, const str& event,
                                       const str& type, const str& body) {
            sent_notifies().push_back({account, registration, text_of(event), text_of(type), text_of(body)});
        };
    }
    ~presence_store() {
        presence_hooks = {};
        sent_notifies().clear();
    }

    int32_t subscribe(int watcher, int watched, const char* event) {
        int32_t r = new_row(registrations, false);
        set_cell(registrations, r, "domain", str_from_int(domain), false, false);
        set_cell(registrations, r, "fuser", str_from_int(watcher), false, false);
        set_cell(registrations, r, "tuser", str_from_int(watched), false, false);
        set_cell(registrations, r, "event", str(event), false, false);
        // The row number keeps call ids apart when one test subscribes several times: row 3
        // becomes sub-3.
        set_cell(registrations, r, "callid", str("sub-") + str_from_int(r), false, false);
        return r;
    }

    static void set_extension(int account, const char* column, const char* value) {
        // The extensions table has its own row numbers, so the account id has to be translated
        // first.
        set_cell(extensions, get_extension_id(account), column, str(value), false, false);
    }

    // A call from `from` to `to` in the state, its primary leg on the caller's
    // extension and a second leg on the callee's.
    int32_t call_between(int from, int to, const char* state, const char* call_id = "c1@host") {
        int32_t call = new_row(cobjs, false);
        set_cell(cobjs, call, "domain", str_from_int(domain), false, false);
        set_cell(cobjs, call, "from",
                 str_format("\"Caller %s\" <sip:%s@example.com>", get_account_user(from),
                            get_account_user(from)),
                 false, false);
        set_cell(cobjs, call, "to", str_format("<sip:%s@example.com>", get_account_user(to)), false,
                 false);
        // The callee is entered as the call's serving account, which some tests later move to an
        // orbit or another extension.
        set_cell(cobjs, call, "iu", str_from_int(to), false, false);
        int32_t primary = new_row(legs, false);
        set_cell(legs, primary, "ref", str_from_int(call), false, false);
        set_cell(legs, primary, "cid", str(call_id), false, false);
        set_cell(legs, primary, "ext", str_from_int(from), false, false);
        set_cell(legs, primary, "state", str(state), false, false);
        int32_t other = new_row(legs, false);
        set_cell(legs, other, "ref", str_from_int(call), false, false);
        // The second leg gets its own call id, c1@host-2 by default, while items report the id of
        // the primary leg.
        set_cell(legs, other, "cid", str(call_id) + str("-2"), false, false);
        set_cell(legs, other, "ext", str_from_int(to), false, false);
        set_cell(legs, other, "state", str(state), false, false);
        set_cell(cobjs, call, "leg", str_from_int(primary), false, false);
        // The state word is stored on both legs and on the call. Tests that later rewrite the
        // call's cell alone leave the legs at the old word.
        set_cell(cobjs, call, "state", str(state), false, false);
        return call;
    }
};
