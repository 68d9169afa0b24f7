// Reading JSON texts: the lenient grammar, the escapes of strings, the
// typed accessors, the nesting bound and the JavaScript helpers.
#include "base/json.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/log.h"
#include "base/log_memory.h"
#include "base/mutex.h"
#include "support/hex.h"

namespace {
namespace base_json {

// A compact picture of a value: ~ for none, strings in double quotes with
// bytes outside printable ASCII as \xNN.
std::string show(const json& v) {
    switch (v.type) {
        case json_number:
            return std::to_string(v.number);
        case json_boolean:
            return v.flag ? "true" : "false";
        case json_string: {
            std::string out = "\"";
            for (unsigned char c : text_of(v.text)) {
                if (c < 32 || c > 126) {
                    char hex[8];
                    snprintf(hex, sizeof hex, "\\x%02x", c);
                    out += hex;
                } else {
                    out += char(c);
                }
            }
            return out + "\"";
        }
        case json_array: {
            std::string out = "[";
            for (size_t i = 0; i < v.array.size(); i++)
                out += (i ? "," : "") + show(v.array[i]);
            return out + "]";
        }
        case json_object: {
            std::string out = "{";
            bool first = true;
            for (auto& m : json_members(v)) {
                out += (first ? "" : ",") + text_of(m.first) + ":" + show(m.second);
                first = false;
            }
            return out + "}";
        }
        default:
            return "~";
    }
}

TEST(json_reader, parses_values) {
    struct {
        const char* text;
        const char* value;
    } cases[] = {
        {"", "~"},
        {"  42 ", "42"},
        {"-7", "-7"},
        {"-", "~"},
        {"4294967297", "1"},  // integers wrap like every text-to-number conversion
        {"true", "true"},
        {"false", "false"},
        {"truex", "true"},  // the letters after "true" are not examined
        {"'single'", "\"single\""},
        {"\"unterminated", "~"},
        {"[1, \"two\", true, [], {}]", "[1,\"two\",true,[],{}]"},
        {"{\"b\": 1, \"a\": {\"c\": [2]}}", "{a:{c:[2]},b:1}"},
        {"{\"k\": 1, \"k\": 2}", "{k:2}"},  // the later member wins
        {"{\"B\":1,\"a\":2,\"ab\":3,\"\":4}", "{:4,B:1,a:2,ab:3}"},
        {"[1,2,]", "[1,2]"},
        {"{\"a\":1,}", "{a:1}"},
        {"[,1]", "[~,1]"},
        {"{\"a\":}", "{a:~}"},
        {"{\"a\" 1}", "{}"},
        {"{\"a\":1 \"b\":2}", "{a:1}"},
        {"{a:1}", "{}"},
        {"{'a':'x'}", "{a:\"x\"}"},
        {"[\",\", \"]\", \"{\"]", "[\",\",\"]\",\"{\"]"},
        {"[1 2]", "[1]"},
        {"[[1,[2", "[[1,[2]]]"},  // a text that runs out keeps what was read
        {"[1] [2]", "[1]"},
        {"[x, 1]", "[~]"},
        // Standard JSON from browsers and outside services keeps every member.
        {"[null, 1]", "[~,1]"},
        {"{\"a\": null, \"b\": 2}", "{a:~,b:2}"},
        {"[1.5, 2]", "[1,2]"},
        {"[-2.9, 1e3, 2.5E-1, -1.5e+2, 3e12, -3e12]", "[-2,1000,0,-150,2147483647,-2147483648]"},
        {"{\"n\": 0.25, \"s\": \"x\"}", "{n:0,s:\"x\"}"},
        {"[1., 2]", "[1]"},  // a "." without digits is no fraction
    };
    for (auto& c : cases)
        EXPECT_EQ(show(json(str(c.text))), c.value) << c.text;
}

// The log lines of syntax errors, and none for standard JSON.
TEST(json_reader, logs_syntax_errors) {
    logging_active = true;
    set_log_level(LOG_GENERAL, "5");
    set_log_max_entries(-1);
    std::string too_deep(json_max_depth + 1, '[');
    struct {
        std::string text;
        std::vector<std::string> lines;
    } cases[] = {
        {"[1,2,]", {}},
        {"{\"a\":1,}", {}},
        {"{\"a\": [1.5, null, -2e3], \"b\": null}", {}},
        {"{\"a\":1 \"b\":2}", {"JSON: Expect comma but got b"}},
        {"{a:1}", {"JSON: Expect name but got a"}},
        {"{\"a\" 1}", {"JSON: Expect colon but got 1"}},
        {"[1 2]", {"JSON: Expect comma but got 2"}},
        {too_deep, {"JSON: Nesting deeper than 64 levels"}},
    };
    int round = 0;
    for (auto& c : cases) {
        // A line of its own first, so that no line is folded into the last case's.
        log_add_message(LOG_GENERAL, 0, 0, str_format("case %d", ++round), str_empty);
        clear_log();
        json v{str(c.text.c_str())};
        std::vector<std::string> lines;
        mutex_lock(log_mutex, "logs_syntax_errors", 1);
        for (const log_entry& e : get_log_entries().entries)
            lines.push_back(text_of(e.message));
        mutex_unlock(log_mutex, "logs_syntax_errors", 2);
        EXPECT_EQ(lines, c.lines) << c.text;
    }
    logging_active = false;
}

TEST(json_reader, decodes_string_escapes) {
    struct {
        const char* quoted;
        const char* value;  // as show() writes it
    } cases[] = {
        {"\"plain\"", "\"plain\""},
        {"\"a\\tb\\nc\\rd\"", "\"a\\x09b\\x0ac\\x0dd\""},
        {"\"\\b\\f\\v\\O\"", "\"\\x08\\x0c\\x0b\\x00\""},
        {"\"\\\"\\'\\\\\\/\"", "\"\"'\\/\""},
        {"\"\\q\"", "\"q\""},
        {"\"\\x41\\x7a\"", "\"Az\""},
        {"\"\\xZ1\"", "\"\\x01\""},  // a non-digit counts as 0
        {"\"\\101\\7\"", "\"A7\""},  // octal needs three characters
        {"\"\\u00e9\\u20AC\\u0041\"", "\"\\xc3\\xa9\\xe2\\x82\\xacA\""},
        {"\"\\u00e\"", "\"u00e\""},  // too short: only the letter stays
        {"'it\\'s'", "\"it's\""},
        {"\"mixed'", "\"\""},
        {"\"", "\"\""},
    };
    for (auto& c : cases) {
        json v;
        v.type = json_string;
        v.text = json_unescape(c.quoted);
        EXPECT_EQ(show(v), c.value) << c.quoted;
    }
    EXPECT_EQ(show(json(str("[\"\\u00e9\"]"))), "[\"\\xc3\\xa9\"]");
}

TEST(json_reader, accessors_give_fallbacks) {
    json v(str("{\"s\":\"12\",\"n\":12,\"b\":true,\"o\":{\"x\":1},\"a\":[1,2]}"));
    EXPECT_EQ(text_of(json_get_string(v, "s")), "12");
    EXPECT_EQ(json_get_number(v, "n"), 12);
    EXPECT_TRUE(json_get_bool(v, "b"));
    EXPECT_EQ(json_get_number(json_get_object(v, "o"), "x"), 1);
    EXPECT_EQ(json_get_array(v, "a").array.size(), 2u);

    struct {
        const char* name;
        bool is_string, is_number, is_bool, is_object, is_array;
    } types[] = {
        {"s", true, false, false, false, false}, {"n", false, true, false, false, false},
        {"b", false, false, true, false, false}, {"o", false, false, false, true, false},
        {"a", false, false, false, false, true}, {"missing", false, false, false, false, false},
    };
    for (auto& t : types) {
        EXPECT_EQ(json_has_string(v, t.name), t.is_string) << t.name;
        EXPECT_EQ(json_has_number(v, t.name), t.is_number) << t.name;
        EXPECT_EQ(json_has_bool(v, t.name), t.is_bool) << t.name;
        EXPECT_EQ(json_has_object(v, t.name), t.is_object) << t.name;
        EXPECT_EQ(json_has_array(v, t.name), t.is_array) << t.name;
    }
    // A member of another type reads as the fallback, even digits in a string.
    EXPECT_EQ(json_get_number(v, "s"), 0);
    EXPECT_TRUE(str_is_empty(json_get_string(v, "n")));
    EXPECT_FALSE(json_get_bool(v, "n"));
    EXPECT_EQ(json_get_object(v, "a").type, json_none);
    EXPECT_EQ(json_get_array(v, "o").type, json_none);
    // A receiver that is not an object gives the fallbacks too.
    json array(str("[{\"s\":\"x\"}]"));
    EXPECT_TRUE(str_is_empty(json_get_string(array, "s")));
    EXPECT_EQ(text_of(json_get_string(array.array[0], "s")), "x");

    json copy = v;  // deep copy
    copy.members.clear();
    EXPECT_EQ(json_get_number(v, "n"), 12);
}

TEST(json_reader, bounds_nesting) {
    auto nested = [](int depth, const char* inner) {
        std::string text;
        for (int i = 0; i < depth; i++)
            text += "[";
        text += inner;
        for (int i = 0; i < depth; i++)
            text += "]";
        return text;
    };
    // 64 levels are read whole; the 65th level reads as none.
    json deepest(str(nested(json_max_depth, "7").c_str()));
    const json* v = &deepest;
    for (int i = 0; i < json_max_depth; i++) {
        ASSERT_EQ(v->type, json_array) << i;
        ASSERT_EQ(v->array.size(), 1u) << i;
        v = &v->array[0];
    }
    EXPECT_EQ(show(*v), "7");

    std::string too_deep = "{\"deep\":" + nested(json_max_depth, "{\"x\":[1]}") + ",\"after\":3}";
    json outer(str(too_deep.c_str()));
    EXPECT_EQ(json_get_number(outer, "after"), 3);  // later members survive
    v = &json_get_array(outer, "deep");
    for (int i = 1; i < json_max_depth - 1; i++) {  // 63 arrays inside the object
        ASSERT_EQ(v->array.size(), 1u) << i;
        v = &v->array[0];
    }
    EXPECT_EQ(show(*v), "[~]");

    // Hostile depth costs no stack.
    std::string hostile = nested(200000, "1");
    EXPECT_EQ(json(str(hostile.c_str())).type, json_array);
    std::string unclosed(200000, '{');
    EXPECT_EQ(show(json(str(unclosed.c_str()))), "{}");
}

TEST(json_reader, javascript_helpers) {
    EXPECT_EQ(text_of(json_js_parse_wrap("{\"a\":'x'}\r\n")), "JSON.parse('{\"a\":\\'x\\'}\\\n')");
    EXPECT_EQ(text_of(json_js_parse_wrap("")), "JSON.parse('')");
    EXPECT_EQ(text_of(js_escape_apostrophes("it's 'x'")), "it\\'s \\'x\\'");
    EXPECT_EQ(text_of(js_escape_apostrophes("none")), "none");
}

}  // namespace base_json
}  // namespace
