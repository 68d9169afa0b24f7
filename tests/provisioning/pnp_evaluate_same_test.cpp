// The evaluator walks each template once and reuses the placeholders it
// found for every loop item. The straightforward evaluator below rescans
// every text, loop bodies included, for each item; both must give the same
// text and leave the same request values for the fuzz corpus, the
// built-in templates and a large set of generated ones.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include "accounts/account_lookup.h"
#include "accounts/account_settings.h"
#include "base/regex_rule.h"
#include "calls/registrar_decisions.h"
#include "provisioning/pnp_definitions.h"
#include "provisioning/pnp_evaluate.h"
#include "provisioning/pnp_parameters.h"
#include "store/row_query.h"
#include "tests/accounts/account_fixture.h"
#include "tests/support/paths.h"

namespace {
namespace provisioning_pnp_evaluate_same {

namespace reference {

constexpr int max_depth = 8;

const str placeholder_trim(" \t\r\n");

bool is_field_separator(unsigned char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// Field 0 (lower-cased) is the name, the others its arguments; rest is the
// text after the name.
void split_inner(const str& inner, str& name, std::vector<str>& arguments, str& rest) {
    int n = str_length(inner);
    int i = 0;
    bool first = true;
    while (i < n) {
        while (i < n && is_field_separator(str_char_at(inner, i)))
            i++;
        if (i >= n) break;
        int from = i;
        while (i < n && !is_field_separator(str_char_at(inner, i)))
            i++;
        str field = str_substr(inner, from, i - from);
        if (first) {
            // The one name whose case matters: it asks for the transport in
            // capitals.
            name = str_equals_cstr(field, "outbound-TRANSPORT") ? field : str_lower(field);
            rest = str_trim(str_from(inner, i), placeholder_trim);
            first = false;
        } else {
            arguments.push_back(field);
        }
    }
}


// Takes the loop body up to the end word; rest becomes the text after it
// (or after the last placeholder when the end word is missing).
str collect_body(str& rest, const char* end_word) {
    str body, before, inner, after;
    str scan = rest;
    while (find_placeholder(scan, before, inner, after)) {
        if (str_equals_cstr(inner, end_word)) {
            str_append(body, before);
            rest = after;
            return body;
        }
        body = body + before + str("{") + inner + str("}");
        scan = after;
    }
    rest = scan;
    return body;
}

// The account's last activity; other ids are ignored by the stamp.
void stamp_last_use(int account_id) {
    if (account_id != 0 && registrar_hooks.update_lastcall) registrar_hooks.update_lastcall(account_id);
}

void loop_bounds(const std::vector<str>& arguments, int& first, int& limit) {
    str f = pnp_argument(arguments, 0), l = pnp_argument(arguments, 1);
    first = str_is_empty(f) ? 1 : str_to_int(f);
    limit = str_is_empty(l) ? 9999 : str_to_int(l);
}

std::vector<int> address_book_entries(const std::vector<int>& accounts) {
    std::set<int> ids;
    for (int account : accounts) {
        str domain = str_from_int(get_account_domain(account));
        for (int32_t row : select_rows(adrbook, str("domain"), domain, str("user"),
                                       str_from_int(account)))
            ids.insert(row);
        for (int32_t row : select_rows(adrbook, str("domain"), domain, str("user"), str()))
            ids.insert(row);
    }
    return std::vector<int>(ids.begin(), ids.end());
}

str nested(const pnp_context& outer, const str& text, const std::vector<int>& accounts,
           int loop_count, const str& file_name, const str& encoding, bool address_book_entry);

str evaluate(pnp_context& c, const str& template_text) {
    str output, before, inner, after;
    str rest = template_text;
    bool on = true;
    pnp_request_values& values = *c.values;
    while (find_placeholder(rest, before, inner, after)) {
        if (on) str_append(output, before);
        rest = after;
        str name, tail;
        std::vector<str> arguments;
        split_inner(inner, name, arguments, tail);
        if (str_is_empty(name)) continue;
        if (str_equals_cstr(name, "if_parm") || str_equals_cstr(name, "ifn_parm")) {
            bool equal = str_equals(values[pnp_argument(arguments, 0)], pnp_argument(arguments, 1));
            if (equal != str_equals_cstr(name, "if_parm")) on = false;
        } else if (str_equals_cstr(name, "if_gt")) {
            str parameter = pnp_argument(arguments, 0);
            int32_t row = find_row(pnp_parms, str("name"), parameter);
            if (row == 0) pnp_log(c, 7, str_format("PnP parameter %s not found", parameter));
            if (row == 0 || str_to_int(get(pnp_parms, row, "value")) <=
                                str_to_int(pnp_argument(arguments, 1)))
                on = false;
        } else if (str_equals_cstr(name, "fi_parm") || str_equals_cstr(name, "fin_parm") ||
                   str_equals_cstr(name, "fi_gt")) {
            on = true;
        } else if (str_equals_cstr(name, "if_button") || str_equals_cstr(name, "ifn_button")) {
            if (pnp_account(c) != 0) {
                str type = pnp_button_type(c, pnp_argument(arguments, 0));
                bool same = str_equals(type, pnp_argument(arguments, 1));
                if (str_equals_cstr(name, "if_button") ? str_is_empty(type) || same
                                                       : !str_is_empty(type) && !same)
                    on = false;
            }
        } else if (str_equals_cstr(name, "fi_button") || str_equals_cstr(name, "fin_button")) {
            if (pnp_account(c) != 0) on = true;
        } else if (str_equals_cstr(name, "use-account")) {
            int n = str_to_int(pnp_argument(arguments, 0));
            c.current_id = 0;
            for (size_t i = 0; n > 0 && i < c.accounts->size(); i++, n--)
                c.current_id = (*c.accounts)[i];
        } else if (str_equals_cstr(name, "ere")) {
            str source = values[pnp_argument(arguments, 1)];
            values[pnp_argument(arguments, 0)] = regex_substitute(source, pnp_argument(arguments, 2));
        } else if (str_equals_cstr(name, "loop-start") || str_equals_cstr(name, "adrbook-start")) {
            bool accounts_loop = str_equals_cstr(name, "loop-start");
            str body = collect_body(rest, accounts_loop ? "loop-end" : "adrbook-end");
            int first, limit;
            loop_bounds(arguments, first, limit);
            std::vector<int> items = accounts_loop ? *c.accounts : address_book_entries(*c.accounts);
            int i = 0;
            for (; static_cast<size_t>(i) < items.size() && i + first < limit; i++)
                if (on)
                    str_append(output, nested(c, body, {items[size_t(i)]}, i + first, c.file_name,
                                              c.encoding, !accounts_loop));
            c.loop_count = i;
        } else if (!on) {
            continue;
        } else if (str_equals_cstr(name, "open-curly")) {
            str_append_char(output, '{');
        } else if (str_equals_cstr(name, "close-curly")) {
            str_append_char(output, '}');
        } else if (str_equals_cstr(name, "password-start") || str_equals_cstr(name, "password-end")) {
        } else if (str_equals_cstr(name, "loop-count") || str_equals_cstr(name, "lc")) {
            str_append(output, str_from_int(c.loop_count + str_to_int(pnp_argument(arguments, 0))));
        } else if (str_equals_cstr(name, "parameter")) {
            str parameter = pnp_argument(arguments, 0);
            int32_t row = find_row(pnp_parms, str("name"), parameter);
            if (row == 0) {
                pnp_log(c, 7, str_format("PnP parameter %s not found", parameter));
            } else if (c.depth + 1 >= max_depth) {
                pnp_log(c, 3, str_format("PnP parameter %s nested deeper than %d levels: left empty",
                                          parameter, max_depth));
            } else {
                str_append(output, nested(c, get(pnp_parms, row, "value"), *c.accounts, 0,
                                          c.file_name, c.encoding, c.address_book_entry));
            }
        } else {
            append_pnp_parameter(c, name, arguments, tail, output);
        }
    }
    if (on) str_append(output, rest);
    return output;
}

// One evaluation below the outer one; empty beyond the depth limit. An
// account list (not an address-book entry) has its first account's last
// use stamped.
str nested(const pnp_context& outer, const str& text, const std::vector<int>& accounts,
           int loop_count, const str& file_name, const str& encoding, bool address_book_entry) {
    if (outer.depth + 1 >= max_depth) return str();
    pnp_context c;
    c.file_name = file_name;
    c.encoding = encoding;
    c.accounts = &accounts;
    c.current_id = accounts.empty() ? 0 : accounts.front();
    c.values = outer.values;
    c.loop_count = loop_count;
    c.depth = outer.depth + 1;
    c.address_book_entry = address_book_entry;
    if (!address_book_entry) stamp_last_use(c.current_id);
    return evaluate(c, text);
}


str render(const str& template_text, const str& file_name, const str& encoding,
           const std::vector<int>& accounts, pnp_request_values& values) {
    if (pnp_definitions.find(file_name) == pnp_definitions.end()) return str();
    pnp_context c;
    c.file_name = file_name;
    c.encoding = encoding;
    c.accounts = &accounts;
    c.current_id = accounts.empty() ? 0 : accounts.front();
    c.values = &values;
    c.loop_count = 1;
    stamp_last_use(c.current_id);
    return evaluate(c, template_text);
}

}  // namespace reference

std::string s(const str& t) {
    return std::string(str_data(t), static_cast<size_t>(str_length(t)));
}

std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

std::string dump(const pnp_request_values& values) {
    std::string out;
    for (const auto& [key, value] : values)
        out += s(key) + "=" + s(value) + "\n";
    return out;
}

struct PnpEvaluateSame : testing::Test {
    account_store store;
    int domain = make_domain("example.com");
    int ext40 = make_account(domain, "40", "extensions");
    int ext41 = make_account(domain, "41", "extensions");

