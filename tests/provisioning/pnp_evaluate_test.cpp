// The template evaluator: placeholders, conditions, loops, nested
// parameters, and the account values templates read.
#include "provisioning/pnp_evaluate.h"

#include <gtest/gtest.h>

#include "accounts/account_settings.h"
#include "crypto/md5.h"
#include "provisioning/phone_dialplans.h"
#include "provisioning/pnp_definitions.h"
#include "store/row_query.h"
#include "tests/accounts/account_fixture.h"
#include "tests/support/log_capture.h"

namespace {
namespace provisioning_pnp_evaluate {

// Copies by length instead of stopping at a terminator, and gives gtest a type it can compare and
// print.
std::string s(const str& t) {
    return std::string(str_data(t), static_cast<size_t>(str_length(t)));
}

struct PnpEvaluate : testing::Test {
    // Member order matters here: the store is built first, then the domain, then the two accounts
    // in it, so the constructor body can already write their settings. Destruction runs the other
    // way, with the store going last.
    account_store store;
    int domain = make_domain("example.com");
    int ext40 = make_account(domain, "40", "extensions");
    int ext41 = make_account(domain, "41", "extensions");

    PnpEvaluate() {
        // Persistence goes off before the rows are cleared, and the destructor turns it on again
        // after its own clearing, so neither the deletions nor the test's parameters happen on a
        // persistent table.
        set_table_persistent(pnp_parms, false);
        delete_all_rows(pnp_parms);
        // Two definitions that differ in encoding: f.xml has escaped values, f.cfg raw ones. A
        // file name outside this list renders as an empty string.
        load_pnp_xml(str("<plug-and-play><file name=\"f.xml\" encoding=\"xml\"/>"
                         "<file name=\"f.cfg\"/></plug-and-play>"));
        // The "<" makes the two encodings tell apart: this password reads s3cr&lt;t in f.xml and
        // s3cr<t in f.cfg.
        set_account_setting(ext40, str("password"), str("s3cr<t"));
        set_account_setting(ext40, str("web_pass"), str("pw"));
    }
    ~PnpEvaluate() override {
        delete_all_rows(pnp_parms);
        load_pnp_xml(str("<plug-and-play/>"));
        set_table_persistent(pnp_parms, true);
    }
    void parameter(const char* name, const char* value) {
        int32_t row = new_row(pnp_parms, false);
        set_cell(pnp_parms, row, "name", str(name), false, false);
        set_cell(pnp_parms, row, "value", str(value), false, false);
    }
    // The request values go in by reference, so a test can look at what the evaluation left in
    // them and carry them into the next call. The encoding argument is derived from the file name
    // and has to agree with the definition loaded above.
    std::string render(const char* text, std::vector<int> accounts, pnp_request_values& values,
                       const char* file = "f.cfg") {
        return s(pnp_evaluate(str(text), str(file), str(str_equals_cstr(str(file), "f.xml") ? "xml" : ""),
                              accounts, values, 1));
    }
    // Each call starts from a fresh map holding just the MAC, so an attribute that one template
    // sets, such as "short" through {ere}, can't reach the next case.
    std::string render(const char* text, std::vector<int> accounts = {}) {
        pnp_request_values values;
        values[str("mac")] = str("0004F2AABBCC");
        return render(text, accounts, values);
    }
};

TEST_F(PnpEvaluate, Templates) {
    parameter("X", "{mac}-{id}");
    // Each level of expansion adds one pair of angle brackets, so the output counts the levels
    // reached: seven pairs at the end of this test.
    parameter("self", "<{parameter self}>");
    // Some results worth tracing: a false condition runs to the first {fi_parm}, nested openers
    // not counted, and without a closer it swallows the rest. "{loop-start 5 6}" has an exclusive
    // end, so it makes one pass with count 5 and account 40. "{use-account 9}" with two accounts
    // settles on the last one, 41, while 0 selects none. "{attribute-partial mac 4}" drops four
    // characters from the end.
    struct {
        const char* text;
        bool accounts;
        const char* expected;
    } cases[] = {
        {"a{open-curly}b{close-curly}c", false, "a{b}c"},
        {"x{ MAC }y", false, "x0004F2AABBCCy"},
        {"{a {mac} b}", false, "{a 0004F2AABBCC b}"},
        {"{unknown}{}{ }z", false, "z"},
        {"a{b", false, "a{b"},
        {"}a", false, "}a"},
        {"{if_parm model T46}A{fi_parm}B", false, "B"},
        {"{if_parm a 1}{if_parm mac 0004F2AABBCC}X{fi_parm}Y", false, "Y"},
        {"{ifn_parm mac 0004F2AABBCC}X{fin_parm}Y", false, "Y"},
        {"{if_parm mac 0004F2AABBCC}X{fi_parm}Y", false, "XY"},
        {"A{if_parm q 1}tail", false, "A"},
        {"{loop-start}[{loop-count}]{loop-end}", true, "[1][2]"},
        {"{loop-start 0 2}[{loop-count}]{loop-end}", true, "[0][1]"},
        {"{loop-start 5 6}[{loop-count}{account}]{loop-end}", true, "[540]"},
        {"{loop-start}{account}{LOOP-END}tail", true, "4041tail"},
        {"{loop-start}.{loop-end}{loop-count}", true, "..2"},
        {"{if_parm q 1}{loop-start}[{account}]{loop-end}{fi_parm}after", true, "after"},
        {"{use-account 2}{account}", true, "41"},
        {"{use-account 9}{account}", true, "41"},
        {"{use-account 0}{account}", true, ""},
        {"{account}", false, ""},
        {"{if_parm q 1}{fi_button}X", false, ""},
        {"{parameter X}", true, "0004F2AABBCC-" },
        {"{parameter missing}.", true, "."},
        {"{ere short mac !^(....).*!\\1!}{attribute short}/{mac}", false, "0004/0004F2AABBCC"},
        {"{attribute-partial mac 4}|{attribute-partial mac 40}|{attribute-partial mac 0}", false,
         "0004F2AA||0004F2AABBCC"},
        {"{attribute-match mac F2A+}{attribute nothing}", false, "F2AA"},
        {"{lc}{lc 2}", false, "13"},
        {"{global ip_sip_udp_port}|{global pw_pass}|{global nosuch}", false, "5060||"},
        {"{password-start}{password}{password-end}", true, "s3cr<t"},
    };
    for (const auto& c : cases) {
        std::vector<int> accounts;
        if (c.accounts) accounts = {ext40, ext41};
        std::string expected = c.expected;
        // {id} inside parameter X becomes the account's id, which is known only at run time, so it
        // is appended here to the fixed part in the table.
        if (std::string(c.text) == "{parameter X}") expected += std::to_string(ext40);
        EXPECT_EQ(render(c.text, accounts), expected) << c.text;
    }
    // A value that names itself stops at the depth limit.
    EXPECT_EQ(render("{parameter self}", {ext40}), "<<<<<<<>>>>>>>");
}

TEST_F(PnpEvaluate, RequestValuesAndEscaping) {
    pnp_request_values values;
    EXPECT_EQ(render("{if_parm model T46}A{fi_parm}B", {}, values), "B");
    // The map was empty before the render, so this entry was put there by the evaluator when the
    // condition asked for a missing attribute. Such a key still doesn't satisfy the condition.
    EXPECT_EQ(values.count(str("model")), 1u);
    values[str("model")] = str("T46");
    EXPECT_EQ(render("{if_parm model T46}A{fi_parm}B", {}, values), "AB");
    // Escaped values follow the encoding; raw ones and the text never do.
    EXPECT_EQ(render("<a>{password}</a>", {ext40}, values, "f.xml"), "<a>s3cr&lt;t</a>");
    EXPECT_EQ(render("{password}", {ext40}, values, "f.cfg"), "s3cr<t");
    // The hash covers the account number, a colon and the web password; the domain is not part of
    // it.
    EXPECT_EQ(render("{webhash}", {ext40}, values), s(md5_hex(str("40:pw"))));
    EXPECT_EQ(render("{domain}/{account}", {ext40}, values), "example.com/40");
    // An unknown definition renders nothing.
    EXPECT_EQ(render("text", {ext40}, values, "nosuch"), "");
}

TEST_F(PnpEvaluate, StarCodesAndSecrets) {
    set_cell(domains, domain, "code_park", str("*85"), false, false);
    // The same cell is read in two ways below: {starcode} refuses it and renders nothing, while
    // {admin-pass} returns it.
    set_cell(domains, domain, "prov_pass", str("devpass"), false, false);
    EXPECT_EQ(render("{starcode code_park}|{starcode prov_pass}|{admin-pass}", {ext40}),
              "*85||devpass");
    load_dialplans_xml(str("<dialplans><plan name=\"row\"><vendor pattern=\"snom\">0T</vendor>"
                           "</plan></dialplans>"));
    // No plan is chosen until the domain's "dp" cell names one, even though a plan is loaded. The
    // name then matches whatever its case: ROW finds "row". A vendor without a matching pattern
    // gives nothing.
    EXPECT_EQ(render("[{dialplan snom}]", {ext40}), "[]");
    set_cell(domains, domain, "dp", str("ROW"), false, false);
    EXPECT_EQ(render("[{dialplan snom}][{dialplan other}]", {ext40}), "[0T][]");
    // Dial plans outlive the fixture, whose destructor doesn't reset them, so the test empties
    // them itself.
    load_dialplans_xml(str("<dialplans/>"));
}

TEST_F(PnpEvaluate, SubstitutePlaceholders) {
    std::map<str, str, str_less_fn> values;
    // Keys are lower case without spaces; {Domain} and { domain } both find this one, and a name
    // that is not in the map is replaced by nothing.
    values[str("domain")] = str("example");
    EXPECT_EQ(s(substitute_placeholders(str("db-{Domain}-{ domain }-{other}"), values)),
              "db-example-example-");
    // The search returns the innermost pair. In "{a {b} c}" the outer opening brace stays in the
    // text before and the outer closing brace in the text after, and a closing brace ahead of the
    // opening one is no match.
    str before, inner, after;
    EXPECT_FALSE(find_placeholder(str("no braces}{"), before, inner, after));
    EXPECT_TRUE(find_placeholder(str("{a {b} c}"), before, inner, after));
    EXPECT_EQ(s(before), "{a ");
    EXPECT_EQ(s(inner), "b");
    EXPECT_EQ(s(after), " c}");
}

}  // namespace provisioning_pnp_evaluate
}  // namespace
