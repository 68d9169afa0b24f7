// Music on hold, images, recordings and audio files.
#include "web/rest/rest_media.h"

#include "accounts/account_hooks.h"
#include "accounts/account_lookup.h"
#include "accounts/owned_files.h"
#include "base/format.h"
#include "base/encoding.h"
#include "base/files.h"
#include "base/json.h"
#include "base/log.h"
#include "store/row_query.h"
#include "store/settings_registry.h"
#include "store/table.h"
#include "store/table_catalogue.h"
#include "web/pages/file_serving.h"
#include "web/rest/rest_auth.h"
#include "web/rest/rest_reply.h"
#include "web/server/dispatcher.h"
#include "web/server/http_connection.h"
#include "web/server/request_auth.h"
#include "web/server/responses.h"
#include "web/server/web_log.h"
#include "web/server/web_sessions.h"

namespace {

const char* const for_domain_admins = "REST: Unsupported call for domain admins";

bool is(const str& method, const char* word) {
    return str_equals_cstr(method, word);
}

str id_text(int id) {
    return id == 0 ? str() : str_from_int(id);
}

bool moh_in_scope(int32_t row, int domain_id) {
    return row > 0 && row_exists(mohs, row) &&
           (domain_id == 0 || str_to_int(get(mohs, row, "domain")) == domain_id);
}

void remove_moh_file(int32_t row) {
    if (!str_equals_cstr(get(mohs, row, "type"), "file")) return;
    str file = get(mohs, row, "file");
    // Only a file of the music-on-hold folder; rows naming other paths keep them.
    if (!is_moh_file_name(file)) {
        log_format(LOG_WEBSERVER, 4, "Music on hold: file %s is not removed", log_safe_text(file, false));
        return;
    }
    str path = str(moh_folder) + file;
    if (!remove_file(path, true)) log_format(LOG_WEBSERVER, 4, "Cannot remove file %s", path);
}

str moh_list(int domain_id) {
    std::list<str> members;
    for (int32_t row = first(mohs); row != 0; row = next_row(mohs, row)) {
        if (!moh_in_scope(row, domain_id)) continue;
        members.push_back(str_format("\"%d\":{\"name\":%j,\"file\":%j,\"type\":%j,\"domain\":%j}",
                                     row, get(mohs, row, "name"), get(mohs, row, "file"),
                                     get(mohs, row, "type"), get(mohs, row, "domain")));
    }
    int maxsize = str_to_int(read_setting("max_tcp_length"));
    if (members.empty()) return str_format("{\"maxsize\":%d}", maxsize);
    return str_format("{\"maxsize\":%d,%s}", maxsize, rest_join(members));
}

int32_t find_image(int domain_id, int account_id, const str& kind, const str& resolution) {
    return find_row(images, str("domain"), id_text(domain_id), str("user"), id_text(account_id),
                    str("category"), kind, str("resolution"), resolution);
}

// The built-in picture of an account without one of its own.
const char* default_picture(int account_id) {
    str type = account_id == 0 ? str() : get(users, account_id, "type");
    static const struct {
        const char* type;
        const char* file;
    } pictures[] = {
        {"attendants", "img/attendant.png"}, {"conferences", "img/pic_conference.png"},
        {"acds", "img/acd.png"},             {"hunts", "img/hunt.png"},
        {"orbits", "img/park.png"},          {"ivrnodes", "img/ivrnode.png"},
        {"hoots", "img/paging.png"},
    };
    for (auto& p : pictures)
        if (str_equals_cstr(type, p.type)) return p.file;
    return "img/nophoto.png";
}

void get_image(http_connection& c, int domain_id, int account_id, const str& kind,
               const str& resolution) {
    int32_t row = find_image(domain_id, account_id, kind, resolution);
    if (row == 0) row = find_image(domain_id, 0, kind, resolution);
    if (row == 0) row = find_image(0, 0, kind, resolution);
    str since = str_trim(get_if_modified_since(c.request_headers), str_whitespace);
    if (row != 0 && is_image_type(get(images, row, "mime"))) {
        str modified = get(images, row, "modified");
        if (!str_is_empty(modified) && str_equals(modified, since)) {
            send(c, str_format("%s 304 Not Modified\r\nDate: %s\r\nContent-Length: 0\r\n%S\r\n\r\n",
                               c.http_version, modified, server_line));
            return;
        }
        str content = get(images, row, "content");
        send(c, str_format("%s 200 Ok\r\nLast-Modified: %s\r\nContent-Type: %s\r\n"
                           "X-Content-Type-Options: nosniff\r\nContent-Length: %d\r\n\r\n",
                           c.http_version, modified, get(images, row, "mime"),
                           str_length(content)) +
                    content);
        return;
    }
    const char* file = nullptr;
    if (str_equals_cstr(kind, "banner") && str_equals_cstr(resolution, "1097x105"))
        file = "img/header_page.gif";
    else if (str_equals_cstr(kind, "banner") && str_equals_cstr(resolution, "430x68"))
        file = "img/header_login.gif";
    else if (str_equals_cstr(kind, "picture") && str_equals_cstr(resolution, "150x150"))
        file = default_picture(account_id);
    if (!file) return rest_unsupported(c, "REST: Unsupported call for image");
    serve_file(c, str(file), since, 0, 0);
}

void store_image(http_connection& c, int domain_id, int account_id, const str& kind,
                 const str& resolution, const str& body) {
    int comma = str_find(body, str(","));
    str head = comma < 0 ? str() : str_left(body, comma);
    str type = str_lower(str_field(str_rest(head, 1, ':'), 0, ';'));
    if (comma < 0 || !is_image_type(type)) return rest_unsupported(c, "REST: Unsupported call for image");
    str content = base64_decode(str_from(body, comma + 1));
    if (str_length(content) > rest_image_limit || str_is_empty(content))
        return rest_unsupported(c, "REST: Unsupported call for image");
    int32_t row = find_image(domain_id, account_id, kind, resolution);
    if (row == 0) {
        row = new_row(images, true);
        if (domain_id != 0) set_cell(images, row, "domain", id_text(domain_id), false, false);
        if (account_id != 0) set_cell(images, row, "user", id_text(account_id), false, false);
        set_cell(images, row, "category", kind, false, false);
        set_cell(images, row, "resolution", resolution, false, false);
    }
    set_cell(images, row, "modified", http_date(c), false, false);
    set_cell(images, row, "mime", type, false, false);
    set_cell(images, row, "content", content, true, true);
    rest_reply(c, str_true);
}

bool may_play(int32_t rec, int extension, int other, int domain_id) {
    int group = str_to_int(get(recs, rec, "a"));
    if (extension != 0)
        return str_to_int(get(recs, rec, "e")) == extension ||
               (group != 0 && hooks.has_permission &&
                hooks.has_permission(extension, group, str("playrec"), false));
    if (other != 0) return group == other;
    if (domain_id != 0) return str_to_int(get(recs, rec, "d")) == domain_id;
    return true;
}

int32_t call_record_of(int32_t rec) {
    str call = get(recs, rec, "c");
    return str_is_empty(call) ? 0 : find_row(cdri, str("cid"), call);
}

}  // namespace

