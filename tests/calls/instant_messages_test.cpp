// Instant messages: the five in flight, the waiting queue with its replace
// keys, the aging of unanswered messages, the SendMessage posted, the relay
// of a phone's message; and the click-to-dial links.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/time_text.h"
#include "calls/click_to_dial.h"
#include "calls/instant_messages.h"
#include "support/hex.h"
#include "tests/calls/call_fixture.h"

namespace {
namespace calls_instant_messages {

// The lists of messages in flight and waiting are globals, not part of the store. They are cleared
// before and after a test, because an entry left behind would take one of the five slots and shift
// the counts.
struct InstantMessages : testing::Test {
    call_store store;
    int domain = make_domain("example.com");
    int alice = make_account(domain, "40", "extensions");
    int bob = make_account(domain, "41", "extensions");

    InstantMessages() {
        messages_in_flight.clear();
        messages_waiting.clear();
    }
    ~InstantMessages() override {
        messages_in_flight.clear();
        messages_waiting.clear();
    }

    // Adds a registration row for the account and returns its id. An empty event makes it a plain
    // registration, a named one a subscription. No date is set, so the row does not expire unless
    // the test adds one. The call id is what later appears as ID in the posted message.
    int32_t binding(int account, const char* call_id, const char* event = "") {
        int32_t r = new_row(registrations, false);
        set_cell(registrations, r, "tuser", str_from_int(account), false, false);
        set_cell(registrations, r, "fuser", str_from_int(account), false, false);
        set_cell(registrations, r, "event", str(event), false, false);
        set_cell(registrations, r, "callid", str(call_id), false, false);
        return r;
    }

