// The CTI server's core against a stand-in for the web server's connections
// and sessions: framing and error answers, the session check of the
// dispatch, application sessions, monitors with their permission rule, and
// the events of legs and settings.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "accounts/account_lookup.h"
#include "accounts/account_settings.h"
#include "base/xml.h"
#include "interfaces/cti/csta_dispatch.h"
#include "interfaces/cti/csta_events.h"
#include "interfaces/cti/csta_messages.h"
#include "interfaces/cti/csta_monitors.h"
#include "interfaces/cti/csta_namespaces.h"
#include "interfaces/cti/csta_sessions.h"
#include "interfaces/cti/cti_hooks.h"
#include "net/black_white.h"
#include "net/ip_address.h"
#include "store/row_query.h"
#include "tests/accounts/account_fixture.h"
#include "tests/interfaces/mail_fixture.h"

namespace {
namespace interfaces_cti_csta_core {

struct fake_connection {
    std::string session;
    std::vector<std::string> sent;
    int held = 0;
};
// Both globals outlive a single test, so the fixture's constructor empties them. Keys are the
// connection numbers that connect() hands out; web_sessions holds the ids of live web sessions.
std::map<int, fake_connection> connections;
std::set<std::string> web_sessions;

// Points each web server hook the tests rely on at the two globals above, so that nothing is
// really sent, delayed or stored. The hooks stay in place until the fixture's destructor puts an
// empty table back.
void install_fake_web() {
    // Reports false for an unknown connection, and only a frame for a known one is recorded.
    cti_hooks.send = [](int n, const str& bytes) {
        auto it = connections.find(n);
        if (it == connections.end()) return false;
        it->second.sent.push_back(text_of(bytes));
        return true;
    };
    cti_hooks.connection_session = [](int n) {
        auto it = connections.find(n);
        return it == connections.end() ? str() : str(it->second.session.c_str());
    };
    // Unlike the lookups around it, indexing creates the entry when the connection is not known
    // yet.
    cti_hooks.set_connection_session = [](int n, const str& id) {
        connections[n].session = text_of(id);
    };
    // The same domain for each connection, so this hook does not tell the tenants apart; the
    // logins in these tests name their domain in the request.
    cti_hooks.connection_domain = [](int) { return 0; };
    cti_hooks.connection_peer = [](int n, adr_port& peer) {
        adr_port_init(peer, parse_ip_adr(str("192.0.2.") + str_from_int(n)), 40000);
        return connections.count(n) > 0;
    };
    // The delay is only recorded, so a test can check it without waiting.
    cti_hooks.hold_output = [](int n, int seconds) { connections[n].held = seconds; };
    cti_hooks.session_exists = [](const str& id) { return web_sessions.count(text_of(id)) > 0; };
    // The level is checked here because this hook runs inside the dispatch, where the tests have
    // no other view of it.
    cti_hooks.create_session = [](const str& id, int level, const str_map&) {
        EXPECT_EQ(level, 3);
        web_sessions.insert(text_of(id));
    };
    cti_hooks.erase_session = [](const str& id) { web_sessions.erase(text_of(id)); };
    // The upper limit for a session's duration, and also what a login without a requested duration
    // is given.
    cti_hooks.web_timeout_seconds = [] { return 60; };
}

// One message as the web server hands it over.
std::string request_frame(const char* invoke, const std::string& xml) {
    // Two zero bytes, then the total length with its high byte first, then the four invoke
    // characters and the XML. The length counts the 8 header bytes: 181 bytes of XML give 189,
    // written as 00 BD.
    std::string f(2, '\0');
    size_t total = xml.size() + 8;
    f += char(total >> 8);
    f += char(total & 0xFF);
    return f + invoke + xml;
}

// A frame taken apart: its four invoke characters, the name of the XML's root element, and the XML
// text as sent, still escaped.
struct parsed {
    std::string invoke, root, xml;
};
// Checks the framing of each answer as a side effect, so a wrong length fails any test that reads
// the frame.
parsed parse(const std::string& frame) {
    parsed p;
    EXPECT_GE(frame.size(), 8u);
    // EXPECT_GE does not stop the function, and the indexing and substr calls below need the 8
    // bytes.
    if (frame.size() < 8) return p;
    // The casts to unsigned char matter: a length byte of 0x80 or more could otherwise turn
    // negative and spoil the sum.
    EXPECT_EQ(size_t((unsigned char)frame[2] << 8 | (unsigned char)frame[3]), frame.size());
    p.invoke = frame.substr(4, 4);
    p.xml = frame.substr(8);
    xml_node n(str(p.xml.c_str()), 1);
    p.root = text_of(xml_node_name(n));
    return p;
}

// A plain text search for the first opening tag of exactly this form, so a tag with a prefix or
// attributes is not found. The text up to the next '<' is returned without decoding, which lets
// tests see the escaping: "a&lt;b" stays as it is.
std::string element(const std::string& xml, const char* name) {
    std::string open = std::string("<") + name + ">";
    size_t a = xml.find(open);
    // Real content ends before a '<', so this marker cannot be mistaken for it, nor for an element
    // that is present but empty.
    if (a == std::string::npos) return "<absent>";
    a += open.size();
    return xml.substr(a, xml.find('<', a) - a);
}

// Two domains, with extensions 40 and 41 in the first and 50 in the second, so that tests can act
// within a tenant and across tenants. The members are initialised in the order written: the store
// comes first, and the accounts need the domain ids made before them.
struct CstaCore : testing::Test {
    account_store store;
    int domain_a = make_domain("a.example");
    int domain_b = make_domain("b.example");
    int a40 = make_account(domain_a, "40", "extensions");
    int a41 = make_account(domain_a, "41", "extensions");
    int b50 = make_account(domain_b, "50", "extensions");
    // Starts at 1 again for each test, so source addresses repeat from test to test; the
    // destructor's cleanup of refusals depends on knowing this.
    int next_connection = 1;

