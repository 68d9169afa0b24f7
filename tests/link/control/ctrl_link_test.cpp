// The control half's end of the internal link: the shared envelope, the
// system writers through the server-bound queue into the server half's
// dispatcher, the DNS hand-over in both directions, the control dispatcher's
// reading of one message per envelope, and the legs' dialog identifiers.
#include "link/control/ctrl_dispatch.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "base/format.h"
#include "base/log.h"
#include "base/time_text.h"
#include "base/xml.h"
#include "link/common/envelope.h"
#include "link/common/link_message.h"
#include "link/common/message_text.h"
#include "link/common/uuid.h"
#include "link/control/ctrl_hooks.h"
#include "link/control/handlers_dialog.h"
#include "link/control/handlers_registrar.h"
#include "link/control/handlers_wrtc.h"
#include "link/control/writers_system.h"
#include "link/control_queue.h"
#include "link/server_dispatch.h"
#include "link/server_dns.h"
#include "link/srv_registry.h"
#include "net/dns_cache.h"
#include "net/dns_client.h"
#include "net/host_facts.h"
#include "net/web_client.h"
#include "store/row_query.h"
#include "store/settings_registry.h"
#include "store/table.h"
#include "store/table_catalogue.h"
#include "store/table_loading.h"
#include "support/hex.h"
#include "support/log_capture.h"
#include "tests/link/element_record.h"
#include "tests/link/link_loop.h"
#include "tests/net/dns_fixture.h"

