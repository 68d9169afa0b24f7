// Routing of a dialled text: the class each account type is handed to, the
// features of a calling extension (call return, redial, intercom, cell
// phone, speed dial, emergency numbers, star codes), mailbox numbers,
// outside numbers, texts that are no number, the redirect-loop limit, an
// account's dial plan, the feature-number test, typed numbers and the
// hang-up through a call's handler.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "accounts/account_settings.h"
#include "calls/call_routing.h"
#include "calls/call_segments.h"
#include "calls/star_codes.h"
#include "support/hex.h"
#include "tests/calls/call_fixture.h"

namespace {
namespace calls_call_routing {

// What the classes were handed: "type entry account flag alias number text".
std::vector<std::string> entries;
// Lines that the hooks of single tests add, such as mails, admin notices, action URLs and
// diversions, in the order they were fired.
std::vector<std::string> notices;
// One "type leg primary" line for each hang-up that reached a class, with both legs as ids.
std::vector<std::string> hangups;
// The answer of the permission hook in IntercomAndCellPhone. It lives at namespace scope because
// that hook is a lambda without captures.
bool permitted = false;

// One recorder stands in for each class, so it can tell the classes apart only by the call's
// "type" cell. Routing therefore has to write the type before it enters the class, or the recorded
// word would be wrong.
const call_handler_methods recorder = {
    nullptr,
    nullptr,
    nullptr,
    [](int32_t call, int32_t leg, int32_t primary) {
        hangups.push_back(text_of(get(cobjs, call, "type")) + " " + std::to_string(leg) + " " +
                          std::to_string(primary));
    },
    [](int32_t call, const new_call_request& r) {
        // The text comes last, so a request without text leaves a line that ends in a space, as in
        // "hunt plain 0 0 0 0 ". The expected strings keep that space.
        entries.push_back(text_of(get(cobjs, call, "type")) + " " + entry_word(r.entry) + " " +
                          std::to_string(r.account) + " " + (r.flag ? "1" : "0") + " " +
                          std::to_string(r.alias) + " " + std::to_string(r.number) + " " +
                          text_of(r.text));
    },
};

const char* const all_words[] = {"acd",     "attendant", "caller",  "conference",
                                 "extcall", "hoot",      "hunt",    "ivrnode",
                                 "mailbox", "orbit",     "srvflag", "starcode"};

// Starts each test with empty records, unset hooks, the recorder in place of the classes and a
// domain that has its star codes. The records are globals, so without the reset a test would see
// the lines of the one before it.
struct CallRouting : testing::Test {
    CallRouting() {
        entries.clear();
        notices.clear();
        hangups.clear();
        permitted = false;
        // The hooks are cleared here and again in the destructor, so neither a hook left from
        // earlier nor one set by a test of this fixture carries over to other tests.
        call_routing_hooks = {};
        star_code_hooks = {};
        call_segment_hooks = {};
        for (const char* w : all_words)
            register_call_handler(w, recorder);
        // Each string is a column and its value with a space between: "code_return *69" is split
        // into field 0, "code_return", and field 1, "*69". The tests dial these values.
        for (const char* code :
             {"code_return *69", "code_redial *66", "code_intercom *90", "code_callcell *91",
              "code_retrieve *87", "code_park *85", "code_dnde *78"})
            set_cell(domains, domain, str_field(str(code), 0, ' '), str_field(str(code), 1, ' '),
                     true, false);
    }
    ~CallRouting() {
        call_routing_hooks = {};
        star_code_hooks = {};
        call_segment_hooks = {};
    }
    // Members are built in the order of their declaration and before the constructor's body: the
    // store first, then the domain, then the account in it. The body writes the star codes to that
    // domain, so this order has to stay.
    call_store store;
    int domain = make_domain("example.com");
    // Extension 201, the account most tests route for. Its own number matters where a feature
    // treats the caller's extension differently from another one.
    int caller = make_account(domain, "201", "extensions");