    CstaCore() {
        // The static flag limits this set-up to one run per process, although the constructor runs
        // for each test.
        static bool declared = false;
        if (!declared) csta_init_monitors();
        declared = true;
        delete_all_rows(csta_sessions);
        connections.clear();
        web_sessions.clear();
        install_fake_web();
        set_account_setting(a40, str("web_pass"), str("pw40"));
        set_account_setting(a41, str("web_pass"), str("pw41"));
        set_account_setting(b50, str("web_pass"), str("pw50"));
    }
    // Order matters: sessions are removed and refusals dropped while the hooks still work, and the
    // table is emptied last.
    ~CstaCore() override {
        for (auto& [n, c] : connections)
            if (!c.session.empty()) csta_remove_session(str(c.session.c_str()));
        // The process keeps the refusals counted against each source for a
        // while; a success from it, as a later login would bring, drops
        // them, so that the next test counts against sources afresh.
        for (auto& [n, c] : connections) {
            adr_port peer;
            if (cti_hooks.connection_peer(n, peer))
                authentication_result(time_ns_now(), peer, 0, 3, str_empty);
        }
        // Must come after the loop above, which still asks connection_peer for the addresses.
        cti_hooks = cti_hook_table{};
    }

    int connect() {
        int n = next_connection++;
        // The indexing alone creates the entry; without it send and connection_peer would report
        // the connection as unknown.
        connections[n];
        return n;
    }
    // Sends one message and returns what went out for it.
    std::vector<parsed> ask(int c, const std::string& xml, const char* invoke = "0042",
                            bool* go_on = nullptr) {
        // Earlier frames, including events, are dropped so that the result holds only what this
        // message caused.
        connections[c].sent.clear();
        std::string f = request_frame(invoke, xml);
        // Header and body are passed separately. Both lengths are given explicitly because the
        // header contains zero bytes, at which a C string would end.
        bool more = csta_dispatch_request(c, str(f.substr(0, 8).c_str(), 8),
                                          str(f.substr(8).c_str(), int(f.size() - 8)));
        if (go_on) *go_on = more;
        std::vector<parsed> out;
        for (auto& s : connections[c].sent)
            out.push_back(parse(s));
        return out;
    }
    // For requests that must get exactly one answer. With none, an empty result is returned, so
    // the caller's checks fail instead of reading past the end of the vector.
    parsed ask_one(int c, const std::string& xml, const char* invoke = "0042") {
        auto out = ask(c, xml, invoke);
        EXPECT_EQ(out.size(), 1u) << xml;
        return out.empty() ? parsed{} : out[0];
    }
    // The values are inserted without escaping, so they must not contain markup. With a null
    // duration the element is left out, which is different from sending it empty.
    std::string start_xml(const char* user, const char* password, const char* domain,
                          const char* duration = nullptr) {
        std::string d = duration ? std::string("<requestedSessionDuration>") + duration +
                                       "</requestedSessionDuration>"
                                 : "";
        // The login elements carry the ns: prefix while the duration does not, so a login
        // exercises both forms of name.
        return std::string(
                   "<?xml version=\"1.0\"?><ns:StartApplicationSession xmlns:ns=\"" CSTA_NS354
                   "\"><ns:applicationInfo><ns:applicationID>t&amp;1</ns:applicationID>"
                   "<ns:applicationSpecificInfo><ns:sessionLoginInfo><ns:userName>") +
               user + "</ns:userName><ns:password>" + password + "</ns:password><ns:domain>" +
               domain + "</ns:domain></ns:sessionLoginInfo></ns:applicationSpecificInfo>" +
               "</ns:applicationInfo>" + d + "</ns:StartApplicationSession>";
    }
    // A connection with a session of the account.
    int session(const char* user, const char* password, const char* domain) {
        // A failed login is reported by the check below, but the connection number is returned all
        // the same, and later requests on it would then fail as well.
        int c = connect();
        parsed p = ask_one(c, start_xml(user, password, domain));
        EXPECT_EQ(p.root, "StartApplicationSessionPosResponse") << p.xml;
        return c;
    }
    std::string session_of(int c) { return connections[c].session; }
    // Gives the new monitor's cross reference or, if refused, the error name. One comparison
    // therefore covers both outcomes, such as "1" or "privilegeViolation".
    std::string monitor(int c, const char* device) {
        parsed p = ask_one(c, std::string("<MonitorStart xmlns=\"" CSTA_NS323_ED4
                                          "\"><monitorObject><deviceObject>") +
                                  device + "</deviceObject></monitorObject></MonitorStart>");
        return p.root == "MonitorStartResponse" ? element(p.xml, "monitorCrossRefID")
                                                : element(p.xml, "operation");
    }
};

TEST(csta_messages, the_error_answer_is_the_published_189_byte_frame) {
    // The header is written as two literals on purpose: joined into one, the last \0 would swallow
    // the two zeros after it as an octal escape. The explicit 8 keeps the zero bytes.
    str f = csta_invalid_session_answer(str("\0\0\0\0"
                                            "0012",
                                            8),
                                        str("serviceNotSupported"));
    std::string s = text_of(f);
    ASSERT_EQ(s.size(), 189u);
    EXPECT_EQ((unsigned char)s[0], 0);
    EXPECT_EQ((unsigned char)s[1], 0);
    EXPECT_EQ((unsigned char)s[2], 0x00);
    // 0xBD is 189, the size of the whole frame with its header.
    EXPECT_EQ((unsigned char)s[3], 0xBD);
    EXPECT_EQ(s.substr(4, 4), "0012");
    EXPECT_EQ(s.substr(8),
              "<?xml version=\"1.0\" encoding=\"UTF-8\"?><CSTAErrorCode "
              "xmlns=\"http://www.ecma-international.org/standards/ecma-323/csta/"
              "ed4\"><operation>serviceNotSupported</operation></CSTAErrorCode>");
    EXPECT_EQ(text_of(csta_error_answer(str("a<b"))).find("<operation>a&lt;b</operation>") !=
                  std::string::npos,
              true);
    // Too long for the 16-bit length: nothing rather than a wrapped length.
    EXPECT_TRUE(str_is_empty(csta_frame(str("9999"), str_repeat('x', 65528))));
    // 65527 bytes plus the 8 of the header make 65535, the largest length 16 bits can hold; one
    // byte more is refused above.
    EXPECT_EQ(str_length(csta_frame(str("9999"), str_repeat('x', 65527))), 65535);
    EXPECT_EQ(text_of(csta_response_head("HoldCallResponse", true)),
              "<?xml version=\"1.0\" encoding=\"UTF-8\"?><HoldCallResponse xmlns=\"" CSTA_NS323_ED4
              "\"/>");
}

TEST(csta_messages, children_are_read_by_lower_case_local_name_and_decoded) {
    str content(
        "\n  <x:Device>a&amp;b@c</x:Device><!-- c --><other>1</other>"
        "<DEVICE>second@d</DEVICE><nested><Inner>v&lt;</Inner></nested>");
    // Both <x:Device> and <DEVICE> match "device", as prefix and case are ignored, and the later
    // one wins.
    EXPECT_EQ(text_of(csta_read_element(content, "device")), "second@d");
    // An inner element is reached in two steps: the raw read keeps the nested markup, and only the
    // last read decodes.
    EXPECT_EQ(text_of(csta_read_element(csta_read_raw(content, "nested"), "inner")), "v<");
    EXPECT_EQ(text_of(csta_read_element(content, "absent")), "");
    // Ring counts round-trip: n rings stored as n x 6 seconds read back as n.
    for (int n : {1, 3, 4, 10})
        EXPECT_EQ(csta_ring_count(str_from_int(n * 6)), n);
    // 20 seconds lie between 3 rings (18) and 4 (24) and count as 3; an empty setting counts as
    // none.
    EXPECT_EQ(csta_ring_count(str("20")), 3);
    EXPECT_EQ(csta_ring_count(str("")), 0);
}

TEST_F(CstaCore, requests_before_a_session_and_bad_input_get_their_error_answers) {
    int c = connect();
    bool go_on = true;
    auto out = ask(c,
                   "<MonitorStart xmlns=\"" CSTA_NS323_ED4
                   "\"><monitorObject><deviceObject>40@a.example</deviceObject></monitorObject>"
                   "</MonitorStart>",
                   "0007", &go_on);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].invoke, "0007");
    EXPECT_EQ(element(out[0].xml, "operation"), "invalidSessionID");
    EXPECT_FALSE(go_on) << "the web server waits for more bytes";
    // The refused request must not leave a monitor behind.
    EXPECT_TRUE(csta_find_device_monitor(str("40@a.example")) == 0);

