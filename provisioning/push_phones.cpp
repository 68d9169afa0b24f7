// Each maker's procedure as steps: the caller's URLs, bodies and cookie, and
// what this side adds (the session cookie of the login answer, the wallpaper,
// the apply and reboot pages, the session id of the JSON login).
#include "provisioning/push_phones.h"

#include "base/encoding.h"
#include "base/format.h"
#include "base/json.h"
#include "store/row_query.h"
#include "store/table_catalogue.h"

const char* const yealink_boundary = "----WebKitFormBoundaryvgAy96Cu3k8LcEa2";

namespace {

const char* const form_header = "Content-Type: application/x-www-form-urlencoded\r\n";
const char* const grandstream_cookie_tail =
    " type=admin; Version=\"1\"; Max-Age=900; iconized_tooltipdiv=true; Mainpage=maintenance; "
    "Subpage=upgrade";

str content_header(const push_request& r) {
    return str_format("Content-Type: %s\r\n", r.content);
}

str cookie_line(const str& value) {
    return str_format("Cookie: %s\r\n", value);
}

// The headers of a follow-up, with the session cookie of the answer.
str form_with_cookie(const push_answer& answer, const char* tail) {
    str headers(form_header);
    str set_cookie = get_http_header(str("Set-Cookie"), answer.headers);
    if (!str_is_empty(set_cookie)) str_append(headers, cookie_line(set_cookie + str(tail)));
    return headers;
}

// Basic credentials as an Authorization header and as a cookie of that name.
str polycom_credentials(const str& user_password) {
    str headers = basic_authorization(user_password);
    str_append(headers,
               str_format("Cookie: Authorization=Basic %s\r\n", base64_encode(user_password, 0)));
    return headers;
}

// "http://host:port" followed by the path, on url's device.
str same_device(const str& url, const char* path) {
    str scheme, address, rest;
    split_url(url, scheme, address, rest);
    if (str_is_empty(address)) return str();
    return str_format("%s://%s%s", scheme, address, str(path));
}

str yealink_logo(const str& domain) {
    int32_t row = find_row(images, str("domain"), domain, str("user"), str(), str("category"),
                           str("logo"), str("resolution"), str("480x272"));
    return row > 0 ? get(images, row, "content") : str();
}

void yealink_after_login(push_chain& chain, const push_answer& answer) {
    const push_request& r = chain.request;
    str cookie = get_http_header(str("Set-Cookie"), answer.headers);
    str upload_headers =
        str_format("Content-Type: multipart/form-data; boundary=%s\r\n", str(yealink_boundary));
    str form(form_header);
    if (!str_is_empty(cookie)) {
        str_append(upload_headers, cookie_line(cookie));
        str_append(form, cookie_line(cookie));
    }
    chain.steps.push_back(
        push_step_to(same_device(r.url2, "/servlet?p=settings-preference&q=uploadWallpaper"),
                     "POST", yealink_wallpaper_body(yealink_logo(r.domain)), upload_headers));
    chain.steps.push_back(push_step_to(r.url2, "POST", r.body2, form));
}

void wexo_after_post(push_chain& chain, const push_answer&) {
    for (int i = 0; i < 3; i++)
        chain.steps.push_back(
            push_step_to(chain.request.url2, "POST", chain.request.body2, str(form_header)));
}

void grandstream_after_page(push_chain& chain, const push_answer& answer) {
    const push_request& r = chain.request;
    str headers = form_with_cookie(answer, grandstream_cookie_tail);
    chain.steps.push_back(push_step_to(r.url2, "GET", str(), headers));
    chain.steps.push_back(
        push_step_to(same_device(r.url2, "/manager?action=needapply"), "GET", str(), headers));
    chain.steps.push_back(
        push_step_to(same_device(r.url2, "/manager?action=reboot"), "GET", str(), headers));
}

void grandstream_after_login(push_chain& chain, const push_answer& answer) {
    const push_request& r = chain.request;
    json reply(answer.body);
    str sid = json_get_string(json_get_object(reply, str("body")), str("sid"));
    chain.steps.push_back(
        push_step_to(r.url2, "POST", str_format("%s&sid=%s", r.body2, sid), str(form_header)));
    chain.steps.push_back(push_step_to(same_device(r.url2, "/cgi-bin/api-sys_operation"), "POST",
                                       str_format("request=REBOOT&sid=%s", sid), str(form_header)));
}

void polycom_after_post(push_chain& chain, const push_answer&) {
    str headers(form_header);
    str_append(headers, polycom_credentials(chain.request.body2));
    chain.steps.push_back(push_step_to(chain.request.url2, "POST", str(), headers));
}

void get_url2_after_post(push_chain& chain, const push_answer&) {
    chain.steps.push_back(push_step_to(chain.request.url2, "GET", str(), str(form_header)));
}

push_step first_step(const push_request& r, const char* method, const str& headers,
                     void (*after)(push_chain&, const push_answer&)) {
    str body = str_equals_cstr(str(method), "GET") ? str() : r.body;
    push_step step = push_step_to(r.url, method, body, headers);
    step.on_answer = after;
    step.report_answer = after == nullptr;
    return step;
}

}  // namespace

str yealink_wallpaper_body(const str& image) {
    str head = str_format(
        "--%s\r\nContent-Disposition: form-data; name=\"nameUploadWallpaper\"; "
        "filename=\"480x272.jpg\"\r\nContent-Type: image/jpeg\r\n\r\n",
        str(yealink_boundary));
    return str_format("%s%s\r\n--%s--\r\n", head, image, str(yealink_boundary));
}

bool add_phone_push_steps(push_chain& chain) {
    const push_request& r = chain.request;
    const str& v = r.vendor;
    str h = content_header(r);
    bool read = str_equals_cstr(r.body, "GET");
    push_step step;
    if (str_equals_cstr(v, "Yealink")) {
        step = first_step(r, "POST", h + cookie_line(r.cookie), yealink_after_login);
    } else if (str_equals_cstr(v, "wexo")) {
        step = first_step(r, "POST", h, wexo_after_post);
    } else if (str_equals_cstr(v, "Grandstream")) {
        if (read) {
            str cookie = str_format("Cookie: \"%s\"%s\r\n", r.cookie, str(grandstream_cookie_tail));
            step = first_step(r, "GET", h + cookie, grandstream_after_page);
        } else {
            step = first_step(r, "POST", h, grandstream_after_login);
            step.check = push_check::grandstream_login;
        }
    } else if (str_equals_cstr(v, "Polycom")) {
        str headers = h + polycom_credentials(r.cookie);
        step = read ? first_step(r, "GET", headers, nullptr)
                    : first_step(r, "POST", headers, polycom_after_post);
    } else if (str_equals_cstr(v, "Cisco-SPA") || str_equals_cstr(v, "Linksys")) {
        step =
            read ? first_step(r, "GET", h, nullptr) : first_step(r, "POST", h, get_url2_after_post);
    } else if (str_equals_cstr(v, "Cisco-ATA")) {
        if (str_equals_cstr(r.body2, "Login"))
            step = first_step(r, "POST", h, nullptr);
        else if (str_equals_cstr(r.body2, "GET"))
            step = first_step(r, "GET", h, nullptr);
        else
            step = first_step(r, "POST", h, get_url2_after_post);
    } else {
        return false;
    }
    chain.steps.push_back(step);
    return true;
}
