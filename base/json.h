// The JSON value that received JSON texts are read into, and its typed
// accessors. Reading only: JSON is written with str_format and "%j".
#pragma once

#include <cstdint>
#include <map>
#include <vector>

#include "base/str.h"

enum json_type : int32_t {
    json_none = 0,
    json_number = 1,
    json_string = 2,
    json_boolean = 3,
    json_array = 4,
    json_object = 5
};

struct json {
    json();                            // type none
    explicit json(const str& source);  // the first JSON value of the source

    int32_t type;  // a json_type
    int32_t number;
    str text;
    bool flag;
    std::vector<json> array;
    std::map<str, json, str_less_fn> members;
};

// Nesting deeper than this reads as a value of type none.
const int json_max_depth = 64;

json json_from_text(const str& text);
str json_unescape(const str& quoted);  // a quoted string, both quotes included

const std::map<str, json, str_less_fn>& json_members(const json& object);
const str& json_get_string(const json& object, const str& name);
bool json_has_string(const json& object, const str& name);
const json& json_get_object(const json& object, const str& name);
bool json_has_object(const json& object, const str& name);
const json& json_get_array(const json& object, const str& name);
bool json_has_array(const json& object, const str& name);
int32_t json_get_number(const json& object, const str& name);
bool json_has_number(const json& object, const str& name);
bool json_get_bool(const json& object, const str& name);
bool json_has_bool(const json& object, const str& name);

str json_js_parse_wrap(const str& json_text);
str js_escape_apostrophes(const str& text);