    c = session("40", "pw40", "a.example");
    std::string sid = session_of(c);
    // Each case runs on the same connection, so the loop also shows that an error neither ends nor
    // changes the session. The cases cover unreadable and empty XML, an unknown request, missing
    // or unknown objects, and a device of the other domain.
    struct {
        const char* xml;
        const char* error;
    } cases[] = {
        {"<not xml", "serviceNotSupported"},
        {"", "serviceNotSupported"},
        {"<FlyToTheMoon xmlns=\"x\"/>", "serviceNotSupported"},
        {"<MonitorStart><monitorObject/></MonitorStart>", "invalidMonitorObject"},
        {"<MonitorStart><monitorObject><deviceObject>nobody@a.example</deviceObject>"
         "</monitorObject></MonitorStart>",
         "invalidMonitorObject"},
        {"<MonitorStop/>", "invalidMonitorCrossRefID"},
        {"<GetLogicalDeviceInformation/>", "invalidDeviceID"},
        {"<GetLogicalDeviceInformation><device>50@b.example</device>"
         "</GetLogicalDeviceInformation>",
         "privilegeViolation"},
        {"<ResetApplicationSessionTimer><sessionID>nope</sessionID>"
         "</ResetApplicationSessionTimer>",
         "invalidSessionID"},
    };
    for (auto& k : cases) {
        parsed p = ask_one(c, k.xml, "0123");
        EXPECT_EQ(p.invoke, "0123") << k.xml;
        EXPECT_EQ(p.root, "CSTAErrorCode") << k.xml;
        EXPECT_EQ(element(p.xml, "operation"), k.error) << k.xml;
        EXPECT_EQ(session_of(c), sid) << "the session stays";
    }
    // The prefix and its namespace "x" are arbitrary: the request is recognised by its local name.
    parsed caps = ask_one(c, "<csta:GetSwitchingFunctionCaps xmlns:csta=\"x\"/>");
    EXPECT_EQ(caps.root, "GetSwitchingFunctionCapsResponse");
    EXPECT_EQ(element(caps.xml, "manufacturerName"), "Zembrak");
    parsed snap = ask_one(c, "<SnapshotDevice><snapshotObject>x</snapshotObject></SnapshotDevice>");
    EXPECT_EQ(snap.root, "SnapshotDeviceResponse");
    parsed info = ask_one(c,
                          "<GetLogicalDeviceInformation><device>41@a.example</device>"
                          "</GetLogicalDeviceInformation>");
    EXPECT_EQ(info.root, "GetLogicalDeviceInformationResponse");
    EXPECT_EQ(element(info.xml, "hasPhysicalElement"), "false");
}

