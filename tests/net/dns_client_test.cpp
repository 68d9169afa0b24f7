// DNS client without a server: query layout, name reading with bounded
// pointers, answers checked against id, source and question, the cache.
#include "net/dns_client.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <string>
#include <vector>

#include "net/host_facts.h"
#include "net/interfaces.h"
#include "support/hex.h"
#include "tests/net/dns_fixture.h"

namespace {
namespace net_dns_client {
// Drives the DNS client without a network, through the process-wide resolver and handmade
// datagrams. A test asks with request_dns, takes the request's id out of the pending table, builds
// a response carrying that id and hands it to on_pdu_available with the endpoint it claims to come
// from. It then checks the cache and the tags that the callbacks left in one shared list. The id
// has to be read before the answer is delivered, because a finished request leaves the pending
// table. The fixture empties the resolver before and after a test, so no test depends on another's
// entries.
str bytes(const std::string& s) {
    return str(s.data(), int(s.size()));
}

// Tags of the finished requests in the order their callbacks ran. It lives outside the fixture
// because on_done is a plain function with no access to the test object; SetUp clears it.
std::vector<std::string> completed;
void on_done(const str& tag) {
    completed.push_back(text_of(tag));
}

// The one source from which an answer is accepted: the address that SetUp stores as
// current_server, with dns_server_port as it stands at the time of the call.
adr_port server_endpoint() {
    adr_port a;
    adr_port_init(a, parse_ip_adr(str("127.0.0.1")), dns_server_port);
    return a;
}

int pending_id(dns_resolver& r, const char* key) {
    auto it = r.pending.find(str(key));
    return it == r.pending.end() ? 0 : it->second;
}

struct DnsClient : testing::Test {
    // Works through its lifetime alone: it is built before SetUp runs, which empties the resolver
    // and records the settings, and destroyed after the test body, which empties the resolver
    // again and puts the settings back.
    dns_test_settings saved;

