// Ringing an account's registrations (the StartDialog of each, browser
// clients, packet capture, the asserted identity) and the small decisions
// beside it: call waiting and line limits, address-book names, ringback
// files, the agent groups' caller entries and matter codes, the call
// language and account variables.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/files.h"
#include "base/time_text.h"
#include "calls/ringing.h"
#include "names/sip_address.h"
#include "support/hex.h"
#include "tests/calls/call_fixture.h"

namespace {
namespace calls_ringing {

struct Ringing : testing::Test {
    call_store store;
    int domain = make_domain("example.com");
    int alice = make_account(domain, "201", "extensions");
    int bob = make_account(domain, "202", "extensions");
    int32_t call = make_call(domain, "abc@host", "attendant", "7");
    int32_t caller = get_primary_leg(call);
    std::vector<std::string> cmcs_set;

    Ringing() {
        set_cell(legs, caller, "ext", str_from_int(alice), false, false);
        set_extension(bob, "password", "secret-1");
        set_extension(bob, "codecs", "0 8");
        static Ringing* current;
        current = this;
        ctrl_link_hooks.set_call_cmc = [](int32_t c, const str& cmc) {
            current->cmcs_set.push_back(std::to_string(c) + " " + text_of(cmc));
        };
    }

    static void set_extension(int account, const char* column, const char* value) {
        set_cell(extensions, get_extension_id(account), column, str(value), true, false);
    }

    int32_t registration(int account, const char* contact, const char* call_id) {
        int32_t r = new_row(registrations, false);
        set_cell(registrations, r, "contact", str(contact), false, false);
        set_cell(registrations, r, "callid", str(call_id), false, false);
        set_cell(registrations, r, "fuser", str_from_int(account), false, false);
        return r;
    }

