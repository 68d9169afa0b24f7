// Call-object records: the JSON record and the BSON document of an ended
// call, their receivers, the recording uploads a receiver asks for, and
// the pruning of old records.
#include "calls/records/call_object_records.h"

#include <cstdint>
#include <iterator>
#include <vector>

#include "accounts/account_lookup.h"
#include "base/encoding.h"
#include "base/files.h"
#include "base/format.h"
#include "base/json.h"
#include "base/log.h"
#include "base/text_utils.h"
#include "base/time_text.h"
#include "calls/call_log.h"
#include "calls/records/bson.h"
#include "calls/records/leg_delivery.h"
#include "calls/records/mongo_client.h"
#include "link/control/writers_media.h"
#include "net/web_client.h"
#include "store/row_query.h"
#include "store/settings_registry.h"
#include "store/table.h"
#include "store/table_catalogue.h"

namespace {

enum class kind { text, account, time, number };

struct member {
    const char* name;
    const char* column;
    kind k;
};

// The members of the four lists, in the order receivers read them.
const member extension_leg_members[] = {
    {"callid", "i", kind::text},       {"from", "f", kind::text},
    {"to", "t", kind::text},           {"direction", "o", kind::text},
    {"extension", "u", kind::account}, {"redirect", "r", kind::text},
    {"idle", "idle", kind::number},    {"start", "s", kind::time},
    {"connect", "c", kind::time},      {"end", "e", kind::time},
    {"ipadr", "p", kind::text},        {"quality", "vq", kind::text},
    {"type", "ct", kind::text},        {"cmc", "cmc", kind::text},
    {"codec", "xc", kind::text},
};
const member trunk_leg_members[] = {
    {"direction", "o", kind::text},  {"from", "f", kind::text},
    {"to", "t", kind::text},         {"remoteparty", "r", kind::text},
    {"localparty", "l", kind::text}, {"trunk", "i", kind::text},
    {"cost", "u", kind::text},       {"start", "s", kind::time},
    {"connect", "c", kind::time},    {"end", "e", kind::time},
    {"ipadr", "p", kind::text},      {"quality", "vq", kind::text},
    {"cmc", "cmc", kind::text},      {"extension", "x", kind::account},
    {"codec", "tc", kind::text},     {"mos", "mos", kind::text},
};
const member state_members[] = {
    {"type", "y", kind::text},
    {"from", "f", kind::text},
    {"to", "t", kind::text},
    {"language", "l", kind::text},
    {"start", "s", kind::time},
    {"durationivr", "di", kind::number},
    {"durationring", "dr", kind::number},
    {"durationtalk", "dt", kind::number},
    {"durationhold", "dh", kind::number},
    {"durationidle", "dl", kind::number},
    {"reason", "r", kind::text},
    {"account", "u", kind::account},
    {"extension", "e", kind::account},
};
const member recording_members[] = {
    {"time", "t", kind::time},
    {"file", "f", kind::text},
    {"account", "a", kind::account},
    {"extension", "e", kind::account},
};

// Digits as a 64-bit number; stops at the first other character.
int64_t decimal_int64(const str& text) {
    int64_t value = 0;
    int n = str_length(text), i = 0;
    bool negative = n > 0 && str_char_at(text, 0) == '-';
    if (negative) i++;
    for (; i < n && value < INT64_MAX / 10 - 10; i++) {
        unsigned char c = str_char_at(text, i);
        if (c < '0' || c > '9') break;
        value = value * 10 + (c - '0');
    }
    return negative ? -value : value;
}

struct row_list {
    const char* name;
    table* t;
    const char* key;  // the Call-ID column
    const member* members;
    size_t count;
};

std::vector<row_list> lists_of_call() {
    return {
        {"recordings", &recs, "c", recording_members, std::size(recording_members)},
        {"trunklegs", &cdrt, "cid", trunk_leg_members, std::size(trunk_leg_members)},
        {"extensionlegs", &cdre, "cid", extension_leg_members, std::size(extension_leg_members)},
        {"states", &cdri, "cid", state_members, std::size(state_members)},
    };
}

str cell_text(const table& t, int32_t row, const member& m) {
    str value = get(t, row, m.column);
    if (m.k != kind::account) return value;
    int id = str_to_int(value);
    return id ? get_account_user(id) : str();
}

// A stored time text as milliseconds: seconds times 1000 plus the part
// after the point read as milliseconds.
time_ms time_text_ms(const str& text) {
    if (str_is_empty(text)) return 0;
    int point = str_find(text, str("."));
    str whole = point < 0 ? text : str_left(text, point);
    str fraction = point < 0 ? str() : str_from(text, point + 1);
    return time_ms(decimal_int64(whole)) * 1000 + time_ms(str_to_int(fraction));
}

str json_object_of(const table& t, int32_t row, const member* members, size_t count) {
    str out("{");
    for (size_t i = 0; i < count; i++) {
        if (i) str_append_char(out, ',');
        str_append(out,
                   str_format("\"%s\":%j", str(members[i].name), cell_text(t, row, members[i])));
    }
    str_append_char(out, '}');
    return out;
}

str bson_object_of(const table& t, int32_t row, const member* members, size_t count) {
    str elements;
    for (size_t i = 0; i < count; i++) {
        const member& m = members[i];
        str name(m.name);
        if (m.k == kind::time)
            bson_datetime(elements, name, time_text_ms(get(t, row, m.column)));
        else if (m.k == kind::number)
            bson_int32(elements, name, str_to_int(get(t, row, m.column)));
        else
            bson_string(elements, name, cell_text(t, row, m));
    }
    return elements;
}

str basic_authorization(const str& user, const str& password) {
    if (str_is_empty(user)) return str();
    return str_format("Authorization: Basic %s\r\n", base64_encode(user + str(":") + password, 0));
}

void credentials_for(int domain_id, bool system, str& user, str& password) {
    if (system) {
        user = read_setting("soap_cdr_username");
        password = read_setting("soap_cdr_password");
    } else {
        user = get_domain_setting(domain_id, str("cdr_user"));
        password = get_domain_setting(domain_id, str("cdr_pass"));
    }
}

void on_recording_uploaded(const str& tag, const str&, const str&, int code, const str&,
                           const http_header_list&) {
    if (log_enabled(LOG_WEBCLIENT, 7))
        log_format(LOG_WEBCLIENT, 7, "Uploading recording %s returned %d", tag, code);
}

// Whether the file is one of the call's own recordings, inside recordings/.
bool is_recording_of_call(const str& file, const str& call_id) {
    if (!is_safe_file_name(file) || !str_equals_cstr(str_left(file, 11), "recordings/"))
        return false;
    return find_row(recs, str("c"), call_id, str("f"), file) != 0;
}

void serve_destinations(int domain_id, int32_t row, const str& list, bool system) {
    for (const str& word : split_to_list(str_trim(list, str(" \t\r\n")), ' ')) {
        if (str_is_empty(word)) continue;
        cdr_address a = split_cdr_address(word);
        if (str_equals_cstr(a.scheme, "webcdr") || str_equals_cstr(a.scheme, "webcdrs")) {
            post_cdr_json(domain_id, row, a.scheme, a.rest, system);
        } else if (system && str_equals_cstr(a.scheme, "mongodb")) {
            str host, database, collection;
            int port = 0;
            parse_mongo_address(a.rest, get_domain_name(domain_id), host, port, database,
                                collection);
            insert_cdr_bson(domain_id, row, host, port, database, collection);
        }
    }
}

}  // namespace