    void SetUp() override {
        use_ipv4 = true;
        // With both files absent, the machine's own search domain cannot extend the names asked
        // here, and its hosts entries cannot answer them.
        set_host_fact_path(HOST_RESOLV_CONF, "/nonexistent");
        set_host_fact_path(HOST_HOSTS, "/nonexistent");
        // The fixture has just cleared current_server and no resolv.conf names one, so it is set
        // by hand; answers from server_endpoint() then count as coming from the server asked.
        global_dns_resolver.current_server = parse_ip_adr(str("127.0.0.1"));
        completed.clear();
    }
};

TEST_F(DnsClient, QueryAndNames) {
    std::string q = text_of(build_dns_query(str("WWW.Example.com."), 0x1234, DNS_SRV));
    // The query has the name in lower case and without its trailing dot. The header is 12 bytes:
    // the id, flags 0x0100 (recursion desired), one question and three zero counts. The length 10
    // is passed explicitly because the string constructor would otherwise stop at the first zero
    // byte.
    EXPECT_EQ(q, u16(0x1234) + std::string("\x01\x00\x00\x01\0\0\0\0\0\0", 10) +
                     labels("www.example.com") + u16(33) + u16(1));
    // The type field starts at 15: 12 header bytes plus 3 for the name "a" (length, letter,
    // closing zero). A CNAME request therefore goes out as a question of type 1, the address type.
    EXPECT_EQ(text_of(build_dns_query(str("a"), 1, DNS_CNAME)).substr(15), u16(1) + u16(1));

    // A compression pointer: "x" then the name at offset 12.
    str d = bytes(std::string(12, '\0') + labels("example.com") + "\x01x\xc0\x0c");
    str name;
    int end = 0;
    // The name starts at 25, after 12 header bytes and the 13 bytes of "example.com" as labels
    // (1+7+1+3+1).
    ASSERT_TRUE(read_dns_name(d, 25, name, end));
    EXPECT_EQ(text_of(name), "x.example.com");
    // The end is the offset behind the pointer, 25 + 2 for the label "x" + 2 for the pointer, and
    // not the place the pointer led to. A caller continues with the next field from there.
    EXPECT_EQ(end, 29);
    // A pointer to itself, and a pointer beyond the datagram, are unusable.
    str loop = bytes(std::string(12, '\0') + "\xc0\x0c");
    name = str_empty;
    EXPECT_FALSE(read_dns_name(loop, 12, name, end));
    // The pointer leads to offset 0xff = 255, while the datagram has only 12 + 4 + 2 = 18 bytes.
    str beyond = bytes(std::string(12, '\0') + "\x03www\xc0\xff");
    name = str_empty;
    EXPECT_FALSE(read_dns_name(beyond, 12, name, end));
    EXPECT_FALSE(dns_name_is_valid(bytes("a\xc0")));
    EXPECT_EQ(dns_query_id(bytes("\x12\x34")), 0x1234);
}

TEST_F(DnsClient, AnswersMustMatchTheirRequest) {
    dns_resolver& r = global_dns_resolver;
    request_dns(r, str("www.example.test"), DNS_A, callback_argument(on_done, str("first")));
    // Differs from the first name only in case, so it falls on the same key and joins the request
    // already in flight.
    request_dns(r, str("WWW.example.test"), DNS_A, callback_argument(on_done, str("second")));
    int id = pending_id(r, "A www.example.test");
    ASSERT_NE(id, 0);
    EXPECT_EQ(r.requests.size(), 1u);  // one query for both callers

    // Each rejected datagram below differs from this one or its sender in what is being checked,
    // and this one is accepted unchanged at the end. The second record is for a name nobody asked
    // about.
    std::string good = response(id, "www.example.test", 1, 0,
                                {rr("www.example.test", 1, 300, v4(192, 0, 2, 10)),
                                 rr("bank.example.test", 1, 300, v4(10, 0, 0, 102))});
    adr_port other = server_endpoint();
    other.port = 5353;
    on_pdu_available(r, bytes(good), other);  // wrong source port
    adr_port stranger;
    adr_port_init(stranger, parse_ip_adr(str("127.0.0.2")), dns_server_port);
    on_pdu_available(r, bytes(good), stranger);  // wrong source address
    // Flipping the lowest bit gives an id that is certain to differ from the pending one.
    on_pdu_available(r, bytes(response(id ^ 1, "www.example.test", 1, 0, {})),
                     server_endpoint());  // wrong id
    on_pdu_available(r, bytes(response(id, "www.example.tes", 1, 0, {})),
                     server_endpoint());  // other question
    on_pdu_available(r, bytes(response(id, "www.example.test", 28, 0, {})),
                     server_endpoint());  // other type
    std::string query = good;
    // Byte 2 is the high flags byte. The fixture writes 0x81, response bit plus recursion desired;
    // 0x01 drops the response bit.
    query[2] = 0x01;  // a query, not a response
    on_pdu_available(r, bytes(query), server_endpoint());
    std::string refused = good;
    // Byte 3 holds the response code in its low four bits, so 0x81 is recursion available with
    // code 1.
    refused[3] = char(0x81);  // format error: ignored
    on_pdu_available(r, bytes(refused), server_endpoint());
    // None of the datagrams so far may end the request, not even with a negative entry. If one
    // did, a forged or stray packet could cut off the real answer that follows.
    EXPECT_TRUE(completed.empty());
    EXPECT_EQ(dns_cache_size(r), 0);

    on_pdu_available(r, bytes(good), server_endpoint());
    // One answer completes both callers, in the order in which they asked.
    EXPECT_EQ(completed, (std::vector<std::string>{"first", "second"}));
    EXPECT_TRUE(r.requests.empty());
    EXPECT_TRUE(r.pending.empty());
    str value;
    ASSERT_TRUE(cache_lookup(r, str("www.EXAMPLE.test"), DNS_A, value));
    EXPECT_EQ(text_of(value), "192.0.2.10");
    // A record that answers no question is not cached.
    EXPECT_FALSE(cache_lookup(r, str("bank.example.test"), DNS_A, value));
}

// A truncated answer (TC set) is neither an answer nor a negative one:
// nothing of it is cached, and the request waits for the answer over TCP.
TEST_F(DnsClient, TruncatedAnswersAreNeverCached) {
    dns_resolver& r = global_dns_resolver;
    request_dns(r, str("big.example.test"), DNS_A, callback_argument(on_done, str("big")));
    int id = pending_id(r, "A big.example.test");
    ASSERT_NE(id, 0);
    // Code 0 carries a record that could be stored as an address, code 3 has none and could be
    // stored as a negative entry. Both ways into the cache have to stay shut.
    for (unsigned rcode : {0u, 3u}) {
        std::string truncated =
            response(id, "big.example.test", 1, rcode,
                     rcode ? std::vector<std::string>{}
                           : std::vector<std::string>{rr("big.example.test", 1, 300, v4(192, 0, 2, 1))});
        truncated[2] = char(0x83);  // response, recursion desired, TC
        // process_answer is called directly so that its verdict can be seen. The request stays in
        // place after the first round, which lets the second use the same id.
        EXPECT_EQ(process_answer(r, bytes(truncated), id), dns_answer::truncated) << rcode;
    }
    EXPECT_EQ(dns_cache_size(r), 0);
    EXPECT_TRUE(completed.empty());
    EXPECT_EQ(r.requests.size(), 1u);
}

TEST_F(DnsClient, ChainsListsAndNegativeAnswers) {
    dns_resolver& r = global_dns_resolver;
    request_dns(r, str("sip.chain.test"), DNS_A, callback_argument(on_done, str("a")));
    int id = pending_id(r, "A sip.chain.test");
    // The address of pbx.chain.test comes before the CNAME that makes it relevant, so the client
    // cannot depend on the order of the records. Its two addresses show which one is kept.
    on_pdu_available(r,
                     bytes(response(id, "sip.chain.test", 1, 0,
                                    {rr("pbx.chain.test", 1, 30, v4(10, 0, 0, 1)),
                                     rr("sip.chain.test", 5, 300, labels("pbx.chain.test")),
                                     rr("pbx.chain.test", 1, 300, v4(10, 0, 0, 2))})),
                     server_endpoint());
    str value;
    ASSERT_TRUE(cache_lookup(r, str("sip.chain.test"), DNS_A, value));
    EXPECT_EQ(text_of(value), "10.0.0.2");  // the later record for one name wins
    // The alias and the address are separate entries: an A lookup of sip.chain.test goes through
    // its CNAME entry to the address stored for pbx.chain.test.
    EXPECT_EQ(text_of(resolve_cname(r, str("sip.chain.test"))), "pbx.chain.test");
    ASSERT_TRUE(cache_lookup(r, str("sip.chain.test"), DNS_CNAME, value));

    request_dns(r, str("_sip._udp.chain.test"), DNS_SRV, callback_argument(on_done, str("srv")));
    id = pending_id(r, "SRV _sip._udp.chain.test");
    on_pdu_available(r,
                     bytes(response(id, "_sip._udp.chain.test", 33, 0,
                                    {rr("_sip._udp.chain.test", 33, 600,
                                        u16(10) + u16(60) + u16(5060) + labels("a.chain.test")),
                                     rr("_sip._udp.chain.test", 33, 120,
                                        u16(20) + u16(0) + u16(0) + labels("b.chain.test")),
                                     rr("_sip._udp.chain.test", 33, 300,
                                        u16(20) + u16(0) + u16(5062) + labels("c.chain.test"))})),
                     server_endpoint());
    ASSERT_TRUE(cache_lookup(r, str("_sip._udp.chain.test"), DNS_SRV, value));
    // On the wire the port stands before the target; the cached text has priority, weight, target,
    // port. The record for b.chain.test has port 0 and is left out.
    EXPECT_EQ(text_of(value), "10 60 a.chain.test 5060\r\n20 0 c.chain.test 5062\r\n");

    request_dns(r, str("chain.test"), DNS_NAPTR, callback_argument(on_done, str("naptr")));
    id = pending_id(r, "NAPTR chain.test");
    // After order and preference come three strings, each led by its length: flags "s", services
    // "SIP+D2U" and an empty regular expression. The replacement name follows as labels. The empty
    // string shows up as "-" in the cached text, which keeps the number of fields constant.
    std::string naptr = u16(10) + u16(50) + "\x01s" + "\x07SIP+D2U" + std::string(1, '\0') +
                        labels("_sip._udp.chain.test");
    on_pdu_available(r,
                     bytes(response(id, "chain.test", 35, 0, {rr("chain.test", 35, 300, naptr)})),
                     server_endpoint());
    ASSERT_TRUE(cache_lookup(r, str("chain.test"), DNS_NAPTR, value));
    EXPECT_EQ(text_of(value), "10 50 s SIP+D2U - _sip._udp.chain.test\r\n");

    // Name error with an SOA: the negative entry lives for its minimum field
    // (60), not its refresh field (3600).
    request_dns(r, str("missing.chain.test"), DNS_AAAA, callback_argument(on_done, str("nx")));
    id = pending_id(r, "AAAA missing.chain.test");
    std::string soa = labels("ns.chain.test") + labels("admin.chain.test") + u32(1) + u32(3600) +
                      u32(600) + u32(86400) + u32(60);
    // Code 3 is the name error. The SOA record itself has a TTL of 300, and the smaller minimum
    // field of 60 decides.
    on_pdu_available(
        r, bytes(response(id, "missing.chain.test", 28, 3, {}, {rr("chain.test", 6, 300, soa)})),
        server_endpoint());
    // Preset so that an empty value afterwards proves that the lookup wrote it. A negative entry
    // is reported as found with an empty value, whereas a name the cache knows nothing about makes
    // cache_lookup return false.
    value = str("x");
    ASSERT_TRUE(cache_lookup(r, str("missing.chain.test"), DNS_AAAA, value));
    EXPECT_TRUE(str_is_empty(value));
    std::string json = text_of(json_stringify(r));
    EXPECT_NE(
        json.find(
            "{\"type\":\"AAAA\",\"name\":\"missing.chain.test\",\"value\":\"\",\"duration\":60}"),
        std::string::npos)
        << json;
    EXPECT_EQ(completed, (std::vector<std::string>{"a", "srv", "naptr", "nx"}));
}

// An answer may lead its question by CNAME to another name and bring that
// name's records along. What the cache held for the other name stays (an
// address, a CNAME of a name inside the chain); what it did not hold is
// stored, so the question is still answered. The question's own entries take
// the new answer.
// Lifetimes: a positive entry its record's TTL, a negative one the smaller
// of the SOA's TTL and minimum field (RFC 2308); at least a minute, at most
// a day, whatever the name server says.
TEST_F(DnsClient, LifetimesAreBounded) {
    dns_resolver& r = global_dns_resolver;
    auto soa = [](unsigned ttl, unsigned minimum) {
        return rr("life.test", 6, ttl,
                  labels("ns.life.test") + labels("admin.life.test") + u32(1) + u32(3600) +
                      u32(600) + u32(86400) + u32(minimum));
    };
    struct {
        const char* name;
        std::vector<std::string> answers;    // for the name's A question
        std::vector<std::string> authority;  // with a name error when answers is empty
        // Expected lifetime in the cache. For n3 the smaller of 300 and 10 is 10, raised to 60.
        // For a4 and n5 the TTL has its top bit set and counts as the shortest lifetime, so 60 is
        // expected and not the cap of 86400.
        int seconds;
    } cases[] = {
        {"a1.life.test", {rr("a1.life.test", 1, 300, v4(192, 0, 2, 1))}, {}, 300},
        {"a2.life.test", {rr("a2.life.test", 1, 30, v4(192, 0, 2, 2))}, {}, 60},
        {"a3.life.test", {rr("a3.life.test", 1, 2 * 86400, v4(192, 0, 2, 3))}, {}, 86400},
        {"a4.life.test", {rr("a4.life.test", 1, 0x80000000u, v4(192, 0, 2, 4))}, {}, 60},
        {"n1.life.test", {}, {soa(300, 900)}, 300},
        {"n2.life.test", {}, {soa(3600, 120)}, 120},
        {"n3.life.test", {}, {soa(300, 10)}, 60},
        {"n4.life.test", {}, {soa(7 * 86400, 7 * 86400)}, 86400},
        {"n5.life.test", {}, {soa(0x80000000u, 900)}, 60},
        // An authority record that is no SOA sets nothing.
        {"n6.life.test", {}, {rr("life.test", 2, 9000, labels("ns.life.test"))}, 60},
        // Nor does an SOA too short for its five numbers.
        {"n7.life.test",
         {},
         {rr("life.test", 6, 900, labels("ns.life.test") + labels("admin.life.test") + u32(1))},
         60},
    };
    for (auto& c : cases) {
        request_dns(r, str(c.name), DNS_A, callback_argument(on_done, str(c.name)));
        int id = pending_id(r, (std::string("A ") + c.name).c_str());
        ASSERT_NE(id, 0) << c.name;
        // A case without answers is sent as a name error, so its authority records set the
        // lifetime; the others go out with code 0.
        on_pdu_available(
            r, bytes(response(id, c.name, 1, c.answers.empty() ? 3 : 0, c.answers, c.authority)),
            server_endpoint());
        // Reads the entry itself, since cache_lookup hands out the value but not the expiry.
        auto entry = r.cache.find(str((std::string("A ") + c.name).c_str()));
        ASSERT_NE(entry, r.cache.end()) << c.name;
        EXPECT_EQ(c.answers.empty(), str_is_empty(entry->second.value)) << c.name;
        // Some milliseconds have passed since the entry was stored, so half a second is added to
        // round to the nearest second: 299998 ms + 500 gives 300, where plain division would give
        // 299.
        EXPECT_EQ((timeout_remaining_ms(entry->second.expiry) + 500) / 1000, c.seconds) << c.name;
    }
    EXPECT_EQ(completed.size(), std::size(cases));
}

TEST_F(DnsClient, AnswersNeverReplaceAnotherNamesEntries) {
    dns_resolver& r = global_dns_resolver;
    // The first three entries belong to names that the answers below mention without being asked
    // about them, and have to survive. The fourth belongs to a name that is asked, so the new
    // answer may replace it.
    add_cache(r, str("bank.example.test"), str("192.0.2.99"), 300, DNS_A);
    add_cache(r, str("hop.example.test"), str("real.example.test"), 300, DNS_CNAME);
    add_cache(r, str("real.example.test"), str("192.0.2.98"), 300, DNS_A);
    add_cache(r, str("www.evil.test"), str("203.0.113.1"), 300, DNS_A);
    struct {
        const char* question;
        std::vector<std::string> answers;
        const char* name;   // looked up afterwards
        const char* value;  // its A value then
    } cases[] = {
        {"www.evil.test",
         {rr("www.evil.test", 5, 300, labels("bank.example.test")),
          rr("bank.example.test", 1, 300, v4(6, 6, 6, 6))},
         "bank.example.test",
         "192.0.2.99"},
        {"mail.evil.test",
         {rr("mail.evil.test", 5, 300, labels("hop.example.test")),
          rr("hop.example.test", 5, 300, labels("trap.evil.test")),
          rr("trap.evil.test", 1, 300, v4(6, 6, 6, 7))},
         "mail.evil.test",
         "192.0.2.98"},
        {"new.evil.test",
         {rr("new.evil.test", 5, 300, labels("fresh.example.test")),
          rr("fresh.example.test", 1, 300, v4(198, 51, 100, 5))},
         "new.evil.test",
         "198.51.100.5"},
        {"direct.evil.test",
         {rr("direct.evil.test", 1, 300, v4(198, 51, 100, 6))},
         "direct.evil.test",
         "198.51.100.6"},
    };
    for (auto& c : cases) {
        request_dns(r, str(c.question), DNS_A, callback_argument(on_done, str(c.question)));
        int id = pending_id(r, (std::string("A ") + c.question).c_str());
        ASSERT_NE(id, 0) << c.question;
        on_pdu_available(r, bytes(response(id, c.question, 1, 0, c.answers)), server_endpoint());
        str value;
        ASSERT_TRUE(cache_lookup(r, str(c.name), DNS_A, value)) << c.question;
        EXPECT_EQ(text_of(value), c.value) << c.question;
    }
    str value;
    // The second answer claimed that hop.example.test leads to trap.evil.test; the cached target
    // has to be unchanged.
    ASSERT_TRUE(cache_lookup(r, str("hop.example.test"), DNS_CNAME, value));
    EXPECT_EQ(text_of(value), "real.example.test");
    // The question's own name takes its new answer over the old one.
    ASSERT_TRUE(cache_lookup(r, str("www.evil.test"), DNS_CNAME, value));
    EXPECT_EQ(text_of(value), "bank.example.test");
    EXPECT_EQ(completed.size(), std::size(cases));
}

TEST_F(DnsClient, EmptyAnswerKeepsWhatTheCacheKnows) {
    dns_resolver& r = global_dns_resolver;
    request_dns(r, str("alias.keep.test"), DNS_A, callback_argument(on_done, str("alias")));
    int id = pending_id(r, "A alias.keep.test");
    // Meanwhile another answer brought the name's CNAME and its target.
    add_cache(r, str("alias.keep.test"), str("real.keep.test"), 300, DNS_CNAME);
    add_cache(r, str("real.keep.test"), str("192.0.2.77"), 300, DNS_A);
    on_pdu_available(r, bytes(response(id, "alias.keep.test", 1, 0, {})), server_endpoint());
    EXPECT_EQ(completed, std::vector<std::string>{"alias"});
    str value;
    ASSERT_TRUE(cache_lookup(r, str("alias.keep.test"), DNS_A, value));
    EXPECT_EQ(text_of(value), "192.0.2.77");
}

TEST_F(DnsClient, GivingUpLeavesANegativeEntry) {
    dns_resolver& r = global_dns_resolver;
    request_dns(r, str("silent.test"), DNS_A, callback_argument(on_done, str("given up")));
    int id = pending_id(r, "A silent.test");
    // Calls resend_request directly, so that no time has to pass between attempts. Six calls are
    // counted and leave the request waiting.
    for (int i = 0; i < 6; i++)
        resend_request(id);
    EXPECT_TRUE(completed.empty());
    EXPECT_EQ(r.requests[id].attempts, 6);
    // With six attempts used up, the seventh call gives up: it stores a negative entry and runs
    // the callback.
    resend_request(id);
    EXPECT_EQ(completed, std::vector<std::string>{"given up"});
    str value("x");
    ASSERT_TRUE(cache_lookup(r, str("silent.test"), DNS_A, value));
    EXPECT_TRUE(str_is_empty(value));
    resend_request(id);  // vanished: only logged
    request_dns(r, str_empty, DNS_A, callback_argument(on_done, str("never")));
    // Neither the resend for the vanished id nor the request for an empty name ran a callback. A
    // caller asking for an empty name hears nothing back.
    EXPECT_EQ(completed.size(), 1u);
}

TEST_F(DnsClient, RequestsInFlightAreBounded) {
    dns_resolver& r = global_dns_resolver;
    // The names differ, because equal questions would share one request and never reach the limit.
    for (int i = 0; i < dns_max_requests; i++)
        request_dns(r, str(("flood" + std::to_string(i) + ".test").c_str()), DNS_A,
                    callback_argument(on_done, str("flood")));
    EXPECT_TRUE(completed.empty());
    std::vector<pollfd> sockets;
    dns_socket_descriptors(r, sockets);
    // Each request in flight has its own socket, so the limit on requests also bounds the
    // descriptors handed to poll.
    EXPECT_EQ(int(sockets.size()), dns_max_requests);
    // One more is given up at once: no socket, a negative entry, its callback.
    request_dns(r, str("one.more.test"), DNS_A, callback_argument(on_done, str("over")));
    EXPECT_EQ(completed, std::vector<std::string>{"over"});
    EXPECT_EQ(int(r.requests.size()), dns_max_requests);
    str value("x");
    ASSERT_TRUE(cache_lookup(r, str("one.more.test"), DNS_A, value));
    EXPECT_TRUE(str_is_empty(value));
    // Each call runs one request's callback and removes that request, so begin() is fetched anew
    // every time and the loop ends when the table is empty.
    while (!r.requests.empty())
        call_and_delete(r, r.requests.begin()->first);
    EXPECT_EQ(int(completed.size()), dns_max_requests + 1);
}

TEST_F(DnsClient, WhatAnswersLeaveIsBounded) {
    dns_resolver& r = global_dns_resolver;
    // Forty CNAMEs of one name, each target with its address: the chain
    // taken from one answer holds sixteen names at most.
    request_dns(r, str("fan.bound.test"), DNS_A, callback_argument(on_done, str("fan")));
    int id = pending_id(r, "A fan.bound.test");
    std::vector<std::string> records;
    // Yields 80 records, forty CNAMEs and forty addresses, all reachable from the one name asked.
    for (int i = 0; i < 40; i++) {
        std::string target = "t" + std::to_string(i) + ".bound.test";
        records.push_back(rr("fan.bound.test", 5, 300, labels(target)));
        records.push_back(rr(target, 1, 300, v4(192, 0, 2, i)));
    }
    int before = dns_cache_size(r);
    on_pdu_available(r, bytes(response(id, "fan.bound.test", 1, 0, records)), server_endpoint());
    EXPECT_EQ(completed, std::vector<std::string>{"fan"});
    // Allows sixteen names with two entries each, a CNAME and an address: at most 32 new entries
    // out of the 80 records.
    EXPECT_LE(dns_cache_size(r) - before, 2 * 16);

    // A full cache makes room for a new entry.
    for (int i = 0; dns_cache_size(r) < dns_cache_limit; i++)
        add_cache(r, str(("fill" + std::to_string(i) + ".bound.test").c_str()), str("192.0.2.1"),
                  300, DNS_A);
    add_cache(r, str("last.bound.test"), str("192.0.2.2"), 300, DNS_A);
    // The count stands at the limit before and after the addition, so exactly one older entry made
    // way.
    EXPECT_EQ(dns_cache_size(r), dns_cache_limit);
    str value;
    ASSERT_TRUE(cache_lookup(r, str("last.bound.test"), DNS_A, value));
    EXPECT_EQ(text_of(value), "192.0.2.2");
    r.cache.clear();
}

TEST_F(DnsClient, CacheHostsAndViews) {
    dns_resolver& r = global_dns_resolver;
    add_cache(r, str("loop1.test"), str("loop2.test"), 300, DNS_CNAME);
    add_cache(r, str("loop2.test"), str("loop1.test"), 300, DNS_CNAME);
    str value;
    EXPECT_FALSE(cache_lookup(r, str("loop1.test"), DNS_A, value));  // a CNAME loop ends
    str end = resolve_cname(r, str("loop1.test"));
    // Either name will do: what matters is that the walk ends and stays inside the loop.
    EXPECT_TRUE(text_of(end) == "loop1.test" || text_of(end) == "loop2.test");

    // Names and values come from the network and end up in an HTML table, so both carry markup
    // characters here, and both have to appear escaped.
    add_cache(r, str("x<y>.test"), str("<script>"), 300, DNS_CNAME);
    std::string table = text_of(dns_cache_table());
    EXPECT_EQ(table.find("<script>"), std::string::npos);
    EXPECT_NE(table.find("&lt;script&gt;"), std::string::npos);
    EXPECT_NE(table.find("x&lt;y&gt;.test"), std::string::npos);
    EXPECT_NE(table.find("Number of DNS entries in the cache</td><td>"), std::string::npos);

    // An array and not a pointer to a literal, because mkstemp writes the generated name over the
    // X characters.
    char path[] = "/tmp/korvane_hosts_XXXXXX";
    int fd = mkstemp(path);
    // The lines cover a blocked name with the any-address, a short name beside its full form, a
    // tab and mixed case in an alias, an IPv6 address, and localhost repeated in both families.
    std::string hosts =
        "# comment\n0.0.0.0 blocked.test\n10.0.0.1 pbx1\n10.0.0.2\tpbx1.corp.example  Other\n"
        "2001:db8::7 v6.corp.example\n127.0.0.1 localhost\n::1 localhost ip6-localhost\n"
        "127.0.1.1 localhost\n";
    ASSERT_EQ(write(fd, hosts.data(), hosts.size()), ssize_t(hosts.size()));
    close(fd);
    set_host_fact_path(HOST_HOSTS, path);
    char rpath[] = "/tmp/korvane_resolv_XXXXXX";
    fd = mkstemp(rpath);
    std::string resolv = "search corp.example\n";
    ASSERT_EQ(write(fd, resolv.data(), resolv.size()), ssize_t(resolv.size()));
    close(fd);
    set_host_fact_path(HOST_RESOLV_CONF, rpath);
    EXPECT_TRUE(cache_lookup(r, str("pbx1"), DNS_A, value));  // pbx1.corp.example
    EXPECT_EQ(text_of(value), "10.0.0.2");
    // The trailing dot prevents the extension, and case is ignored, so this finds the alias
    // "Other".
    EXPECT_TRUE(cache_lookup(r, str("OTHER."), DNS_A, value));
    EXPECT_TRUE(cache_lookup(r, str("v6"), DNS_AAAA, value));
    EXPECT_EQ(text_of(value), "2001:db8::7");
    // The name has only an IPv6 address, which must not be handed out for an A question.
    EXPECT_FALSE(cache_lookup(r, str("v6"), DNS_A, value));
    EXPECT_FALSE(cache_lookup(r, str("blocked.test."), DNS_A, value));
    // Both families of a name, the first line of each winning.
    EXPECT_TRUE(cache_lookup(r, str("localhost."), DNS_A, value));
    EXPECT_EQ(text_of(value), "127.0.0.1");
    EXPECT_TRUE(cache_lookup(r, str("localhost."), DNS_AAAA, value));
    EXPECT_EQ(text_of(value), "::1");
    // A single label queries the default domain; a trailing dot keeps it as written.
    request_dns(r, str("pbx2"), DNS_A, callback_argument(on_done, str("d")));
    // The pending key shows the name actually asked, here with the search domain added.
    EXPECT_NE(pending_id(r, "A pbx2.corp.example"), 0);
    request_dns(r, str("pbx3."), DNS_A, callback_argument(on_done, str("d")));
    EXPECT_NE(pending_id(r, "A pbx3"), 0);
    unlink(path);
    unlink(rpath);
}

}  // namespace net_dns_client
}  // namespace