    // The "10" is the handle of the call's first leg, which is why the posted lines read
    // "SetDialogState 10 ...".
    int32_t new_call() { return make_call(domain, "c@host", "", "10"); }
    // Routes the text for the account on a new call; the call object.
    int32_t route(int account, const char* dialled) {
        // Messages posted while the call was made are dropped before routing, so posted_lines()
        // and caller_ids() show what routing itself sent. The 3 is the dial plan that ends up in
        // the call's "dialplan" cell.
        int32_t call = new_call();
        posted_messages::bodies().clear();
        route_call_to_destination(account, 3, call, str(dialled));
        return call;
    }
};

// Reads the messages posted since the last clear, so a caller must look before it routes again.
// Each line is the leg's handle and the identity its phone is to show.
std::vector<std::string> caller_ids() {
    std::vector<std::string> out;
    for (const message_elements& e : posted_messages::of("SetDialogCID"))
        out.push_back(text_of(posted_messages::child(e, "CallID")) + " " +
                      text_of(posted_messages::child(e, "CallerId")));
    return out;
}

TEST_F(CallRouting, AccountTypesTakeTheirClasses) {
    // In an expected entry %a stands for the account's id and %l for its alias row, as both are
    // known only once the account is made. The extension is the one type that gets them in the
    // request; it does not become the serving account, so its "iu" stays empty.
    struct {
        const char* type;
        const char* word;
        bool serving;  // the account becomes the call's serving account
        bool alias;    // the alias row is kept with it
        const char* entry;
    } cases[] = {
        {"extensions", "attendant", false, true, "plain %a 0 %l 0 "},
        {"attendants", "attendant", true, true, "plain 0 1 0 0 "},
        {"callingcards", "extcall", true, true, "dial 0 0 0 0 "},
        {"hunts", "hunt", true, true, "plain 0 0 0 0 "},
        {"conferences", "conference", true, true, "plain 0 0 0 0 "},
        {"hoots", "hoot", true, true, "plain 0 0 0 0 "},
        {"acds", "acd", true, true, "plain 0 0 0 0 "},
        {"srvflags", "srvflag", true, false, "plain 0 0 0 0 "},
        {"ivrnodes", "ivrnode", true, true, "plain 0 0 0 0 "},
    };
    // Nine cases take the names 300 to 308, so no two accounts of the domain share a name and 399
    // stays free for the CO line below.
    int n = 300;
    for (auto& c : cases) {
        entries.clear();
        std::string name = std::to_string(n++);
        int account = make_account(domain, name.c_str(), c.type);
        // Looked up through the same name that is dialled, so this is the alias row routing should
        // find too.
        int alias = find_account_alias(domain, str(name.c_str())).alias;
        int32_t call = route(caller, name.c_str());
        EXPECT_EQ(cell(cobjs, call, "type"), c.word) << c.type;
        EXPECT_EQ(cell(cobjs, call, "iu"), c.serving ? std::to_string(account) : "") << c.type;
        EXPECT_EQ(cell(cobjs, call, "il"), c.alias ? std::to_string(alias) : "") << c.type;
        std::string entry = c.entry;
        // Entries without a placeholder are compared as they stand; the search also keeps
        // replace() from being called with npos, which would throw.
        if (entry.find("%a") != std::string::npos)
            entry.replace(entry.find("%a"), 2, std::to_string(account));
        if (entry.find("%l") != std::string::npos)
            entry.replace(entry.find("%l"), 2, std::to_string(alias));
        EXPECT_EQ(entries, std::vector<std::string>({std::string(c.word) + " " + entry})) << c.type;
        EXPECT_EQ(cell(cobjs, call, "dialplan"), "3");
    }
    // A CO-line account is nothing to call.
    make_account(domain, "399", "colines");
    int32_t call = route(caller, "399");
    EXPECT_EQ(posted_lines().back(), "SetDialogState 10 404 Not Found");
    EXPECT_EQ(cell(cobjs, call, "type"), "");
}

TEST_F(CallRouting, RoutingClearsTheCallBeforeTheLookUp) {
    // The call gets a second leg, 11, beside its first leg 10. Routing must end the extra leg with
    // 486 and keep the first one, which goes on to the new destination.
    int32_t call = new_call();
    add_leg(call, "11");
    set_cell(cobjs, call, "dw", str("5"), false, false);
    posted_messages::bodies().clear();
    route_call_to_destination(caller, 0, call, str("5551234"));
    std::vector<std::string> lines = posted_lines();
    // Stops the test here if fewer than two lines were posted, since the next checks index them.
    // Their order matters: the other leg is ended before the music of leg 10 is changed.
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[0], "SetDialogState 11 486 Busy Here");
    EXPECT_EQ(lines[1], "SetMohFile 10 -4");
    // No account is named 5551234, so the number goes out through the extcall class with the
    // caller as serving account.
    EXPECT_EQ(entries, std::vector<std::string>({"extcall dial 0 0 0 0 5551234"}));
    EXPECT_EQ(cell(cobjs, call, "iu"), std::to_string(caller));
    // The extension's redial is the call's To, and its phone shows the
    // leg's To.
    EXPECT_EQ(text_of(get_account_setting(caller, str("call_redial"))), "<sip:202@example.com>");
    EXPECT_EQ(caller_ids(), std::vector<std::string>({"10 <sip:202@example.com>"}));
}

TEST_F(CallRouting, CallerThatIsNoAccountTakesNoFeature) {
    // The domain has *69 as its call-return code, yet with account 0 there are no settings to read
    // a number from. The text goes out unchanged, no serving account is set and no caller ID is
    // posted.
    int32_t call = route(0, "*69");
    EXPECT_EQ(entries, std::vector<std::string>({"extcall dial 0 0 0 0 *69"}));
    EXPECT_EQ(cell(cobjs, call, "iu"), "");
    EXPECT_TRUE(caller_ids().empty());
}

TEST_F(CallRouting, TextsThatAreNoNumberAreRefused) {
    set_log_level(LOG_APP, str("5"));
    // Characters that no name, number or code has: nothing of the call
    // changes but its refusal.
    for (const char* dialled : {"", "20 1", "a@b", "x\r\ny", "<201>"}) {
        // These texts are turned down before the loop counter and the dial plan are written, so
        // both cells must still be empty and the refusal must be the single message.
        int32_t call = route(caller, dialled);
        EXPECT_EQ(posted_lines(), std::vector<std::string>({"SetDialogState 10 404 Not Found"}))
            << dialled;
        EXPECT_EQ(cell(cobjs, call, "loop"), "") << dialled;
        EXPECT_EQ(cell(cobjs, call, "dialplan"), "") << dialled;
    }
    // The carriage return and the line feed of "x\r\ny" each become "?", so a dialled text cannot
    // start a new line in the log.
    EXPECT_TRUE(log_has("Dialled text x??y is no number"));
    // A name that no account has does not go out.
    int32_t call = route(caller, "nobody");
    // Here the last message is compared and not the whole list, because "nobody" has permitted
    // characters and gets further into routing before it is refused.
    EXPECT_EQ(posted_lines().back(), "SetDialogState 10 404 Not Found");
    EXPECT_TRUE(entries.empty());
    EXPECT_TRUE(log_has("Port " + std::to_string(call) + ": Dialled text nobody is no number"));
    // Numbers with "+", "*" and "#" do.
    for (const char* dialled : {"+4930123", "*12#", "#31#0301234"}) {
        entries.clear();
        route(caller, dialled);
        EXPECT_EQ(entries.size(), 1u) << dialled;
    }
}

TEST_F(CallRouting, TwelfthRoutingIsALoop) {
    set_log_level(LOG_APP, str("5"));
    // One call object is routed again and again, as the counter is kept in its "loop" cell.
    int32_t call = new_call();
    // The limit is 10 and a call is refused once its counter is above it. Routing 11 finds 10 and
    // passes, leaving 11; routing 12 finds 11 and is refused.
    for (int i = 0; i < 11; i++) {
        posted_messages::bodies().clear();
        route_call_to_destination(0, 0, call, str("5551234"));
        EXPECT_EQ(cell(cobjs, call, "loop"), std::to_string(i + 1));
    }
    EXPECT_EQ(entries.size(), 11u);
    posted_messages::bodies().clear();
    route_call_to_destination(0, 0, call, str("5551234"));
    EXPECT_EQ(posted_lines(), std::vector<std::string>({"SetDialogState 10 482 Loop Detected"}));
    // A refused routing does not count: the cell stays at 11, and the class is not entered a
    // twelfth time.
    EXPECT_EQ(cell(cobjs, call, "loop"), "11");
    EXPECT_TRUE(log_has("Too many redirection loops, configured 10, current 11"));
    // A fresh call is no loop, whatever the counters of other calls say.
    EXPECT_FALSE(check_redirect_loop(new_call()));
}

TEST_F(CallRouting, CallReturnAndRedial) {
    set_account_setting(caller, str("call_return"), str("\"Bob\" <sip:Bob@Example.COM:5060>"));
    int32_t call = route(caller, "*69");
    // The stored address is reduced to user and host: display name, scheme and port go, and the
    // host turns to lower case while the user keeps its capital B.
    EXPECT_EQ(cell(cobjs, call, "to"), "Bob@example.com");
    EXPECT_EQ(caller_ids(), std::vector<std::string>({"10 Bob@example.com"}));
    EXPECT_EQ(entries, std::vector<std::string>({"extcall dial 0 0 0 0 Bob@example.com"}));

    // Set after the first routing and not before it, because routing an extension's call can
    // itself write call_redial, as RoutingClearsTheCallBeforeTheLookUp shows.
    set_account_setting(caller, str("call_redial"), str("<sip:202@example.com>"));
    entries.clear();
    call = route(caller, "*66");
    EXPECT_EQ(cell(cobjs, call, "to"), "202@example.com");
    EXPECT_EQ(entries, std::vector<std::string>({"extcall dial 0 0 0 0 202@example.com"}));

    // Nothing stored to call back: the code goes to the star-code class.
    set_account_setting(caller, str("call_return"), str());
    entries.clear();
    call = route(caller, "*69");
    // With an account the unused code goes to the starcode class as dialled. With account 0 the
    // same text went to extcall.
    EXPECT_EQ(entries, std::vector<std::string>({"starcode plain 0 0 0 0 *69"}));
    EXPECT_EQ(cell(cobjs, call, "iu"), std::to_string(caller));
}

TEST_F(CallRouting, IntercomAndCellPhone) {
    set_log_level(LOG_APP, str("5"));
    int target = make_account(domain, "202", "extensions");
    // Intercom needs the caller's picom list to admit the target.
    int32_t call = route(caller, "*90202");
    EXPECT_EQ(entries, std::vector<std::string>({"starcode plain 0 0 0 0 *90202"}));
    EXPECT_TRUE(log_has("No permission to intercom to *90202"));
    // Answers for the two columns these features ask about, picom for the intercom and pcc for the
    // cell phone, and passes the default back for other columns.
    hooks.has_permission = [](int, int, const str& column, bool empty_answer) {
        return str_equals_cstr(column, "picom") || str_equals_cstr(column, "pcc") ? permitted
                                                                                  : empty_answer;
    };
    permitted = true;
    entries.clear();
    call = route(caller, "*90202");
    // The code *90 is cut off and the rest, 202, is handed over as text. The attendant class
    // serves the call, so no account is set as serving account.
    EXPECT_EQ(entries, std::vector<std::string>({"attendant intercom 0 0 0 0 202"}));
    EXPECT_EQ(cell(cobjs, call, "iu"), "");

    // One's own cell phone needs no permission; another's does.
    permitted = false;
    entries.clear();
    // 201 is the caller's own extension, so *91 succeeds although the hook now refuses.
    route(caller, "*91201");
    EXPECT_EQ(entries, std::vector<std::string>({"attendant cell_phone 0 0 0 0 201"}));
    entries.clear();
    route(caller, "*91202");
    EXPECT_EQ(entries, std::vector<std::string>({"starcode plain 0 0 0 0 *91202"}));
    EXPECT_TRUE(log_has("No permission to call the cell phone to *91202"));
    // A target that is no account: the code goes on to the star codes.
    permitted = true;
    entries.clear();
    route(caller, "*90999");
    EXPECT_EQ(entries, std::vector<std::string>({"starcode plain 0 0 0 0 *90999"}));
    (void)target;
}

TEST_F(CallRouting, SpeedDials) {
    // An empty user makes an entry of the whole domain, an account id one of that account. The
    // stray blanks in " Carl" and "Dee\t" show that names are trimmed before they are joined to
    // "Carl Dee".
    auto add_entry = [&](const char* user, const char* speed, const char* number,
                         const char* mobile) {
        int32_t row = new_row(adrbook, false);
        set_cell(adrbook, row, "domain", str_from_int(domain), false, false);
        set_cell(adrbook, row, "user", str(user), false, false);
        set_cell(adrbook, row, "speed", str(speed), false, false);
        set_cell(adrbook, row, "number", str(number), false, false);
        set_cell(adrbook, row, "mobile", str(mobile), false, false);
        set_cell(adrbook, row, "first", str(" Carl"), false, false);
        set_cell(adrbook, row, "name", str("Dee\t"), true, false);
    };
    std::string own = std::to_string(caller);
    // Both of the first two rows have the speed code *11. The caller's own entry must win with
    // +4930222 although the domain's entry was added first.
    add_entry("", "*11", "+4930111", "");
    add_entry(own.c_str(), "*11", "+4930222", "");
    // An entry without a number falls back to its mobile number; *13 has neither, so it counts as
    // no entry and the code itself goes out.
    add_entry("", "*12", "", "+49170333");
    add_entry("", "*13", "", "");
    struct {
        const char* dialled;
        const char* entry;
    } cases[] = {
        {"*11", "extcall dial 0 0 0 0 +4930222"},
        {"*12", "extcall dial 0 0 0 0 +49170333"},
        {"*13", "extcall dial 0 0 0 0 *13"},
    };
    for (auto& c : cases) {
        entries.clear();
        int32_t call = route(caller, c.dialled);
        EXPECT_EQ(entries, std::vector<std::string>({c.entry})) << c.dialled;
        if (std::string(c.dialled) == "*11") {
            // The To is built from the entry's name, its number and the domain's name.
            EXPECT_EQ(cell(cobjs, call, "to"), "\"Carl Dee\" <sip:+4930222@example.com>");
            EXPECT_EQ(caller_ids(),
                      std::vector<std::string>({"10 \"Carl Dee\" <sip:+4930222@example.com>"}));
        }
    }
}

TEST_F(CallRouting, EmergencyNumbers) {
    set_log_level(LOG_APP, str("4"));
    set_cell(domains, domain, "e911", str("911 112"), true, false);
    set_cell(domains, domain, "acturl_emergency", str("http://x/{emergencynumber}"), true, false);
    // The list holds two emergency numbers but edest just one destination, so 112, at position 1,
    // has no destination of its own and takes the first.
    set_account_setting(caller, str("edest"), str("+15551234"));
    set_account_setting(caller, str("dnd"), str("true"));
    // A hunt group with the name 112 proves the order of the checks: emergency numbers are tested
    // before the domain's accounts are looked up.
    make_account(domain, "112", "hunts");
    call_routing_hooks.send_emergency_email = [](int, const str& subject, const str& body,
                                                 const str&) {
        notices.push_back("mail " + text_of(subject) + " | " + text_of(body));
    };
    call_routing_hooks.notify_admins = [](int, int setting, const str& subject, const str&,
                                          const str&) {
        notices.push_back("admins " + std::to_string(setting) + " " + text_of(subject));
    };
    // The URL arrives with its placeholder still in it and the values beside it. The at() below
    // throws, and so fails the test, if emergencynumber is not among them.
    call_segment_hooks.fire_action_url = [](int, const str& url, const str& data,
                                            const action_url_variables& variables) {
        notices.push_back("url " + text_of(url) + " " + text_of(data) + " " +
                          text_of(variables.at(str("emergencynumber"))));
    };
    // The second number of the list with a one-entry edest: the first
    // destination is dialled, never the hunt group of that name.
    int32_t call = route(caller, "112");
    EXPECT_EQ(entries, std::vector<std::string>({"extcall dial 0 0 0 0 +15551234"}));
    ASSERT_EQ(notices.size(), 3u);
    // Compares the beginning only, since the text after "at " is not fixed. Mail and admin notice
    // name the number dialled, 112, while the URL variable, the log and the caller ID name the
    // destination, +15551234.
    EXPECT_EQ(notices[0].rfind("mail 201 is calling 112! | Account 201@example.com is calling "
                               "the emergency number 112 at ",
                               0),
              0u)
        << notices[0];
    EXPECT_EQ(notices[1], "admins 44 201 is calling 112!");
    EXPECT_EQ(notices[2], "url http://x/{emergencynumber} 201 +15551234");
    EXPECT_TRUE(log_has("Calling emergency number +15551234 from extension 201"));
    EXPECT_EQ(caller_ids(),
              std::vector<std::string>({"10 \"+15551234\" <sip:+15551234@example.com>"}));
    // The priority is "911" for 112 as well, so it marks an emergency call and does not repeat the
    // number dialled.
    EXPECT_EQ(cell(cobjs, call, "priority"), "911");
    // Unlike call return and speed dial, an emergency call keeps its To; just the phone's display
    // changes.
    EXPECT_EQ(cell(cobjs, call, "to"), "<sip:202@example.com>");
    EXPECT_TRUE(is_emergency_call(call));
    // Do-not-disturb was switched on above, and routing the emergency call has switched it off.
    EXPECT_EQ(text_of(get_account_setting(caller, str("dnd"))), "false");

    // Without a destination the number dialled goes out.
    set_account_setting(caller, str("edest"), str());
    entries.clear();
    route(caller, "911");
    EXPECT_EQ(entries, std::vector<std::string>({"extcall dial 0 0 0 0 911"}));
}

TEST_F(CallRouting, MailboxesByFaxNumberAndPrefix) {
    set_cell(domains, domain, "country_code", str("49"), true, false);
    set_cell(domains, domain, "area_code", str("30"), true, false);
    // One account with two names. Which of them is dialled decides between its mailbox and its
    // phone.
    int fax = make_account(domain, "203 +49301234567", "extensions");
    // The setting holds the number as a person typed it. It matches the dialled +49301234567 only
    // by way of the domain's country code 49 and area code 30, so both cells are needed here.
    set_account_setting(fax, str("fax"), str("555 (030) 123-4567"));
    call_routing_hooks.set_diversion = [](int32_t call, int mailbox, const str& reason) {
        notices.push_back("diversion " + std::to_string(call) + " " + std::to_string(mailbox) +
                          " " + text_of(reason));
    };
    int32_t call = route(caller, "+49301234567");
    EXPECT_EQ(entries, std::vector<std::string>({"mailbox diverted 0 0 0 0 "}));
    EXPECT_EQ(cell(cobjs, call, "iu"), std::to_string(fax));
    EXPECT_EQ(notices, std::vector<std::string>({"diversion " + std::to_string(call) + " " +
                                                 std::to_string(fax) + " unconditional"}));
    // The same extension by its own name rings it.
    entries.clear();
    route(caller, "203");
    EXPECT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].rfind("attendant plain " + std::to_string(fax), 0), 0u);

    // Static, because the hook below captures nothing and so cannot read the local variable fax.
    static int mailbox_account = 0;
    mailbox_account = fax;
    // Returns the mailbox's account, or 0 for texts that do not start with 8, and gives the number
    // through its last parameter. For 8203 that is 2, which comes back as the last number of the
    // recorded entry.
    call_routing_hooks.find_mailbox_by_prefix = [](int, const str& dialled, int& number) {
        if (str_char_at(dialled, 0) != '8') return 0;
        number = 2;
        return mailbox_account;
    };
    entries.clear();
    call = route(caller, "8203");
    EXPECT_EQ(entries, std::vector<std::string>({"mailbox plain 0 0 0 2 "}));
    EXPECT_EQ(cell(cobjs, call, "iu"), std::to_string(fax));
}

