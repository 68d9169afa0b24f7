// Decisions on registrations and subscriptions: the codes of every refusal
// (and that a refusal changes no row), expiry bounds by event, finding the
// row to refresh, clearing, removal, refreshes, expiry reports, the policy
// answer, validity, the watch permission and option tags.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/log.h"
#include "base/time_text.h"
#include "calls/account_notices.h"
#include "calls/registrar_decisions.h"
#include "calls/registration_list.h"
#include "support/hex.h"
#include "tests/calls/call_fixture.h"

namespace {
namespace calls_registrar_decisions {

// Sends made-up registration and subscription requests to the registrar and checks three results:
// the answer posted, the rows left in the registrations table and the notices given to other
// parts. The hooks write those notices as short texts into this list, in the order they come. The
// fixture empties the list and both tables before each test, so a test can compare the whole list
// or the exact number of rows. The tests at the end that do not use the fixture set up their own
// store.
std::vector<std::string> events;

// The members further down are built before the constructor body runs. Clearing the tables and the
// list there also removes whatever making the domains and accounts left behind.
struct Registrar : testing::Test {
    Registrar() {
        drop_all_rows(registrations);
        drop_all_rows(regidx);
        events.clear();
        registrar_hooks = {};
        hooks.notify_mwi = [](int a, int r) { note("mwi", a, r); };
        hooks.notify_feature_events = [](int a, bool, bool, bool, bool, int r) {
            note("features", a, r);
        };
        hooks.csta_notify_account_setting = [](int a, const str& s, const str& v) {
            events.push_back("csta " + std::to_string(a) + " " + text_of(s) + " " + text_of(v));
        };
        registrar_hooks.update_lastcall = [](int a) { note("lastcall", a, 0); };
        set_log_level(LOG_REGISTER, str("9"));
        // Each text is a setting's name, a blank and its value, split at the first blank. Tests
        // rely on these numbers: 360 caps a plain registration, 3600 is the time for presence
        // subscriptions, and five bindings are allowed unless the extension has its own limit.
        for (const char* s : {"min_expires 30", "max_expires 360", "sub_expires 3600",
                              "max_regs 5", "save_registration false"}) {
            std::string line = s;
            set_setting(line.substr(0, line.find(' ')).c_str(),
                        line.substr(line.find(' ') + 1).c_str());
        }
    }
    ~Registrar() {
        registrar_hooks = {};
        drop_all_rows(registrations);
        drop_all_rows(regidx);
    }
    // Static, so that the hooks, which capture nothing, can call it. A notice without a row is
    // noted with 0.
    static void note(const char* what, int a, int r) {
        events.push_back(std::string(what) + " " + std::to_string(a) + " " + std::to_string(r));
    }

    // A request of user `from` about user `to` of example.com.
    register_request_record request(const char* from, const char* to, const char* expires,
                                    const char* call_id, const char* contact,
                                    const char* event = "") {
        register_request_record r;
        r.from = str("<sip:") + str(from) + str("@example.com>;tag=1");
        r.to = str("<sip:") + str(to) + str("@example.com>");
        r.call_id = str(call_id);
        r.cseq = 7;
        r.expires = str(expires);
        r.contact = str(contact);
        r.event = str(event);
        r.transport = str("udp:127.0.0.1:5070");
        r.user_agent = str("phone");
        return r;
    }

    // The last RegisterResponse: "code reason expires".
    std::string answer(const register_request_record& r) {
        store.posted.clear();
        registration_request(r);
        auto all = posted_messages::of("RegisterResponse");
        if (all.size() != 1) return "answers: " + std::to_string(all.size());
        auto& m = all[0];
        return text_of(posted_messages::child(m, "Code")) + " " +
               text_of(posted_messages::child(m, "Explanation")) + " " +
               text_of(posted_messages::child(m, "Expires"));
    }