TEST_F(CstaCore, a_session_needs_the_web_password_of_an_extension_of_a_known_domain) {
    // The domain matches without regard to case. Each refused row has one thing wrong, such as
    // another extension's password, an empty one, or an extension that belongs to the other
    // domain.
    struct {
        const char* user;
        const char* password;
        const char* domain;
        bool ok;
    } cases[] = {
        {"40", "pw40", "a.example", true},        {"40", "pw40", "A.EXAMPLE", true},
        {"40", "pw41", "a.example", false},       {"40", "", "a.example", false},
        {"40", "pw40", "unknown.example", false},  // never tried in another domain
        {"50", "pw50", "a.example", false},       {"nobody", "pw40", "a.example", false},
    };
    // The counter is not reset here, so only its growth is compared.
    int failures = bw_failure_count();
    for (auto& k : cases) {
        // A new connection per case means a new source address, so each source collects at most
        // one refusal.
        int c = connect();
        parsed p = ask_one(c, start_xml(k.user, k.password, k.domain), "00a1");
        EXPECT_EQ(p.invoke, "00a1");
        if (k.ok) {
            EXPECT_EQ(p.root, "StartApplicationSessionPosResponse") << k.user << k.domain;
            std::string id = element(p.xml, "sessionID");
            EXPECT_EQ(id.size(), 20u);
            EXPECT_EQ(id.find_first_not_of("0123456789abcdefghijklmnopqrstuvwxyz"),
                      std::string::npos);
            EXPECT_EQ(id, session_of(c));
            EXPECT_EQ(element(p.xml, "actualProtocolVersion"), CSTA_NS323_ED4);
            EXPECT_EQ(element(p.xml, "actualSessionDuration"), "60");
            EXPECT_EQ(connections[c].held, 0);
        } else {
            // The same error for each kind of refusal, so the answer does not tell whether user,
            // password or domain was wrong.
            EXPECT_EQ(element(p.xml, "operation"), "serverResourcesBusy")
                << k.user << " " << k.password << " " << k.domain;
            EXPECT_EQ(session_of(c), "");
            EXPECT_EQ(connections[c].held, 5) << "the answer is held";
        }
    }
    EXPECT_GT(bw_failure_count(), failures) << "refusals count against their sources";
}