str format_cdr_json(int domain_id, int32_t row) {
    str call_id = get(cdr, row, "i");
    str out = str_format(
        "{\"system\":%j,\"domain\":%j,\"callid\":%j,\"from\":%j,\"to\":%j,"
        "\"start\":%j,\"connect\":%j,\"end\":%j",
        installation_id(), get_domain_name(domain_id), call_id, get(cdr, row, "f"),
        get(cdr, row, "t"), get(cdr, row, "t0"), get(cdr, row, "t1"), get(cdr, row, "t2"));
    for (const row_list& l : lists_of_call()) {
        str_append(out, str_format(",\"%s\":[", str(l.name)));
        bool first = true;
        for (int32_t r : select_rows(*l.t, str(l.key), call_id)) {
            if (!first) str_append_char(out, ',');
            first = false;
            str_append(out, json_object_of(*l.t, r, l.members, l.count));
        }
        str_append_char(out, ']');
    }
    str_append_char(out, '}');
    return out;
}

str format_cdr_bson(int domain_id, int32_t row) {
    str call_id = get(cdr, row, "i");
    str elements;
    bson_string(elements, str("domain"), get_domain_name(domain_id));
    bson_string(elements, str("callid"), call_id);
    bson_string(elements, str("from"), get(cdr, row, "f"));
    bson_string(elements, str("to"), get(cdr, row, "t"));
    bson_datetime(elements, str("start"), time_text_ms(get(cdr, row, "t0")));
    bson_datetime(elements, str("connect"), time_text_ms(get(cdr, row, "t1")));
    bson_datetime(elements, str("end"), time_text_ms(get(cdr, row, "t2")));
    for (const row_list& l : lists_of_call()) {
        str items;
        int index = 0;
        for (int32_t r : select_rows(*l.t, str(l.key), call_id))
            bson_subdocument(items, str_from_int(index++),
                             bson_object_of(*l.t, r, l.members, l.count));
        bson_subdocument(elements, str(l.name), items);
    }
    str document;
    bson_document(document, elements);
    return document;
}