TEST_F(CallRouting, OrbitRetrievesWhatIsParked) {
    set_log_level(LOG_APP, str("5"));
    make_account(domain, "700", "orbits");
    // Static for the hook's sake. A static outlives the test, so it is emptied by hand for a
    // repeated run.
    static std::vector<std::string> asked;
    asked.clear();
    // Nothing parked: the caller is refused rather than left waiting.
    int32_t call = route(0, "700");
    EXPECT_EQ(posted_lines().back(), "SetDialogState 10 404 Not Found");
    EXPECT_TRUE(log_has("Port " + std::to_string(call) + ": Nothing parked on orbit 700"));

    static int32_t parked = 0;
    parked = make_call(domain, "parked@host", "orbit", "20");
    // Noted before the retrieval, so the check at the end can show that the parked party is still
    // the primary leg after the caller has joined.
    int32_t parked_leg = get_primary_leg(parked);
    star_code_hooks.pickup_from_orbit = [](int account, int32_t, const str& orbit) {
        asked.push_back("pickup " + std::to_string(account) + " " + text_of(orbit));
        return parked;
    };
    // Done by hand and not with route(), because the caller's leg has to be known before routing
    // removes its call object.
    call = new_call();
    int32_t leg = get_primary_leg(call);
    posted_messages::bodies().clear();
    route_call_to_destination(caller, 3, call, str("700"));
    EXPECT_EQ(asked, std::vector<std::string>({"pickup " + std::to_string(caller) + " 700"}));
    // The caller's leg joined the parked call and its own call ended.
    EXPECT_EQ(cell(legs, leg, "ref"), std::to_string(parked));
    EXPECT_FALSE(call_object_exists(call));
    EXPECT_EQ(get_primary_leg(parked), parked_leg);
    // The parked party, leg 20, is the one that gets the re-invite.
    EXPECT_EQ(posted_lines().back(), "SendReinvite 20");
}