    // Must stay above the domains and accounts: members are built in the order they are declared,
    // and those below are rows made in this store.
    call_store store;
    int domain = make_domain("example.com");
    int other_domain = make_domain("other.com");
    int alice = make_account(domain, "201", "extensions");
    int bob = make_account(domain, "202", "extensions");
    int carol = make_account(other_domain, "203", "extensions");
    int hunt = make_account(domain, "300", "hunts");
};

const char* contact = "<sip:201@127.0.0.1:5070>";

TEST_F(Registrar, RegisterRefreshAndRemove) {
    // The phone asks for 3600 seconds and gets the maximum, 360.
    EXPECT_EQ(answer(request("201", "201", "3600", "c1", contact)), "200 Ok 360");
    int32_t row = find_row(registrations, str("callid"), str("c1"));
    ASSERT_NE(row, 0);
    EXPECT_EQ(cell(registrations, row, "fuser"), std::to_string(alice));
    EXPECT_EQ(cell(registrations, row, "tuser"), std::to_string(alice));
    EXPECT_EQ(cell(registrations, row, "adr"), "udp:127.0.0.1:5070");
    EXPECT_EQ(cell(registrations, row, "event"), "");
    // The stored expiry lies 15 seconds beyond the granted one.
    int64_t left = (time_ns_from_hex(get(registrations, row, "date")) - time_ns_now()) / 1000000000;
    // 360 granted and 15 extra make 375 seconds; the lower limit leaves two seconds for the test's
    // own run time.
    EXPECT_GE(left, 373);
    EXPECT_LE(left, 375);
    EXPECT_EQ(get_valid_registrations(alice, str_empty), row_id_set{row});
    EXPECT_EQ(events, (std::vector<std::string>{"csta " + std::to_string(alice) + " REGISTER true",
                                                "lastcall " + std::to_string(alice) + " 0"}));

    // A second request of the dialog refreshes the same row.
    str start = get(registrations, row, "start");
    // Asking for 60 shortens the time on the existing row: the count stays at one and the start
    // time is kept, so the row is not replaced by a new one.
    EXPECT_EQ(answer(request("201", "201", "60", "c1", contact)), "200 Ok 60");
    EXPECT_EQ(count_rows(registrations), 1);
    EXPECT_EQ(get(registrations, row, "start"), start);

    // RRU refreshes without an answer and keeps the bounds of the last
    // RegisterRequest, even after the settings changed.
    set_setting("max_expires", "100");
    store.posted.clear();
    registration_request_update(str("c1"), 8, str("3600"), str_empty);
    EXPECT_TRUE(posted_messages::bodies().empty());
    left = (time_ns_from_hex(get(registrations, row, "date")) - time_ns_now()) / 1000000000;
    // The row had about 75 seconds left after the refresh to 60. At least 373 shows that the
    // update lengthened it again, and that it used the old maximum of 360 and not the new 100.
    EXPECT_GE(left, 373);
    // An update for a Call-ID without a row is ignored. Had it made a row, the count of zero at
    // the end would fail.
    registration_request_update(str("unknown"), 8, str("3600"), str_empty);

    EXPECT_EQ(answer(request("201", "201", "0", "c1", contact)), "200 Ok 0");
    EXPECT_EQ(count_rows(registrations), 0);
}

TEST_F(Registrar, RefusalsChangeNoRow) {
    registration_request(request("201", "201", "3600", "kept", contact));
    registration_request(request("202", "202", "3600", "bobs", "<sip:202@127.0.0.1:5080>"));
    // Set only after Bob has registered, since a mailbox extension is refused new registrations.
    // The row "bobs" must exist for the Call-ID cases and for the removal at the end.
    set_cell(extensions, get_extension_id(bob), "euse", str("mailbox"), true, false);
    // Only 205 may now watch Alice, so Bob's dialog subscription in case n10 is refused for lack
    // of permission and not for a bad request.
    set_cell(users, alice, "dialog_subscribe", str("205"), true, false);
    // No case may change a row, so this one count serves for the whole table.
    int before = count_rows(registrations);
    struct {
        register_request_record r;
        const char* expected;
    } cases[] = {
        {request("201", "201", "3600", "n1", contact, "bogus"), "489 Bad Event 0"},
        {request("299", "201", "3600", "n2", contact), "404 Not Found 0"},
        {request("201", "299", "3600", "n3", contact), "404 Not Found 0"},
        // Somebody else's binding is never made, whatever the password.
        {request("202", "201", "3600", "n4", contact), "403 Forbidden 0"},
        {request("300", "300", "3600", "n5", contact), "404 Registration Not Possible 0"},
        {request("202", "202", "3600", "n6", "<sip:202@127.0.0.1:5090>"), "403 Forbidden 3600"},
        {request("201", "201", "soon", "n7", contact), "400 Bad Expires 0"},
        {request("201", "201", "3600", "n8", "<sip:201@127.0.0.1:5070"), "400 Bad Request 0"},
        {request("201", "201", "0", "kept", "sip 201 @ nowhere"), "400 Bad Request 0"},
        {request("201", "201", "3600", "n9", "<http://127.0.0.1/notify>", "presence"),
         "403 Forbidden 3600"},
        {request("202", "201", "3600", "n10", "<sip:202@127.0.0.1:5080>", "dialog"),
         "403 Forbidden 0"},
        {request("202", "201", "3600", "n11", "<sip:202@127.0.0.1:5080>", "as-feature-event"),
         "403 Forbidden 0"},
        // Another pair's Call-ID is not taken over, nor removed.
        {request("201", "201", "3600", "bobs", contact), "403 Forbidden 0"},
        {request("201", "201", "0", "bobs", contact), "403 Forbidden 0"},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(text_of(c.r.call_id));
        EXPECT_EQ(answer(c.r), c.expected);
        EXPECT_EQ(count_rows(registrations), before);
    }
    // An equal count could hide one row replaced by another, so both original rows are looked up
    // by Call-ID as well.
    EXPECT_NE(find_row(registrations, str("callid"), str("kept")), 0);
    EXPECT_NE(find_row(registrations, str("callid"), str("bobs")), 0);
    // A mailbox extension can still unregister.
    EXPECT_EQ(answer(request("202", "202", "0", "bobs", "<sip:202@127.0.0.1:5080>")), "200 Ok 0");
    EXPECT_EQ(find_row(registrations, str("callid"), str("bobs")), 0);
}

TEST_F(Registrar, OtherDomainAndSingleDomainHint) {
    // 203 is no account of example.com.
    EXPECT_EQ(answer(request("203", "201", "3600", "x1", contact)), "404 Not Found 0");
    // With 203 placed in its real domain the account is found, and the refusal changes from 404 to
    // 403: it exists but may not register for 201.
    register_request_record r = request("203", "201", "3600", "x2", contact);
    r.from = str("<sip:203@other.com>");
    EXPECT_EQ(answer(r), "403 Forbidden 0");
    EXPECT_EQ(count_rows(registrations), 0);
    (void)carol;
}

TEST_F(Registrar, ExpiryBoundsByEvent) {
    // A minimum of 0 acts as 30, so asking for 10 is refused. With a maximum of 20 below the
    // minimum of 30, the minimum wins and 3600 becomes 30. Subscriptions are not refused as too
    // brief: message-summary gets 360 whether it asks for 60 or 3600, as-feature-event is raised
    // from 20 to 50, and presence gets 3600. A contact with wrtc=true, in either case of letters,
    // gets 86400 even when it asks for 10.
    struct {
        const char* min;
        const char* max;
        const char* event;
        const char* asked;
        const char* contact;
        int granted;  // -1: refused with 423 and the minimum
    } cases[] = {
        {"0", "360", "", "10", contact, -1},
        {"30", "360", "", "29", contact, -1},
        {"30", "360", "", "30", contact, 30},
        {"30", "20", "", "3600", contact, 30},
        {"30", "360", "", "100", contact, 100},
        {"100", "360", "message-summary", "60", contact, 360},
        {"100", "360", "message-summary", "3600", contact, 360},
        {"10", "360", "as-feature-event", "20", contact, 50},
        {"30", "360", "presence", "60", contact, 3600},
        {"30", "360", "", "60", "<sip:201@127.0.0.1:5070;WRTC=true>", 86400},
        {"30", "360", "", "10", "<sip:201@127.0.0.1:5070;wrtc=true>", 86400},
    };
    int n = 0;
    for (auto& c : cases) {
        set_setting("min_expires", c.min);
        set_setting("max_expires", c.max);
        std::string call_id = "e" + std::to_string(n++);
        SCOPED_TRACE(call_id);
        // The refusal text can hold a fixed 30 because both refused cases have that minimum in
        // effect.
        std::string expected = c.granted < 0 ? "423 Interval Too Brief 30"
                                             : "200 Ok " + std::to_string(c.granted);
        EXPECT_EQ(answer(request("201", "201", c.asked, call_id.c_str(), c.contact, c.event)),
                  expected);
        // Removes the row again, so that the next case is a new registration and the limit of five
        // bindings is not reached. Expires 0 means removal and is not held against the minimum.
        registration_request(request("201", "201", "0", call_id.c_str(), c.contact, c.event));
    }
}

TEST_F(Registrar, BindingLimitAndMatching) {
    // The extension's own limit of 2 goes before the general setting of 5.
    set_cell(extensions, get_extension_id(alice), "max_regs", str("2"), true, false);
    EXPECT_EQ(answer(request("201", "201", "60", "m1", "<sip:201@10.0.0.1>")), "200 Ok 60");
    EXPECT_EQ(answer(request("201", "201", "60", "m2", "<sip:201@10.0.0.2>")), "200 Ok 60");
    // A refresh of a known contact with a new Call-ID is not counted.
    EXPECT_EQ(answer(request("201", "201", "60", "m3", "<sip:201@10.0.0.2>")), "200 Ok 60");
    EXPECT_EQ(answer(request("201", "201", "60", "m4", "<sip:201@10.0.0.3>")),
              "403 Too Many Registrations 60");
    // m3 has the same contact as m2 and takes its place, so two rows remain after three accepted
    // requests, and m4 with a third contact is one too many.
    EXPECT_EQ(count_rows(registrations), 2);

    // An instance of another account's row is not taken over.
    register_request_record b = request("202", "202", "60", "i1", "<sip:202@10.0.0.9>");
    b.instance = str("\"<urn:uuid:1>\"");
    registration_request(b);
    register_request_record a = request("201", "201", "0", "m1", "<sip:201@10.0.0.1>");
    a.instance = b.instance;
    EXPECT_EQ(answer(a), "200 Ok 0");
    EXPECT_NE(find_row(registrations, str("callid"), str("i1")), 0);
    EXPECT_EQ(find_row(registrations, str("callid"), str("m1")), 0);
}

// Four rows: a1 and a2 are Alice's registrations, d1 is her own dialog subscription, and w1 is
// Bob's subscription to her dialogs. A contact of "*" clears by account and event, not by Call-ID,
// so one request with a1 removes a2 too.
TEST_F(Registrar, ClearingTakesOnlyOwnRows) {
    registration_request(request("201", "201", "60", "a1", "<sip:201@10.0.0.1>"));
    registration_request(request("201", "201", "60", "a2", "<sip:201@10.0.0.2>"));
    registration_request(request("202", "201", "60", "w1", "<sip:202@10.0.0.5>", "dialog"));
    registration_request(request("201", "201", "60", "d1", "<sip:201@10.0.0.1>", "dialog"));
    // "*" is allowed only with an expiry of 0; with 3600 it is refused and all four rows stay.
    EXPECT_EQ(answer(request("201", "201", "3600", "a1", "*")), "400 Bad Request 0");
    EXPECT_TRUE(log_has("Registration: Cannot remove all registrations after a duration"));
    EXPECT_EQ(count_rows(registrations), 4);
    EXPECT_EQ(answer(request("201", "201", "0", "a1", "*")), "200 Ok 0");
    EXPECT_EQ(get_valid_registrations(alice, str_empty).size(), 0u);
    // w1 has the same event and the same watched user as d1, so only the subscriber tells them
    // apart.
    EXPECT_EQ(answer(request("201", "201", "0", "d1", "*", "dialog")), "200 Ok 0");
    // The watcher's subscription stays.
    EXPECT_NE(find_row(registrations, str("callid"), str("w1")), 0);
    EXPECT_EQ(count_rows(registrations), 1);
}

TEST_F(Registrar, FirstNotifyOnlyForNewRows) {
    registration_request(request("201", "201", "600", "s1", contact, "message-summary"));
    int32_t row = find_row(registrations, str("callid"), str("s1"));
    // Same Call-ID with a new contact: the row is updated in place, which the contact check at the
    // end shows, and no second notice is sent.
    registration_request(request("201", "201", "600", "s1", "<sip:201@10.0.0.7>", "message-summary"));
    registration_request(request("201", "201", "600", "f1", contact, "as-feature-event"));
    int32_t feature = find_row(registrations, str("callid"), str("f1"));
    std::vector<std::string> notes;
    // Keeps only the two kinds of first notice, as registering also leaves notes of other kinds in
    // the list.
    for (auto& e : events)
        if (e.rfind("mwi", 0) == 0 || e.rfind("features", 0) == 0) notes.push_back(e);
    EXPECT_EQ(notes, (std::vector<std::string>{
                         "mwi " + std::to_string(alice) + " " + std::to_string(row),
                         "features " + std::to_string(alice) + " " + std::to_string(feature)}));
    EXPECT_EQ(cell(registrations, row, "contact"), "<sip:201@10.0.0.7>");
}

TEST_F(Registrar, ExpiryReportAndValidity) {
    registration_request(request("201", "201", "60", "r1", contact));
    registration_request(request("201", "201", "60", "r2", "<sip:201@10.0.0.2>"));
    set_cell(extensions, get_extension_id(alice), "log_register", str("2"), true, false);
    // The expiry report names its row by Call-ID, and one that matches no row is passed over.
    expire_registration(str("r1"));
    expire_registration(str("nothing"));
    EXPECT_EQ(find_row(registrations, str("callid"), str("r1")), 0);
    EXPECT_TRUE(log_has("Registration for account 201 expired, removing contact udp:127.0.0.1:5070 "
                        "for user-agent phone"));

    int32_t row = find_row(registrations, str("callid"), str("r2"));
    // One fixed time is used for both the stored date and the check, so the run time of the test
    // cannot blur the limit: one second past the date is still valid, two seconds are not.
    time_ns now = time_ns_now();
    set_cell(registrations, row, "date", time_ns_to_hex(now - 1000000000), false, false);
    EXPECT_TRUE(is_registration_valid(row, now));
    set_cell(registrations, row, "date", time_ns_to_hex(now - 2000000000), false, false);
    EXPECT_FALSE(is_registration_valid(row, now));
    // The validity check has a side effect: it drops the row it finds expired. A caller walking
    // the table must expect rows to go while it asks.
    EXPECT_FALSE(row_exists(registrations, row));

    // A registration that counts for another account through regidx.
    registration_request(request("202", "202", "60", "b1", "<sip:202@10.0.0.3>"));
    int32_t bobs = find_row(registrations, str("callid"), str("b1"));
    // The index row links Alice to Bob's registration. Her own r1 and r2 are gone by now, so the
    // result can hold only the linked row.
    int32_t idx = new_row(regidx, false);
    set_cell(regidx, idx, "user", str_from_int(alice), false, false);
    set_cell(regidx, idx, "reg", str_from_int(bobs), false, false);
    EXPECT_EQ(get_valid_registrations(alice, str_empty), row_id_set{bobs});
}

// The From header picks the account whose name and password are returned, but the To account must
// exist too: p2 has a good From and an unknown 299 in To, and is not found. The domain is matched
// without regard to case, and the realm comes back as "example.com".
TEST_F(Registrar, PolicyAnswer) {
    set_cell(extensions, get_extension_id(alice), "password", str("secret"), true, false);
    get_register_policy(str("p1"), str("<sip:201@Example.com>"), str("<sip:201@example.com>"));
    get_register_policy(str("p2"), str("<sip:201@example.com>"), str("<sip:299@example.com>"));
    get_register_policy(str("p3"), str("<sip:300@example.com>"), str("<sip:201@example.com>"));
    auto all = posted_messages::of("SetRegisterPolicy");
    ASSERT_EQ(all.size(), 3u);
    auto c = [&](int i, const char* name) { return text_of(posted_messages::child(all[i], name)); };
    EXPECT_EQ(c(0, "Found"), "true");
    EXPECT_EQ(c(0, "Realm"), "example.com");
    EXPECT_EQ(c(0, "Username"), "201");
    EXPECT_EQ(c(0, "Password"), "secret");
    EXPECT_EQ(c(0, "Domain"), std::to_string(domain));
    EXPECT_EQ(c(1, "Found"), "false");
    EXPECT_EQ(c(2, "Found"), "true");
    // 300 is a hunt group, which is found like an extension but has no password to return.
    EXPECT_EQ(c(2, "Password"), "");
}

// Both rows are about Alice, but "watch" belongs to Bob's phone. Choosing rows by the watched user
// alone would send her new password to him.
TEST_F(Registrar, PasswordGoesOnlyToOwnRegistrations) {
    registration_request(request("201", "201", "60", "own", contact));
    registration_request(request("202", "201", "60", "watch", "<sip:202@10.0.0.5>", "dialog"));
    set_cell(extensions, get_extension_id(alice), "password", str("new"), true, false);
    // Drops what the requests above posted, so that only messages caused by the push are counted.
    store.posted.clear();
    push_account_password(alice);
    auto all = posted_messages::of("SetPassword");
    ASSERT_EQ(all.size(), 1u);
    EXPECT_EQ(text_of(posted_messages::child(all[0], "ID")), "own");
    EXPECT_EQ(text_of(posted_messages::child(all[0], "Password")), "new");
}

// The first argument is the account being watched, the second the one that watches. An account
// without a list may be watched by others, as the first check shows before the list is set.
TEST(RegistrarText, WatchPermissionAndOptionTags) {
    call_store store;
    int domain = make_domain("example.com");
    int alice = make_account(domain, "201", "extensions");
    int bob = make_account(domain, "202", "extensions");
    int carol = make_account(domain, "301", "extensions");
    EXPECT_TRUE(may_watch_dialog(alice, bob));
    // The entries are separated by any number of blanks, and "3*" matches by prefix: 301 is let
    // in, 202 matches neither entry, and 201 may watch itself though it is not listed.
    set_cell(users, alice, "dialog_subscribe", str("  3*  205 "), true, false);
    EXPECT_TRUE(may_watch_dialog(alice, alice));
    EXPECT_FALSE(may_watch_dialog(alice, bob));
    EXPECT_TRUE(may_watch_dialog(alice, carol));

    // Tags are compared whole and without regard to case, so "eventlists" does not match. Empty
    // entries between commas are skipped, a line break separates like a comma, and anything after
    // ";" is ignored.
    struct {
        const char* list;
        bool has;
    } cases[] = {{"eventlist", true},        {"100rel, EventList;q=1", true},
                 {",,eventlist", true},      {"100rel,,eventlist", true},
                 {"100rel\r\neventlist", true}, {"eventlists", false},
                 {"", false},                {"buttons-x", false}};
    for (auto& c : cases)
        EXPECT_EQ(has_option_tag(str(c.list), "eventlist"), c.has) << c.list;
}

}  // namespace calls_registrar_decisions
}  // namespace

namespace {
namespace calls_registrar_decisions {

// Makes its own store with exactly one domain, because the hint is given only then and the
// Registrar fixture has two. The unknown domain gets the usual 404 and no row, and the log names
// it in lower case although the request wrote "Nowhere.org".
TEST(RegistrarText, SingleDomainHint) {
    call_store store;
    drop_all_rows(registrations);
    set_log_level(LOG_REGISTER, str("9"));
    int domain = make_domain("example.com");
    make_account(domain, "201", "extensions");
    register_request_record r;
    r.from = str("<sip:201@Nowhere.org>");
    r.to = r.from;
    r.call_id = str("h1");
    r.expires = str("60");
    r.contact = str("<sip:201@10.0.0.1>");
    registration_request(r);
    auto all = posted_messages::of("RegisterResponse");
    ASSERT_EQ(all.size(), 1u);
    EXPECT_EQ(text_of(posted_messages::child(all[0], "Code")), "404");
    EXPECT_TRUE(log_has("You have only one domain and the domain nowhere.org cannot be found, "
                        "consider using \"localhost\" as the domain name"));
    EXPECT_EQ(count_rows(registrations), 0);
}

}  // namespace calls_registrar_decisions
}  // namespace
