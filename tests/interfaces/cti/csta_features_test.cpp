// The CSTA feature requests and queries through the dispatch, on two
// domains: message waiting, do-not-disturb and forwarding with their
// events, ring counts, the tenancy check, agent and presence state, and the
// device list with its split into frames.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "accounts/account_settings.h"
#include "base/time_text.h"
#include "base/xml.h"
#include "interfaces/cti/csta_dispatch.h"
#include "interfaces/cti/csta_events.h"
#include "interfaces/cti/csta_monitors.h"
#include "interfaces/cti/csta_namespaces.h"
#include "interfaces/cti/csta_sessions.h"
#include "interfaces/cti/cti_hooks.h"
#include "services/mailbox_mwi.h"
#include "store/row_query.h"
#include "support/hex.h"
#include "tests/accounts/account_fixture.h"

namespace {
namespace interfaces_cti_csta_features {

// One received message: invoke id, length field, root name and namespace.
struct frame_seen {
    std::string invoke;
    // The number in bytes 2 and 3 of the header, high byte first. It is kept apart from size, the
    // bytes really received, so a test can compare the two.
    int length = 0;
    int size = 0;
    std::string xml;
    std::string root;
    std::string ns;
};

// What the hooks work on in place of a web server: frames sent and the bound session id, both
// keyed by connection number, and the ids of the sessions that exist.
struct fake_web {
    std::map<int, std::vector<frame_seen>> sent;
    std::map<int, str> bound;
    std::set<std::string> sessions;
};

// The hook lambdas capture nothing and reach the shared state through this one object. It outlives
// a single test, so the fixture has to reset it.
fake_web& web() {
    static fake_web w;
    return w;
}

// Expects at least the eight header bytes: two leading bytes, two of length, four of invoke id,
// then the XML from byte 8 to the end.
frame_seen parse_frame(const str& bytes) {
    frame_seen f;
    std::string b = text_of(bytes);
    f.size = int(b.size());
    // The casts matter because char may be signed: without them a byte of 0x80 or more would count
    // as negative. Bytes 0x01 0x2C give 1 * 256 + 44 = 300.
    f.length = (unsigned char)b[2] * 256 + (unsigned char)b[3];
    f.invoke = b.substr(4, 4);
    f.xml = b.substr(8);
    xml_node root(str(f.xml.c_str()), 1);
    f.root = text_of(xml_node_name(root));
    f.ns = text_of(xml_attribute(root, str("xmlns")));
    return f;
}

// Overwrites entries of the global hook table, so the caller must have saved the table first. The
// fixture does that in its member "saved".
void fill_fake_hooks() {
    cti_hooks.send = [](int connection, const str& bytes) {
        web().sent[connection].push_back(parse_frame(bytes));
        return true;
    };
    // Looking up an unknown connection adds an entry with an empty id to the map, so bound can
    // hold connections that never logged in.
    cti_hooks.connection_session = [](int connection) { return web().bound[connection]; };
    cti_hooks.set_connection_session = [](int connection, const str& id) {
        web().bound[connection] = id;
    };
    // The same answer for every connection; the tests name their domain in the login XML instead.
    cti_hooks.connection_domain = [](int) { return 0; };
    cti_hooks.connection_peer = [](int, adr_port&) { return false; };
    cti_hooks.hold_output = [](int, int) {};
    cti_hooks.session_exists = [](const str& id) { return web().sessions.count(text_of(id)) > 0; };
    cti_hooks.create_session = [](const str& id, int, const str_map&) {
        web().sessions.insert(text_of(id));
    };
    cti_hooks.erase_session = [](const str& id) { web().sessions.erase(text_of(id)); };
    cti_hooks.web_timeout_seconds = [] { return 60; };
}

// Between the tags of the first element of that name, "" when absent.
std::string element(const std::string& xml, const std::string& name) {
    // Matches a tag without attributes only, so a root that carries xmlns is not found by this
    // function.
    size_t open = xml.find("<" + name + ">");
    if (open == std::string::npos) return "";
    open += name.size() + 2;
    // For "<a>12</a>" open moves from 0 to 3 and the closing tag is at 5, so two characters are
    // taken. An empty element gives "" just like an absent one, and without a closing tag the rest
    // of the text is returned.
    return xml.substr(open, xml.find("</" + name + ">", open) - open);
}

int count_of(const std::string& xml, const std::string& piece) {
    int n = 0;
    // The search goes on one character after the last match, so overlapping matches would count
    // too.
    for (size_t at = xml.find(piece); at != std::string::npos; at = xml.find(piece, at + 1))
        n++;
    return n;
}

// The members are initialised in the order they are declared, after the account_store base: the
// domains must come before the accounts made in them.
struct CstaFeatures : testing::Test, account_store {
    int domain_a = make_domain("a.example");
    int domain_b = make_domain("b.example");
    int ext40 = make_account(domain_a, "40", "extensions");
    int ext41 = make_account(domain_a, "41", "extensions");
    int ext50 = make_account(domain_b, "50", "extensions");
    // Copied before the constructor body runs, and so before the fakes overwrite the table. Moving
    // this into the body after fill_fake_hooks would save the fakes.
    cti_hook_table saved = cti_hooks;
    int next_connection = 1;

