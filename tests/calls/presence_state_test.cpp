// Presence state: the items that calls, do-not-disturb, service flags and
// parked calls give, the NOTIFYs of an update with their versions, the
// change test against the lamps, the watch permission, the account-state
// subscribers, the button watches and the JSON pushes that follow.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/time_text.h"
#include "calls/button_watches.h"
#include "calls/call_presence.h"
#include "calls/state_pushes.h"
#include "support/hex.h"
#include "tests/calls/presence_fixture.h"

namespace {
namespace calls_presence_state {

// Checks which dialog items an account yields and what follows when they change. Tests build rows
// with the fixture, then either flatten the items with items_of or call update_presence and read
// what was captured. An update compares the present items with the stored lamps, sends NOTIFYs to
// permitted watchers and also maintains the active-call count and the outside pushes. Tests that
// check a second effect therefore clear the captured list or count entries from the state before.
struct PresenceState : testing::Test, presence_store {
    std::string items_of(int account) {
        std::string out;
        for (const dialog_item& i : collect_dialog_items(account)) {
            if (!out.empty()) out += " | ";
            out += std::to_string(i.call ? 1 : 0) + std::to_string(i.leg ? 1 : 0) + " " +
                   text_of(i.state) + " " + text_of(i.direction) + " " + text_of(i.call_id) + " " +
                   text_of(i.from_uri) + " " + text_of(i.to_uri) + " " + text_of(i.from_display);
        }
        return out;
    }
};

TEST_F(PresenceState, items_of_the_two_sides_of_a_call) {
    struct {
        const char* state;
        const char* caller;  // the items of 41 (initiator) and 40 (recipient)
        const char* callee;
    } cases[] = {
        {"alerting", "on initiator", "pickup recipient"},
        {"ringback", "on initiator", "on recipient"},
        {"connected", "on initiator", "on recipient"},
        {"holding", "on initiator", "hold recipient"},
        {"onhold", "hold initiator", "on recipient"},
        {"terminated", "off recipient", "off recipient"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.state);
        int32_t call = call_between(ext41, ext40, c.state);
        // Both sides report the same call id, URIs and display name, those of the caller first;
        // the two items differ in direction and state alone.
        std::string tail = " c1@host sip:41@example.com sip:40@example.com Caller 41";
        // The leading 11 says that the item has both a call and a leg. A terminated call reads off
        // recipient even for the side that placed it.
        EXPECT_EQ(items_of(ext41), std::string("11 ") + c.caller + tail);
        EXPECT_EQ(items_of(ext40), std::string("11 ") + c.callee + tail);
        for (int32_t leg : select_rows(legs, str("ref"), str_from_int(call)))
            delete_row(legs, leg);
        // The legs and then the call go before the next case, since a leftover call would add its
        // own item to both accounts.
        delete_row(cobjs, call);
    }
}

TEST_F(PresenceState, items_without_calls) {
    EXPECT_EQ(items_of(ext40), "");
    // An idle call object gives a bare item.
    int32_t idle = call_between(ext41, ext40, "idle");
    // The item has a call but no leg. All six text fields are empty, so just their six separating
    // blanks remain.
    EXPECT_EQ(items_of(ext40), "10      ");
    delete_row(cobjs, idle);
    // The legs are removed separately, as in the cases above, so that do-not-disturb is looked at
    // without any remains of the call.
    for (int32_t leg : select_all_rows(legs))
        delete_row(legs, leg);
    set_extension(ext40, "dnd", "true");
    // The item for do-not-disturb has neither call nor leg: 00, the state on, and five blanks for
    // the empty fields.
    EXPECT_EQ(items_of(ext40), "00 on     ");
    // A reported external call comes first while it lasts; an expired one is
    // cleared.
    set_extension(ext40, "extcall", "0301234");
    // The expiry is stored as a time in hex, here 60 seconds ahead, so the external call counts as
    // running.
    set_extension(ext40, "extts",
                  text_of(time_ns_to_hex(time_ns_now() + time_ns_from_seconds(60))).c_str());
    // The two items look alike in this text: the first stands for the external call, the second
    // for do-not-disturb.
    EXPECT_EQ(items_of(ext40), "00 on      | 00 on     ");
    set_extension(ext40, "extts",
                  text_of(time_ns_to_hex(time_ns_now() - time_ns_from_seconds(1))).c_str());
    EXPECT_EQ(items_of(ext40), "00 on     ");
    // Collecting the items is not a pure read: it empties the expiry cell once the time has
    // passed, here by one second.
    EXPECT_EQ(cell(extensions, get_extension_id(ext40), "extts"), "");
}

TEST_F(PresenceState, service_flags_and_parked_calls) {
    int flag = make_account(domain, "flag1", "srvflags");
    EXPECT_EQ(items_of(flag), "");
    // Without this answer the flag gives no item at all. With it, the flag stands as caller and
    // callee under the call id dummy.
    hooks.get_service_flag_state = [](int) { return str("true"); };
    std::string flag_addr = text_of(get_account_name_addr(flag, str_empty));
    EXPECT_EQ(items_of(flag), "00 on recipient dummy " + flag_addr + " " + flag_addr + " ");

    int orbit = make_account(domain, "700", "orbits");
    int32_t call = call_between(ext41, ext40, "connected", "parked@host");
    // The call is still connected between 41 and 40; making the orbit its serving account is what
    // turns it into a parked call there. The from field then holds the bare user 41, not a full
    // address.
    set_cell(cobjs, call, "iu", str_from_int(orbit), false, false);
    EXPECT_EQ(items_of(orbit), "00 park recipient parked@host 41 " +
                                   text_of(get_account_name_addr(orbit, str_empty)) + " ");
}

TEST_F(PresenceState, a_new_dialog_subscription_gets_version_one) {
    int32_t sub = subscribe(ext41, ext40, "dialog");
    // Passing a registration sends to it even though there is nothing to show, so a new watcher
    // gets its first, empty document at once. With 0, as in the next test, the same empty state
    // sends nothing.
    update_presence(ext40, sub);
    ASSERT_EQ(sent_notifies().size(), 1u);
    const sent_notify& n = sent_notifies()[0];
    EXPECT_EQ(n.registration, sub);
    EXPECT_EQ(n.event, "dialog");
    EXPECT_EQ(n.type, "application/dialog-info+xml");
    EXPECT_EQ(
        n.body,
        "<?xml version=\"1.0\"?>\r\n<dialog-info xmlns=\"urn:ietf:params:xml:ns:dialog-info\" "
        "version=\"1\" state=\"full\" entity=\"sip:40@example.com\"></dialog-info>\r\n");
    // The version is kept on the registration itself, so each subscription counts on its own.
    EXPECT_EQ(cell(registrations, sub, "dv"), "1");
}

TEST_F(PresenceState, updates_send_only_what_changed) {
    int32_t sub = subscribe(ext41, ext40, "dialog");
    int32_t pres = subscribe(ext42, ext40, "presence");
    // A second argument of 0 addresses the account's watchers in general and sends just when the
    // items differ from the lamps. The repeated calls in this test show that an unchanged state
    // stays quiet.
    update_presence(ext40, 0);
    update_presence(ext40, 0);
    // Nothing to show yet and nothing shown: nothing sent.
    EXPECT_TRUE(sent_notifies().empty());
    int32_t call = call_between(ext41, ext40, "alerting");
    update_presence(ext40, 0);
    update_presence(ext40, 0);
    // One NOTIFY for each of the two watchers, in the order in which they subscribed; the second
    // update added none.
    ASSERT_EQ(sent_notifies().size(), 2u);
    EXPECT_EQ(sent_notifies()[0].registration, sub);
    EXPECT_EQ(sent_notifies()[1].registration, pres);
    EXPECT_EQ(sent_notifies()[1].type, "application/pidf+xml");
    EXPECT_NE(sent_notifies()[0].body.find("version=\"1\""), std::string::npos);
    // A change of the state word shows; the version rises by one.
    set_cell(cobjs, call, "state", str("connected"), false, false);
    update_presence(ext40, 0);
    // Two more follow for the new state word, so index 2 is the dialog watcher's second document
    // and carries version 2.
    ASSERT_EQ(sent_notifies().size(), 4u);
    EXPECT_NE(sent_notifies()[2].body.find("version=\"2\""), std::string::npos);
    // A display name alone does not.
    set_cell(cobjs, call, "from", str("\"Other\" <sip:41@example.com>"), false, false);
    update_presence(ext40, 0);
    EXPECT_EQ(sent_notifies().size(), 4u);
    // Without watchers the lamps go.
    delete_row(registrations, sub);
    delete_row(registrations, pres);
    update_presence(ext40, 0);
    // The lamps remember what was shown to someone. Once the last watcher is gone they are dropped
    // and do not linger as a stale state.
    EXPECT_EQ(count(lamps, str("user"), str_from_int(ext40)), 0);
}

TEST_F(PresenceState, watchers_need_the_watch_permission) {
    // The cell is a blank-separated list of users and patterns: 42 matches by name, while 41
    // matches neither 42 nor 5*.
    set_cell(users, ext40, "dialog_subscribe", str("42 5*"), false, false);
    int32_t refused = subscribe(ext41, ext40, "dialog");
    int32_t allowed = subscribe(ext42, ext40, "dialog");
    int32_t own = subscribe(ext40, ext40, "presence");
    call_between(ext41, ext40, "alerting");
    update_presence(ext40, 0);
    std::vector<int32_t> told;
    for (const sent_notify& n : sent_notifies())
        told.push_back(n.registration);
    // The account's own subscription is served although 40 is not in its list.
    EXPECT_EQ(told, (std::vector<int32_t>{allowed, own}));
    (void)refused;
}

TEST_F(PresenceState, account_state_to_the_domain_subscribers) {
    // These subscribers watch themselves, not account 40; they are found through their domain and
    // event. Account 40 still decides who may see it, so 42 is told and 41 is not.
    int32_t own = subscribe(ext42, ext42, "xml-message-summary");
    int32_t other = subscribe(ext41, ext41, "xml-message-summary");
    set_cell(users, ext40, "dialog_subscribe", str("42"), false, false);
    set_extension(ext40, "dnd", "true");
    notify_account_state(ext40, str("mwi"));
    ASSERT_EQ(sent_notifies().size(), 1u);
    EXPECT_EQ(sent_notifies()[0].registration, own);
    // The NOTIFY carries the event of the subscription, although the call above passes mwi.
    EXPECT_EQ(sent_notifies()[0].event, "xml-message-summary");
    EXPECT_EQ(sent_notifies()[0].body,
              "<account-state name=\"40\">\r\n<registered>false</registered>\r\n<dnd>true</dnd>\r\n"
              "</account-state>\r\n");
    (void)other;
}

TEST_F(PresenceState, connected_calls_and_call_backs) {
    static int callbacks;
    // The hook cannot capture a local, hence the static counter; it is reset here because a static
    // keeps its value when the test is repeated in one process.
    callbacks = 0;
    presence_hooks.check_autocallback = [](int) { callbacks++; };
    int32_t call = call_between(ext41, ext40, "connected");
    for (int32_t leg : select_rows(legs, str("ref"), str_from_int(call)))
        set_cell(legs, leg, "connect", str("1"), false, false);
    update_presence(ext40, 0);
    EXPECT_EQ(cell(extensions, get_extension_id(ext40), "active_calls"), "1");
    EXPECT_EQ(callbacks, 0);
    for (int32_t leg : select_rows(legs, str("ref"), str_from_int(call)))
        delete_row(legs, leg);
    // With its legs gone the extension has no active call, and this update is the one that runs
    // the call-back check. The earlier update, which counted one call, did not.
    update_presence(ext40, 0);
    EXPECT_EQ(cell(extensions, get_extension_id(ext40), "active_calls"), "0");
    EXPECT_EQ(callbacks, 1);
}

TEST_F(PresenceState, lync_users_are_mirrored) {
    set_extension(ext40, "lync_username", "alice@lync");
    update_presence(ext40, 0);
    auto updates = posted_messages::of("LyncUpdate");
    ASSERT_EQ(updates.size(), 1u);
    std::string uuid = cell(extensions, get_extension_id(ext40), "lync_uuid");
    // The text form of a UUID has 36 characters, and the character at index 14 opens the third
    // group, which holds the version; 4 marks a random one.
    ASSERT_EQ(uuid.size(), 36u);
    EXPECT_EQ(uuid[14], '4');
}

TEST_F(PresenceState, serving_account_changes_update_both) {
    int32_t a = subscribe(ext40, ext40, "dialog");
    int32_t b = subscribe(ext41, ext41, "dialog");
    int32_t call = call_between(ext42, ext40, "alerting");
    update_presence(ext40, 0);
    // The first update has told the watcher of 40 about the ringing call. Clearing here leaves
    // just what the handler changes cause.
    sent_notifies().clear();
    // Account 40 already serves the call, since call_between entered it, so naming it again sends
    // nothing.
    set_call_handler(call, ext40, str("attendant"), 0);
    EXPECT_TRUE(sent_notifies().empty());
    // The primary leg moves to 41 before the handler does, so that 41 has a part in the call when
    // its presence is worked out. The watcher of 41 is then the one that is told.
    set_cell(legs, get_primary_leg(call), "ext", str_from_int(ext41), false, false);
    set_call_handler(call, ext41, str("attendant"), 0);
    std::vector<int32_t> told;
    for (const sent_notify& n : sent_notifies())
        told.push_back(n.registration);
    EXPECT_EQ(told, (std::vector<int32_t>{b}));
    (void)a;
}

TEST_F(PresenceState, button_watches_follow_the_bindings) {
    int32_t list = new_row(button_lists, false);
    auto button = [&](const char* type) {
        int32_t row = new_row(buttons, false);
        set_cell(buttons, row, "profile", str_from_int(list), false, false);
        set_cell(buttons, row, "type", str(type), false, false);
        return row;
    };
    int32_t dnd = button("dnd"), mwi1 = button("mwi"), mwi2 = button("mwi");
    button("speed");
    int32_t phone = subscribe(ext40, ext40, "");
    int32_t phone2 = subscribe(ext40, ext40, "");
    set_cell(registrations, phone, "buttons", str_from_int(list), false, false);
    set_cell(registrations, phone2, "buttons", str_from_int(list), false, false);
    // The watches are kept in a global map, so entries from elsewhere have to go before sizes are
    // compared.
    clear_button_watches();
    update_button_watches(ext40, phone, true);
    update_button_watches(ext40, phone2, true);
    // The outer key is the button type, then come the account, the button row and the set of
    // registrations. Four buttons yield two types: the two mwi buttons share one, and speed is not
    // watched.
    EXPECT_EQ(button_watches.size(), 2u);
    EXPECT_EQ(button_watches[str("dnd")][ext40][dnd], (std::set<int>{phone, phone2}));
    EXPECT_EQ(button_watches[str("mwi")][ext40].size(), 2u);
    // Unbinding one phone removes its registration from the sets and leaves the other phone in
    // place.
    update_button_watches(ext40, phone, false);
    EXPECT_EQ(button_watches[str("mwi")][ext40][mwi2], (std::set<int>{phone2}));
    update_button_watches(ext40, phone2, false);
    // Emptied sets take their parent entries with them, so the map is bare once the last phone is
    // unbound.
    EXPECT_TRUE(button_watches.empty());
    (void)mwi1;
}

TEST_F(PresenceState, user_state_follows_every_update) {
    // The hooks below capture nothing, so the frames and the domain number are passed through
    // statics that are set afresh on each run.
    static std::vector<std::string> frames;
    static int own_domain;
    frames.clear();
    own_domain = domain;
    state_push_hooks.websocket_clients = [] {
        websocket_client c;
        c.connection = 3;
        c.domain = own_domain;
        return std::vector<websocket_client>{c};
    };
    state_push_hooks.websocket_send_text = [](int, const str& t) { frames.push_back(text_of(t)); };
    update_presence(ext40, 0);
    update_presence(ext40, 0);
    // The hooks are reset before the assertions, because a failing ASSERT leaves the function at
    // once and would keep them installed for later tests.
    state_push_hooks = {};
    // Two updates without any change give two frames: this push does not go through the lamp
    // comparison that holds back NOTIFYs.
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_EQ(frames[0],
              "{\"action\":\"user-state\",\"type\":\"extensions\",\"account\":\"40\","
              "\"chatstatus\":\"offline\",\"registered\":false,\"dnd\":false}");
}

}  // namespace calls_presence_state
}  // namespace
