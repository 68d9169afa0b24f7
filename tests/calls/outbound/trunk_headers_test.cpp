// Number forms of the trunks, the header template language, and the
// identity headers of a trunk INVITE: withheld callers, escaped display
// names, the request URI and the diversion as configured.
#include <gtest/gtest.h>

#include <string>

#include "calls/outbound/trunk_headers.h"
#include "support/hex.h"
#include "tests/calls/call_fixture.h"

namespace {
namespace calls_outbound_trunk_headers {

// A trunk numbered past those of the earlier tests of the process: that a
// template asks for the password is told once per trunk number for the
// life of the process, while each scratch store numbers its trunks from 1.
int fresh_trunk(int domain) {
    static int32_t next = 1;
    if (trunks.next_id < next) trunks.next_id = next;
    int32_t trunk = make_trunk(domain, "carrier");
    next = trunk + 1;
    return trunk;
}

struct TrunkHeaders : testing::Test {
    TrunkHeaders() {
        set_cell(domains, domain, "country_code", str("49"), false, false);
        set_cell(domains, domain, "area_code", str("30"), false, false);
        set_cell(trunks, trunk, "domain", str_from_int(domain), false, false);
        set_cell(trunks, trunk, "reg_registrar", str("sip.carrier.net:5070"), false, false);
        set_cell(trunks, trunk, "reg_user", str("4930999"), false, false);
        set_cell(trunks, trunk, "reg_display", str("Office"), false, false);
        set_cell(trunks, trunk, "reg_pass", str("secret"), false, false);
        set_log_level(LOG_TRUNK, str("9"));
    }
    std::string form(const char* word, const char* number) {
        return text_of(format_trunk_number(trunk, str(word), str(number)));
    }
    // An outbound call of the account to the number, as routing leaves it.
    int32_t outbound_call(const char* from, const char* to) {
        int32_t call = make_call(domain, "out@host", "extcall", "10");
        set_cell(cobjs, call, "from", str(from), false, false);
        set_cell(cobjs, call, "to", str(to), false, false);
        set_cell(legs, get_primary_leg(call), "ext", str_from_int(caller), false, false);
        return call;
    }
    void templates(std::initializer_list<std::pair<const char*, const char*>> columns) {
        for (auto& c : columns)
            set_cell(trunks, trunk, c.first, str(c.second), false, false);
    }

