// Serving pages and files.
#include "web/pages/file_serving.h"

#include <unistd.h>

#include <cstring>

#include "base/format.h"
#include "base/framing.h"
#include "base/text_utils.h"
#include "store/table.h"
#include "store/table_catalogue.h"
#include "web/pages/templates.h"
#include "web/server/dispatcher.h"
#include "web/pages/web_files.h"
#include "web/server/request_auth.h"
#include "web/server/responses.h"
#include "web/server/web_sessions.h"
#include "web/util/text_escape.h"

namespace {

bool ends_with(const str& s, const char* ending) {
    int n = int(strlen(ending));
    return str_length(s) >= n && str_equals_cstr(str_right(s, n), ending);
}

// Fields 0 to 4 of both texts split at blanks, pairwise equal.
bool same_date_text(const str& modified, const str& since) {
    for (int k = 0; k < 5; k++)
        if (!str_equals(str_field(modified, k, ' '), str_field(since, k, ' '))) return false;
    return true;
}

void send_page_parts(http_connection& c, const char* content_type) {
    send_download(c, web_file_type(str(content_type)), str_empty);
}

}  // namespace

void serve_file(http_connection& c, const str& path, const str& if_modified_since, int domain_id,
                int account_id) {
    if (session_exists(c.session_id)) {
        domain_id = c.domain_id;
        account_id = c.account_id;
    }
    str extension = str_field(path, 1, '.');
    bool htm = str_equals_cstr(extension, "htm") || str_equals_cstr(extension, "html");
    bool xml = str_equals_cstr(extension, "xml");
    bool txt = str_equals_cstr(extension, "txt");
    bool script = ends_with(path, ".js") || ends_with(path, ".csv");
    bool raw = !htm && !xml && !txt && !script;
    web_file f = find_web_file(path, domain_id, account_id, raw ? web_file_opening(c) : 0);
    str modified = f.modified;
    str content = strip_byte_order_mark(f.content);
    if (str_is_empty(content) && f.fd < 0) {
        http_session& s = get_session(c.session_id);
        str& message = s.session_variables[str("err_web")];
        send_error_page(c, str("404 Not Found"),
                        str_format("File %s not found.", text_to_html(path)), message);
        str_clear(message);
        return;
    }
    if (htm || xml || txt) {
        c.skip_depth = 0;
        if (str_equals_cstr(path, "welcome.htm"))
            c.response_parts.push_back(content);
        else
            expand_template(c, content, path);
        if (c.response_status == 200) {
            send_page_parts(c, txt ? "text/plain" : xml ? "text/xml" : "text/html");
            return;
        }
        c.response_parts.clear();
        if (c.response_status == 403)
            send_error_page(c, str("403 Permission Denied"),
                            str("Please log in with the appropriate permissions"), str_empty);
        else
            send_error_page(c, str("404 Not Found"),
                            str_format("File %s not found", text_to_html(path)), str_empty);
        return;
    }
    if (script) {
        c.skip_depth = 0;
        expand_template(c, content, path);
        send_page_parts(c, ends_with(path, ".js") ? "application/x-javascript"
                                                  : "application/csv;charset=utf-8'");
        return;
    }
    send_web_file(c, path, f, if_modified_since);
}

void send_web_file(http_connection& c, const str& name, const web_file& f,
                   const str& if_modified_since) {
    str etag = entity_tag(name, f.fd >= 0 ? str_empty : f.content, f.modified, f.size);
    if (answer_not_modified(c, f.modified, etag, if_modified_since)) {
        if (f.fd >= 0) close(f.fd);
        return;
    }
    str type = web_file_type(mime_type(name));
    if (f.fd >= 0 && f.size < web_stream_threshold) {
        // Left open only to be answered 304 without reading it.
        str content((const char*)nullptr, int(f.size));
        ssize_t n = pread(f.fd, str_data_writable(content), size_t(f.size), 0);
        close(f.fd);
        send_ok_response_tagged(c, str_left(content, n > 0 ? int(n) : 0), type, f.modified, etag,
                                true);
    } else if (f.fd >= 0) {
        send_open_file(c, f.fd, f.size, type, f.modified, etag);
    } else {
        send_ok_response_tagged(c, f.content, type, f.modified, etag, true);
    }
}

int64_t web_file_opening(const http_connection& c) {
    bool conditional = !str_is_empty(header_value(c, "If-None-Match")) ||
                       !str_is_empty(header_value(c, "If-Modified-Since"));
    return conditional ? 1 : web_stream_threshold;
}