TEST_F(CstaCore, sessions_last_their_duration_and_take_their_monitors_with_them) {
    int c = connect();
    parsed p = ask_one(c, start_xml("40", "pw40", "a.example", "30"));
    EXPECT_EQ(element(p.xml, "actualSessionDuration"), "30");
    std::string sid = session_of(c);
    EXPECT_EQ(monitor(c, "41@a.example"), "1");
    EXPECT_EQ(monitor(c, "40@A.example"), "2");
    // The replacement gets a new number rather than keeping 1, and the device is left with one
    // monitor.
    EXPECT_EQ(monitor(c, "41@a.example"), "3") << "a second start replaces the first";
    EXPECT_EQ(csta_device_monitors(str("41@a.example")).size(), 1u);
    EXPECT_EQ(advance_clock(29), 0);
    EXPECT_TRUE(web_sessions.count(sid));
    parsed reset = ask_one(c, "<ResetApplicationSessionTimer><sessionID>" + sid +
                                  "</sessionID><requestedSessionDuration>600"
                                  "</requestedSessionDuration></ResetApplicationSessionTimer>");
    // 600 seconds were asked for and are cut to the 60 of web_timeout_seconds.
    EXPECT_EQ(element(reset.xml, "actualSessionDuration"), "60") << "at most web_timeout";
    // 59 seconds is longer than the first duration of 30, so a session that is still alive shows
    // that the reset took effect.
    EXPECT_EQ(advance_clock(59), 0);
    EXPECT_GE(advance_clock(61), 1);
    EXPECT_FALSE(web_sessions.count(sid));
    EXPECT_EQ(csta_monitor_count(), 0) << "every monitor of the session goes";
    // Monitor 2 is gone too, but the session check comes first, so the error names the session and
    // not the monitor.
    EXPECT_EQ(element(ask_one(c,
                              "<MonitorStop><monitorCrossRefID>2</monitorCrossRefID>"
                              "</MonitorStop>")
                          .xml,
                      "operation"),
              "invalidSessionID");
}