TEST_F(CallRouting, CoLineOfTheCallerIsReleased) {
    // The line is marked as taken by the caller. When that account places its next call, both the
    // user and the ts cell must be emptied.
    int32_t line = new_row(colines, false);
    set_cell(colines, line, "user", str_from_int(caller), false, false);
    set_cell(colines, line, "ts", str("123"), true, false);
    make_account(domain, "202", "extensions");
    route(caller, "202");
    EXPECT_EQ(cell(colines, line, "user"), "");
    EXPECT_EQ(cell(colines, line, "ts"), "");
}

TEST_F(CallRouting, DialPlanOfAnAccount) {
    set_cell(domains, domain, "default_dialplan", str("7"), true, false);
    int32_t plan = new_row(dial_plan, true);
    // An existing plan row is taken as it is; 999 has no row and the empty cell names none, so
    // both fall back to the domain's default, 7.
    struct {
        std::string column;
        int expected;
    } cases[] = {{std::to_string(plan), plan}, {"999", 7}, {"", 7}};
    for (auto& c : cases) {
        set_cell(users, caller, "dial_plan", str(c.column.c_str()), true, false);
        EXPECT_EQ(get_account_dial_plan(caller), c.expected) << c.column;
    }
    // An agent of a group with use_acd_dp takes the group's plan.
    static int group = 0;
    group = make_account(domain, "600", "acds");
    call_routing_hooks.find_logged_in_acd = [](int) { return group; };
    call_routing_hooks.get_acd_dial_plan = [](int, int g, int) { return g == group ? 42 : 0; };
    // Being logged in to a group is not enough: without use_acd_dp the hooks' 42 is not taken and
    // the default stays.
    EXPECT_EQ(get_account_dial_plan(caller), 7);
    set_account_setting(caller, str("use_acd_dp"), str("true"));
    EXPECT_EQ(get_account_dial_plan(caller), 42);
}