    row_id_set ring(const row_id_set& chosen, bool secure = false) {
        posted_messages::bodies().clear();
        row_id_set out;
        ring_registrations(out, chosen, call, caller, str("\"Alice\" <sip:201@example.com>"),
                           str("<sip:202@example.com>"), bob, secure, str("<urn:melody>"),
                           str("pic1"));
        return out;
    }
};

std::vector<std::string> names_of(const message_elements& e) {
    std::vector<std::string> out;
    for (const auto& [name, value] : e)
        out.push_back(text_of(name));
    return out;
}

TEST_F(Ringing, EachRegistrationGetsItsOwnLegAndStartDialog) {
    int32_t desk = registration(bob, "<sip:202@10.0.0.5:5060>", "reg-desk");
    int32_t soft = registration(bob, "<sip:202@10.0.0.6:5062;transport=tcp>", "reg-soft");
    row_id_set made = ring({soft, desk});
    ASSERT_EQ(made.size(), 2u);
    auto starts = posted_messages::of("StartDialog");
    ASSERT_EQ(starts.size(), 2u);
    // Registrations are rung in ascending row order.
    EXPECT_EQ(text_of(posted_messages::child(starts[0], "Registration")), "reg-desk");
    EXPECT_EQ(text_of(posted_messages::child(starts[1], "Registration")), "reg-soft");
    EXPECT_NE(text_of(posted_messages::child(starts[0], "CallID")),
              text_of(posted_messages::child(starts[1], "CallID")));
    std::vector<std::string> order = {"CallID",  "Domain",        "Registration", "OtherSide",
                                      "Username", "Password",     "URI",          "From",
                                      "To",       "OutboundProxy", "AlertInfo",   "Picture",
                                      "Codec",    "CodecLock"};
    for (const message_elements& e : starts) {
        EXPECT_EQ(names_of(e), order);
        EXPECT_EQ(text_of(posted_messages::child(e, "Domain")), std::to_string(domain));
        EXPECT_EQ(text_of(posted_messages::child(e, "OtherSide")), "7");
        EXPECT_EQ(text_of(posted_messages::child(e, "Username")), "202");
        EXPECT_EQ(text_of(posted_messages::child(e, "Password")), "secret-1");
        EXPECT_EQ(text_of(posted_messages::child(e, "From")), "\"Alice\" <sip:201@example.com>");
        EXPECT_EQ(text_of(posted_messages::child(e, "To")), "<sip:202@example.com>");
        EXPECT_EQ(text_of(posted_messages::child(e, "Codec")), "0 8");
        EXPECT_EQ(text_of(posted_messages::child(e, "CodecLock")), "true");
    }
    EXPECT_EQ(text_of(posted_messages::child(starts[1], "URI")),
              "<sip:202@10.0.0.6:5062;transport=tcp>");
    std::vector<std::string> regs;
    for (int32_t leg : made) {
        EXPECT_EQ(cell(legs, leg, "ref"), std::to_string(call));
        EXPECT_EQ(cell(legs, leg, "ext"), std::to_string(bob));
        EXPECT_EQ(cell(legs, leg, "pic"), "pic1");
        EXPECT_EQ(cell(legs, leg, "inbound"), "false");
        regs.push_back(cell(legs, leg, "reg"));
    }
    EXPECT_EQ(regs, (std::vector<std::string>{"reg-desk", "reg-soft"}));
    EXPECT_TRUE(posted_messages::of("SetPcap").empty());
}

TEST_F(Ringing, OptionalElementsFollowTheAccountsAndTheDomain) {
    int carol = make_account(domain, "203", "extensions");  // no password
    int32_t r = registration(carol, "<sip:203@10.0.0.7>", "reg-c");
    set_extension(bob, "pcap", "true");
    set_cell(domains, domain, "extn_pai", str("true"), true, false);
    set_cell(cobjs, call, "diversion", str("<sip:300@example.com>;reason=unconditional"), false,
             false);
    set_setting("codec_lock", "false");
    ring({r}, true);
    auto starts = posted_messages::of("StartDialog");
    ASSERT_EQ(starts.size(), 1u);
    const message_elements& e = starts[0];
    EXPECT_EQ(text_of(posted_messages::child(e, "Password")), "");
    EXPECT_EQ(text_of(posted_messages::child(e, "Username")), "203");
    EXPECT_EQ(text_of(posted_messages::child(e, "Secure")), "true");
    EXPECT_NE(text_of(posted_messages::child(e, "PAI")).find("sip:201@"), std::string::npos);
    EXPECT_EQ(text_of(posted_messages::child(e, "Diversion")),
              "<sip:300@example.com>;reason=unconditional");
    EXPECT_EQ(text_of(posted_messages::child(e, "CodecLock")), "false");
    auto pcaps = posted_messages::of("SetPcap");
    ASSERT_EQ(pcaps.size(), 1u);
    EXPECT_EQ(text_of(posted_messages::child(pcaps[0], "CallID")),
              text_of(posted_messages::child(e, "CallID")));
}

TEST_F(Ringing, BusyBrowserIsLeftOutWhileOtherPhonesRing) {
    int32_t browser = registration(bob, "<sip:202@browser.invalid;transport=ws;wrtc=true>", "reg-w");
    int32_t desk = registration(bob, "<sip:202@10.0.0.5>", "reg-d");
    EXPECT_TRUE(ring({}).empty());
    EXPECT_TRUE(posted_messages::bodies().empty());
    // An idle browser is rung like any phone.
    EXPECT_EQ(ring({browser}).size(), 1u);
    int32_t other = make_call(domain, "other@host", "attendant", "9");
    int32_t busy = add_leg(other, "10");
    set_cell(legs, busy, "ext", str_from_int(bob), false, false);
    set_cell(legs, busy, "reg", str("reg-w"), false, false);
    set_cell(legs, busy, "state", str("connected"), false, false);
    row_id_set made = ring({browser, desk});
    ASSERT_EQ(made.size(), 1u);
    EXPECT_EQ(cell(legs, *made.begin(), "reg"), "reg-d");
    EXPECT_EQ(posted_messages::of("StartDialog").size(), 1u);
}

TEST_F(Ringing, CallWaitingAndLineLimits) {
    int32_t other = make_call(domain, "two@host", "attendant", "20");
    auto leg_in = [&](int32_t c, const char* port) {
        int32_t leg = add_leg(c, port);
        set_cell(legs, leg, "ext", str_from_int(bob), false, false);
        return leg;
    };
    EXPECT_TRUE(can_take_call(0, true, true));
    EXPECT_TRUE(can_take_call(bob, true, false));
    int32_t first = leg_in(call, "11");
    leg_in(call, "12");  // two legs, one call object
    struct limit_case {
        const char* cw;
        const char* lines;
        bool check_cw, idle_only, expected;
    } cases[] = {
        {"false", "5", true, false, false},  // call waiting off: the limit is not looked at
        {"false", "5", false, false, true},  // ... unless not asked about it
        {"", "", true, false, true},         // no limit
        {"", "2", true, false, true},        // one call object of two allowed
        {"", "2", true, true, false},         // only when idle: any leg says no
        {"", "1", true, false, false},
    };
    for (const limit_case& c : cases) {
        set_extension(bob, "cw", c.cw);
        set_extension(bob, "lines", c.lines);
        EXPECT_EQ(can_take_call(bob, c.check_cw, c.idle_only), c.expected)
            << c.cw << "/" << c.lines << "/" << c.check_cw << c.idle_only;
    }
    leg_in(other, "21");
    set_extension(bob, "cw", "");
    set_extension(bob, "lines", "2");
    EXPECT_FALSE(can_take_call(bob, true, false));  // legs in two call objects
    delete_row(legs, first);
    set_extension(bob, "cw", "false");
    for (int32_t leg : select_rows(legs, str("ext"), str_from_int(bob)))
        delete_row(legs, leg);
    EXPECT_TRUE(can_take_call(bob, true, false));
    // An external call still running counts as a call.
    set_extension(bob, "extcall", "busy");
    set_extension(bob, "extts", text_of(time_ns_to_hex(time_ns_now() + 60000000000LL)).c_str());
    EXPECT_FALSE(can_take_call(bob, true, false));
    set_extension(bob, "extts", text_of(time_ns_to_hex(time_ns_now() - 1000000000LL)).c_str());
    EXPECT_TRUE(can_take_call(bob, true, false));
}

TEST_F(Ringing, CallerNamedByTheCalledExtensionsAddressBook) {
    set_cell(domains, domain, "country_code", str("49"), true, false);
    set_cell(domains, domain, "area_code", str("030"), true, false);
    auto entry = [&](const char* column, const char* number, const char* first, const char* name,
                     const char* owner) {
        int32_t row = new_row(adrbook, false);
        set_cell(adrbook, row, "domain", str_from_int(domain), false, false);
        set_cell(adrbook, row, "user", str(owner), false, false);
        set_cell(adrbook, row, column, str(number), false, false);
        set_cell(adrbook, row, "first", str(first), false, false);
        set_cell(adrbook, row, "name", str(name), false, false);
    };
    std::string bob_text = std::to_string(bob);
    entry("mobile", "+4930111", " Jo\t", "Smith \r\n", bob_text.c_str());
    entry("number", "+4930222", "", "O\"Brien <boss>", bob_text.c_str());
    entry("number", "+4930333", "Not", "Mine", std::to_string(alice).c_str());
    struct name_case {
        const char* caller;
        const char* expected;
    } cases[] = {
        {"\"Given\" <sip:+4930111@carrier.net>", "\"Jo Smith\" <sip:111@carrier.net>"},
        {"<sip:+4930222@carrier.net>", "\"O\\\"Brien <boss>\" <sip:222@carrier.net>"},
        {"\"Given\" <sip:+4930333@carrier.net>", "\"Given\" <sip:333@carrier.net>"},
        {"<sip:carrier.net>", "<sip:carrier.net>"},
    };
    for (const name_case& c : cases) {
        std::string shown = text_of(apply_adrbook_caller_name(domain, bob, str(c.caller)));
        // Quoting of plain names is the printer's choice; compare the parts.
        sip_address got(str(shown.c_str())), want(str(c.expected));
        EXPECT_EQ(text_of(sip_address_display(got)), text_of(sip_address_display(want))) << c.caller;
        EXPECT_EQ(text_of(uri_print(sip_address_uri(got))), text_of(uri_print(sip_address_uri(want))));
        EXPECT_EQ(shown.find_first_of("\r\n\t"), std::string::npos);
    }
    // The name with quote and angle brackets stays one quoted display name.
    EXPECT_EQ(text_of(apply_adrbook_caller_name(domain, bob, str("<sip:+4930222@carrier.net>"))),
              "\"O\\\"Brien <boss>\" <sip:222@carrier.net>");
    // Called account no extension: unchanged.
    int group = make_account(domain, "600", "hunts");
    EXPECT_EQ(text_of(apply_adrbook_caller_name(domain, group, str("<sip:+4930111@carrier.net>"))),
              "<sip:+4930111@carrier.net>");
}

TEST_F(Ringing, RingbackFileFallsBackStepByStep) {
    make_directories(str("recordings/x"));
    write_file(str("RIFF...."), str("recordings/rb-own.wav"));
    write_file(str("RIFF...."), str("recordings/rb-busy.wav"));
    write_file(str(), str("recordings/empty.wav"));
    int32_t uploaded = new_row(audiofiles, false);
    set_cell(audiofiles, uploaded, "name", str("recordings/rb-busy.wav"), false, false);
    EXPECT_EQ(text_of(get_account_ringback_file(bob)), "$t/ringback.wav");
    set_cell(users, bob, "rf", str("9999"), false, false);  // no such audio row
    set_cell(domains, domain, "rb", str("recordings/rb-own.wav"), false, false);
    EXPECT_EQ(text_of(get_account_ringback_file(bob)), "recordings/rb-own.wav");
    set_cell(domains, domain, "rb", str("recordings/empty.wav"), false, false);
    EXPECT_EQ(text_of(get_account_ringback_file(bob)), "$t/ringback.wav");
    set_cell(domains, domain, "rb", str("../outside/rb-own.wav"), false, false);
    EXPECT_EQ(text_of(get_account_ringback_file(bob)), "$t/ringback.wav");
    set_cell(users, bob, "rf", str("recordings/rb-own.wav"), false, false);
    set_cell(users, bob, "rb", str_from_int(uploaded), false, false);
    EXPECT_EQ(text_of(get_account_ringback_file(bob)), "recordings/rb-own.wav");
    // Busy: the busy ringback comes first.
    int32_t leg = add_leg(call, "30");
    set_cell(legs, leg, "ext", str_from_int(bob), false, false);
    set_cell(legs, leg, "state", str("connected"), false, false);
    EXPECT_EQ(text_of(get_account_ringback_file(bob)), "recordings/rb-busy.wav");
    set_cell(users, bob, "rb", str(), false, false);
    set_cell(domains, domain, "rbb", str_from_int(uploaded), false, false);
    EXPECT_EQ(text_of(get_account_ringback_file(bob)), "recordings/rb-busy.wav");
}

TEST_F(Ringing, AgentGroupCallerEntryAndMatterCodes) {
    set_cell(domains, domain, "country_code", str("1"), true, false);
    set_cell(domains, domain, "area_code", str("212"), true, false);
    set_cell(cobjs, call, "from", str("<sip:2125551234@carrier.net;user=phone>"), false, false);
    int32_t made = find_caller_adrbook_entry(call, 0, domain, 0);
    ASSERT_NE(made, 0);
    EXPECT_EQ(cell(adrbook, made, "number"), "+12125551234");
    EXPECT_EQ(cell(adrbook, made, "display_number"), "2125551234");
    EXPECT_EQ(cell(adrbook, made, "user"), "");
    EXPECT_EQ(cell(adrbook, made, "expires"), "");
    EXPECT_EQ(find_caller_adrbook_entry(call, 0, domain, 0), made);
    int32_t kept = find_caller_adrbook_entry(call, bob, domain, 30);
    ASSERT_NE(kept, made);
    EXPECT_EQ(cell(adrbook, kept, "user"), std::to_string(bob));
    EXPECT_EQ(cell(adrbook, kept, "expires").size(), 8u);
    set_cell(cobjs, call, "from", str("<sip:5551234@carrier.net>"), false, false);
    EXPECT_EQ(find_caller_adrbook_entry(call, 0, domain, 0), 0);

    set_cell(domains, domain, "last_cmc", str("41"), true, false);
    EXPECT_EQ(text_of(generate_cmc(call, domain, str("A4"))), "0042");
    EXPECT_EQ(cell(domains, domain, "last_cmc"), "0042");
    set_cell(adrbook, made, "cmc", str("7"), false, false);
    for (int i = 0; i < 10; i++) {
        std::string code = text_of(generate_cmc(call, domain, str("R1")));
        ASSERT_EQ(code.size(), 1u);
        EXPECT_NE(code, "7");
    }
    EXPECT_EQ(text_of(generate_cmc(call, domain, str(""))), "");
    EXPECT_EQ(text_of(generate_cmc(call, domain, str("X3"))), "");
    // Every code but the one for the empty pattern was set on the call.
    ASSERT_EQ(cmcs_set.size(), 12u);
    EXPECT_EQ(cmcs_set[0], std::to_string(call) + " 0042");
    EXPECT_EQ(cmcs_set[11], std::to_string(call) + " ");
}

TEST_F(Ringing, CallLanguageAndAccountVariables) {
    set_setting("language_audio", "");
    EXPECT_EQ(text_of(get_call_language(call)), "en");
    set_setting("language_audio", "fr");
    EXPECT_EQ(text_of(get_call_language(call)), "fr");
    set_cell(domains, domain, "lang_audio", str("de"), true, false);
    EXPECT_EQ(text_of(get_call_language(call)), "de");
    EXPECT_EQ(text_of(get_call_language(0)), "fr");
    set_cell(cobjs, call, "lang", str("es"), false, false);
    EXPECT_EQ(text_of(get_call_language(call)), "es");

    set_cell(users, bob, "param1", str("p1"), false, false);
    struct expand_case {
        const char* tmpl;
        int account;
        const char* caller;
        const char* expected;
    } cases[] = {
        {"vm-$u-$1$$x", bob, "", "vm-202-p1$x"},
        {"$U$q!", bob, "", "202!"},
        {"$2", bob, "", ""},         // empty value: the whole result is empty
        {"$u", 0, "", ""},           // no account
        {"plain$", 0, "", "plain"},  // a lone "$" at the end is dropped
        {"x$uy$fz", bob, "<sip:555@carrier.net>", "555"},
        {"x$f", bob, "", ""},
    };
    for (const expand_case& c : cases)
        EXPECT_EQ(text_of(expand_account_variables(str(c.tmpl), c.account, str(c.caller))),
                  c.expected)
            << c.tmpl;
}

}  // namespace calls_ringing
}  // namespace