    CstaFeatures() {
        // The fake state is a static that still holds the frames and sessions of the test before.
        web() = fake_web();
        fill_fake_hooks();
        csta_init_monitors();
        drop_all_rows(csta_sessions);
        // These connect the account code to the CSTA events and the message waiting NOTIFYs, so
        // that a changed setting is reported to monitors.
        hooks.csta_notify_account_setting = csta_notify_account_setting;
        hooks.notify_mwi = notify_mwi;
        hooks.notify_xml_mwi = notify_xml_mwi;
        // open_session logs in with this password. The cell is in the extensions row, which
        // get_extension_id finds from the account id.
        for (int account : {ext40, ext41, ext50})
            set_cell(extensions, get_extension_id(account), "web_pass", str("secret"), false,
                     false);
    }
    // Sessions are removed while the fakes are still in place; the saved table goes back last, so
    // any hook the removal calls still reaches the fake state.
    ~CstaFeatures() {
        for (auto& [connection, id] : web().bound)
            csta_remove_session(id);
        drop_all_rows(csta_sessions);
        cti_hooks = saved;
    }

    // The same layout parse_frame reads, with the length left at zero; the XML is passed to the
    // dispatch as a separate argument.
    static str header(const char* invoke) {
        return str_bytes(0, 0) + str_bytes(0, 0) + str(invoke);
    }

    // Sends one request on the connection; the frames it sent back.
    std::vector<frame_seen> request(int connection, const std::string& xml,
                                    const char* invoke = "0042") {
        // Cleared first, so that sent holds just what this request caused. events() relies on
        // this: it sees the frames since the latest request on the connection.
        web().sent[connection].clear();
        csta_dispatch_request(connection, header(invoke), str(xml.c_str()));
        // A copy, which stays valid when the next request clears the list.
        return web().sent[connection];
    }
    // The inner text goes into the request as it is, so the caller must escape it for XML. The
    // request is always in the ED4 namespace, whatever namespace the answer comes in.
    frame_seen answer(int connection, const std::string& name, const std::string& inner) {
        std::vector<frame_seen> out =
            request(connection, "<?xml version=\"1.0\"?><" + name +
                                    " xmlns=\"" CSTA_NS323_ED4 "\">" + inner + "</" + name + ">");
        // The answer, among the events the request caused.
        int answers = 0;
        // Stays empty when no answer came; the checks on root that follow then fail too, rather
        // than reading a frame that isn't there.
        frame_seen found;
        for (const frame_seen& f : out)
            if (f.invoke == "0042") {
                answers++;
                found = f;
            }
        // Events carry invoke id 9999 and don't count here. A missing answer fails the test as
        // much as a doubled one.
        EXPECT_EQ(answers, 1) << name;
        return found;
    }
    // "" stands for "not an error", which lets a test check success and failure with the same
    // call. It is also the result for an error that has no operation element.
    static std::string error_of(const frame_seen& f) {
        return f.root == "CSTAErrorCode" ? element(f.xml, "operation") : "";
    }

