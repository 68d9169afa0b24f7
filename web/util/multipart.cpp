// The multipart/form-data parser.
#include "web/util/multipart.h"

#include "base/format.h"
#include "base/framing.h"
#include "web/server/responses.h"
#include "web/server/web_hooks.h"
#include "web/server/web_log.h"

namespace {

// The value of a parameter of a header value's "; name=value" list: name
// without case, blanks trimmed, quotes removed.
str parameter_value(const str& list, const char* name) {
    for (int k = 0;; k++) {
        str item = str_field(list, k, ';');
        if (str_is_empty(item)) return str_empty;
        int eq = str_find(item, str("="));
        // An item without "=" has no value to give and is passed over, even if its name matches.
        if (eq < 0) continue;
        if (!str_equals_nocase_cstr(str_trim(str_left(item, eq), str_whitespace), name)) continue;
        str value = str_trim(str_from(item, eq + 1), str_whitespace);
        int n = str_length(value);
        // The length test keeps a lone quote character from counting as both the opening and the
        // closing one.
        if (n >= 2 && str_char_at(value, 0) == '"' && str_char_at(value, n - 1) == '"')
            value = str_substr(value, 1, n - 2);
        return value;
    }
}

// Tells a parameter that is present but empty from one that is absent, which parameter_value
// cannot, as both give an empty text there.
bool has_parameter(const str& list, const char* name) {
    for (int k = 0;; k++) {
        str item = str_field(list, k, ';');
        if (str_is_empty(item)) return false;
        if (str_equals_nocase_cstr(str_trim(str_field(item, 0, '='), str_whitespace), name))
            return true;
    }
}

}  // namespace

str multipart_boundary(const str& content_type) {
    int semicolon = str_find(content_type, str(";"));
    // The empty result makes parse_multipart_body fail, so a form without a boundary is answered
    // with the 400 page.
    if (semicolon < 0) return str_empty;
    return str_trim(parameter_value(str_from(content_type, semicolon + 1), "boundary"),
                    str_whitespace);
}

bool parse_multipart_body(const str& body, const str& boundary, str_map& arguments) {
    // With an empty boundary the searches below would match any line that starts with dashes.
    if (str_is_empty(boundary)) return false;
    int length = str_length(boundary);
    // The closing delimiter is sought before anything is stored, so a truncated body fails with
    // the arguments untouched.
    int end = str_find(body, str("\r\n--") + boundary + str("--"));
    if (end < 0) return false;
    str kept = str_left(body, end);
    // Searched without a leading line end, because the first delimiter may stand at the very start
    // of the body; text before it is skipped.
    int first = str_find(kept, str("--") + boundary);
    // An end without an opening delimiter counts as a form with no fields, not as an error.
    if (first < 0) return true;
    // The 4 covers the two dashes before the boundary and the CR LF after it; the clamp keeps the
    // offset within the text.
    str rest = str_from(
        kept, first + length + 4 <= str_length(kept) ? first + length + 4 : str_length(kept));
    str delimiter = str("\r\n--") + boundary;
    while (!str_is_empty(rest)) {
        int next = str_find(rest, delimiter);
        str part = next < 0 ? rest : str_left(rest, next);
        rest = next < 0 ? str() : str_from(rest, next + length + 4);
        str head = get_head(part);
        str raw = get_body(part);
        str disposition = get_field_value(head, str("content-disposition"), ':', str_whitespace);
        int semicolon = str_find(disposition, str(";"));
        str parameters =
            semicolon < 0 ? str() : str_trim(str_from(disposition, semicolon + 1), str_whitespace);
        str name = parameter_value(parameters, "name");
        // An uploaded file is stored as it came; text fields lose surrounding
        // blanks and tabs.
        str value = has_parameter(parameters, "filename") ? raw : str_trim(raw, str(" \t"));
        int n = str_length(name);
        // Values of a repeated "name[]" field are joined under the bare name, each with a blank in
        // front: "id[]" sent with 4 and then 7 gives " 4 7" under "id". For a plain name the last
        // value wins.
        if (n >= 2 && str_equals_cstr(str_right(name, 2), "[]")) {
            str& collected = arguments[str_left(name, n - 2)];
            collected = str_format("%s %s", collected, value);
        } else {
            arguments[name] = value;
        }
    }
    return true;
}

void parse_multipart(http_connection& c, const str& path, const str& body, const str& boundary) {
    // The fields go straight into the connection's arguments, where the form handler expects them,
    // so parsing must finish first. On failure the handler is not called.
    if (!parse_multipart_body(body, boundary, c.request_arguments)) {
        web_log(c.domain_id, LOG_WEBSERVER, 3, "multipart/form-data: Could not find end %s in body",
                boundary);
        send_error_page(c, str("400 Bad Request"), str("The form data was incomplete"), str_empty);
        return;
    }
    answer_form_post(c, path);
}