    PnpEvaluateSame() {
        set_table_persistent(pnp_parms, false);
        delete_all_rows(pnp_parms);
        load_pnp_xml(str("<plug-and-play><file name=\"f.xml\" encoding=\"xml\"/>"
                         "<file name=\"f.cfg\"/></plug-and-play>"));
        set_account_setting(ext40, str("password"), str("s3cr<t"));
        parameter("p", "[{mac}{loop-start}<{account}{loop-count}>{loop-end}]");
        parameter("generic_ntp", "ntp.example.com");
        parameter("deep", "({parameter deep}{lc})");
        parameter("n", "7");
        for (int b = 1; b <= 3; b++) {
            int32_t row = new_row(buttons, false);
            set_cell(buttons, row, "user", str_from_int(ext40), false, false);
            set_cell(buttons, row, "number", str_from_int(b), false, false);
            set_cell(buttons, row, "type", str(b == 2 ? "none" : "speed"), false, false);
            set_cell(buttons, row, "parameter", str_from_int(300 + b), false, false);
        }
        for (int e = 0; e < 4; e++) {
            int32_t row = new_row(adrbook, false);
            set_cell(adrbook, row, "domain", str_from_int(domain), false, false);
            set_cell(adrbook, row, "user", e == 3 ? str_from_int(ext41) : str(), false, false);
            set_cell(adrbook, row, "first", str_format("F%d", e), false, false);
            set_cell(adrbook, row, "name", str(e == 1 ? "" : "N&"), false, false);
            set_cell(adrbook, row, "number", str_format("10%d", e), false, false);
        }
    }
    ~PnpEvaluateSame() override {
        delete_all_rows(pnp_parms);
        load_pnp_xml(str("<plug-and-play/>"));
        set_table_persistent(pnp_parms, true);
    }
    void parameter(const char* name, const char* value) {
        int32_t row = new_row(pnp_parms, false);
        set_cell(pnp_parms, row, "name", str(name), false, false);
        set_cell(pnp_parms, row, "value", str(value), false, false);
    }
    // Both evaluators on the text, for no account, one and two, in both
    // encodings, each with request values of its own.
    void expect_same(const std::string& text) {
        const std::vector<int> account_lists[] = {{}, {ext40}, {ext40, ext41}};
        for (const auto& accounts : account_lists) {
            for (const char* file : {"f.xml", "f.cfg"}) {
                str encoding(std::string(file) == "f.xml" ? "xml" : "");
                pnp_request_values mine, theirs;
                mine[str("mac")] = theirs[str("mac")] = str("0004F2AABBCC");
                str t(text.data(), int(text.size()));
                std::string got = s(pnp_evaluate(t, str(file), encoding, accounts, mine, 1));
                std::string want = s(reference::render(t, str(file), encoding, accounts, theirs));
                ASSERT_EQ(got, want) << "template: " << text << "\naccounts: " << accounts.size()
                                     << " file " << file;
                ASSERT_EQ(dump(mine), dump(theirs)) << "template: " << text;
            }
        }
    }
};

TEST_F(PnpEvaluateSame, CorpusAndBuiltInTemplates) {
    std::filesystem::path source(source_dir());
    int seen = 0;
    for (const auto& entry :
         std::filesystem::directory_iterator(source / "tests/fuzz/pnp_evaluate_corpus")) {
        expect_same(read_file(entry.path()));
        seen++;
    }
    for (const char* name : {"generic_phone.xml", "generic_phone.cfg", "generic_common.txt",
                             "generic_model.txt", "pnp.xml"}) {
        expect_same(read_file(source / "html" / name));
        seen++;
    }
    EXPECT_GE(seen, 6);
}

// Texts put together from control words, loops with and without their
// end, stray braces and blanks inside braces.
TEST_F(PnpEvaluateSame, GeneratedTemplates) {
    const char* const pieces[] = {
        "{", "}", "x", " ", "\n", "{ }", "{}", "{{", "}}", "{a {mac} b}",
        "{loop-start}", "{loop-start 2 3}", "{loop-start 0}", "{loop-end}", "{ loop-end }",
        "{LOOP-END}", "{loop-end x}", "{adrbook-start}", "{adrbook-start 2 4}", "{adrbook-end}",
        "{Adrbook-Start}", "{loop-count}", "{lc 3}", "{account}", "{id}", "{password}",
        "{adrbook-name}", "{adrbook-number}", "{adrbook-speed}", "{if_parm mac 0004F2AABBCC}",
        "{if_parm mac other}", "{ifn_parm mac other}", "{fi_parm}", "{fin_parm}", "{if_gt n 3}",
        "{if_gt n 9}", "{if_gt nosuch 1}", "{fi_gt}", "{if_button 1 none}", "{if_button 2 none}",
        "{ifn_button 1 speed}", "{fi_button}", "{fin_button}", "{use-account 2}",
        "{use-account 0}", "{ere v mac !^(....).*!\\1!}", "{attribute v}", "{parameter p}",
        "{parameter deep}", "{parameter nosuch}", "{open-curly}", "{close-curly}",
        "{password-start}", "{password-end}", "{button-param 1}", "{enum_button 3 line speed=S}",
        "{mac}", "{ MAC }", "{outbound-TRANSPORT udp}", "{tz gmt-offset}", "<a&b>",
    };
    const size_t count = sizeof(pieces) / sizeof(pieces[0]);
    uint32_t seed = 12345;
    for (int round = 0; round < 600; round++) {
        std::string text;
        int length = 1 + round % 24;
        for (int i = 0; i < length; i++) {
            seed = seed * 1103515245u + 12345u;
            text += pieces[(seed >> 8) % count];
        }
        expect_same(text);
        if (HasFatalFailure()) return;
    }
}

}  // namespace provisioning_pnp_evaluate_same
}  // namespace