void deliver_cdr(int domain_id, int32_t row) {
    serve_destinations(domain_id, row, read_setting("soap_cdr_adr"), true);
    serve_destinations(domain_id, row, get_domain_setting(domain_id, str("cdr_adr")), false);
}

void post_cdr_json(int domain_id, int32_t row, const str& scheme, const str& rest, bool system) {
    str body = format_cdr_json(domain_id, row);
    str url = str(str_equals_cstr(scheme, "webcdrs") ? "https://" : "http://") + rest;
    str url_scheme, address, path;
    split_url(url, url_scheme, address, path);
    if (call_log_enabled(domain_id, LOG_SOAP, 9))
        call_log_attached(domain_id, LOG_SOAP, 9, str_format("SOAP: Store CDR in %s", url), body);
    str user, password;
    credentials_for(domain_id, system, user, password);
    str headers = str("Content-Type: application/json\r\n") + basic_authorization(user, password);
    // The answer's handler finds the credentials again by the receiver
    // list; the tag names the list, the receiver and the record only.
    str tag = str_format("{\"cobj\":%j,\"domain\":%j,\"list\":%j,\"receiver\":%j}",
                         str_from_int(row), str_from_int(domain_id),
                         str(system ? "system" : "domain"), url_scheme + str("://") + address);
    start_web_request(domain_id, tag, url_scheme, address, path, str("POST"), body, headers,
                      on_cdr_posted, 15000, 15000);
}

void on_cdr_posted(const str& tag, const str&, const str&, int code, const str& body,
                   const http_header_list&) {
    if (code < 200 || code > 299) return;
    json context = json_from_text(tag);
    json answer = json_from_text(body);
    if (answer.type != json_object || !json_has_array(answer, str("upload"))) return;
    int32_t row = str_to_int(json_get_string(context, str("cobj")));
    int domain_id = str_to_int(json_get_string(context, str("domain")));
    str call_id = get(cdr, row, "i");
    if (str_is_empty(call_id)) return;
    str user, password;
    credentials_for(domain_id, str_equals_cstr(json_get_string(context, str("list")), "system"),
                    user, password);
    const str& receiver = json_get_string(context, str("receiver"));
    for (const json& item : json_get_array(answer, str("upload")).array) {
        if (item.type != json_object) continue;
        const str& file = json_get_string(item, str("file"));
        if (!is_recording_of_call(file, call_id)) {
            call_log(domain_id, LOG_WEBCLIENT, 3,
                     "CDR: Upload of %s refused, it is no recording of call %s", file, call_id);
            continue;
        }
        str scheme, address, path;
        split_url(json_get_string(item, str("url")), scheme, address, path);
        // The credentials are the receiver's: another host gets none.
        bool same_receiver = str_equals(scheme + str("://") + address, receiver);
        str headers = str("Content-Type: audio/wav\r\n") +
                      (same_receiver ? basic_authorization(user, password) : str());
        start_web_upload(0, file, scheme, address, path, str("POST"), headers,
                         on_recording_uploaded, file);
    }
}