    // Bodies of the SendMessage posts so far, in posting order. The list grows through a test, so
    // later expectations repeat the earlier bodies.
    static std::vector<std::string> sent_bodies() {
        std::vector<std::string> out;
        for (const message_elements& m : posted_messages::of("SendMessage"))
            out.push_back(text_of(posted_messages::child(m, "Body")));
        return out;
    }
};

TEST_F(InstantMessages, reach_every_binding_of_the_account) {
    binding(bob, "reg-a");
    binding(bob, "reg-b");
    binding(bob, "sub-1", "dialog");
    // Same kind of row as the first two, but its date is moved five seconds into the past, so
    // expiry alone must exclude it.
    int32_t expired = binding(bob, "reg-old");
    set_cell(registrations, expired, "date",
             time_ns_to_hex(time_ns_now() - time_ns_from_seconds(5)), false, false);
    // The return value counts destinations, not messages. Of bob's four rows the dialog
    // subscription and the expired one fall away, which leaves 2.
    EXPECT_EQ(
        send_instant_message(alice, bob, 0, str("hi & bye"), str("text/plain"), str("greeting"), 0),
        2);
    auto sent = posted_messages::of("SendMessage");
    ASSERT_EQ(sent.size(), 1u);
    std::vector<std::string> ids, headers;
    // The ID element is repeated, once for a binding, inside a single message. The pairs are
    // walked here because a lookup by name yields one value.
    for (const auto& [name, value] : sent[0]) {
        if (name == "ID") ids.push_back(text_of(value));
    }
    EXPECT_EQ(ids, (std::vector<std::string>{"reg-a", "reg-b"}));
    const message_elements& m = sent[0];
    EXPECT_EQ(text_of(posted_messages::child(m, "Method")), "MESSAGE");
    EXPECT_EQ(text_of(posted_messages::child(m, "Type")), "text/plain");
    EXPECT_EQ(text_of(posted_messages::child(m, "Body")), "hi & bye");
    EXPECT_NE(text_of(posted_messages::child(m, "From")).find("sip:40@example.com"),
              std::string::npos);
    EXPECT_NE(text_of(posted_messages::child(m, "To")).find("sip:41@example.com"), std::string::npos);
    std::string call_id = text_of(posted_messages::child(m, "CallID"));
    // Eight random characters and the four of "@pbx" make twelve. The first character outside the
    // lower-case alphabet and digits must be the @ at index 8, which checks all eight in one go.
    ASSERT_EQ(call_id.size(), 12u);
    EXPECT_EQ(call_id.substr(8), "@pbx");
    EXPECT_EQ(call_id.find_first_not_of("0123456789abcdefghijklmnopqrstuvwxyz"), 8u);
    // The subject travels as an OtherHeader whose name is an attribute, so it is looked for in the
    // raw body text.
    std::string raw = text_of(posted_messages::bodies().back());
    EXPECT_NE(raw.find("<OtherHeader name=\"Subject\">greeting</OtherHeader>"), std::string::npos)
        << raw;
}

TEST_F(InstantMessages, one_registration_or_none) {
    int32_t r = binding(bob, "reg-a");
    binding(bob, "reg-b");
    // A registration id limits the message to that one binding: reg-b is also registered, but the
    // count is 1 and the ID is reg-a.
    EXPECT_EQ(send_instant_message(bob, bob, r, str("x"), str("text/plain"), str(), 0), 1);
    // Nobody registered: still posted, without destinations.
    EXPECT_EQ(send_instant_message(bob, alice, 0, str("y"), str("text/plain"), str(), 0), 0);
    auto sent = posted_messages::of("SendMessage");
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(text_of(posted_messages::child(sent[0], "ID")), "reg-a");
    EXPECT_EQ(text_of(posted_messages::child(sent[1], "ID")), "");
    // The message without destinations takes a slot in flight like the other one.
    EXPECT_EQ(messages_in_flight.size(), 2u);
}

// Seven sends fill the five slots and leave two waiting. The counts hold as long as the entries
// are younger than a second, since a receipt also drops older ones.
TEST_F(InstantMessages, five_in_flight_and_one_released_per_receipt) {
    binding(bob, "reg-a");
    for (int i = 1; i <= 7; i++)
        send_instant_message(alice, bob, 0, str_from_int(i), str("text/plain"), str(), 0);
    EXPECT_EQ(sent_bodies(), (std::vector<std::string>{"1", "2", "3", "4", "5"}));
    EXPECT_EQ(messages_waiting.size(), 2u);
    // A receipt nobody waits for only lets the next one go when a slot is free.
    on_message_receipt(str("unknown@pbx"));
    EXPECT_EQ(sent_bodies().size(), 5u);
    // The id is copied first, because the receipt changes the list it is read from.
    str third = messages_in_flight[2].call_id;
    // Answering the third message, not the first, shows that the slot is found by call id. The
    // freed slot is filled at once with "6", the oldest one waiting.
    on_message_receipt(third);
    EXPECT_EQ(sent_bodies(), (std::vector<std::string>{"1", "2", "3", "4", "5", "6"}));
    EXPECT_EQ(messages_waiting.size(), 1u);
    for (const instant_message& m : messages_in_flight)
        EXPECT_FALSE(str_equals(m.call_id, third));
    on_message_receipt(messages_in_flight[0].call_id);
    EXPECT_EQ(sent_bodies().back(), "7");
    EXPECT_TRUE(messages_waiting.empty());
}

// A waiting message is replaced by a newer one when sender, receiver, registration and key all
// agree and the key is not 0. Messages already in flight are not touched.
TEST_F(InstantMessages, replace_keys_in_the_waiting_queue) {
    int32_t r = binding(bob, "reg-a");
    // Five messages occupy the slots, so all the cases below have to wait.
    for (int i = 0; i < 5; i++)
        send_instant_message(alice, bob, 0, str("busy"), str("text/plain"), str(), 0);
    // Seven messages go in and six remain. "key 7 new" removes "key 7 old" and joins at the end
    // instead of taking over its place. The two with key 0 coexist, and a different sender,
    // registration or key keeps the others apart.
    struct {
        int from;
        int32_t registration;
        int key;
        const char* body;
    } cases[] = {
        {alice, r, 7, "key 7 old"},  {alice, r, 0, "no key a"},     {alice, r, 0, "no key b"},
        {bob, r, 7, "other sender"}, {alice, 0, 7, "all bindings"}, {alice, r, 8, "key 8"},
        {alice, r, 7, "key 7 new"},
    };
    for (const auto& c : cases)
        send_instant_message(c.from, bob, c.registration, str(c.body), str("text/plain"), str(),
                             c.key);
    std::vector<std::string> waiting;
    for (const instant_message& m : messages_waiting)
        waiting.push_back(text_of(m.body));
    EXPECT_EQ(waiting, (std::vector<std::string>{"no key a", "no key b", "other sender",
                                                 "all bindings", "key 8", "key 7 new"}));
}

TEST_F(InstantMessages, unanswered_messages_age_out_after_a_second) {
    binding(bob, "reg-a");
    for (int i = 0; i < 3; i++)
        send_instant_message(alice, bob, 0, str("x"), str("text/plain"), str(), 0);
    time_ns now = time_ns_now();
    // Both sides of the limit: a message 1001 ms old is dropped by the next send, one of 1000 ms
    // stays.
    messages_in_flight[0].created = now - time_ns_from_ms(1001);
    messages_in_flight[1].created = now - time_ns_from_ms(1000);
    str kept = messages_in_flight[1].call_id;
    send_instant_message(alice, bob, 0, str("y"), str("text/plain"), str(), 0);
    // Three in flight, less the one that aged out, plus the new "y" makes three again. The kept
    // message has moved up to index 0.
    ASSERT_EQ(messages_in_flight.size(), 3u);
    EXPECT_TRUE(str_equals(messages_in_flight[0].call_id, kept));
    // A receipt ages the list as well.
    for (instant_message& m : messages_in_flight)
        m.created = now - time_ns_from_ms(1500);
    // The id matches nothing, so it is age alone that empties the list.
    on_message_receipt(str("none@pbx"));
    EXPECT_TRUE(messages_in_flight.empty());
}

TEST_F(InstantMessages, relay_of_a_phone_message_through_the_link) {
    binding(bob, "reg-a");
    binding(bob, "reg-b");
    // The hooks are checked before use, since calling one that is not set would end the test with
    // an exception instead of a clear failure.
    ASSERT_TRUE(ctrl_link_hooks.find_message_account && ctrl_link_hooks.send_instant_message);
    // The account is found from a full header value, with display name and tag around the address.
    // An unknown extension gives 0.
    EXPECT_EQ(ctrl_link_hooks.find_message_account(str("\"Bob\" <sip:41@example.com>;tag=1")), bob);
    EXPECT_EQ(ctrl_link_hooks.find_message_account(str("<sip:99@example.com>")), 0);
    // The link's hook takes no registration id, so both bindings are addressed, still in one
    // posted message.
    ctrl_link_hooks.send_instant_message(alice, bob, str("hello"), str("text/plain"), str());
    ASSERT_EQ(posted_messages::of("SendMessage").size(), 1u);
    ASSERT_TRUE(ctrl_link_hooks.on_message_receipt);
    ctrl_link_hooks.on_message_receipt(messages_in_flight[0].call_id);
    EXPECT_TRUE(messages_in_flight.empty());
}

TEST_F(InstantMessages, click_to_dial_links) {
    // A root of "-" gives a relative link with no host. The @ of the user is escaped as %40.
    set_setting("c2d_root", "-");
    EXPECT_EQ(text_of(make_click_to_dial_link(alice, str("123"))),
              "remote_call.htm?user=40%40example.com&dest=123");
    set_setting("c2d_root", "https://pbx.example.com");
    // The plus sign must be escaped as %2b, because a bare + in a query stands for a space, as the
    // second one here does.
    EXPECT_EQ(text_of(make_click_to_dial_link(alice, str("+1 2"))),
              "https://pbx.example.com/remote_call.htm?user=40%40example.com&dest=%2b1+2");
    // With no root set, the address is built from the domain and the preferred scheme.
    set_setting("c2d_root", "");
    set_setting("provision_domain_name", "true");
    set_setting("pref_http_scheme", "http");
    EXPECT_EQ(text_of(click_root(domain)), "http://example.com");
    // No TLS web port: "https" falls back to "http"; the outside-facing
    // address and a port other than 80 follow.
    set_setting("provision_domain_name", "false");
    set_setting("pref_http_scheme", "https");
    std::string root = text_of(click_root(domain));
    EXPECT_EQ(root.rfind("http://", 0), 0u) << root;
    EXPECT_EQ(root.find('/', 7), std::string::npos) << root;
}

}  // namespace calls_instant_messages
}  // namespace