TEST_F(CallRouting, FeatureNumbers) {
    // The two spaces before 999 are deliberate for the index: an empty field is not counted, so
    // 999 has index 2 and not 3.
    set_cell(domains, domain, "e911", str("911 112  999"), true, false);
    // This code has to match as a whole, so 8500 is a feature number and 85001 is not. The next
    // one matches as a prefix: 77 makes 77123 special.
    set_cell(domains, domain, "code_govm", str("8500"), true, false);
    set_cell(domains, domain, "code_ob", str("77"), true, false);
    struct {
        const char* dialled;
        bool special;
        int index;
    } cases[] = {
        {"*", true, -1},     {"*1", true, -1},   {"8500", true, -1}, {"85001", false, -1},
        {"77123", true, -1}, {"911", true, 0},   {"112", true, 1},   {"999", true, 2},
        {"", false, -1},     {"201", false, -1},
    };
    for (auto& c : cases) {
        // Set anew for each case, so that an index found for one emergency number cannot show up
        // in the next. Other feature numbers leave it at -1.
        int index = -1;
        EXPECT_EQ(is_special_number(domain, str(c.dialled), index), c.special) << c.dialled;
        EXPECT_EQ(index, c.index) << c.dialled;
    }
}

TEST_F(CallRouting, TypedNumbers) {
    set_cell(domains, domain, "country_code", str("49"), true, false);
    set_cell(domains, domain, "area_code", str("30"), true, false);
    // Punctuation goes first: "(030) 123-45/67" becomes 0301234567, then the leading 0 gives way
    // to +49. A bare 1234567 gets +49 and 30 in front. A comma, a letter or a "+" inside leaves
    // the text as typed, and 123 is too short to complete.
    struct {
        const char* typed;
        const char* number;
    } cases[] = {
        {"(030) 123-45/67", "+49301234567"},
        {"+49 30 1234.567", "+49301234567"},
        {"1234567", "+49301234567"},
        {"0170,1234567", "0170,1234567"},
        {"123", "123"},
        {"alice", "alice"},
        {"12+34", "12+34"},
    };
    for (auto& c : cases)
        EXPECT_EQ(text_of(normalize_phone_number(domain, str(c.typed))), c.number) << c.typed;
}

