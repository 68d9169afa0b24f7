// Rendering provisioning files, tar bundles and the generated/ copies.
#include "provisioning/prov_render.h"

#include "accounts/account_lookup.h"
#include "base/files.h"
#include "base/format.h"
#include "base/log.h"
#include "base/time_values.h"
#include "base/timezone.h"
#include "net/ip_address.h"
#include "provisioning/pnp_definitions.h"
#include "provisioning/prov_hooks.h"
#include "store/row_query.h"
#include "store/settings_registry.h"
#include "store/table.h"
#include "store/table_catalogue.h"

namespace {

const int max_copy_size = 0x3FFFF;
const int max_history_size = 0x3FFF;
// 2009-12-22 00:00:00 UTC: the same image always gives the same bytes.
const int32_t tar_time = 1261440000;

void log_prov(int domain, int level, const str& message, const str& extra) {
    if (log_enabled(LOG_PROV, level)) log_add_message(LOG_PROV, level, 0, message, extra);
    if (domain >= 1 && log_enabled_domain(LOG_PROV, level, domain))
        log_add_message(LOG_PROV, level, domain, message, extra);
}

str replace_all(const str& text, const str& secret, const str& with) {
    if (str_length(secret) < 1) return text;
    str out, rest = text;
    for (;;) {
        int at = str_find(rest, secret);
        if (at < 0) break;
        str_append(out, str_left(rest, at));
        str_append(out, with);
        rest = str_from(rest, at + str_length(secret));
    }
    str_append(out, rest);
    return out;
}

// A folder name taken from an account or domain name: one safe component.
bool is_safe_component(const str& name) {
    return is_safe_file_name(name) && !str_contains_char(name, '/') &&
           !str_contains_char(name, '\\');
}

str two(int n) {
    return str_from_int(n, 2);
}

void keep_copies(const std::vector<int>& accounts, const str& definition_name, const str& content,
                 const pnp_request_values& values, int domain) {
    if (str_length(content) > max_copy_size) {
        log_prov(domain, 5,
                 str_format("Did not write file %s because size %d is too big:", definition_name,
                            str_length(content)),
                 str_empty);
        return;
    }
    if (accounts.empty()) {
        log_prov(domain, 7, str_format("File %s was rendered without a user", definition_name),
                 str_empty);
        return;
    }
    auto requested = values.find(str("filename"));
    str file = requested == values.end() ? str() : requested->second;
    if (str_is_empty(file) || !is_safe_file_name(file) || str_contains_char(file, '/'))
        file = definition_name;
    auto ip = values.find(str("ip"));
    str address = ip == values.end() ? str() : print_ip_adr(ip->second, true);
    uint32_t now = static_cast<uint32_t>(time_ms_now() / 1000);
    local_time t = get_localtime3(now, read_setting("timezone"));
    for (int account : accounts) {
        str domain_name = get_domain_name(get_account_domain(account));
        str user = get_account_user(account);
        if (!is_safe_component(domain_name) || !is_safe_component(user) ||
            !is_safe_component(file)) {
            log_prov(domain, 3, str_format("No copy of %s kept for %s@%s: unsafe name",
                                           definition_name, user, domain_name),
                     str_empty);
            continue;
        }
        str folder = str_format("generated/%s/%s/", domain_name, user);
        make_directories(folder + file);
        write_regular_file(content, folder + file);
        str line = str_format("%s-%s-%s %s: %s %s %s\r\n", str_from_int(t.year), two(t.month),
                              two(t.day),
                              str_format("%s:%s:%s", two(t.hour), two(t.minute), two(t.second)),
                              address, definition_name,
                              requested == values.end() ? str() : requested->second);
        append_history_line(folder + str("history.txt"), line, max_history_size);
    }
}

}  // namespace

bool append_history_line(const str& path, const str& line, int max_size) {
    str text = read_file(path, true) + line;
    while (str_length(text) > max_size) {
        int end = str_find(text, str("\n"));
        if (end < 0) {
            str_clear(text);
            break;
        }
        text = str_from(text, end + 1);
    }
    return write_regular_file(text, path);
}

str mask_account_secrets(const str& text, const std::vector<int>& accounts) {
    str out = text;
    const str stars("********");
    for (int account : accounts) {
        for (const char* column : {"password", "web_pass", "mb_pin"})
            out = replace_all(out, get_account_setting(account, str(column)), stars);
        out = replace_all(out, get(domains, get_account_domain(account), "prov_pass"), stars);
    }
    return out;
}

str make_pnp_tar(int domain_id, int account_id, const str& definition_name,
                 const pnp_definition& d, pnp_request_values& values) {
    str domain = str_from_int(domain_id), account = str_from_int(account_id);
    int32_t row = find_row(images, str("domain"), domain, str("user"), account, str("category"),
                           d.category, str("resolution"), d.resolution);
    if (row == 0)
        row = find_row(images, str("domain"), domain, str("user"), str(), str("category"), d.category,
                       str("resolution"), d.resolution);
    if (row == 0) row = find_row(images, str("domain"), str(), str("user"), str());
    if (row == 0 || !prov_hooks.make_tar) return str();
    values[str("content-type")] = str("application/tar");
    return prov_hooks.make_tar(definition_name, get(images, row, "content"), tar_time);
}

str render_pnp_file(const std::vector<int>& accounts, const str& definition_name,
                    pnp_request_values& values) {
    auto found = pnp_definitions.find(definition_name);
    if (found == pnp_definitions.end()) return str();
    const pnp_definition& d = found->second;
    int account = 0, domain = 0;
    if (!accounts.empty()) {
        account = accounts.front();
        domain = get_account_domain(account);
        if (log_enabled(LOG_PROV, 8))
            log_prov(domain, 8,
                     str_format("PnP: Using the credentials of %s@%s for file %s",
                                get_account_user(account), get_domain_name(domain), definition_name),
                     str_empty);
    }
    str content;
    if (d.log) {
        auto body = values.find(str("body"));
        if (body != values.end()) content = body->second;
    } else if (str_equals_cstr(d.encoding, "tar")) {
        content = make_pnp_tar(domain, account, definition_name, d, values);
    } else {
        values[str("content-type")] = str(str_equals_cstr(d.encoding, "xml") ? "text/xml" : "text/plain");
        str modified;
        str template_text =
            web_file_lookup ? web_file_lookup(definition_name, modified, account, domain) : str();
        if (str_length(template_text) >= 3 && str_equals_bytes(str_left(template_text, 3), "\xEF\xBB\xBF", 3))
            template_text = str_from(template_text, 3);
        if (str_is_empty(template_text))
            log_prov(domain, 5, str_format("PnP: no template %s", definition_name), str_empty);
        content = pnp_evaluate(template_text, definition_name, d.encoding, accounts, values, 1);
    }
    if (str_equals_cstr(read_setting("tftp_log"), "true")) {
        keep_copies(accounts, definition_name, content, values, domain);
    } else if (log_enabled(LOG_PROV, 8) || (domain >= 1 && log_enabled_domain(LOG_PROV, 8, domain))) {
        str shown = mask_account_secrets(content, accounts);
        if (str_length(content) <= 2047)
            log_prov(domain, 8, str("Generated PnP file:"), shown);
        else
            log_prov(domain, 8, str("Generated PnP file (first 2K):"),
                     mask_account_secrets(str_left(content, 2048), accounts));
    }
    return content;
}