    // A new connection with a session of the user.
    int open_session(const char* user, const char* domain) {
        // Numbers start at 1 and are not reused within a test, so each session has a frame list of
        // its own.
        int connection = next_connection++;
        std::string xml = std::string("<StartApplicationSession xmlns=\"" CSTA_NS354
                                      "\">"
                                      "<applicationInfo><applicationID>test</applicationID>"
                                      "<applicationSpecificInfo><sessionLoginInfo><userName>") +
                          user + "</userName><password>secret</password><domain>" + domain +
                          "</domain></sessionLoginInfo></applicationSpecificInfo>"
                          "</applicationInfo></StartApplicationSession>";
        std::vector<frame_seen> out = request(connection, xml);
        EXPECT_EQ(out.size(), 1u);
        // EXPECT_EQ does not stop the test, so the first frame may only be read when there is one.
        if (!out.empty()) {
            EXPECT_EQ(out[0].root, "StartApplicationSessionPosResponse") << out[0].xml;
        }
        return connection;
    }
    // The tests that look for events call this first, after open_session, on the same connection.
    void monitor(int connection, const char* device) {
        frame_seen f = answer(connection, "MonitorStart",
                              std::string("<monitorObject><deviceObject>") + device +
                                  "</deviceObject></monitorObject>");
        EXPECT_EQ(f.root, "MonitorStartResponse") << f.xml;
    }
    std::vector<frame_seen> events(int connection, const std::string& root) {
        std::vector<frame_seen> out;
        for (const frame_seen& f : web().sent[connection])
            if (f.root == root) out.push_back(f);
        return out;
    }
    // Reads the stored value through the account code, so a test can check the effect of a request
    // apart from its answer.
    std::string setting(int account, const char* column) {
        return text_of(get_account_setting(account, str(column)));
    }
};

std::string forwarding(const char* type, const char* on, const char* destination,
                       const char* rings) {
    // The device is always extension 40. A null destination or ring count leaves its element out
    // altogether, which is different from sending it empty.
    std::string inner = std::string("<device>40@a.example</device><forwardingType>") + type +
                        "</forwardingType><activateForward>" + on + "</activateForward>";
    if (destination) inner += std::string("<forwardDN>") + destination + "</forwardDN>";
    if (rings) inner += std::string("<ringCount>") + rings + "</ringCount>";
    return inner;
}

// One ring stands for six seconds in cfn_timeout: 3 rings are stored as 18, and 30 seconds read
// back as 5 rings.
TEST_F(CstaFeatures, forwarding_on_no_answer_round_trips_its_ring_count) {
    int c = open_session("40", "a.example");
    monitor(c, "40@a.example");
    // Gives the first event a ring count of its own, 30 / 6 = 5, to tell it from the 3 that the
    // request sets.
    set_account_setting(ext40, str("cfn_timeout"), str("30"));
    frame_seen set = answer(c, "SetForwarding", forwarding("forwardNoAns", "true", "41", "3"));
    EXPECT_EQ(set.root, "SetForwardingResponse") << set.xml;
    EXPECT_EQ(set.ns, CSTA_NS323_ED4);
    EXPECT_EQ(set.invoke, "0042");
    EXPECT_EQ(setting(ext40, "cfn"), "41");
    EXPECT_EQ(setting(ext40, "cfn_timeout"), "18");
    // Two events: the destination with the ring count before, then the new
    // ring count.
    std::vector<frame_seen> fw = events(c, "ForwardingEvent");
    // Destination and seconds are reported one by one, the destination first. The check must be an
    // ASSERT because fw[1] is read below.
    ASSERT_EQ(fw.size(), 2u);
    EXPECT_EQ(element(fw[0].xml, "ringCount"), "5");
    EXPECT_EQ(element(fw[1].xml, "ringCount"), "3");
    for (const frame_seen& f : fw) {
        EXPECT_EQ(f.invoke, "9999");
        EXPECT_EQ(f.ns, CSTA_NS323_ED4);
        EXPECT_EQ(element(f.xml, "forwardingType"), "forwardNoAns");
        EXPECT_EQ(element(f.xml, "forwardTo"), "41");
    }
    frame_seen get = answer(c, "GetForwarding", "<device>40@a.example</device>");
    EXPECT_EQ(get.root, "GetForwardingResponse");
    // The request went out in ED4, yet the get answers come in ED3, unlike the set answer above.
    EXPECT_EQ(get.ns, CSTA_NS323_ED3);
    EXPECT_EQ(element(get.xml, "forwardListItem"),
              "<forwardingType>forwardNoAns</forwardingType><forwardStatus>true</forwardStatus>"
              "<forwardDN>41</forwardDN><ringCount>3</ringCount>");
    // The length field counts the whole frame, with its eight header bytes, not just the XML.
    EXPECT_EQ(get.length, get.size);

    // Ring counts given, and seconds set elsewhere, read back as the
    // nearest whole count; no count at all is left out of the item.
    struct {
        // Null means that no request is sent: stored is then written straight into the setting.
        // Otherwise stored is what the request must leave there.
        const char* given;
        const char* stored;
        // 20 seconds are 3.33 rings and read as 3, 21 are 3.5 and read as 4, and 2 are 0.33, which
        // rounds to 0 and is left out. Text that is no number and negative counts are stored as 0;
        // huge ones stop at 1000 rings, 6000 seconds.
        const char* read;
    } cases[] = {{"1", "6", "1"},      {"0", "0", ""},       {"ten", "0", ""},
                 {" 7", "42", "7"},    {"-2", "0", ""},      {"99999999999", "6000", "1000"},
                 {nullptr, "20", "3"}, {nullptr, "21", "4"}, {nullptr, "2", ""}};
    for (const auto& k : cases) {
        SCOPED_TRACE(k.given ? k.given : k.stored);
        if (k.given) {
            answer(c, "SetForwarding", forwarding("forwardNoAns", "true", "41", k.given));
        } else {
            // The destination 41 is still set from the earlier cases, so forwarding stays on and
            // the item is listed.
            set_account_setting(ext40, str("cfn_timeout"), str(k.stored));
        }
        EXPECT_EQ(setting(ext40, "cfn_timeout"), k.stored);
        get = answer(c, "GetForwarding", "<device>40@a.example</device>");
        EXPECT_EQ(element(get.xml, "ringCount"), k.read);
    }
}

TEST_F(CstaFeatures, forwarding_types_and_the_list_they_give) {
    int c = open_session("40", "a.example");
    monitor(c, "40@a.example");
    // Asks anew on each call, so the list shows the settings of that moment. The call also clears
    // the frames seen before.
    auto list = [&] {
        return element(answer(c, "GetForwarding", "<device>40@a.example</device>").xml,
                       "forwardingList");
    };
    // With nothing forwarded there is still one item, with the status false and no type.
    EXPECT_EQ(list(), "<forwardListItem><forwardStatus>false</forwardStatus></forwardListItem>");
    // Sent escaped, stored as plain "a&b", and escaped again when the list is written.
    answer(c, "SetForwarding", forwarding("forwardBusy", "true", "a&amp;b", nullptr));
    EXPECT_EQ(setting(ext40, "cfb"), "a&b");
    // Two rings make 12 seconds, the value checked after this forwarding is switched off.
    answer(c, "SetForwarding", forwarding("forwardNoAns", "true", "42", "2"));
    EXPECT_EQ(list(),
              "<forwardListItem><forwardingType>forwardBusy</forwardingType><forwardStatus>true"
              "</forwardStatus><forwardDN>a&amp;b</forwardDN></forwardListItem><forwardListItem>"
              "<forwardingType>forwardNoAns</forwardingType><forwardStatus>true</forwardStatus>"
              "<forwardDN>42</forwardDN><ringCount>2</ringCount></forwardListItem>");
    // Immediate forwarding hides the others; the second destination wins.
    answer(c, "SetForwarding", forwarding("forwardImmediate", "true", "43", nullptr));
    // The busy and no-answer destinations are still stored at this point; they are only left out
    // of the list.
    EXPECT_EQ(count_of(list(), "<forwardListItem>"), 1);
    EXPECT_EQ(element(list(), "forwardDN"), "43");
    set_cell(extensions, get_extension_id(ext40), "cfr", str("44"), false, false);
    EXPECT_EQ(element(list(), "forwardDN"), "44");
    // Emptied again, so that only cfa is left for the request that switches immediate forwarding
    // off.
    set_cell(extensions, get_extension_id(ext40), "cfr", str(), false, false);
    web().sent[c].clear();
    answer(c, "SetForwarding", forwarding("forwardImmediate", "false", nullptr, nullptr));
    EXPECT_EQ(setting(ext40, "cfa"), "");
    std::vector<frame_seen> fw = events(c, "ForwardingEvent");
    ASSERT_EQ(fw.size(), 1u);
    EXPECT_EQ(element(fw[0].xml, "forwardStatus"), "false");
    // element() returns "" for a missing element as well, so the empty tag pair is searched for in
    // the text itself.
    EXPECT_NE(fw[0].xml.find("<forwardTo></forwardTo>"), std::string::npos) << fw[0].xml;
    // Off for no answer keeps the seconds.
    answer(c, "SetForwarding", forwarding("forwardNoAns", "false", nullptr, nullptr));
    EXPECT_EQ(setting(ext40, "cfn"), "");
    // The seconds come from the two rings set above; only the destination is cleared.
    EXPECT_EQ(setting(ext40, "cfn_timeout"), "12");
    // Types are compared as written.
    for (const char* type : {"forwardimmediate", "ForwardBusy", "forwardNoAnswer", ""}) {
        // Each name differs from a real type only in case or ending, or is empty. None may be
        // taken as a near match.
        frame_seen f = answer(c, "SetForwarding", forwarding(type, "true", "45", nullptr));
        EXPECT_EQ(error_of(f), "invalidForwardingType") << type;
    }
    // The refused requests carried destination 45, and it must not have reached a column.
    EXPECT_EQ(setting(ext40, "cfa"), "");
    EXPECT_EQ(setting(ext40, "cfb"), "a&b");
}

// The given text is stored and reported unchanged, but only the exact "true" reads back as on:
// "TRUE" is stored, yet GetDoNotDisturb answers false.
TEST_F(CstaFeatures, do_not_disturb_stores_the_text_and_reports_it) {
    int c = open_session("40", "a.example");
    monitor(c, "40@a.example");
    struct {
        const char* given;
        const char* read;
    } cases[] = {{"true", "true"}, {"TRUE", "false"}, {"false", "false"}, {"&lt;x&gt;", "false"}};
    for (const auto& k : cases) {
        SCOPED_TRACE(k.given);
        web().sent[c].clear();
        frame_seen set = answer(c, "SetDoNotDisturb",
                                std::string("<device>40@a.example</device><doNotDisturbOn>") +
                                    k.given + "</doNotDisturbOn>");
        EXPECT_EQ(set.root, "SetDoNotDisturbResponse");
        std::vector<frame_seen> dnd = events(c, "DoNotDisturbEvent");
        ASSERT_EQ(dnd.size(), 1u);
        // element() does not unescape, so the escaped text of the last case compares equal as it
        // was sent.
        EXPECT_EQ(element(dnd[0].xml, "doNotDisturbOn"), k.given);
        EXPECT_EQ(element(dnd[0].xml, "device"), "40@a.example");
        frame_seen get = answer(c, "GetDoNotDisturb", "<device>40@a.example</device>");
        EXPECT_EQ(get.ns, CSTA_NS323_ED3);
        EXPECT_EQ(element(get.xml, "doNotDisturbOn"), k.read);
    }
    // Left by the last case; the escapes were resolved before the text was stored.
    EXPECT_EQ(setting(ext40, "dnd"), "<x>");
    // Keeps the last row the query yields, which should belong to the last case. It stays 0 if no
    // row was found.
    int32_t last = 0;
    for (int32_t row : select_rows(extlog, str("u"), str_from_int(ext40)))
        last = row;
    EXPECT_EQ(cell(extlog, last, "m"), "DND set to <x>");
    EXPECT_EQ(cell(extlog, last, "w"), "40@a.example");
}

TEST_F(CstaFeatures, message_waiting_reads_the_new_count_and_clears) {
    int c = open_session("40", "a.example");
    // A REGISTER binding for the NOTIFYs.
    int32_t reg = new_row(registrations, false);
    set_cell(registrations, reg, "tuser", str_from_int(ext40), false, false);
    set_cell(registrations, reg, "callid", str("reg-40"), false, false);
    struct {
        const char* counts;
        // The number before the first slash decides: "0/3" is off although there are three after
        // the slash, "2/3" is on, and an empty indicator is off.
        const char* on;
    } cases[] = {{"0/3 (0/0)", "false"}, {"2/3 (0/0)", "true"}, {"", "false"}};
    for (const auto& k : cases) {
        set_cell(extensions, get_extension_id(ext40), "vm_indicator", str(k.counts), false, false);
        frame_seen f = answer(c, "GetMessageWaitingIndicator", "<device>40@a.example</device>");
        EXPECT_EQ(f.ns, CSTA_NS323_ED3);
        EXPECT_EQ(element(f.xml, "messageWaitingOn"), k.on) << k.counts;
    }
    // Counts the message-summary bodies posted since the last clear, so posted has to be cleared
    // before each request that is measured.
    auto notifies = [&] {
        int n = 0;
        for (const str& body : posted.bodies())
            if (text_of(body).find("message-summary") != std::string::npos) n++;
        return n;
    };
    // "true" changes nothing and sends again; "false" empties; each sends
    // the message-summary NOTIFY once.
    set_cell(extensions, get_extension_id(ext40), "vm_indicator", str("2/3 (0/0)"), false, false);
    // Drops whatever was posted before, so that the count of 1 belongs to this request alone.
    posted.clear();
    frame_seen f = answer(c, "SetMessageWaitingIndicator",
                          "<device>40@a.example</device><messageWaitingOn>true</messageWaitingOn>");
    EXPECT_EQ(f.root, "SetMessageWaitingIndicatorResponse");
    EXPECT_EQ(setting(ext40, "vm_indicator"), "2/3 (0/0)");
    EXPECT_EQ(notifies(), 1);
    posted.clear();
    answer(c, "SetMessageWaitingIndicator",
           "<device>40@a.example</device><messageWaitingOn>false</messageWaitingOn>");
    EXPECT_EQ(setting(ext40, "vm_indicator"), "");
    EXPECT_EQ(notifies(), 1);
    delete_row(registrations, reg);
}

TEST_F(CstaFeatures, every_device_request_keeps_to_the_session_domain) {
    int c = open_session("40", "a.example");
    // Both values differ from what the set requests below carry, so a request that got through to
    // the other domain would show up in the final checks.
    set_account_setting(ext50, str("dnd"), str("true"));
    set_account_setting(ext50, str("cfa"), str("51"));
    // Request name, and the XML that follows the device element. Requests that need no more have
    // an empty second part.
    const char* requests[][2] = {
        {"GetMessageWaitingIndicator", ""},
        {"SetMessageWaitingIndicator", "<messageWaitingOn>false</messageWaitingOn>"},
        {"GetDoNotDisturb", ""},
        {"SetDoNotDisturb", "<doNotDisturbOn>false</doNotDisturbOn>"},
        {"GetForwarding", ""},
        {"SetForwarding",
         "<forwardingType>forwardImmediate</forwardingType><activateForward>false"
         "</activateForward>"},
        {"GetAgentState", ""},
        {"GetPresenceState", ""},
    };
    for (const auto& r : requests) {
        SCOPED_TRACE(r[0]);
        // An extension that exists in the other domain is refused as a privilege violation, while
        // a number unknown in the session's own domain is an invalid device. Extension 41, another
        // user in the same domain, is allowed.
        frame_seen other = answer(c, r[0], std::string("<device>50@b.example</device>") + r[1]);
        EXPECT_EQ(error_of(other), "privilegeViolation");
        EXPECT_EQ(other.invoke, "0042");
        frame_seen none = answer(c, r[0], std::string("<device>77@a.example</device>") + r[1]);
        EXPECT_EQ(error_of(none), "invalidDeviceID");
        frame_seen own = answer(c, r[0], std::string("<device>41@a.example</device>") + r[1]);
        EXPECT_EQ(error_of(own), "") << own.xml;
    }
    EXPECT_EQ(setting(ext50, "dnd"), "true");
    EXPECT_EQ(setting(ext50, "cfa"), "51");
    // The watched extension's own list of watchers counts too.
    set_cell(users, ext41, "dialog_subscribe", str("4[5-9]"), false, false);
    // The pattern 4[5-9] covers 45 to 49 and so leaves out the session's user 40, even though the
    // domain is the same. With 4* the user matches again.
    EXPECT_EQ(error_of(answer(c, "GetDoNotDisturb", "<device>41@a.example</device>")),
              "privilegeViolation");
    set_cell(users, ext41, "dialog_subscribe", str("4*"), false, false);
    EXPECT_EQ(error_of(answer(c, "GetDoNotDisturb", "<device>41@a.example</device>")), "");
}

// The four flags are joined into one text in the order available, busy, dnd, offline, so each
// check covers all of them at once.
TEST_F(CstaFeatures, presence_state_of_an_extension) {
    int c = open_session("40", "a.example");
    auto flags = [&] {
        std::string x = answer(c, "GetPresenceState", "<device>41@a.example</device>").xml;
        return element(x, "available") + element(x, "busy") + element(x, "dnd") +
               element(x, "offline");
    };
    EXPECT_EQ(flags(), "falsefalsefalsetrue");
    int32_t reg = new_row(registrations, false);
    set_cell(registrations, reg, "tuser", str_from_int(ext41), false, false);
    // A registration row with the account id in tuser is enough to turn offline into available.
    EXPECT_EQ(flags(), "truefalsefalsefalse");
    int32_t leg = new_row(legs, false);
    set_cell(legs, leg, "ext", str_from_int(ext41), false, false);
    // A call leg takes available away, though the registration is still there.
    EXPECT_EQ(flags(), "falsetruefalsefalse");
    set_cell(extensions, get_extension_id(ext41), "dnd", str("true"), false, false);
    // Do-not-disturb is added to busy and does not replace it.
    EXPECT_EQ(flags(), "falsetruetruefalse");
    frame_seen f = answer(c, "GetPresenceState", "<device>41@a.example</device>");
    EXPECT_EQ(f.root, "GetPresenceStateResponse");
    EXPECT_EQ(f.ns, CSTA_NS323_ED6);
    delete_row(legs, leg);
    delete_row(registrations, reg);
}

TEST_F(CstaFeatures, agent_state_in_the_agent_groups) {
    int c = open_session("40", "a.example");
    // An empty group leaves the element out, which asks for all groups; a name asks for that one
    // only.
    auto ask = [&](const std::string& group) {
        std::string inner = "<device>41@a.example</device>";
        if (!group.empty()) inner += "<acdGroup>" + group + "</acdGroup>";
        return answer(c, "GetAgentState", inner);
    };
    // No agent groups: an empty list, not logged on.
    frame_seen f = ask("");
    EXPECT_EQ(f.root, "GetAgentStateResponse");
    EXPECT_EQ(f.ns, CSTA_NS323_ED5);
    EXPECT_EQ(element(f.xml, "agentID"), "41@a.example");
    EXPECT_EQ(element(f.xml, "loggedOnState"), "false");
    EXPECT_EQ(element(f.xml, "agentInfo"), "");
    int sales = make_account(domain_a, "sales", "acds");
    int help = make_account(domain_a, "help", "acds");
    // The columns of acds are addressed by the row number kept in the users table, not by the
    // account id that make_account returned.
    int32_t sales_row = str_to_int(get(users, sales, "id"));
    int32_t help_row = str_to_int(get(users, help, "id"));
    // The pattern 4* admits extension 41, and the list in agents names it as logged on.
    set_cell(acds, sales_row, "all_agents", str("4*"), false, false);
    set_cell(acds, sales_row, "agents", str("40 41"), false, false);
    // Extension 41 is in neither column of this group, yet the group is still listed for it, with
    // the state agentNull.
    set_cell(acds, help_row, "all_agents", str("50"), false, false);
    f = ask("");
    // One group with the agent logged on is enough for true. Its state is "not registered" as
    // there is no registration row yet.
    EXPECT_EQ(element(f.xml, "loggedOnState"), "true");
    EXPECT_EQ(element(f.xml, "agentInfo"),
              "<agentInfoItem><acdGroup>sales@a.example</acdGroup><agentState>not registered"
              "</agentState></agentInfoItem><agentInfoItem><acdGroup>help@a.example</acdGroup>"
              "<agentState>agentNull</agentState></agentInfoItem>");
    // A group named with a domain is looked up by its user part and echoed.
    f = ask("help@elsewhere");
    EXPECT_EQ(element(f.xml, "loggedOnState"), "false");
    EXPECT_EQ(element(f.xml, "acdGroup"), "help@elsewhere");
    // A name that does not exist and an account that is no agent group, such as extension 40, give
    // the same error.
    EXPECT_EQ(error_of(ask("nosuch")), "invalidAgentGroup");
    EXPECT_EQ(error_of(ask("40")), "invalidAgentGroup");
    // The states in order: dnd before everything, wrap-up, busy, ready.
    int32_t reg = new_row(registrations, false);
    set_cell(registrations, reg, "tuser", str_from_int(ext41), false, false);
    auto state = [&] { return element(ask("sales").xml, "agentState"); };
    // Each step below leaves the rows and cells of the earlier ones in place, so a changed answer
    // shows that the new condition outranks the old ones.
    EXPECT_EQ(state(), "agentReady");
    int32_t leg = new_row(legs, false);
    set_cell(legs, leg, "ext", str_from_int(ext41), false, false);
    EXPECT_EQ(state(), "agentBusy");
    // avail holds a time in hex nanoseconds. The current time puts the agent in wrap-up, although
    // the leg from the step before still exists.
    set_cell(extensions, get_extension_id(ext41), "avail", time_ns_to_hex(time_ns_now()), false,
             false);
    EXPECT_EQ(state(), "agentWorkingAfterCall");
    set_cell(extensions, get_extension_id(ext41), "dnd", str("true"), false, false);
    EXPECT_EQ(state(), "dnd");
    delete_row(legs, leg);
    delete_row(registrations, reg);
}

TEST_F(CstaFeatures, device_list_of_the_session_domain_follows_the_answer) {
    // Created after 40 and 41, and 100 before 2, so the order of the list can't come from the
    // order of creation alone.
    make_account(domain_a, "100", "extensions");
    make_account(domain_a, "2", "extensions");
    int off = make_account(domain_a, "39", "extensions");
    // Must be missing from the list, as must the attendant "box" and extension 50 of the other
    // domain.
    set_cell(users, off, "disabled", str("true"), false, false);
    make_account(domain_a, "box", "attendants");
    int c = open_session("40", "a.example");
    std::vector<frame_seen> out =
        request(c, "<GetSwitchingFunctionDevices xmlns=\"" CSTA_NS323_ED4 "\"/>", "0007");
    // The answer comes first, with the request's invoke id; the list follows as an event with
    // 9999, tied to it by the cross reference id.
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[0].root, "GetSwitchingFunctionDevicesResponse");
    EXPECT_EQ(out[0].invoke, "0007");
    std::string id = element(out[0].xml, "serviceCrossRefID");
    EXPECT_EQ(id.size(), 20u);
    EXPECT_EQ(out[1].root, "SwitchingFunctionDevices");
    EXPECT_EQ(out[1].invoke, "9999");
    EXPECT_EQ(out[1].ns, CSTA_NS323_ED4);
    EXPECT_EQ(element(out[1].xml, "serviceCrossRefID"), id);
    EXPECT_EQ(element(out[1].xml, "lastSegment"), "true");
    // Sorted as text, not as numbers: "100" comes before "2".
    EXPECT_EQ(element(out[1].xml, "deviceList"),
              "<device><deviceID>100@a.example</deviceID></device>"
              "<device><deviceID>2@a.example</deviceID></device>"
              "<device><deviceID>40@a.example</deviceID></device>"
              "<device><deviceID>41@a.example</deviceID></device>");
}

TEST_F(CstaFeatures, a_long_device_list_is_split_into_frames_that_fit) {
    // 1,000 entries of some 150 bytes: more than two frames' worth.
    std::vector<std::string> names;
    // A name is 110 + 1 + 5 = 116 characters. With "@a.example" and the tags an entry takes 116 +
    // 10 + 38 = 164 bytes, so 1,000 of them make 164,000, more than two frames of 65,535.
    std::string stem(110, 'x');
    for (int i = 0; i < 1000; i++) {
        char name[160];
        // The zero padding makes the order as text the same as the order of the numbers.
        snprintf(name, sizeof name, "%s-%05d", stem.c_str(), i);
        names.push_back(name);
        make_account(domain_a, name, "extensions");
    }
    // The fixture's own extensions in this domain are listed too; 50 belongs to the other one.
    names.push_back("40");
    names.push_back("41");
    std::sort(names.begin(), names.end());
    // No login here: the list is built directly from a session that has just its domain set, and
    // the frames are returned instead of going through the fake connection.
    csta_session session;
    session.domain = domain_a;
    std::vector<str> frames = csta_send_switching_function_devices(str("abc"), session);
    ASSERT_GE(frames.size(), 3u);
    std::vector<std::string> listed;
    for (size_t i = 0; i < frames.size(); i++) {
        frame_seen f = parse_frame(frames[i]);
        // The largest value the two length bytes can hold; a longer frame could not state its own
        // size.
        EXPECT_LE(f.size, 65535);
        EXPECT_EQ(f.length, f.size) << i;
        EXPECT_EQ(f.invoke, "9999");
        EXPECT_EQ(f.root, "SwitchingFunctionDevices");
        EXPECT_EQ(element(f.xml, "serviceCrossRefID"), "abc");
        EXPECT_EQ(element(f.xml, "lastSegment"), i + 1 == frames.size() ? "true" : "false");
        // The two closing tags are 13 + 27 = 40 characters. Each frame must be a complete
        // document, not a piece cut out of a longer one.
        EXPECT_EQ(f.xml.substr(f.xml.size() - 40), "</deviceList></SwitchingFunctionDevices>");
        std::string list = element(f.xml, "deviceList");
        for (size_t at = list.find("<deviceID>"); at != std::string::npos;
             at = list.find("<deviceID>", at + 1)) {
            size_t end = list.find("@a.example</deviceID>", at);
            // The 10 is the length of "<deviceID>": the name runs from behind the tag to the "@"
            // of the domain.
            listed.push_back(list.substr(at + 10, end - at - 10));
        }
        // Every frame but the last is filled close to the limit.
        if (i + 1 < frames.size()) {
            // The slack of 200 is a little more than one entry of 164 bytes, so a frame may only
            // end when the next entry would hardly fit.
            EXPECT_GT(f.size, 65535 - 200);
        }
    }
    // The names from all the frames in sequence equal the sorted list, so nothing was lost,
    // doubled, reordered or cut in two at a frame border.
    EXPECT_EQ(listed, names);
}

}  // namespace interfaces_cti_csta_features
}  // namespace