namespace {
namespace calls_instant_messages {

// A MESSAGE over a trunk speaks for an account as a call from that trunk
// does: never by its From alone, only as the cell phone of an extension of
// the trunk's domain that a trusted trunk asserts; and it reaches accounts
// of the trunk's domain only.
TEST_F(InstantMessages, trunk_sender_is_checked_as_a_trunk_caller) {
    drop_all_rows(cells);
    // The country code is needed to match the cell phone: the trunk asserts 01701234567, which
    // becomes +491701234567 in a domain with code 49, the form stored in the cells table.
    set_cell(domains, domain, "country_code", str("49"), true, false);
    set_cell(domains, domain, "trust_callerid", str("true"), true, false);
    int32_t cell = new_row(cells, false);
    set_cell(cells, cell, "number", str("+491701234567"), false, false);
    set_cell(cells, cell, "user", str_from_int(alice), false, false);
    int trunk = make_trunk(domain, "carrier");
    set_cell(trunks, trunk, "domain", str_from_int(domain), false, false);
    int other = make_domain("other.example");
    int stranger = make_account(other, "50", "extensions");
    str id = str_from_int(trunk);
    str uri("sip:41@example.com");
    str asserted("<sip:01701234567@carrier.example>");

    // The second and third cases are both trusted and differ in the asserted identity; the third
    // and fourth differ in trust alone; the last repeats the third with a receiver in the other
    // domain. So one condition at a time decides the result.
    struct {
        const char* from;
        const char* trusted;
        const char* pai;
        int receiver;
        int sender;
    } cases[] = {
        // The From names alice: no sender.
        {"<sip:40@example.com>", "", "", bob, 0},
        {"<sip:40@example.com>", "true", "", bob, 0},
        // Asserted by a trusted trunk: alice's cell phone.
        {"<sip:x@carrier.example>", "true", "<sip:01701234567@carrier.example>", bob, alice},
        {"<sip:x@carrier.example>", "", "<sip:01701234567@carrier.example>", bob, 0},
        // Into another domain: refused.
        {"<sip:x@carrier.example>", "true", "<sip:01701234567@carrier.example>", stranger, 0},
    };
    for (auto& c : cases) {
        // Trust is set anew in each round, so no case inherits it from the one before.
        set_cell(trunks, trunk, "trusted", str(c.trusted), false, false);
        set_cell(trunks, trunk, "from_source", str("pai"), false, false);
        EXPECT_EQ(find_trunk_message_sender(id, str(c.from), uri, str(c.pai), c.receiver),
                  c.sender)
            << c.from << " " << c.trusted << " " << c.pai << " " << c.receiver;
    }
    // The last round left the trunk trusted and the asserted number is alice's, so it is the trunk
    // id, unknown here, that makes the result 0.
    EXPECT_EQ(find_trunk_message_sender(str("999"), str("<sip:40@example.com>"), uri, asserted, bob),
              0);
    EXPECT_EQ(find_trunk_message_sender(str(""), str("<sip:40@example.com>"), uri, asserted, bob),
              0);
}

}  // namespace calls_instant_messages
}  // namespace
