// The registrar's own requests: NOTIFY of SendNotify, the requests of
// SendMessage, their routing and answers, the registration a request came
// from, and MESSAGE requests from devices.
#include "sip/registrar/registrar_send.h"

#include <set>

#include "base/callback.h"
#include "support/hex.h"
#include "tests/sip/registrar/registrar_fixture.h"

namespace {
namespace sip_registrar_registrar_send {

class registrar_send : public registrar_test {};

device_request subscription(const char* call_id, const char* extra) {
    device_request s;
    s.method = "SUBSCRIBE";
    s.call_id = call_id;
    s.extra = std::string("Event: dialog\r\nExpires: 300\r\n") + extra;
    return s;
}

TEST_F(registrar_send, notify_subscription_state_cases) {
    register_device(subscription("sub-a", ""), 300);
    registrar_dialog* d = find_registrar_dialog(str("sub-a"));
    ASSERT_NE(d, nullptr);
    const struct {
        const char* event;
        const char* type;
        bool own;
        bool mime_version;
    } cases[] = {
        {"dialog", "application/dialog-info+xml", true, false},
        {"message-summary", "application/simple-message-summary", false, false},
        {"presence", " Multipart/Mixed ; boundary=x", false, true},
        {"message-summary", "text/plain", false, false},
    };
    std::string first_summary_call_id;
    for (const auto& c : cases) {
        sent_packets.clear();
        post(std::string("<sns:SendNotify><CallID>sub-a</CallID><Event>") + c.event +
             "</Event><Type>" + c.type + "</Type><Body>a &lt; b</Body></sns:SendNotify>");
        ASSERT_EQ(sent_packets.size(), 1u) << c.event;
        sip_message& n = sent_packets[0];
        EXPECT_EQ(text_of(n.method), "NOTIFY");
        EXPECT_EQ(text_of(sip_message_get_header(n, "Event")), c.event);
        std::string state = text_of(sip_message_get_header(n, "Subscription-State"));
        ASSERT_EQ(n.bodies.size(), 1u);
        EXPECT_EQ(text_of(n.bodies[0]), "a < b");
        EXPECT_EQ(text_of(sip_address_get_tag(n.from)), text_of(d->tag));
        EXPECT_EQ(text_of(sip_address_print(n.contact.at(0))),
                  "<sip:{x-pre-adr}:{x-pre-port};transport={x-pre-trans}>");
        EXPECT_EQ(str_is_empty(sip_message_get_header(n, "MIME-Version")), !c.mime_version)
            << c.type;
        if (c.own) {
            EXPECT_EQ(state.rfind("active;expires=", 0), 0u) << state;
            int left = std::stoi(state.substr(15));
            EXPECT_GT(left, 300);
            EXPECT_LE(left, 315);
            EXPECT_EQ(text_of(n.call_id), "sub-a");
            EXPECT_EQ(text_of(sip_address_get_tag(n.to)), "dev1");
        } else {
            EXPECT_EQ(state, "terminated;reason=noresource");
            EXPECT_TRUE(str_is_empty(sip_address_get_tag(n.to)));
            std::string id = text_of(n.call_id);
            EXPECT_EQ(id.size(), 12u);
            EXPECT_EQ(id.substr(8), "@pbx");
            if (std::string(c.event) == "message-summary") {
                if (first_summary_call_id.empty()) first_summary_call_id = id;
                EXPECT_EQ(id, first_summary_call_id) << "kept per event";
            }
        }
    }
    post("<sns:SendNotify><CallID>none</CallID><Event>dialog</Event></sns:SendNotify>");
    EXPECT_NE(log_text().find("Did not find call-id none"), std::string::npos);
}

TEST_F(registrar_send, routing_over_the_route_set) {
    const struct {
        const char* name;
        const char* record_route;
        const char* contact;
        const char* request_uri;
        std::vector<std::string> routes;
        bool strict;
    } cases[] = {
        {"contact only", "", "<sip:alice@192.0.2.10:5060>", "sip:alice@192.0.2.10:5060", {}, false},
        {"loose", "Record-Route: <sip:p1.test;lr>, <sip:p2.test;lr>\r\n",
         "<sip:alice@192.0.2.10:5060>", "sip:alice@192.0.2.10:5060",
         {"<sip:p1.test;lr>", "<sip:p2.test;lr>"}, false},
        {"strict", "Record-Route: <sip:p1.test>\r\n", "<sip:alice@192.0.2.10:5060>",
         "sip:p1.test", {"<sip:alice@192.0.2.10:5060>"}, true},
    };
    for (const auto& c : cases) {
        std::string id = std::string("route-") + (c.strict ? "s" : c.routes.empty() ? "c" : "l");
        device_request s = subscription(id.c_str(), c.record_route);
        s.contact = c.contact;
        register_device(s, 300);
        post("<sns:SendNotify><CallID>" + id + "</CallID><Event>dialog</Event></sns:SendNotify>");
        ASSERT_EQ(sent_packets.size(), 1u) << c.name;
        sip_message& n = sent_packets[0];
        EXPECT_EQ(text_of(uri_print(n.request_uri)), c.request_uri) << c.name;
        ASSERT_EQ(n.route.size(), c.routes.size()) << c.name;
        for (size_t i = 0; i < c.routes.size(); i++)
            EXPECT_EQ(text_of(sip_address_print(n.route[i])), c.routes[i]) << c.name;
        EXPECT_EQ(n.strict_route, c.strict) << c.name;
        EXPECT_TRUE(str_is_empty(n.outbound_proxy)) << c.name;
        EXPECT_EQ(text_of(n.connection), "udp:0.0.0.0:5060");
    }

    // Behind a NAT (the UDP source is not the Contact) the request goes to
    // the source as the flow's outbound proxy.
    device_request natted = subscription("route-nat", "");
    natted.contact = "<sip:alice@10.1.1.1:5060>";
    register_device(natted, 300, endpoint("203.0.113.5", 40001));
    post("<sns:SendNotify><CallID>route-nat</CallID><Event>dialog</Event></sns:SendNotify>");
    ASSERT_EQ(sent_packets.size(), 1u);
    EXPECT_EQ(text_of(sent_packets[0].outbound_proxy), "sip:203.0.113.5:40001;transport=udp");

    // An empty route set sends nothing.
    registrar_dialog* d = find_registrar_dialog(str("route-nat"));
    d->hops.clear();
    d->contact = str();
    sent_packets.clear();
    post("<sns:SendNotify><CallID>route-nat</CallID><Event>dialog</Event></sns:SendNotify>");
    EXPECT_TRUE(sent_packets.empty());
    EXPECT_NE(log_text().find("Empty Route set, not sending NOTIFY"), std::string::npos);
}

// A registration through an edge proxy: the Path is the route set, the
// proxy's own address is no flow to send over (RFC 3327).
TEST_F(registrar_send, path_of_a_registration_through_proxies) {
    device_request r;
    r.call_id = "reg-path";
    r.contact = "<sip:alice@10.1.1.1:5060>";
    r.extra = "Path: <sip:edge.test:5070;lr;received=sip:10.1.1.1:5060>\r\n"
              "Path: <sip:core.test;lr>\r\n";
    register_device(r, 60, endpoint("198.51.100.7", 5070));
    post("<sns:SendMessage><CallID>msg-path@pbx</CallID><ID>reg-path</ID><From>&lt;sip:pbx@pbx."
         "test&gt;</From><To>&lt;sip:alice@pbx.test&gt;</To><Method>MESSAGE</Method>"
         "</sns:SendMessage>");
    ASSERT_EQ(sent_packets.size(), 1u);
    sip_message& m = sent_packets[0];
    EXPECT_EQ(text_of(uri_print(m.request_uri)), "sip:alice@10.1.1.1:5060");
    ASSERT_EQ(m.route.size(), 2u);
    EXPECT_EQ(text_of(sip_address_print(m.route[0])),
              "<sip:edge.test:5070;lr;received=sip:10.1.1.1:5060>");
    EXPECT_EQ(text_of(sip_address_print(m.route[1])), "<sip:core.test;lr>");
    EXPECT_FALSE(m.strict_route);
    EXPECT_TRUE(str_is_empty(m.outbound_proxy)) << text_of(m.outbound_proxy);
}

TEST_F(registrar_send, send_message_to_each_registration_once) {
    for (const char* id : {"m-b", "m-a"}) {
        device_request r;
        r.call_id = id;
        r.contact = std::string("<sip:alice@192.0.2.10:5060;line=") + id + ">";
        register_device(r);
    }
    post("<sns:SendMessage><CallID>msg-1@pbx</CallID><ID>m-b</ID><ID>m-a</ID><ID>m-b</ID>"
         "<ID>m-gone</ID><From>&lt;sip:pbx@pbx.test&gt;</From><To>&lt;sip:alice@pbx.test&gt;</To>"
         "<Method>MESSAGE</Method><Type>text/plain</Type><Body>Hi &amp; bye</Body>"
         "<OtherHeader name=\"Subject\">news</OtherHeader><OtherHeader name=\"Alert-Info\">x"
         "</OtherHeader><OtherHeader name=\"Subject\">later</OtherHeader></sns:SendMessage>");
    ASSERT_EQ(sent_packets.size(), 2u);
    EXPECT_NE(log_text().find("Send Message: Did not find call-id m-gone"), std::string::npos);
    for (sip_message& m : sent_packets) {
        EXPECT_EQ(text_of(m.method), "MESSAGE");
        EXPECT_EQ(text_of(m.cseq_method), "MESSAGE");
        EXPECT_EQ(text_of(m.call_id), "msg-1@pbx");
        EXPECT_EQ(text_of(m.bodies.at(0)), "Hi & bye");
        std::string tag = text_of(sip_address_get_tag(m.from));
        EXPECT_FALSE(tag.empty());
        EXPECT_EQ(tag.find_first_not_of("0123456789"), std::string::npos);
        ASSERT_EQ(m.headers.size(), 2u);
        EXPECT_EQ(text_of(m.headers[0].name), "Alert-Info");
        EXPECT_EQ(text_of(m.headers[1].name), "Subject");
        EXPECT_EQ(text_of(m.headers[1].value), "later");
    }

    // A From with a tag keeps it; the answer to each MESSAGE is reported.
    sent_packets.clear();
    post("<sns:SendMessage><CallID>msg-2@pbx</CallID><ID>m-a</ID><From>&lt;sip:pbx@pbx.test&gt;;"
         "tag=kept</From><To>&lt;sip:alice@pbx.test&gt;</To><Method>MESSAGE</Method>"
         "</sns:SendMessage>");
    ASSERT_EQ(sent_packets.size(), 1u);
    EXPECT_EQ(text_of(sip_address_get_tag(sent_packets[0].from)), "kept");
    sip_message ok(200, str("OK"), sent_packets[0]);
    EXPECT_TRUE(handle_registrar_response(ok));
    std::vector<posted_message> receipts = posted_named(take_posted(), "MessageReceipt");
    ASSERT_EQ(receipts.size(), 1u);
    EXPECT_EQ(receipts[0]["Call-ID"], "msg-2@pbx");
    EXPECT_FALSE(handle_registrar_response(ok)) << "answered once";
}

TEST_F(registrar_send, a_notify_without_subscription_ends_it) {
    register_device(subscription("sub-end", ""), 300);
    post("<sns:SendNotify><CallID>sub-end</CallID><Event>message-summary</Event></sns:SendNotify>");
    post("<sns:SendNotify><CallID>sub-end</CallID><Event>dialog</Event></sns:SendNotify>");
    ASSERT_EQ(sent_packets.size(), 2u);
    // Another event's 481 leaves the subscription; its own ends it.
    sip_message other(481, str("Call/Transaction Does Not Exist"), sent_packets[0]);
    EXPECT_TRUE(handle_registrar_response(other));
    EXPECT_NE(find_registrar_dialog(str("sub-end")), nullptr);
    take_posted();
    sip_message own(481, str("Call/Transaction Does Not Exist"), sent_packets[1]);
    EXPECT_TRUE(handle_registrar_response(own));
    EXPECT_EQ(find_registrar_dialog(str("sub-end")), nullptr);
    // The dialog's CSeq store entries go with it.
    std::vector<posted_message> posted = take_posted();
    ASSERT_EQ(posted_named(posted, "RegisterExpires").size(), 1u);
    std::vector<posted_message> deleted = posted_named(posted, "CSeqDelete");
    ASSERT_EQ(deleted.size(), 2u);
    EXPECT_EQ(posted.size(), 3u);
    std::string tag = text_of(sip_address_get_tag(sent_packets[0].from));
    std::set<std::string> call_ids;
    for (const posted_message& m : deleted) {
        call_ids.insert(m["CallId"]);
        EXPECT_EQ(m["Tag"], tag);
    }
    EXPECT_EQ(call_ids, (std::set<std::string>{"sub-end", text_of(sent_packets[0].call_id)}));
    EXPECT_TRUE(cseq_store.empty());
    sip_message stranger(200, str("OK"), sent_packets[1]);
    stranger.call_id = str("someone-else");
    EXPECT_FALSE(handle_registrar_response(stranger));
}

// The CSeq numbers of the registrar's requests come from the CSeq store:
// a subscription's NOTIFYs count on from a number loaded after a restart,
// and no entry outlives its use.
TEST_F(registrar_send, requests_are_numbered_from_the_cseq_store) {
    register_device(subscription("sub-n", ""), 300);
    std::string tag = text_of(find_registrar_dialog(str("sub-n"))->tag);
    auto notify = [&] {
        sent_packets.clear();
        post("<sns:SendNotify><CallID>sub-n</CallID><Event>dialog</Event></sns:SendNotify>");
        EXPECT_EQ(sent_packets.size(), 1u);
        return sent_packets.empty() ? 0u : sent_packets[0].cseq;
    };
    uint32_t first = notify();
    EXPECT_GT(first, 0u);
    EXPECT_EQ(notify(), first + 1);
    const cseq_entry& entry = cseq_store.at(cseq_key(str("sub-n"), str(tag.c_str())));
    EXPECT_EQ(entry.current, first + 1);
    std::vector<posted_message> set = posted_named(take_posted(), "CSeqSet");
    ASSERT_FALSE(set.empty());
    EXPECT_EQ(set.back()["CallId"], "sub-n");
    EXPECT_EQ(set.back()["Tag"], tag);
    EXPECT_EQ(set.back()["Number"], std::to_string(first + 1));
    cseq_load(str("sub-n"), str(tag.c_str()), 500);
    EXPECT_EQ(notify(), 501u);

    // A MESSAGE's entry is its own and goes with the final answer, also
    // when the transactions answer before send_packet returns.
    device_request r;
    r.call_id = "reg-n";
    register_device(r);
    size_t dialog_entries = cseq_store.size();
    int notifies = registrar_requests_waiting();
    const std::string message =
        "<sns:SendMessage><CallID>msg-n@pbx</CallID><ID>reg-n</ID><From>&lt;sip:pbx@pbx.test&gt;"
        "</From><To>&lt;sip:alice@pbx.test&gt;</To><Method>MESSAGE</Method></sns:SendMessage>";
    sent_packets.clear();
    post(message);
    ASSERT_EQ(sent_packets.size(), 1u);
    EXPECT_GT(sent_packets[0].cseq, 0u);
    EXPECT_EQ(cseq_store.size(), dialog_entries + 1);
    sip_message ok(200, str("OK"), sent_packets[0]);
    EXPECT_TRUE(handle_registrar_response(ok));
    EXPECT_EQ(cseq_store.size(), dialog_entries);
    EXPECT_EQ(registrar_requests_waiting(), notifies);

    packet_sender = [](sip_message& m) {
        record_sent_packet(m);
        sip_message failed(503, str("Service Unavailable"), m);
        failed.local_response = true;
        EXPECT_TRUE(handle_registrar_response(failed));
    };
    post(message);
    packet_sender = record_sent_packet;
    EXPECT_EQ(cseq_store.size(), dialog_entries);
    EXPECT_EQ(registrar_requests_waiting(), notifies);

    // Reset forgets the requests still waiting, and the MESSAGE's entry, but
    // keeps the subscription's.
    post(message);
    EXPECT_EQ(registrar_requests_waiting(), notifies + 1);
    clear_registrar_dialogs();
    EXPECT_EQ(registrar_requests_waiting(), 0);
    EXPECT_EQ(cseq_store.size(), dialog_entries);
    EXPECT_EQ(cseq_store.count(cseq_key(str("sub-n"), str(tag.c_str()))), 1u);
}

TEST_F(registrar_send, registration_of_request_matches) {
    device_request a;
    a.call_id = "reg-a";
    register_device(a);
    device_request bob;
    bob.call_id = "reg-bob";
    bob.user = "bob";
    register_device(bob);

    const struct {
        const char* user;
        const char* ip;
        int port;
        const char* expected;
    } before[] = {
        {"alice", "192.0.2.10", 5060, "reg-a"},
        {"alice", "192.0.2.10", 5061, ""},
        {"carol", "192.0.2.10", 5060, ""},
        {"bob", "192.0.2.10", 5060, "reg-bob"},
    };
    for (const auto& c : before) {
        sip_message m;
        m.from = sip_address(str((std::string("<sip:") + c.user + "@pbx.test>").c_str()));
        m.source = endpoint(c.ip, c.port);
        transport_set(m.transport, 1);
        EXPECT_EQ(text_of(registration_of_request(m)), c.expected) << c.user << c.port;
    }

    // Two registrations of alice from one address: the last, with a log line.
    device_request a2;
    a2.call_id = "reg-z";
    a2.contact = "<sip:alice@192.0.2.10:5060;line=2>";
    register_device(a2);
    sip_message m;
    m.from = sip_address(str("<sip:alice@pbx.test>"));
    m.source = endpoint("192.0.2.10", 5060);
    transport_set(m.transport, 1);
    EXPECT_EQ(text_of(registration_of_request(m)), "reg-z");
    EXPECT_NE(log_text().find("Cannot determine from what registration the request was sent"),
              std::string::npos);
}

TEST_F(registrar_send, message_requests_from_devices) {
    device_request a;
    register_device(a);
    device_request message;
    message.method = "MESSAGE";
    message.call_id = "im-1";
    message.contact = "";
    message.extra = "Content-Type: text/plain\r\nSubject: <hello>\r\n";
    message.body = "see you & more";
    receive(message);
    ASSERT_EQ(sent_packets.size(), 1u);
    EXPECT_EQ(sent_packets[0].status, 200);
    std::vector<posted_message> posted = take_posted();
    ASSERT_EQ(posted.size(), 1u);
    EXPECT_EQ(posted[0].element, "Message");
    EXPECT_EQ(posted[0]["From"], "\"Alice & Co\" <sip:alice@pbx.test>;tag=dev1");
    EXPECT_EQ(posted[0]["To"], "<sip:alice@pbx.test>");
    EXPECT_EQ(posted[0]["Type"], "text/plain");
    EXPECT_EQ(posted[0]["Body"], "see you & more");
    EXPECT_EQ(posted[0]["Subject"], "<hello>");
    EXPECT_EQ(posted[0]["Id"], "reg-1@phone");

    // From an address without a registration: refused, nothing posted.
    sent_packets.clear();
    message.cseq = 2;
    receive(message, endpoint("198.51.100.9", 5060));
    ASSERT_EQ(sent_packets.size(), 1u);
    EXPECT_EQ(sent_packets[0].status, 403);
    EXPECT_TRUE(take_posted().empty());
}

TEST_F(registrar_send, expiry_timer_removes_the_binding) {
    device_request r;
    register_device(r, 2);
    registrar_dialog* d = find_registrar_dialog(str("reg-1@phone"));
    ASSERT_NE(d, nullptr);
    EXPECT_TRUE(timeout_is_armed(d->expiry));
    EXPECT_LE(timeout_remaining_seconds(d->expiry), 17);
    EXPECT_NE(text_of(reg_ins_info()).find("reg-1@phone  udp:192.0.2.10:5060 <sip:alice@192.0.2.10:5060>"),
              std::string::npos);
    callback_argument due = d->expiry.call;
    call_callback(due);
    std::vector<posted_message> posted = take_posted();
    ASSERT_EQ(posted.size(), 1u);
    EXPECT_EQ(posted[0].element, "RegisterExpires");
    EXPECT_EQ(posted[0]["Call-ID"], "reg-1@phone");
    EXPECT_EQ(find_registrar_dialog(str("reg-1@phone")), nullptr);

    // A dialog that never got a binding goes quietly.
    device_request lost;
    lost.call_id = "never-bound";
    receive(lost);
    take_posted();
    call_callback(find_registrar_dialog(str("never-bound"))->expiry.call);
    EXPECT_EQ(find_registrar_dialog(str("never-bound")), nullptr);
    EXPECT_TRUE(take_posted().empty());
}

}  // namespace sip_registrar_registrar_send
}  // namespace