bool is_image_type(const str& content_type) {
    return str_equals_cstr(content_type, "image/png") ||
           str_equals_cstr(content_type, "image/jpeg") || str_equals_cstr(content_type, "image/gif");
}

bool is_moh_file_name(const str& name) {
    return !str_is_empty(name) && !str_contains_char(name, '/') &&
           !str_contains_char(name, '\\') && !str_equals_cstr(name, "..") &&
           !str_equals_cstr(name, ".");
}

void rest_system_moh(http_connection& c, const str& method, const str& body, const str& id) {
    if (!rest_system_auth(c)) return rest_forbidden(c);
    rest_moh(c, 0, method, body, id);
}

void rest_domain_moh(http_connection& c, int domain_id, const str& method, const str& body,
                     const str& id) {
    if (!rest_domain_auth(c, domain_id)) return rest_forbidden(c);
    rest_moh(c, domain_id, method, body, id);
}

void rest_moh(http_connection& c, int domain_id, const str& method, const str& body, const str& id) {
    if (is(method, "GET")) return rest_reply(c, moh_list(domain_id));
    if (is(method, "DELETE")) {
        int32_t row = str_to_int(id);
        if (!moh_in_scope(row, domain_id)) return rest_reply(c, str("0"));
        remove_moh_file(row);
        delete_row(mohs, row);
        return rest_reply(c, str_from_int(row));
    }
    if (!is(method, "POST") && !is(method, "PUT")) return rest_unsupported(c, for_domain_admins);
    int32_t row = 0;
    if (is(method, "POST")) {
        row = new_row(mohs, true);
        if (domain_id != 0) set_cell(mohs, row, "domain", str_from_int(domain_id), true, false);
    } else {
        row = str_to_int(id);
    }
    if (moh_in_scope(row, domain_id)) {
        json request(body);
        for (const char* column : {"name", "file", "type"}) {
            if (!json_has_string(request, str(column))) continue;
            str value = rest_string(request, column);
            // A source's file is a name inside the music-on-hold folder.
            if (str_equals_cstr(str(column), "file") && !str_is_empty(value) &&
                !is_moh_file_name(value))
                continue;
            set_cell(mohs, row, column, value, false, false);
        }
        if (domain_id == 0 && json_has_string(request, str("domain")))
            set_cell(mohs, row, "domain", rest_string(request, "domain"), false, false);
        set_cell(mohs, row, "name", get(mohs, row, "name"), true, true);
    }
    rest_reply(c, str_from_int(row));
}