// Three domains: one of country code 1, one German with an area code, one
// German without; and the domain id 0.
TEST_F(CallRouting, TypedNumbersOfEachDomainKind) {
    int a = make_domain("a.example.com");
    int b = make_domain("b.example.com");
    int c3 = make_domain("c.example.com");
    set_cell(domains, a, "country_code", str("1"), true, false);
    set_cell(domains, a, "area_code", str("978"), true, false);
    set_cell(domains, b, "country_code", str("49"), true, false);
    // Here the area code is stored with its leading 0, which must not reach the result: 1234567
    // becomes +49301234567.
    set_cell(domains, b, "area_code", str("030"), true, false);
    set_cell(domains, c3, "country_code", str("49"), true, false);
    // Without an area code a local number cannot be completed, so 1234567 stays as it is while a
    // number typed with "+49" still works.
    set_cell(domains, c3, "area_code", str(""), true, false);
    // In domain a, ten digits get +1, eleven that start with 1 get "+", and 4567890 gets +1978.
    // The prefixes 011 in a and 00 in b give way to "+". In b, 12345 stays but 123456 is
    // completed. Domains 0 and 9999 have no codes, so just the punctuation goes. The "\xa0"
    // literal is split because the digits after it would otherwise belong to the escape.
    struct {
        const char* typed;
        int domain;
        const char* number;
    } cases[] = {
        {"(978) 555-1234", a, "+19785551234"},
        {"1-978-555-1234", a, "+19785551234"},
        {"456 7890", a, "+19784567890"},
        {"555-1234", a, "+15551234"},
        {"011 49 30 1234567", a, "+49301234567"},
        {"+1 978 555 1234", a, "+19785551234"},
        {"030/1234567", b, "+49301234567"},
        {"0049 (30) 1234567", b, "+49301234567"},
        {"1234567", b, "+49301234567"},
        {"1234567", c3, "1234567"},
        {"12-34", a, "1234"},
        {"*72 5551234", a, "*72 5551234"},
        {" +49 30 1234567", b, " +49 30 1234567"},
        {"978 555 1234 ext 12", a, "978 555 1234 ext 12"},
        {"", a, ""},
        {"- ( ) / .", b, ""},
        {"+ 49 (30) 123 4567", c3, "+49301234567"},
        {"+49 30 +1234567", b, "+49 30 +1234567"},
        {"(+49) 30 1234567", b, "(+49) 30 1234567"},
        {"030\t1234567", b, "030\t1234567"},
        {"030,1234567", b, "030,1234567"},
        {"030.123 45/67", b, "+49301234567"},
        {"(978) 555-1234", 0, "9785551234"},
        {"(978) 555-1234", 9999, "9785551234"},
        {"12345", b, "12345"},
        {"123456", b, "+4930123456"},
        {"0171\xa0" "1234567", b, "0171\xa0" "1234567"},
    };
    for (auto& k : cases)
        EXPECT_EQ(text_of(normalize_phone_number(k.domain, str(k.typed))), k.number)
            << k.typed << " in " << k.domain;
}