TEST_F(CstaCore, a_connection_acts_only_on_its_own_session_and_monitors) {
    int c1 = session("40", "pw40", "a.example");
    int c2 = session("41", "pw41", "a.example");
    std::string s1 = session_of(c1), s2 = session_of(c2);
    std::string m2 = monitor(c2, "40@a.example");
    // The first connection uses real ids that belong to the second. The answers are the errors for
    // ids that do not exist.
    struct {
        std::string xml;
        const char* error;
    } cases[] = {
        {"<StopApplicationSession><sessionID>" + s2 + "</sessionID></StopApplicationSession>",
         "invalidSessionID"},
        {"<ResetApplicationSessionTimer><sessionID>" + s2 +
             "</sessionID>"
             "</ResetApplicationSessionTimer>",
         "invalidSessionID"},
        {"<MonitorStop><monitorCrossRefID>" + m2 + "</monitorCrossRefID></MonitorStop>",
         "invalidMonitorCrossRefID"},
    };
    for (auto& k : cases)
        EXPECT_EQ(element(ask_one(c1, k.xml).xml, "operation"), k.error) << k.xml;
    EXPECT_TRUE(web_sessions.count(s2));
    EXPECT_EQ(csta_monitor_count(), 1);
    parsed stop = ask_one(
        c1, "<StopApplicationSession><sessionID>" + s1 + "</sessionID></StopApplicationSession>");
    EXPECT_EQ(stop.root, "StopApplicationSessionPosResponse");
    EXPECT_FALSE(web_sessions.count(s1));
    // The connection itself stays open after the stop, yet it needs a new login before other
    // requests are served.
    EXPECT_EQ(element(ask_one(c1, "<GetCSTAFeatures/>").xml, "operation"), "invalidSessionID");
    // Succeeds only if the monitor survived both the first connection's refused stop and the end
    // of that connection's session.
    parsed stop2 =
        ask_one(c2, "<MonitorStop><monitorCrossRefID>" + m2 + "</monitorCrossRefID></MonitorStop>");
    EXPECT_EQ(stop2.root, "MonitorStopResponse");
}

