// Admission of incoming calls: the origin of a new INVITE (loopback, trunk,
// extension, cell phone), the dialog policy answered for it, and the
// system's and domains' call limits.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "accounts/account_lookup.h"
#include "calls/call_admission.h"
#include "link/control/ctrl_hooks.h"
#include "names/sip_address.h"
#include "support/hex.h"
#include "tests/calls/call_fixture.h"

namespace {
namespace calls_call_admission {

// The children of the one SetDialogPolicy posted since the last clear.
std::map<std::string, std::string> posted_policy() {
    std::vector<message_elements> all = posted_messages::of("SetDialogPolicy");
    EXPECT_EQ(all.size(), 1u);
    std::map<std::string, std::string> out;
    if (all.empty()) return out;
    for (auto& [name, value] : all.back())
        out[text_of(name)] = text_of(value);
    return out;
}

// The policy the control half answers for the request, the way the link's
// handler hands it on.
std::map<std::string, std::string> policy_for(dialog_request r) {
    posted_messages::bodies().clear();
    ctrl_link_hooks.authorize_incoming_call(r);
    return posted_policy();
}

dialog_request request(const char* from, const char* to, const char* uri, const char* trunk = "") {
    dialog_request r;
    r.call_id = str("17");
    sip_address_set(r.from, str(from));
    sip_address_set(r.to, str(to));
    uri_set(r.uri, str(uri));
    r.trunk = str(trunk);
    return r;
}

void set_extension(int account, const char* column, const char* value) {
    set_cell(extensions, get_extension_id(account), column, str(value), true, false);
}

void set_trunk(int trunk, const char* column, const char* value) {
    set_cell(trunks, trunk, column, str(value), false, false);
}

struct admission : ::testing::Test {
    call_store store;
    int domain = 0, ext201 = 0, ext202 = 0;
    void SetUp() override {
        drop_all_rows(cells);
        domain = make_domain("example.com");
        ext201 = make_account(domain, "201", "extensions");
        set_extension(ext201, "password", "pw-201-secret");
        set_extension(ext201, "auth_adr", "192.0.2.0/24");
        ext202 = make_account(domain, "202", "extensions");
        set_extension(ext202, "password", "pw-202-secret");
        for (int c = 0; c < LOG_CATEGORIES; c++)
            set_log_level(c, str("9"));
    }
    void TearDown() override {
        drop_all_rows(cells);
    }
};

TEST_F(admission, ExtensionGetsItsCredentials) {
    auto p = policy_for(request("\"Bob\" <sip:201@Example.COM>", "<sip:202@example.com>",
                                "sip:202@example.com"));
    EXPECT_EQ(p["CallID"], "17");
    EXPECT_EQ(p["Found"], "true");
    EXPECT_EQ(p["Trusted"], "192.0.2.0/24");
    EXPECT_EQ(p["Realm"], "example.com");
    EXPECT_EQ(p["Username"], "201");
    EXPECT_EQ(p["Password"], "pw-201-secret");
    EXPECT_EQ(p["Trunk"], "false");
    EXPECT_EQ(p["Domain"], std::to_string(domain));
    // The password travels in the message and nowhere else.
    for (const std::string& line : captured_log_lines())
        EXPECT_EQ(line.find("pw-201-secret"), std::string::npos) << line;
}

TEST_F(admission, ExtensionsThatMayNotCall) {
    struct use_case {
        const char* euse;
        bool found;
    };
    for (const use_case& c : std::vector<use_case>{
             {"noreg", false}, {"mailbox", false}, {"", true}, {"class", true}, {"x", true}}) {
        set_extension(ext201, "euse", c.euse);
        restart_log_capture();
        auto p = policy_for(
            request("<sip:201@example.com>", "<sip:202@example.com>", "sip:202@example.com"));
        EXPECT_EQ(p["Found"], c.found ? "true" : "false") << c.euse;
        EXPECT_EQ(p.count("Password"), c.found ? 1u : 0u) << c.euse;
        EXPECT_EQ(log_has("User 201 is not allowed to place an outbound call"), !c.found)
            << c.euse;
    }
}

TEST_F(admission, UnknownCallerIsNotFound) {
    for (const char* from : {"<sip:299@example.com>", "<sip:201@other.example>",
                             "<sip:@example.com>"}) {
        restart_log_capture();
        auto p = policy_for(request(from, "<sip:202@example.com>", "sip:202@example.com"));
        EXPECT_EQ(p["Found"], "false") << from;
        EXPECT_EQ(p.size(), 2u) << from;
        EXPECT_TRUE(log_has(
            "Received incoming call without trunk information and user has not been found"));
    }
}

TEST_F(admission, PreferredIdentityTakesPrecedence) {
    dialog_request r =
        request("<sip:201@example.com>", "<sip:299@example.com>", "sip:299@example.com");
    r.identity = str("\"Carol\" <sip:202@example.com>");
    auto p = policy_for(r);
    EXPECT_EQ(p["Username"], "202");
    EXPECT_EQ(p["Password"], "pw-202-secret");

    // A P-Preferred-Identity that is no address is left out, with a line.
    r.identity = str("<sip:202@example.com");
    restart_log_capture();
    p = policy_for(r);
    EXPECT_EQ(p["Username"], "201");
    EXPECT_TRUE(log_has("malformed P-Preferred-Identity header"));
}

TEST_F(admission, TrunkWithoutAddressServesExtensions) {
    int trunk = make_trunk(domain, "carrier");
    dialog_request r = request("<sip:201@example.com>", "<sip:202@example.com>",
                               "sip:202@example.com", std::to_string(trunk).c_str());
    auto p = policy_for(r);
    EXPECT_EQ(p["Found"], "true");
    EXPECT_EQ(p["Trunk"], "false");
    EXPECT_EQ(p["Username"], "201");

    set_trunk(trunk, "aadr", "198.51.100.7");
    restart_log_capture();
    p = policy_for(r);
    EXPECT_EQ(p["Found"], "true");
    EXPECT_EQ(p["Trunk"], "true");
    EXPECT_EQ(p["Domain"], std::to_string(domain));
    EXPECT_EQ(p["Password"], "");
    EXPECT_TRUE(log_has("No authentication of call because call comes from trunk"));

    // An unknown caller on a trunk without address is still the trunk's.
    set_trunk(trunk, "aadr", "");
    p = policy_for(request("<sip:+4930555@carrier.example>", "<sip:202@example.com>",
                           "sip:202@example.com", std::to_string(trunk).c_str()));
    EXPECT_EQ(p["Trunk"], "true");
}

TEST_F(admission, LoopbackCalls) {
    make_account(domain, "210 +4930210", "extensions");
    struct loop_case {
        const char* to;
        const char* uri;
        bool found;
    };
    for (const loop_case& c : std::vector<loop_case>{
             {"<sip:+4930210@192.0.2.1>", "sip:+4930210@192.0.2.1", true},
             {"<sip:+4930999@192.0.2.1>", "sip:+4930999@192.0.2.1", true},
             {"<sip:210@192.0.2.1>", "sip:210@EXAMPLE.com", true},
             {"<sip:210@192.0.2.1>", "sip:210@192.0.2.1", false},
         }) {
        restart_log_capture();
        auto p = policy_for(request("<sip:201@example.com>", c.to, c.uri, "lo"));
        EXPECT_EQ(p["Found"], c.found ? "true" : "false") << c.to << " " << c.uri;
        if (!c.found) continue;
        EXPECT_EQ(p["Trunk"], "true");
        EXPECT_EQ(p["Domain"], "0");
        EXPECT_EQ(p["Username"], "");
        EXPECT_TRUE(log_has("No authentication of call because call comes from loopback trunk"));
    }
    // The alias's domain is the call's, though the answer names domain 0.
    dialog_request req =
        request("<sip:201@example.com>", "<sip:+4930210@192.0.2.1>", "sip:x@y", "lo");
    int d = -1, account = -1, trunk = -1;
    bool loopback = false;
    sip_address caller;
    identify_call_origin(req, d, account, trunk, loopback, caller);
    EXPECT_EQ(d, domain);
    EXPECT_EQ(account, 0);
    EXPECT_EQ(trunk, 0);
    EXPECT_TRUE(loopback);
    EXPECT_EQ(text_of(uri_user(sip_address_uri(caller))), "201");
}

TEST_F(admission, TrunkCallerAddressBySource) {
    int trunk = make_trunk(domain, "carrier");
    dialog_request req =
        request("\"From\" <sip:111@carrier.example>", "<sip:202@example.com>", "sip:202@x");
    req.pai = str("\"Asserted\" <sip:222@carrier.example>");
    req.identity = str("<sip:333@carrier.example>");
    req.rpi = str("\"Remote\" <sip:444@carrier.example>;party=calling;screen=yes");
    struct source_case {
        const char* source;
        const char* expected;
    };
    for (const source_case& c : std::vector<source_case>{
             {"pai", "\"Asserted\" <sip:222@carrier.example>"},
             {"ppi", "<sip:333@carrier.example>"},
             {"rpi", "\"Remote\" <sip:444@carrier.example>"},
             {"", "\"From\" <sip:111@carrier.example>"},
             {"PAI", "\"From\" <sip:111@carrier.example>"},
         }) {
        set_trunk(trunk, "from_source", c.source);
        sip_address a = trunk_caller_address(trunk, req);
        EXPECT_EQ(text_of(sip_address_print(a)), c.expected) << c.source;
    }
    // The chosen header missing or no address: From, the latter logged.
    set_trunk(trunk, "from_source", "pai");
    for (const char* pai : {"", "<sip:222@carrier.example", "\"open <sip:222@carrier.example>"}) {
        req.pai = str(pai);
        restart_log_capture();
        sip_address from = trunk_caller_address(trunk, req);
        EXPECT_EQ(text_of(uri_user(sip_address_uri(from))), "111") << pai;
        EXPECT_EQ(log_has("malformed P-Asserted-Identity header"), *pai != 0) << pai;
    }
}

TEST_F(admission, CellPhoneCallerBecomesTheExtension) {
    set_cell(domains, domain, "country_code", str("49"), true, false);
    set_cell(domains, domain, "area_code", str("30"), true, false);
    int other = make_domain("other.example");
    int stranger = make_account(other, "301", "extensions");
    for (int account : {stranger, ext201}) {
        int32_t row = new_row(cells, false);
        set_cell(cells, row, "number", str("+491701234567"), false, false);
        set_cell(cells, row, "user", str_from_int(account), false, false);
    }
    EXPECT_EQ(find_account_by_cell_number(domain, str("01701234567")), 0);
    set_cell(domains, domain, "trust_callerid", str("true"), true, false);
    EXPECT_EQ(find_account_by_cell_number(domain, str("01701234567")), ext201);
    EXPECT_EQ(find_account_by_cell_number(domain, str("+491701234567")), ext201);
    EXPECT_EQ(find_account_by_cell_number(domain, str("0170999")), 0);
    EXPECT_EQ(find_account_by_cell_number(domain, str("anonymous")), 0);

    // A trunk of the domain: the cell phone's number names the caller.
    int trunk = make_trunk(domain, "carrier");
    set_trunk(trunk, "domain", std::to_string(domain).c_str());
    dialog_request req = request("<sip:01701234567@carrier.example>", "<sip:202@example.com>",
                                 "sip:202@x", std::to_string(trunk).c_str());
    // Caller ID alone is not enough: only a trusted trunk that asserts the
    // caller with a readable P-Asserted-Identity makes it the extension.
    struct trust_case {
        const char *trusted, *source, *pai;
        bool extension;
    } cases[] = {
        {"", "", "", false},
        {"false", "pai", "<sip:01701234567@carrier.example>", false},
        {"true", "", "<sip:01701234567@carrier.example>", false},
        {"true", "pai", "", false},
        {"true", "pai", "<sip:01701234567@carrier.example", false},
        {"true", "ppi", "<sip:01701234567@carrier.example>", false},
        {"true", "pai", "<sip:01701234567@carrier.example>", true},
        {"TRUE", "pai", "<sip:01701234567@carrier.example>", true},
        {"true", "pai", "<sip:0170999@carrier.example>", false},
    };
    for (const trust_case& c : cases) {
        set_trunk(trunk, "trusted", c.trusted);
        set_trunk(trunk, "from_source", c.source);
        req.pai = str(c.pai);
        int d = 0, account = 0;
        sip_address caller;
        identify_trunk_caller(trunk, req, d, account, caller);
        EXPECT_EQ(d, domain) << c.trusted << c.source << c.pai;
        EXPECT_EQ(account, c.extension ? ext201 : 0) << c.trusted << " " << c.source << " " << c.pai;
    }
}

// `count` call objects of the domain, each with one leg on the trunk
// column given.
void fill_calls(int domain, int count, const char* trunk_column) {
    for (int i = 0; i < count; i++) {
        std::string id = "c" + std::to_string(domain) + "-" + std::to_string(i);
        int32_t call = make_call(domain, id.c_str(), "extcall", ("p" + id).c_str());
        set_cell(legs, str_to_int(get(cobjs, call, "leg")), "trunk", str(trunk_column), false,
                 false);
    }
}

TEST_F(admission, SystemCallLimit) {
    struct limit_case {
        const char* limit;
        int calls;
        bool admitted;
    };
    for (const limit_case& c : std::vector<limit_case>{{"", 12, true},
                                                       {"10", 9, true},
                                                       {"10", 10, false},
                                                       {" 10", 10, false},
                                                       {"abc", 0, false}}) {
        drop_all_rows(cobjs);
        drop_all_rows(legs);
        set_setting("max_calls", c.limit);
        fill_calls(domain, c.calls, "");
        restart_log_capture();
        EXPECT_EQ(check_call_limits(domain, 1, false), c.admitted) << c.limit << " " << c.calls;
        EXPECT_EQ(log_has("System has already " + std::to_string(c.calls) +
                          " calls, rejecting additional 1 calls because of maximum " + c.limit),
                  !c.admitted);
    }
    // Paging asks for several at once.
    drop_all_rows(cobjs);
    set_setting("max_calls", "10");
    fill_calls(domain, 5, "");
    EXPECT_TRUE(check_call_limits(domain, 5, false));
    EXPECT_FALSE(check_call_limits(domain, 6, false));
}

TEST_F(admission, DomainCallLimits) {
    int other = make_domain("other.example");
    fill_calls(other, 4, "3");
    fill_calls(domain, 2, "");
    set_cell(domains, domain, "max_calls", str("3"), true, false);
    EXPECT_TRUE(check_call_limits(domain, 1, false));
    fill_calls(domain, 1, "");
    restart_log_capture();
    EXPECT_FALSE(check_call_limits(domain, 1, true));
    EXPECT_TRUE(log_has("Domain example.com has already 3 calls, rejecting additional 1 calls "
                        "because of maximum 3"));
    EXPECT_TRUE(check_call_limits(other, 1, true));

    // Trunk calls: legs with a trunk (loopback ones too) of the domain's
    // calls; calls from extensions are not limited by it.
    set_cell(domains, domain, "max_calls", str(""), true, false);
    set_cell(domains, domain, "max_trunk_calls", str("0"), true, false);
    EXPECT_FALSE(check_call_limits(domain, 1, true));
    EXPECT_TRUE(check_call_limits(domain, 1, false));
    set_cell(domains, domain, "max_trunk_calls", str("2"), true, false);
    fill_calls(domain, 1, "7");
    EXPECT_TRUE(check_call_limits(domain, 1, true));
    fill_calls(domain, 1, "lo");
    restart_log_capture();
    EXPECT_FALSE(check_call_limits(domain, 1, true));
    EXPECT_TRUE(log_has("Domain example.com has already 2 trunk calls, rejecting additional "
                        "call because of maximum 2"));
}

}  // namespace calls_call_admission
}  // namespace