void rest_image(http_connection& c, int domain_id, int account_id, const str& method,
                const str& body, const str& kind, const str& resolution) {
    bool get_request = is(method, "GET");
    if (get_request && (str_equals_cstr(kind, "banner") || str_equals_cstr(kind, "logo")))
        return get_image(c, domain_id, account_id, kind, resolution);
    if (get_request && str_equals_cstr(kind, "picture")) {
        if (c.domain_id != domain_id) return rest_forbidden(c);
        return get_image(c, domain_id, account_id, kind, resolution);
    }
    if ((domain_id == 0 && !rest_system_auth(c)) ||
        (account_id == 0 && !rest_domain_auth(c, domain_id)) || !rest_account_auth(c, account_id))
        return rest_forbidden(c);
    if (get_request) return get_image(c, domain_id, account_id, kind, resolution);
    if (is(method, "POST") || is(method, "PUT"))
        return store_image(c, domain_id, account_id, kind, resolution, body);
    if (is(method, "DELETE")) {
        delete_rows(images, str("domain"), id_text(domain_id), str("user"), id_text(account_id),
                    str("category"), kind, str("resolution"), resolution);
        return rest_reply(c, str_true);
    }
    rest_unsupported(c, "REST: Unsupported call for image");
}

void rest_recs(http_connection& c, int domain_id, int account_id, const str& method,
               const str&, const std::list<str>& ids) {
    int extension = account_id != 0 && str_equals_cstr(get(users, account_id, "type"), "extensions")
                        ? account_id
                        : 0;
    int other = extension == 0 ? account_id : 0;
    bool allowed = rest_system_auth(c) ||
                   (domain_id != 0 && c.domain_id == domain_id &&
                    (rest_domain_auth(c, domain_id) ||
                     (account_id != 0 && c.account_id == account_id &&
                      rest_account_auth(c, account_id))));
    if (!allowed) return rest_forbidden(c);
    if (!is(method, "GET")) return rest_unsupported(c, "REST: Unsupported call for recs");
    std::list<str> items;
    if (ids.empty()) {
        for (int32_t rec = last_row(recs); rec != 0; rec = prev_row(recs, rec)) {
            if (domain_id != 0 && str_to_int(get(recs, rec, "d")) != domain_id) continue;
            if (call_record_of(rec) == 0) continue;
            if (domain_id != 0 && !may_play(rec, extension, other, domain_id)) continue;
            items.push_back(str_from_int(rec));
        }
        return rest_reply(c, str_format("[%s]", rest_join(items)));
    }
    for (const str& id : ids) {
        int32_t rec = str_to_int(id);
        if (rec <= 0 || !row_exists(recs, rec)) continue;
        int32_t record = call_record_of(rec);
        if (record == 0 || !may_play(rec, extension, other, domain_id)) continue;
        items.push_back(str_format(
            "{\"file\":%d,\"from\":%j,\"to\":%j,\"agent\":%j,\"group\":%j,\"status\":%j,"
            "\"time\":%j}",
            rec, get(cdri, record, "f"), get(cdri, record, "t"),
            get_account_user(str_to_int(get(recs, rec, "e"))),
            get_account_user(str_to_int(get(recs, rec, "a"))), get(recs, rec, "s"),
            get(cdri, record, "s")));
    }
    rest_reply(c, str_format("[%s]", rest_join(items)));
}

void rest_system_audio(http_connection& c, const str& method, const str& body, const str& id) {
    if (!rest_system_auth(c)) return rest_forbidden(c);
    if (is(method, "GET")) {
        std::list<str> members;
        for (int32_t row = first(audiofiles); row != 0; row = next_row(audiofiles, row))
            members.push_back(str_format(
                "\"%d\":{\"file\":%j,\"type\":%j,\"description\":%j,\"domain\":%j}", row,
                get(audiofiles, row, "name"), get(audiofiles, row, "atype"),
                get(audiofiles, row, "desc"), get(audiofiles, row, "domain")));
        return rest_reply(c, str_format("{%s}", rest_join(members)));
    }
    if (is(method, "DELETE")) {
        int32_t row = str_to_int(id);
        if (row <= 0 || !row_exists(audiofiles, row)) return rest_reply(c, str("0"));
        str file = get(audiofiles, row, "name");
        if (!str_is_empty(file) && !remove_file(file, true))
            log_format(LOG_WEBSERVER, 4, "Cannot remove file %s", file);
        delete_row(audiofiles, row);
        return rest_reply(c, str_from_int(row));
    }
    if (!is(method, "POST") && !is(method, "PUT")) return rest_unsupported(c, for_domain_admins);
    int32_t row = is(method, "POST") ? new_row(audiofiles, true) : str_to_int(id);
    if (row > 0 && row_exists(audiofiles, row)) {
        json request(body);
        if (json_has_string(request, str("type")))
            set_cell(audiofiles, row, "atype", rest_string(request, "type"), false, false);
        if (json_has_string(request, str("string")))
            set_cell(audiofiles, row, "desc", rest_string(request, "string"), false, false);
        if (json_has_string(request, str("domain")))
            set_cell(audiofiles, row, "domain", rest_string(request, "domain"), false, false);
        set_cell(audiofiles, row, "atype", get(audiofiles, row, "atype"), true, true);
    }
    rest_reply(c, str_from_int(row));
}