str web_file_type(const str& content_type) {
    bool text = str_find(content_type, str("text/")) == 0 ||
                str_equals_cstr(content_type, "application/javascript") ||
                str_equals_cstr(content_type, "application/x-javascript");
    if (!text || str_find(content_type, str("charset")) >= 0) return content_type;
    return content_type + str("; charset=utf-8");
}

str entity_tag(const str& name, const str& content, const str& modified, int64_t size) {
    if (str_is_empty(modified)) return str_empty;
    uint64_t digest = builtin_file_digest(name, content);
    if (digest == 0) {
        digest = 14695981039346656037ULL;
        for (int i = 0; i < str_length(modified); i++)
            digest = (digest ^ str_char_at(modified, i)) * 1099511628211ULL;
        digest ^= uint64_t(size) << 32;
    }
    char text[19];
    text[0] = text[17] = '"';
    for (int i = 0; i < 16; i++)
        text[1 + i] = "0123456789abcdef"[(digest >> (60 - 4 * i)) & 15];
    text[18] = 0;
    return str(text);
}

bool answer_not_modified(http_connection& c, const str& modified, const str& etag,
                         const str& if_modified_since) {
    if (str_is_empty(modified)) return false;
    str none_match = header_value(c, "If-None-Match");
    bool unchanged;
    if (!str_is_empty(none_match)) {
        unchanged = false;
        for (int k = 0;; k++) {
            str tag = str_trim(str_field(none_match, k, ','), str_whitespace);
            if (str_is_empty(tag)) break;
            // A weak tag compares as its strong form (RFC 9110 section 8.8.3.2).
            if (str_find(tag, str("W/")) == 0) tag = str_from(tag, 2);
            if (str_equals_cstr(tag, "*") || str_equals(tag, etag)) unchanged = true;
        }
    } else {
        unchanged = same_date_text(modified, if_modified_since);
    }
    if (!unchanged) return false;
    str head = str_format("%s 304 Not Modified\r\nDate: %s\r\n%S\r\n", c.http_version, http_date(c),
                          server_line);
    if (!str_is_empty(etag)) str_append(head, str_format("ETag: %s\r\n", etag));
    str_append(head, common_header_lines(c, str_empty));
    str_append_cstr(head, "\r\n");
    send(c, head);
    return true;
}

void serve_refused_login_page(http_connection& c) {
    str modified;
    str content = get_file(str("welcome.htm"), modified, 0, 0);
    if (str_is_empty(content)) {
        serve_file(c, str("welcome.htm"), str_empty, 0, 0);
        return;
    }
    // The page holds its message hidden; a copy without it comes unchanged.
    str hidden("id=\"login_message\" class=\"login_message\" role=\"alert\" hidden");
    int at = str_find(content, hidden);
    if (at >= 0)
        content = str_left(content, at) + str_left(hidden, str_length(hidden) - 7) +
                  str_from(content, at + str_length(hidden));
    c.response_parts.push_back(content);
    send_page_parts(c, "text/html");
}

bool is_mobile_user_agent(const str& user_agent) {
    for (const str& word : split_to_list(user_agent, ' '))
        if (str_equals_cstr(word, "Mobile") || str_equals_cstr(word, "Android") ||
            str_equals_cstr(word, "iPhone"))
            return true;
    return false;
}

void parse_form_arguments(const str& text, str_map& arguments) {
    str name, value;
    int n = str_length(text);
    for (int i = 0; i < n; i++) {
        unsigned char c = str_char_at(text, i);
        if (c == '+') {
            str_append_char(value, ' ');
        } else if (c == '&' || c == '?') {
            if (!str_is_empty(name)) add_form_argument(arguments, name, value);
            str_clear(name);
            str_clear(value);
        } else if (c == '=') {
            name = value;
            str_clear(value);
        } else if (c == '%' && i + 2 < n) {
            int v = 16 * form_hex_value(str_char_at(text, i + 1)) +
                    form_hex_value(str_char_at(text, i + 2));
            str_append_char(value, (unsigned char)(v & 0xFF));
            i += 2;
        } else {
            str_append_char(value, c);
        }
    }
    if (!str_is_empty(name)) add_form_argument(arguments, name, value);
}

void add_form_argument(str_map& arguments, const str& name, const str& value) {
    str key = str_lower(name);
    str trimmed = str_trim(value, str_whitespace);
    int n = str_length(key);
    if (n >= 2 && str_equals_cstr(str_right(key, 2), "[]")) {
        str& collected = arguments[str_left(key, n - 2)];
        collected = str_format("%s %s", collected, trimmed);
        return;
    }
    arguments[key] = trimmed;
}

str account_id_in_domain(const str& domain_id, const str& account_id) {
    int id = str_to_int(account_id);
    if (id == 0) return str_empty;
    return str_equals(get(users, id, "domain"), domain_id) ? account_id : str();
}