TEST_F(CstaCore, monitors_stay_in_the_domain_and_follow_the_dialog_watch_list) {
    int c = session("40", "pw40", "a.example");
    // The list belongs to the watched account, 41, and its patterns are separated by spaces.
    // 4[2-9] covers 42 to 49 and 99 only itself, so 40 is left out; the later 4? lets it in.
    set_cell(users, a41, "dialog_subscribe", str("4[2-9] 99"), true, false);
    EXPECT_EQ(monitor(c, "41@a.example"), "privilegeViolation");
    EXPECT_EQ(monitor(c, "40@a.example"), "1") << "one's own extension";
    set_cell(users, a41, "dialog_subscribe", str("4?"), true, false);
    EXPECT_EQ(monitor(c, "41@a.example"), "2");
    EXPECT_EQ(monitor(c, "50@b.example"), "privilegeViolation") << "another tenant";
    EXPECT_EQ(csta_monitor_count(), 2);
    std::string cells = text_of(csta_session_list_cells());
    EXPECT_EQ(cells, "<td>1</td><td>40@a.example</td><td>2</td><td>41@a.example</td>");
    EXPECT_EQ(cells.find(session_of(c)), std::string::npos) << "no session id on the page";
}

TEST_F(CstaCore, settings_and_registrations_reach_every_monitor_of_the_extension) {
    int c1 = session("40", "pw40", "a.example");
    int c2 = session("41", "pw41", "a.example");
    std::string m1 = monitor(c1, "40@a.example"), m2 = monitor(c2, "40@a.example");
    // Drops the login and monitor answers, so the counts below cover events only.
    connections[c1].sent.clear();
    connections[c2].sent.clear();
    csta_notify_account_setting(a40, str("dnd"), str("TRUE<"));
    csta_notify_account_setting(a40, str("REGISTER"), str("false"));
    csta_notify_account_setting(a40, str("REGISTER"), str("true"));
    // The value is stored as well as notified because the later cfn_timeout event also reports the
    // forwarding target, 42, which its own call does not pass.
    set_account_setting(a40, str("cfn"), str("42"));
    csta_notify_account_setting(a40, str("cfn"), str("42"));
    csta_notify_account_setting(a40, str("cfn_timeout"), str("18"));
    csta_notify_account_setting(a41, str("dnd"), str("true"));  // not monitored
    for (auto [c, m] : {std::pair{c1, m1}, std::pair{c2, m2}}) {
        auto& sent = connections[c].sent;
        // Five of the six notifications concern extension 40. The ASSERT stops the test here,
        // before the indexing below could run past the end.
        ASSERT_EQ(sent.size(), 5u);
        const char* roots[] = {"DoNotDisturbEvent", "OutOfServiceEvent", "BackInServiceEvent",
                               "ForwardingEvent", "ForwardingEvent"};
        for (size_t i = 0; i < 5; i++) {
            parsed p = parse(sent[i]);
            // Events answer no request, so they carry this fixed number in place of an invoke id.
            EXPECT_EQ(p.invoke, "9999");
            EXPECT_EQ(p.root, roots[i]);
            EXPECT_EQ(element(p.xml, "monitorCrossRefID"), m);
            // Searching backwards from position 0 tests for a prefix. Events have a space before
            // the closing "?>" that the answers do not have.
            EXPECT_EQ(p.xml.rfind("<?xml version=\"1.0\" encoding=\"UTF-8\" ?><", 0), 0u);
        }
        EXPECT_EQ(element(parse(sent[0]).xml, "doNotDisturbOn"), "TRUE&lt;");
        EXPECT_EQ(element(parse(sent[1]).xml, "deviceIdentifier"), "40@a.example");
        // 18 seconds at 6 seconds a ring.
        EXPECT_EQ(element(parse(sent[4]).xml, "ringCount"), "3");
        EXPECT_EQ(element(parse(sent[4]).xml, "forwardTo"), "42");
    }
}