    call_store store;
    int domain = make_domain("example.com");
    int trunk = fresh_trunk(domain);
    int caller = make_account(domain, "40", "extensions");
};

TEST_F(TrunkHeaders, NumberForms) {
    struct {
        const char* form;
        const char* number;
        const char* result;
    } cases[] = {
        {"nanpa", "+49301234567", "01149301234567"},
        {"nanpa2", "+49301234567", "01149301234567"},
        {"row", "+49301234567", "1234567"},
        {"row2", "+49301234567", "0049301234567"},
        {"noplus", "+49301234567", "49301234567"},
        {"plus", "+49301234567", "+49301234567"},
        {"norewrite", "+49301234567", "+49301234567"},
        {"", "+49301234567", "0301234567"},
        {"other", "+49401234567", "0401234567"},
        {"row", "+49401234567", "0401234567"},
        {"nanpa", "+12125551234", "2125551234"},
        {"nanpa2", "+12125551234", "12125551234"},
        {"row", "+12125551234", "0012125551234"},
        {"", "+12125551234", "0012125551234"},
        // National and local numbers are made global in the trunk's domain.
        {"plus", "0301234567", "+49301234567"},
        {"plus", "1234567", "+49301234567"},
        // What cannot be made global, or holds other characters, stays.
        {"plus", "", ""},
        {"row", "*67", "*67"},
        {"noplus", "+4930x1234", "+4930x1234"},
    };
    for (auto& c : cases)
        EXPECT_EQ(form(c.form, c.number), c.result) << c.form << " " << c.number;
    EXPECT_TRUE(log_has("Trunk carrier: number +4930x1234 left as it is"));
    // An area code stored with its leading zero never shortens.
    set_cell(domains, domain, "area_code", str("030"), false, false);
    EXPECT_EQ(form("row", "+49301234567"), "0301234567");
    // Country code 1 dials the North American way by default.
    set_cell(domains, domain, "country_code", str("1"), false, false);
    EXPECT_EQ(form("", "+12125551234"), "2125551234");
    EXPECT_EQ(form("", "+49301234567"), "01149301234567");
}

TEST_F(TrunkHeaders, TemplateLanguage) {
    trunk_header_variables v;
    v[str("clip")] = str("true");
    v[str("name")] = str("Ann \"The\" O\\Neil");
    v[str("open")] = str("{");
    v[str("close")] = str("}");
    struct {
        const char* templ;
        const char* result;
    } cases[] = {
        {"{if clip true}id{fi clip true}", "id"},
        {"{if clip false}id{fi clip false}", ""},
        {"{ifn clip true}none{fin clip true}x", "x"},
        {"{ifn clip false}none{fin clip false}", "none"},
        {"a{ if clip true }b{ fi clip true }c", "abc"},
        {"{open}x{close}", "{x}"},
        {"\"{name}\" {name}", "\"Ann \\\"The\\\" O\\\\Neil\" Ann \"The\" O\\Neil"},
        {"{unknown}x", "x"},
        {"x{y", "xy"},
        {"{if missing v}a{fi missing v}b", "b"},
        {"{if missing }a{fi missing }b", "ab"},
    };
    for (auto& c : cases)
        EXPECT_EQ(text_of(expand_trunk_header(v, str(c.templ))), c.result) << c.templ;
    EXPECT_TRUE(log_has("Trunk header replacement variable not found in if missing v"));
    // An opening without its closing suppresses the rest, and says so.
    EXPECT_EQ(text_of(expand_trunk_header(v, str("a{if clip false}b{fi clip true}c"))), "a");
    EXPECT_TRUE(log_has("Trunk header template has an unclosed condition: a{if clip false}"));
    EXPECT_EQ(text_of(escape_quoted_text(str("a\"b\\c"))), "a\\\"b\\\\c");
}

TEST_F(TrunkHeaders, HeadersOfATrunkCall) {
    set_cell(users, caller, "ani", str("+49301234000"), false, false);
    templates({{"hru", "{request-uri}"},
               {"hf", "{from}"},
               {"ht", ""},
               {"hpai", "\"{from-display}\" <sip:{from-ani}@{trunk-host}>"},
               {"hrpi", "{from-noclip}"},
               {"hpr", "{if clip true}id{fi clip true}"},
               {"hcv", "icid-value={icid-value};orig-ioi={orig-ioi}"},
               {"icid", "abc"},
               {"user_defined_hdr", "X-Account: {trunk-account}{trunk-password}"},
               {"reg_account", "acct"},
               {"outbound_proxy", "proxy.carrier.net"},
               {"glob", "row"}});
    int32_t call =
        outbound_call("\"Ann \\\"A\\\"\" <sip:40@example.com>", "<sip:90301234@example.com>");
    trunk_headers h;
    build_trunk_headers(trunk, domain, caller, call, str("sip:0301234@sip.carrier.net;user=phone"),
                        false, h);
    EXPECT_EQ(text_of(h.request_uri), "sip:1234@sip.carrier.net;user=phone");
    EXPECT_EQ(text_of(h.from), "\"Ann \\\"A\\\"\" <sip:1234000@example.com;user=phone>");
    EXPECT_EQ(text_of(h.pai), "\"Ann \\\"A\\\"\" <sip:1234000@sip.carrier.net>");
    EXPECT_EQ(text_of(h.rpi), text_of(h.from));
    EXPECT_EQ(text_of(h.privacy), "");
    EXPECT_EQ(text_of(h.pcv), "icid-value=abc;orig-ioi=example.com");
    EXPECT_EQ(text_of(h.user_header), "X-Account: acct");
    EXPECT_EQ(text_of(h.outbound_proxy), "sip:proxy.carrier.net");
    EXPECT_EQ(text_of(h.to), "<sip:90301234@example.com;user=phone>");
    EXPECT_TRUE(log_has("Trunk carrier: the trunk password is not put into headers"));
    EXPECT_TRUE(log_has("Generating hf header using {from}"));

    // Withheld: From and the anonymous party, Privacy set, the identity
    // still in the templates that ask for it without the withholding.
    build_trunk_headers(trunk, domain, caller, call, str("sip:0301234@sip.carrier.net;user=phone"),
                        true, h);
    EXPECT_EQ(text_of(h.from), "\"Anonymous\" <sip:anonymous@anonymous.invalid>");
    EXPECT_EQ(text_of(h.rpi), "\"Ann \\\"A\\\"\" <sip:1234000@example.com;user=phone>");
    EXPECT_EQ(text_of(h.privacy), "id");
}

TEST_F(TrunkHeaders, DefaultsTheTrunkIdentityAndDiversion) {
    templates({{"hf", "{trunk}"}, {"hd", "{rfc}"}, {"hru", ""}, {"ht", "{request-uri}"}});
    int32_t call = outbound_call("<sip:40@example.com>", "<sip:90301234@example.com>");
    set_cell(cobjs, call, "diversion", str("<sip:200@example.com>;reason=unconditional"), false,
             false);
    trunk_headers h;
    build_trunk_headers(trunk, domain, caller, call, str("sip:0301234@sip.carrier.net"), false, h);
    EXPECT_EQ(text_of(h.from), "\"Office\" <sip:4930999@sip.carrier.net:5070>");
    EXPECT_EQ(text_of(h.diversion), "<sip:200@example.com>;reason=unconditional");
    // Without a request-URI template the call's To goes out as it stands.
    EXPECT_EQ(text_of(h.request_uri), "sip:90301234@example.com");
    EXPECT_EQ(text_of(h.pai), "");
    EXPECT_EQ(text_of(h.outbound_proxy), "");
    // A bare URI keeps its parameters as the address's own.
    EXPECT_EQ(text_of(h.to), "<sip:0301234@sip.carrier.net>");
}

TEST_F(TrunkHeaders, EmergencyCallOnBehalfOfTheOtherParty) {
    set_log_level(LOG_APP, str("4"));
    int party = make_account(domain, "41", "extensions");
    set_cell(users, party, "ani", str("+49301111111"), false, false);
    set_cell(users, caller, "ani", str("+49302222222"), false, false);
    templates({{"hpr", "{ext-ani-plus} {emergency}"}});
    // The caller already talks to the party in an emergency call.
    int32_t first = outbound_call("<sip:40@example.com>", "<sip:112@example.com>");
    set_cell(cobjs, first, "priority", str("911"), false, false);
    int32_t other = add_leg(first, "11");
    set_cell(legs, other, "ext", str_from_int(party), false, false);
    int32_t call = outbound_call("<sip:40@example.com>", "<sip:112@example.com>");
    trunk_headers h;
    build_trunk_headers(trunk, domain, caller, call, str("sip:112@sip.carrier.net"), false, h);
    EXPECT_EQ(text_of(h.privacy), "+49302222222 false");
    set_cell(cobjs, call, "priority", str("911"), false, false);
    build_trunk_headers(trunk, domain, caller, call, str("sip:112@sip.carrier.net"), false, h);
    EXPECT_EQ(text_of(h.privacy), "+49301111111 true");
    EXPECT_TRUE(log_has("Emergency call on behalf of 41"));
}

}  // namespace calls_outbound_trunk_headers
}  // namespace