void parse_mongo_address(const str& rest, const str& domain_name, str& host, int& port,
                         str& database, str& collection) {
    // Placeholders in braces: "{domain}" is the domain's name, any other
    // name stands for nothing.
    str text;
    int n = str_length(rest);
    for (int i = 0; i < n; i++) {
        unsigned char c = str_char_at(rest, i);
        int close = c == '{' ? str_find(str_from(rest, i + 1), str("}")) : -1;
        if (close < 0) {
            str_append_char(text, c);
            continue;
        }
        if (str_equals_cstr(str_substr(rest, i + 1, close), "domain"))
            str_append(text, domain_name);
        i += close + 1;
    }
    std::vector<str> fields;
    int at = 0;
    for (;;) {
        int slash = str_find(str_from(text, at), str("/"));
        if (slash < 0) {
            fields.push_back(str_from(text, at));
            break;
        }
        fields.push_back(str_substr(text, at, slash));
        at += slash + 1;
    }
    str address = str_is_empty(text) ? str("localhost") : fields[0];
    database = fields.size() > 1 ? fields[1] : str("pbx");
    collection = fields.size() > 2 ? fields[2] : str("cdr");
    port = 0;
    if (str_equals_cstr(str_left(address, 1), "[")) {
        int end = str_find(address, str("]"));
        host = end < 0 ? str_from(address, 1) : str_substr(address, 1, end - 1);
        if (end >= 0 && str_char_at(address, end + 1) == ':')
            port = str_to_int(str_from(address, end + 2));
    } else {
        int colon = str_find(address, str(":"));
        host = colon < 0 ? address : str_left(address, colon);
        if (colon >= 0) port = str_to_int(str_from(address, colon + 1));
    }
    if (str_is_empty(host) && str_is_empty(text)) host = str("localhost");
    if (port <= 0) port = 27017;
    if (str_equals_cstr(host, "localhost")) host = str("127.0.0.1");
}

void insert_cdr_bson(int domain_id, int32_t row, const str& host, int port, const str& database,
                     const str& collection) {
    mongo_client& c = find_mongo_client(host, port);
    mongo_connect(c, host, port);
    mongo_insert(c, database + str(".") + collection, format_cdr_bson(domain_id, row));
}

int64_t cdr_keep_seconds(const str& text) {
    str t = str_trim(text, str(" \t\r\n"));
    if (str_is_empty(t)) return 0;
    const std::pair<char, int64_t> units[] = {
        {'s', 1}, {'m', 60}, {'h', 3600}, {'d', 86400}, {'w', 604800}};
    unsigned char last = str_char_at(t, str_length(t) - 1);
    for (const auto& [letter, factor] : units)
        if (last == (unsigned char)letter)
            return decimal_int64(str_left(t, str_length(t) - 1)) * factor;
    return decimal_int64(t);
}

void prune_cdrs(time_ms now) {
    int64_t keep = cdr_keep_seconds(read_setting("cdr_keep"));
    int max_rows = str_to_int(read_setting("max_cdr_num"));
    bool delete_recordings = str_equals_cstr(read_setting("delete_rec"), "true");
    for (int i = 0; i < 10; i++) {
        int32_t oldest = first(cdr);
        if (!oldest) return;
        str start = get(cdr, oldest, "t0");
        bool too_many = table_size(cdr) > max_rows;
        bool too_old =
            str_is_empty(start) || (int64_t(now) - int64_t(time_text_ms(start))) / 1000 > keep;
        if (!too_many && !too_old) return;
        str call_id = get(cdr, oldest, "i");
        if (str_is_empty(call_id)) log_format(LOG_APP, 1, "Object %d has no CDR call-ID", oldest);
        if (delete_recordings) {
            for (int32_t r : select_rows(recs, str("c"), call_id)) {
                str file = get(recs, r, "f");
                call_log(str_to_int(get(recs, r, "d")), LOG_GENERAL, 7, "Deleting recording %s",
                         file);
                ctrl_post_delete_file(file, false);
                delete_row(recs, r);
            }
        }
        delete_rows(cdre, str("cid"), call_id);
        delete_rows(cdrt, str("cid"), call_id);
        delete_rows(cdri, str("cid"), call_id);
        delete_row(cdr, oldest);
    }
}
