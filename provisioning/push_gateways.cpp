// Patton and AudioCodes: the trunk, the rendered configuration and the
// upload chain, each step only after the previous one's 2xx.
#include "provisioning/push_gateways.h"

#include "accounts/account_lookup.h"
#include "accounts/trunk_record.h"
#include "base/files.h"
#include "base/format.h"
#include "base/log.h"
#include "store/settings_registry.h"

namespace {

const str comma(",");

str field(const str& text, int n) {
    return str_field_set(text, n, comma);
}

// The boundary of a multipart media type: after "boundary=".
str boundary_of(const str& content) {
    return str_field(str_field(content, 1, ';'), 1, '=');
}

void add_gateway_trunk(const str& name, const push_request& r, const str& address) {
    form_session session;
    session.level = 0;  // rest/system/prov_phones admits system administrators only
    set_session_variable(session, "domain", r.domain);
    str_map fields;
    fields[str("addtrunk")] = str("Create");
    fields[str("dial_extension")] = get_account_user(str_to_int(r.extension));
    fields[str("hf")] = str("{ext}");
    fields[str("hpr")] = str("{if clip true}id{fi clip true}");
    fields[str("hrpi")] = str("{from}");
    fields[str("hru")] = str("{request-uri}");
    fields[str("ht")] = str("{request-uri}");
    fields[str("name")] = name;
    fields[str("outbound_proxy")] = str_field(address, 0, ':');
    for (const char* empty : {"pass1", "pass2", "reg_account", "reg_display", "reg_registrar",
                              "reg_user", "remote_party"})
        fields[str(empty)] = str();
    fields[str("type")] = str("gateway");
    add_trunk(session, fields);
}

push_step post(const str& url, const str& body, const str& headers) {
    return push_step_to(url, "POST", body, headers);
}

void patton_steps(push_chain& chain) {
    const push_request& r = chain.request;
    bool fixed = str_equals_cstr(field(r.ip, 3), "static");
    add_gateway_trunk(gateway_trunk_name("Patton", r.mac), r, fixed ? field(r.ip, 0) : r.ip);
    str config = render_gateway_config(field(r.body, 0), patton_variables(r), chain.domain);
    str upload = str_format("%s%s\r\n--%s--\r\n", r.body2, config, boundary_of(r.content));
    str credentials = basic_authorization(r.cookie);
    chain.steps.push_back(
        post(r.url, upload, str_format("Content-Type: %s\r\n", r.content) + credentials));
    chain.steps.push_back(push_step_to(r.url2, "GET", str(), credentials));
}

void audiocodes_steps(push_chain& chain) {
    const push_request& r = chain.request;
    if (str_equals_cstr(r.body, "Login")) {
        push_step login = post(
            r.url, r.body2, str_format("Content-Type: %s\r\nCookie: %s\r\n", r.content, r.cookie));
        login.report_answer = true;
        chain.steps.push_back(login);
        return;
    }
    add_gateway_trunk(gateway_trunk_name("AudioCodes", r.mac), r, field(r.ip, 0));
    gateway_variables v;
    v[str("pbx-ip")] = str_field(field(r.body, 1), 0, ':');
    v[str("pbx-port")] = read_setting("ip_sip_udp_port");
    str config = render_gateway_config(field(r.body, 0), v, chain.domain);
    str boundary = boundary_of(field(r.content, 1));
    str upload = str_format(
        "%s%s\r\n--%s\r\nContent-Disposition: form-data; name=\"Submit\"\r\n\r\nLoad INI "
        "File\r\n--%s--\r\n",
        r.body2, config, boundary, boundary);
    str upload_cookie = str_format("Cookie: %s\r\n", field(r.cookie, 1));
    chain.steps.push_back(post(
        r.url, field(r.body, 2),
        str_format("Content-Type: %s\r\nCookie: %s\r\n", field(r.content, 0), field(r.cookie, 0))));
    chain.steps.push_back(post(
        r.url2, upload, str_format("Content-Type: %s\r\n", field(r.content, 1)) + upload_cookie));
    push_step restart = push_step_to(r.url2, "GET", str(), upload_cookie);
    restart.path = str("/Restart");
    chain.steps.push_back(restart);
}

}  // namespace

str gateway_trunk_name(const char* maker, const str& mac) {
    str out = str_format("%s-", str(maker));
    for (int i = 0; i < str_length(mac); i++)
        if (str_char_at(mac, i) != ':') str_append_char(out, str_char_at(mac, i));
    return out;
}

str fill_gateway_variables(const str& text, const gateway_variables& variables) {
    str out;
    int n = str_length(text);
    for (int i = 0; i < n; i++) {
        unsigned char c = str_char_at(text, i);
        int close = c == '{' ? str_find(str_from(text, i), str("}")) : -1;
        auto it = close > 0 ? variables.find(str_substr(text, i + 1, close - 1)) : variables.end();
        if (it == variables.end()) {
            str_append_char(out, c);
            continue;
        }
        str_append(out, it->second);
        i += close;
    }
    return out;
}

gateway_variables patton_variables(const push_request& r) {
    gateway_variables v;
    v[str("pbx-ip")] = str_field(field(r.body, 1), 0, ':');
    v[str("pbx-port")] = read_setting("ip_sip_udp_port");
    int routed = str_to_int(field(r.body, 2)), lines = str_to_int(field(r.body, 3));
    for (int i = 1; i <= lines; i++)
        v[str_format("fxoline%d", i)] =
            i <= routed ? str_format("route call %d dest-interface IF_FXO_%d", i, i) : str();
    bool fixed = str_equals_cstr(field(r.ip, 3), "static");
    v[str("dhcp-or-static-ip")] = fixed ? field(r.ip, 0) : str("dhcp");
    v[str("static-mask")] = fixed ? field(r.ip, 1) : str();
    v[str("static-gateway-line1")] = fixed ? str("context ip router") : str();
    v[str("static-gateway-line2")] = fixed ? str_format("route %s", field(r.ip, 2)) : str();
    return v;
}

str render_gateway_config(const str& template_name, const gateway_variables& variables,
                          int domain_id) {
    // The name comes from the page: one that could leave the web folders
    // neither reads a template nor writes a copy.
    str domain = get_domain_name(domain_id);
    if (!is_safe_file_name(template_name) ||
        (!str_is_empty(domain) && !is_safe_file_name(domain))) {
        log_format_domain(domain_id, LOG_PROV, 4,
                          "Gateway template name %j is not safe: empty configuration, no copy",
                          template_name);
        return fill_gateway_variables(str(), variables);
    }
    str modified;
    str text = web_file_lookup ? web_file_lookup(template_name, modified, 0, 0) : str();
    str config = fill_gateway_variables(text, variables);
    str path = str_is_empty(domain) ? str_format("generated/gen%s", template_name)
                                    : str_format("generated/%s/gen%s", domain, template_name);
    make_directories(path);
    write_file(config, path);
    return config;
}

bool add_gateway_push_steps(push_chain& chain) {
    if (str_equals_cstr(chain.request.vendor, "Patton")) {
        patton_steps(chain);
        return true;
    }
    if (str_equals_cstr(chain.request.vendor, "AudioCodes")) {
        audiocodes_steps(chain);
        return true;
    }
    return false;
}