namespace {
namespace link_control_ctrl_link {

// Pins the envelope as literal bytes first, then holds the server half's writer to the control
// half's, so a change to one of the two shows up here.
TEST(link_envelope, same_bytes_in_both_directions) {
    const char* start =
        "<env:Envelope xmlns:env=\"http://schemas.xmlsoap.org/soap/envelope/\" "
        "xmlns:sns=\"urn:korvane:internal\">";
    // An empty body becomes the self-closing Body tag, not an opening and closing pair, and the
    // text ends with a line break.
    EXPECT_EQ(text_of(soap_envelope(str_empty)),
              std::string(start) + "<env:Body/></env:Envelope>\r\n");
    EXPECT_EQ(text_of(soap_envelope(str("<sns:Reset/>"))),
              std::string(start) + "<env:Body><sns:Reset/></env:Body></env:Envelope>\r\n");
    for (const char* body : {"", "<sns:DialogEND><Call-ID>3</Call-ID></sns:DialogEND>"})
        EXPECT_EQ(text_of(soap_envelope(str(body))), text_of(srv_envelope(str(body)))) << body;
}

// What the server half's dispatcher ran: the element and its raw content.
std::vector<std::pair<std::string, str>> server_calls;

template <int N>
void record_server(const link_message& m);

// The position of a name is the N of its record_server<N>, so index 4 records as "SetupTrunk". A
// name added in the middle shifts the later ones and needs the same shift in server_recorder.
const char* const recorded_elements[] = {"ReplicateDomains", "CSeqLoad",       "Reset",
                                         "RefreshTrunkRegistration", "SetupTrunk",
                                         "DeleteTrunk",      "ReregisterTrunk"};

// The handler receives just the message, so the template argument carries which element it was
// registered for.
template <int N>
void record_server(const link_message& m) {
    server_calls.emplace_back(recorded_elements[N], link_content(m));
}

// The server half's dispatcher with recording actions for the system
// messages whose handlers live with the SIP transport; Setting and
// DNSRequest keep their real handlers. These readers follow the element
// layout that the trunk and transaction handlers read.
struct server_recorder {
    // Replaces entries in the dispatcher's shared handler table, with the numbers in the order of
    // recorded_elements. Clearing first keeps an earlier test's calls out of the counts.
    server_recorder() {
        server_calls.clear();
        set_srv_soap_handler("ReplicateDomains", record_server<0>);
        set_srv_soap_handler("CSeqLoad", record_server<1>);
        set_srv_soap_handler("Reset", record_server<2>);
        set_srv_soap_handler("RefreshTrunkRegistration", record_server<3>);
        set_srv_soap_handler("SetupTrunk", record_server<4>);
        set_srv_soap_handler("DeleteTrunk", record_server<5>);
        set_srv_soap_handler("ReregisterTrunk", record_server<6>);
    }
    // The listed elements are left with no handler, so a later test that posts one of them has to
    // register its own.
    ~server_recorder() {
        for (const char* element : recorded_elements)
            set_srv_soap_handler(element, nullptr);
        server_calls.clear();
    }
};

// The children of a recorded content in order, values unescaped.
std::vector<std::pair<std::string, str>> children_of(const str& content) {
    // take_child_element() removes one child from the front of rest per call, so order and
    // duplicates survive. Values are unescaped on the way out; a child that has children itself
    // must therefore be split from its raw content instead.
    std::vector<std::pair<std::string, str>> out;
    // rest is a working copy that the loop eats up, while the recorded content stays as it was.
    str rest = content, name, inner;
    while (take_child_element(rest, name, inner))
        out.emplace_back(text_of(name), xml_unescape(inner));
    return out;
}

// Gives a test an empty set of the tables that the writers and the leg lookup read. The dir member
// is constructed before the constructor body runs, although it is written below it, so the scratch
// directory exists before the settings path is set.
struct link_store {
    link_store() {
        set_settings_file_path(str("pbx.xml"));
        ctrl_load_registry();
        register_tables();
        // Rows left by other tests would add Domain children or CSeqLoad messages and upset the
        // exact counts checked below.
        drop_all_rows(domains);
        drop_all_rows(domain_alias);
        drop_all_rows(cseqs);
        drop_all_rows(legs);
    }
    scratch_dir dir;
};

// Sends one setting through the queue and the server half's real handler, then compares the
// server's own copy with the text that was posted.
TEST(link_writers, setting_reaches_the_server_copy_unchanged) {
    // Present to show what does not happen: a recorded call would mean that the setting set off
    // another system message.
    server_recorder recorder;
    str h = hostile_text();
    ctrl_post_setting(str("log_sip_watchlist"), h);
    drain_server_half();
    // The server's registry is read under its run mutex, which is released again before the next
    // post and drain.
    mutex_lock(srv_run_mutex, "test", 1);
    str stored = srv_read_registry(srv_setting_index("log_sip_watchlist"));
    mutex_unlock(srv_run_mutex, "test", 2);
    EXPECT_EQ(text_of(stored), text_of(h));
    EXPECT_TRUE(server_calls.empty()) << "no Reset or other element dispatched";
    // The setting outlives the test, so it is put back to empty.
    ctrl_post_setting(str("log_sip_watchlist"), str_empty);
    drain_server_half();
}

// Each part posts through a real writer, drains the server half and compares the recorded content
// with what went in. The hostile text fills the free text values, so a writer that forgot to
// escape would change the children found.
TEST(link_writers, system_messages_round_trip_with_hostile_text) {
    link_store store;
    server_recorder recorder;
    str h = hostile_text();

    // ReplicateDomains: aliases in row order, the domain id in digits.
    int32_t d = new_row(domains, true);
    set_cell(domains, d, "name", str("pbx.example.com"), true, false);
    // The first alias repeats the domain's own name. The message still has just three children:
    // the id, pbx.example.com and the hostile text.
    for (const str& alias : {str("pbx.example.com"), h}) {
        int32_t a = new_row(domain_alias, true);
        set_cell(domain_alias, a, "domain", str_from_int(d), false, false);
        set_cell(domain_alias, a, "name", alias, true, false);
    }
    // Posting only queues the message; nothing is recorded until drain_server_half() runs the
    // dispatcher.
    ctrl_post_replicate_domains();
    drain_server_half();
    ASSERT_EQ(server_calls.size(), 1u);
    EXPECT_EQ(server_calls[0].first, "ReplicateDomains");
    auto domain_list = children_of(server_calls[0].second);
    ASSERT_EQ(domain_list.size(), 1u);
    EXPECT_EQ(domain_list[0].first, "Domain");
    str raw_domain, name, inner;
    {
        // Takes the Domain's raw content instead of the value from children_of(). That value is
        // already unescaped, which could turn the markup inside the hostile alias into real tags
        // before the split below.
        str rest = server_calls[0].second;
        ASSERT_TRUE(take_child_element(rest, name, raw_domain));
    }
    auto domain_children = children_of(raw_domain);
    ASSERT_EQ(domain_children.size(), 3u);
    EXPECT_EQ(domain_children[0].first, "ID");
    EXPECT_EQ(text_of(domain_children[0].second), std::to_string(d));
    EXPECT_EQ(text_of(domain_children[1].second), "pbx.example.com");
    EXPECT_EQ(domain_children[2].first, "Alias");
    EXPECT_EQ(text_of(domain_children[2].second), text_of(h));

    // CSeqLoad: one message per live state; an expired one is deleted.
    server_calls.clear();
    int32_t live = new_row(cseqs, true);
    set_cell(cseqs, live, "i", h, false, false);
    set_cell(cseqs, live, "t", h, false, false);
    // The largest unsigned 32-bit number, 2^32 - 1, would not survive a trip through a signed
    // 32-bit integer. It has to arrive with the same digits.
    set_cell(cseqs, live, "n", str("4294967295"), false, false);
    // One hour ahead in milliseconds, so the row is still live when the writer looks at it.
    set_cell(cseqs, live, "e", time_ms_format(time_ms_now() + 3600000), true, false);
    int32_t expired = new_row(cseqs, true);
    set_cell(cseqs, expired, "i", str("old@pbx"), false, false);
    // This expiry lies far in the past, so posting sends no message for the row and deletes it.
    // That is why one call is recorded for two rows.
    set_cell(cseqs, expired, "e", str("1.0"), true, false);
    ctrl_post_cseq_load();
    drain_server_half();
    ASSERT_EQ(server_calls.size(), 1u);
    EXPECT_EQ(server_calls[0].first, "CSeqLoad");
    auto load = children_of(server_calls[0].second);
    ASSERT_EQ(load.size(), 3u);
    EXPECT_EQ(load[0].first, "CallId");
    EXPECT_EQ(text_of(load[0].second), text_of(h));
    EXPECT_EQ(text_of(load[1].second), text_of(h));
    EXPECT_EQ(text_of(load[2].second), "4294967295");
    EXPECT_FALSE(row_exists(cseqs, expired));
    EXPECT_TRUE(row_exists(cseqs, live));

    // SetupTrunk: every text as given, in the order of the trunk's children.
    server_calls.clear();
    // The loop over member pointers gives the text fields one hostile value. Expires, Fraction,
    // Minimum and RequestTimeout are left out on purpose, as their empty form is checked further
    // down. A text field added to the struct is covered only once it is listed here.
    setup_trunk_values v;
    v.domain = 3;
    for (str* field : {&v.name, &v.trunk_name, &v.display_name, &v.type, &v.account, &v.registrar,
                       &v.username, &v.password, &v.outbound_proxy, &v.keepalive, &v.rfc_rtp,
                       &v.analog_trunk, &v.support_prack, &v.dtmf, &v.use_uuid, &v.uuid,
                       &v.inter_office, &v.direction, &v.disabled, &v.proxy_require, &v.address,
                       &v.domains, &v.did, &v.area_code, &v.country_code, &v.cid_update,
                       &v.rtp_begin, &v.rtp_end, &v.rtcp_xr, &v.behind_nat})
        *field = h;
    v.sip_port = 5070;
    ctrl_post_setup_trunk(v);
    drain_server_half();
    ASSERT_EQ(server_calls.size(), 1u);
    EXPECT_EQ(server_calls[0].first, "SetupTrunk");
    auto trunk = children_of(server_calls[0].second);
    // The expected names and values come from setup_trunk_elements(), so this checks the message
    // against that list, not the list itself.
    message_elements expected = setup_trunk_elements(v);
    // The sizes must agree before the loop uses one index for both lists.
    ASSERT_EQ(trunk.size(), expected.size());
    for (size_t i = 0; i < trunk.size(); i++) {
        EXPECT_EQ(trunk[i].first, text_of(expected[i].first));
        EXPECT_EQ(text_of(trunk[i].second), text_of(expected[i].second)) << trunk[i].first;
    }
    // Empty Expires, Fraction, Minimum and RequestTimeout are written empty;
    // the server half's handler keeps its defaults for them.
    for (const char* empty : {"Expires", "Fraction", "Minimum", "RequestTimeout"}) {
        // Stays false when the child is absent, so the check demands that the element is written
        // and that it is empty. Leaving the element out would fail as well.
        bool found = false;
        for (auto& [child, value] : trunk)
            if (child == empty) found = str_is_empty(value);
        EXPECT_TRUE(found) << empty;
    }

    // DeleteTrunk and ReregisterTrunk: the name; Reset and
    // RefreshTrunkRegistration: empty elements.
    server_calls.clear();
    // Four posts and a single drain: the recorded order also shows that the queue keeps the order
    // of posting.
    ctrl_post_delete_trunk(h);
    ctrl_post_reregister_trunk(h);
    ctrl_post_refresh_trunk_registration();
    ctrl_post_reset();
    drain_server_half();
    ASSERT_EQ(server_calls.size(), 4u);
    EXPECT_EQ(server_calls[0].first, "DeleteTrunk");
    EXPECT_EQ(server_calls[1].first, "ReregisterTrunk");
    for (int i : {0, 1}) {
        auto c = children_of(server_calls[size_t(i)].second);
        ASSERT_EQ(c.size(), 1u);
        EXPECT_EQ(c[0].first, "Name");
        EXPECT_EQ(text_of(c[0].second), text_of(h));
    }
    EXPECT_EQ(server_calls[2].first, "RefreshTrunkRegistration");
    EXPECT_EQ(server_calls[3].first, "Reset");
    // An element without content still reaches its handler, with an empty text.
    EXPECT_TRUE(str_is_empty(server_calls[2].second));
    EXPECT_TRUE(str_is_empty(server_calls[3].second));
}

// DNS answers handed to the mail clients' hook: reference, type, name,
// result.
std::vector<std::vector<std::string>> mail_answers;
// Stands in for the mail clients as the receiver of DNS answers and keeps the four arguments in
// the order they come.
void record_mail_answer(const str& reference, const str& type, const str& name,
                        const str& result) {
    mail_answers.push_back({text_of(reference), text_of(type), text_of(name), text_of(result)});
}

// Puts a recording hook and a private hosts file in place around each test, so the answer for
// localhost does not depend on the machine.
struct dns_handover : testing::Test {
    void SetUp() override {
        mail_answers.clear();
        ctrl_link_hooks.mail_dns_answer = record_mail_answer;
        // The stream is a temporary that closes at the end of this statement, so the file is
        // complete before its path is handed over on the next line.
        std::ofstream(hosts) << "127.0.0.1 localhost\n::1 localhost\n";
        set_host_fact_path(HOST_HOSTS, hosts.c_str());
    }
    // The hook is global. Clearing it keeps later tests from adding to mail_answers.
    void TearDown() override {
        ctrl_link_hooks.mail_dns_answer = nullptr;
        unlink(hosts.c_str());
    }
    dns_test_settings saved;
    // The process id in the name keeps test processes that run at the same time from sharing one
    // file.
    std::string hosts = "/tmp/korvane_link_hosts_" + std::to_string(getpid());
};

TEST_F(dns_handover, cached_answer_comes_back_with_the_reference) {
    str h = hostile_text();
    // With the answers already in the cache, no query has to go out, and one drain of each half
    // completes the exchange.
    add_cache(global_dns_resolver, str("www.zone.test"), str("192.0.2.7"), 300, DNS_A);
    add_cache(global_dns_resolver, str("_sip._udp.zone.test"),
              str("10 60 pbx.zone.test 5060\r\n"), 300, DNS_SRV);
    // An empty type is answered as "a". The reference, hostile text included, must come back
    // unchanged, because it is what leads the answer to the one who asked.
    EXPECT_TRUE(ctrl_post_dns_request(str("www.zone.test"), str("email ") + h, str_empty));
    EXPECT_TRUE(ctrl_post_dns_request(str("_sip._udp.zone.test"), str("imap 4"), str("srv")));
    // An empty name is refused with false and nothing is queued, hence two answers for three
    // calls.
    EXPECT_FALSE(ctrl_post_dns_request(str_empty, str("email x"), str("a")));
    // The server half goes first: it answers from the cache and queues the answers for the control
    // half, whose drain then calls the hook. In the opposite order the answers would still be
    // waiting when they are counted.
    drain_server_half();
    drain_control_half();
    ASSERT_EQ(mail_answers.size(), 2u);
    EXPECT_EQ(mail_answers[0],
              (std::vector<std::string>{"email " + text_of(h), "a", "www.zone.test", "192.0.2.7"}));
    EXPECT_EQ(mail_answers[1], (std::vector<std::string>{"imap 4", "srv", "_sip._udp.zone.test",
                                                         "10 60 pbx.zone.test 5060\r\n"}));
}

TEST_F(dns_handover, every_request_ends_in_an_answer) {
    // A request without a name (which the control half never sends) and a
    // name whose queries never reach the cache are answered empty.
    mutex_lock(srv_run_mutex, "test", 1);
    // Dispatched directly, since ctrl_post_dns_request() refuses an empty name. The message has no
    // type either, and the answer reports "a". The mutex is held because no drain runs the
    // dispatcher here.
    srv_dispatch_soap(soap_envelope(str("<sns:DNSRequest><Adr></Adr><Arg>email a</Arg>"
                                        "</sns:DNSRequest>")));
    // The text begins with the count of rounds, followed by the reference. At dns_request_rounds
    // the request ends with an empty result, and the answer carries just "email b", without the
    // count.
    soap_dns_request_done(str("aaaa"), str("gone.zone.test"),
                          str_from_int(dns_request_rounds) + str(" email b"));
    mutex_unlock(srv_run_mutex, "test", 2);
    drain_control_half();
    ASSERT_EQ(mail_answers.size(), 2u);
    EXPECT_EQ(mail_answers[0], (std::vector<std::string>{"email a", "a", "", ""}));
    EXPECT_EQ(mail_answers[1], (std::vector<std::string>{"email b", "aaaa", "gone.zone.test", ""}));
}

TEST_F(dns_handover, localhost_reaches_the_waiting_web_queue) {
    // The key is the part after "wc " in the reference, so the answer to "wc 7" finds this queue.
    // It needs a request and state 1 to count as waiting for an address.
    web_queue& q = web_queues[str("7")];
    q.key = str("7");
    q.requests.push_back(web_request());
    q.state = 1;
    q.port = 9;
    EXPECT_TRUE(ctrl_post_dns_request(str("localhost"), str("wc 7"), str("a")));
    // No queue has this key, so its answer must pass without touching queue 7 or failing.
    ctrl_post_dns_request(str("localhost"), str("wc no-such-queue"), str("a"));
    drain_server_half();
    drain_control_half();
    EXPECT_EQ(text_of(q.connect_address), "127.0.0.1");
    EXPECT_EQ(q.state, 2) << "connecting";
    // The answer started a connection and the queue map is global, so both are taken down by hand.
    tcp_release(q.connection);
    web_queues.erase(str("7"));
}

// What the control dispatcher ran, by element.
std::vector<std::pair<std::string, str>> control_calls;
void record_update_cid(const link_message& m) {
    control_calls.emplace_back("UpdateCID", link_content(m));
}
void record_hangup(const link_message& m) {
    control_calls.emplace_back("DialogHangup", link_content(m));
}
void record_register(const link_message& m) {
    control_calls.emplace_back("RegisterRequest", link_content(m));
}
void record_sip_request(const link_message& m) {
    control_calls.emplace_back("SipRequest", link_content(m));
}

// Swaps the real control handlers for recording ones and turns on log capture, so a test can check
// what ran and what was logged. The destructor puts the real handlers back by name; an element
// added to the constructor needs its line there too.
struct control_recorder {
    control_recorder() {
        control_calls.clear();
        set_ctrl_soap_handler("UpdateCID", record_update_cid);
        set_ctrl_soap_handler("DialogHangup", record_hangup);
        set_ctrl_soap_handler("RegisterRequest", record_register);
        set_ctrl_soap_handler("SipRequest", record_sip_request);
        // One element left without its handler, for the log line of that case.
        set_ctrl_soap_handler("FileWritten", nullptr);
        // The cases compare log text exactly, so the SOAP log has to be on and its capture started
        // afresh.
        logging_active = true;
        set_log_level(LOG_SOAP, str("9"));
        set_log_max_entries(-1);
        restart_log_capture();
    }
    ~control_recorder() {
        set_ctrl_soap_handler("UpdateCID", ctrl_on_update_cid);
        set_ctrl_soap_handler("DialogHangup", ctrl_on_dialog_hangup);
        set_ctrl_soap_handler("RegisterRequest", ctrl_on_register_request);
        set_ctrl_soap_handler("SipRequest", ctrl_on_sip_request);
        set_ctrl_soap_handler("FileWritten", ctrl_on_file_written);
        set_log_level(LOG_SOAP, str("0"));
    }
    // Joins the captured messages one per line. A case that expects an empty text therefore also
    // fails on an unexpected log line.
    static std::string log_lines() {
        std::string lines;
        for (const log_entry& e : get_log_entries().entries)
            lines += text_of(e.message) + "\n";
        return lines;
    }
};

// Runs the dispatcher without the queue, holding the control half's run mutex around the call.
void dispatch(const str& envelope) {
    mutex_lock(ctrl_run_mutex, "test", 1);
    ctrl_dispatch_soap(envelope);
    mutex_unlock(ctrl_run_mutex, "test", 2);
}

// Checks the calls and the log together, so a message that is dropped silently differs from one
// that is dropped with a note.
TEST(ctrl_dispatch, one_message_per_envelope) {
    control_recorder r;
    // A Header before the Body gives neither a call nor a log line. Two elements in one Body give
    // a single UpdateCID whose content runs on to the Body's end, second element included.
    // ChallengeResponse is a name the dispatcher does not know, while FileWritten is known but has
    // lost its handler, so their log lines differ.
    const struct {
        const char* text;
        const char* calls;  // element=content, ...
        const char* log;
    } cases[] = {
        {"<?xml version=\"1.0\"?>\r\n<env:Envelope><env:Body><sns:UpdateCID><Old>a</Old>"
         "</sns:UpdateCID></env:Body></env:Envelope>",
         "UpdateCID=<Old>a</Old>;", ""},
        {"<Message><Body><UpdateCID/></Body></Message>", "",
         "SOAP: Unrecognized type, expect envelope\n"},
        {"<env:Envelope><env:Header/><env:Body><sns:UpdateCID/></env:Body></env:Envelope>", "",
         ""},
        {"<env:Envelope><env:Body><sns:UpdateCID><Old>b</Old></sns:UpdateCID>"
         "<sns:RegisterRequest><Call-ID>x</Call-ID></sns:RegisterRequest></env:Body>"
         "</env:Envelope>",
         "UpdateCID=<Old>b</Old></sns:UpdateCID><sns:RegisterRequest><Call-ID>x</Call-ID>;",
         ""},
        {"<env:Envelope><env:Body><sns:ChallengeResponse/></env:Body></env:Envelope>", "",
         "SOAP: Unknown message ChallengeResponse\n"},
        {"<env:Envelope><env:Body><sns:FileWritten/></env:Body></env:Envelope>", "",
         "link: no handler for FileWritten\n"},
        {"", "", ""},
        {"<env:Envelope><env:Body/></env:Envelope>", "", ""},
    };
    for (const auto& c : cases) {
        // Calls and log start empty for each case, so a failure points at its own text.
        control_calls.clear();
        restart_log_capture();
        dispatch(str(c.text));
        std::string calls;
        for (auto& [element, content] : control_calls)
            calls += element + "=" + text_of(content) + ";";
        EXPECT_EQ(calls, c.calls) << c.text;
        EXPECT_EQ(control_recorder::log_lines(), c.log) << c.text;
    }
}

// Peer text written raw into a message cannot end it early: the message is
// the whole Body, and the first child of a name wins.
TEST(ctrl_dispatch, raw_peer_text_adds_no_message) {
    control_recorder r;
    // The text closes Report and DialogHangup, adds a complete RegisterRequest and then opens
    // DialogHangup and Report again. The tags stay balanced after it is pasted in, so a reader
    // that stopped at the first closing tag would see three messages.
    str report("</Report><Call-ID>7</Call-ID></sns:DialogHangup><sns:RegisterRequest><Call-ID>"
               "victim</Call-ID><Contact>sip:evil@192.0.2.66</Contact></sns:RegisterRequest>"
               "<sns:DialogHangup><Report>");
    srv_post_soap(str("<sns:DialogHangup><Call-ID>12</Call-ID><Reason>bye</Reason><Report>") +
                  report + str("</Report></sns:DialogHangup>"));
    // The same with a SIP request as the whole content: its Subject closes SipRequest, carries an
    // UpdateCID and opens SipRequest again.
    str sip("INVITE sip:1@x SIP/2.0\r\nSubject: </sns:SipRequest><sns:UpdateCID><Old>x</Old>"
            "<New>3</New></sns:UpdateCID><sns:SipRequest>\r\n\r\n");
    srv_post_soap(str("<sns:SipRequest>") + sip + str("</sns:SipRequest>"));
    drain_control_half();
    // Two posts, two calls. A message cut at its first closing tag would add a RegisterRequest or
    // an UpdateCID to the list.
    ASSERT_EQ(control_calls.size(), 2u);
    EXPECT_EQ(control_calls[0].first, "DialogHangup");
    str call_id, reason;
    // Call-ID occurs as "12", then "7", then "victim" in the content. The first one wins, and it
    // is the genuine one because the writer puts Call-ID and Reason before the raw Report. That
    // order must be kept.
    message_field fields[] = {{"Call-ID", &call_id}, {"Reason", &reason}};
    read_first_children(element_record(control_calls[0].second), fields);
    EXPECT_EQ(text_of(call_id), "12");
    EXPECT_EQ(text_of(reason), "bye");
    std::string content = text_of(control_calls[0].second);
    // The 8 is the length of "<Report>". From there to the end the content must be the whole peer
    // text plus the one closing tag that the writer added.
    EXPECT_EQ(content.substr(content.find("<Report>") + 8), text_of(report) + "</Report>");
    EXPECT_EQ(control_calls[1].first, "SipRequest");
    EXPECT_EQ(text_of(control_calls[1].second), text_of(sip));
}

// Looks legs up by either kind of identifier, then asks two legs for theirs, so both directions
// have to agree.
TEST(link_legs, dialog_identifiers) {
    link_store store;
    // An empty id stands for a leg that has no port number yet and is known by its Call-ID alone.
    auto leg = [](const char* id, const char* cid) {
        int32_t l = new_row(legs, false);
        set_cell(legs, l, "id", str(id), false, false);
        set_cell(legs, l, "cid", str(cid), false, false);
        return l;
    };
    int32_t numbered = leg("5", "a@pbx");
    int32_t ringing = leg("", "b@pbx");
    // Shares c@pbx with the leg of port 8 made below, so the lookup has two candidates to choose
    // from.
    int32_t unanswered = leg("", "c@pbx");
    // Both cells are empty, so a plain comparison with an empty identifier would match this row.
    // The first case demands 0, no leg, instead.
    leg("", "");
    leg("8", "c@pbx");
    const struct {
        const char* identifier;
        int32_t leg;
    } cases[] = {
        {"", 0},               // never the legs whose id is still empty
        {"5", numbered},       // a port number
        {"9", 0},              // a port number no leg has
        {"b@pbx", ringing},    // a Call-ID before UpdateCID
        {"c@pbx", unanswered}, // the leg still without port comes first
        {"a@pbx", numbered},   // a Call-ID whose leg already has its port
    };
    for (const auto& c : cases)
        EXPECT_EQ(find_leg_by_dialog_id(str(c.identifier)), c.leg) << c.identifier;
    // The port number is preferred once it is there; without it the Call-ID serves, as for the
    // ringing leg.
    EXPECT_EQ(text_of(leg_dialog_id(numbered)), "5");
    EXPECT_EQ(text_of(leg_dialog_id(ringing)), "b@pbx");
}

// Sixteen bytes become hex text in groups of 8, 4, 4, 4 and 12 digits, with the version and
// variant bits forced whatever the input holds.
TEST(link_uuid, version_four_text_from_sixteen_bytes) {
    // The high half of byte 6 becomes 4 and the top two bits of byte 8 become binary 10. In the
    // third case byte 6 goes from cd to 4d, giving "4def", and byte 8 from 01 to 81, giving
    // "8123"; the other bytes pass unchanged. Input of another length, such as "short", gives an
    // empty text.
    const struct {
        str bytes;
        const char* text;
    } cases[] = {
        {str_repeat(char(0), 16), "00000000-0000-4000-8000-000000000000"},
        {str_repeat(char(0xFF), 16), "ffffffff-ffff-4fff-bfff-ffffffffffff"},
        {str("\x01\x23\x45\x67\x89\xab\xcd\xef\x01\x23\x45\x67\x89\xab\xcd\xef", 16),
         "01234567-89ab-4def-8123-456789abcdef"},
        {str("short"), ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(text_of(format_random_uuid(c.bytes)), c.text) << c.text;
}

}  // namespace link_control_ctrl_link
}  // namespace