TEST_F(CstaCore, leg_states_give_the_call_events_in_order_to_each_monitor) {
    int c1 = session("40", "pw40", "a.example");
    int c2 = session("41", "pw41", "a.example");
    std::string m1 = monitor(c1, "40@a.example"), m2 = monitor(c2, "40@a.example");
    // The call and its leg are rows made by hand: the leg points to the call through ref and to
    // extension 40 through ext. The call id contains angle brackets to test escaping.
    int32_t call = new_row(cobjs, false);
    set_cell(cobjs, call, "id", str("call<1>@host"), false, false);
    int32_t leg = new_row(legs, false);
    set_cell(legs, leg, "ref", str_from_int(call), false, false);
    set_cell(legs, leg, "ext", str_from_int(a40), false, false);
    set_cell(legs, leg, "from", str("<sip:40@a.example>;tag=1"), false, false);
    set_cell(legs, leg, "to", str("<sip:41@a.example>"), false, false);
    set_cell(legs, leg, "redirect", str("77"), false, false);
    connections[c1].sent.clear();
    connections[c2].sent.clear();
    // State and reason are passed to the notification, not written to the row, so one leg can go
    // through all the steps and even terminate twice. An empty list means that the state must send
    // nothing.
    struct {
        const char* state;
        const char* reason;
        std::vector<const char*> roots;
    } steps[] = {
        {"ringback", "normal", {"ServiceInitiatedEvent", "OriginatedEvent", "DeliveredEvent"}},
        {"alerting", "normal", {"DeliveredEvent"}},
        {"connected", "normal", {"EstablishedEvent"}},
        {"holding", "normal", {"HeldEvent"}},
        {"trying", "normal", {}},
        {"terminated", "redirected", {"DivertedEvent"}},
        {"terminated", "normal", {"ConnectionClearedEvent"}},
    };
    std::vector<std::string> expected;
    for (auto& s : steps) {
        csta_notify_leg_state(leg, str(s.state), str(s.reason));
        for (const char* r : s.roots)
            expected.push_back(r);
    }
    for (auto [c, m] : {std::pair{c1, m1}, std::pair{c2, m2}}) {
        auto& sent = connections[c].sent;
        // Eight events in all: three for ringback, none for trying, and one for each of the other
        // five steps.
        ASSERT_EQ(sent.size(), expected.size());
        for (size_t i = 0; i < sent.size(); i++) {
            parsed p = parse(sent[i]);
            EXPECT_EQ(p.root, expected[i]);
            EXPECT_EQ(p.invoke, "9999");
            EXPECT_EQ(element(p.xml, "monitorCrossRefID"), m);
            EXPECT_EQ(element(p.xml, "callID"), "call&lt;1&gt;@host");
        }
        EXPECT_EQ(element(parse(sent[1]).xml, "deviceIdentifier"), "40@a.example");
        // Events 2 and 3 are both DeliveredEvent, the first from ringback and the second from
        // alerting; only the local state tells them apart.
        EXPECT_EQ(element(parse(sent[2]).xml, "localConnectionInfo"), "connected");
        EXPECT_EQ(element(parse(sent[3]).xml, "localConnectionInfo"), "alerting");
        EXPECT_EQ(element(parse(sent[4]).xml, "inbound"), "<absent>");
        // Event 6 is the DivertedEvent, whose new destination comes from the leg's redirect cell.
        EXPECT_NE(parse(sent[6]).xml.find("<newDestination><deviceIdentifier>77<"),
                  std::string::npos);
    }
    // The fixture's own code does not remove these rows. The leg goes first because it refers to
    // the call.
    delete_row(legs, leg);
    delete_row(cobjs, call);
}

}  // namespace interfaces_cti_csta_core
}  // namespace