TEST_F(CallRouting, HangupThroughTheHandler) {
    // Hunt and acd calls leave the hang-up to their class, a mailbox call has both the class and
    // the 486, and an attendant call gets the 486 alone although the recorder offers a hang-up for
    // it too.
    struct {
        const char* type;
        bool registered;
        const char* hangup;  // the class's hang-up, empty for none
        bool busy;           // 486 to the legs
    } cases[] = {
        {"hunt", true, "hunt P P", false},
        {"acd", true, "acd P P", false},
        {"mailbox", true, "mailbox P P", true},
        {"attendant", true, "", true},
        {"hunt", false, "", true},
    };
    for (auto& c : cases) {
        hangups.clear();
        // This drops the registrations for good, as nothing in the loop brings them back. The
        // unregistered case therefore has to stay last.
        if (!c.registered) clear_call_handlers();
        int32_t call = make_call(domain, "v@host", c.type, "10");
        std::string primary = std::to_string(get_primary_leg(call));
        posted_messages::bodies().clear();
        hangup_call_via_handler(call);
        // Each P stands for the id of the primary leg, known only after the call is made: "hunt P
        // P" means that the class got it both as the leg and as the primary leg. The ids are
        // digits, so the replacing ends.
        std::string expected = c.hangup;
        while (expected.find('P') != std::string::npos)
            expected.replace(expected.find('P'), 1, primary);
        EXPECT_EQ(hangups, expected.empty() ? std::vector<std::string>()
                                            : std::vector<std::string>({expected}))
            << c.type;
        EXPECT_EQ(posted_lines(),
                  c.busy ? std::vector<std::string>({"SetDialogState 10 486 Busy Here"})
                         : std::vector<std::string>())
            << c.type;
    }
}

}  // namespace calls_call_routing
}  // namespace
