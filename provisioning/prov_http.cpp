// The road of an HTTP provisioning request.
#include "provisioning/prov_http.h"

#include "accounts/account_lookup.h"
#include "accounts/account_names.h"
#include "base/format.h"
#include "base/log.h"
#include "provisioning/device_trust.h"
#include "provisioning/mac_binding.h"
#include "provisioning/pnp_definitions.h"
#include "provisioning/prov_render.h"
#include "store/row_query.h"
#include "store/table.h"
#include "store/table_catalogue.h"

namespace {

// Answers an HTTP or HTTPS request for a provisioning file. The file name, scheme and user agent
// select a definition; the accounts then come from the MAC found in the name, from the web session
// or, when these give none, from a login. The definition is rendered for those accounts, with the
// caller's values map carrying request data to the renderer and the content type back. Early exits
// return not_found, a challenge or check_authorization. Progress goes to the system log and, for a
// known domain, to the domain's log as well.
void log_prov(int domain, int level, const str& message) {
    if (log_enabled(LOG_PROV, level)) log_add_message(LOG_PROV, level, 0, message, str_empty);
    if (domain >= 1 && log_enabled_domain(LOG_PROV, level, domain))
        log_add_message(LOG_PROV, level, domain, message, str_empty);
}

void add_once(std::vector<int>& list, int account) {
    for (int a : list)
        if (a == account) return;
    list.push_back(account);
}

// The accounts that share a MAC with the account, in the order found.
std::vector<int> accounts_sharing_macs(int account) {
    // Goes from the account to its MAC rows and from each MAC back to the users that have it, so
    // the account itself is listed once it has a row. If 7 and 9 share a MAC, asking for 7 gives
    // both; an account without a MAC row gives an empty list.
    std::vector<int> list;
    for (int32_t row : select_rows(macs, str("user"), str_from_int(account)))
        for (int32_t other : select_rows(macs, str("adr"), get(macs, row, "adr"))) {
            int id = str_to_int(get(macs, other, "user"));
            if (id != 0) add_once(list, id);
        }
    return list;
}

str request_value(const pnp_request_values& values, const char* name) {
    auto found = values.find(str(name));
    return found == values.end() ? str() : found->second;
}

// The "mac" query of a logged-in device: 12 hexadecimal digits, upper-cased,
// bound only among the accounts of the device's own domain.
std::vector<int> bind_query_mac(const str& query_mac, int domain, const adr_port& peer,
                                bool session) {
    std::vector<int> list;
    // Tested before bind_mac is called, so malformed text or an account without a domain binds
    // nothing.
    if (!is_mac_text(query_mac) || domain == 0) return list;
    for (int account : bind_mac(domain, str_upper(query_mac), peer, session, true, domain))
        if (get_account_domain(account) == domain) list.push_back(account);
    return list;
}

}  // namespace

prov_http_answer handle_prov_request(const prov_http_request& r, const str& file_name,
                                     pnp_request_values& values) {
    prov_http_answer answer;
    int log_domain = r.domain_id;
    str peer = print_ip_adr(r.peer.ip, true);
    log_prov(log_domain, 8, str_format("HTTP: Received request for file %s from %s", file_name, peer));
    bool needs_authentication = false;
    str mac, capture;
    str definition = find_pnp_definition(file_name, str(r.is_tls ? "https" : "http"),
                                         request_value(values, "user-agent"), needs_authentication,
                                         mac, capture);
    if (str_is_empty(definition)) {
        answer.message = str("File ") + file_name + str(" not found");
        log_prov(log_domain, 7,
                 str_format("HTTP: Error finding %s, Send back 404 Not Found to %s", file_name, peer));
        return answer;
    }
    std::vector<int> accounts;
    bool session = false;
    if (!str_is_empty(mac)) {
        log_prov(log_domain, 8, str_format("Provisioning file %s looking for MAC %s", file_name, mac));
        // The session counts for bind_mac only when its account already has a row with this MAC; a
        // session of another account leaves the flag false.
        if (r.session_account != 0)
            for (int32_t row : select_rows(macs, str("adr"), mac))
                if (str_to_int(get(macs, row, "user")) == r.session_account) session = true;
        accounts = bind_mac(r.domain_id, mac, r.peer, session, false);
    } else if (r.session_account != 0) {
        accounts.push_back(r.session_account);
    }
    // A login is considered only when neither MAC nor session gave an account. A TLS client with a
    // certificate name is checked even if the definition needs no login, but a failure is then not
    // fatal: the file is rendered without accounts and with auth "false".
    bool authenticate = accounts.empty() &&
                        (needs_authentication || (r.is_tls && r.has_certificate_name));
    bool by_mac = false;
    bool logged_in = false;
    if (authenticate) {
        str credentials = str_trim(get_field_value(r.head, str("Authorization"), ':', str(" \t\r\n")),
                                   str(" \t\r\n"));
        if (str_is_empty(credentials)) credentials = request_value(values, "authorization");
        // Without a callback a.ok stays false, so a definition that needs a login is refused.
        prov_authentication a;
        if (r.authenticate) a = r.authenticate(r.connection, credentials);
        if (!a.ok && needs_authentication) {
            // Only a client that offered nothing, neither credentials nor a certificate name, is
            // challenged. One whose offer failed gets check_authorization, so a wrong password
            // does not start another challenge.
            if (str_is_empty(credentials) && !(r.is_tls && r.has_certificate_name)) {
                answer.kind = prov_answer_kind::challenge;
                log_prov(log_domain, 7,
                         str_format("HTTP: No Auth info in the request: Challenge %s", peer));
            } else {
                answer.kind = prov_answer_kind::check_authorization;
                if (a.account_id != 0)
                    log_prov(log_domain, 7,
                             str_format("HTTP: Invalid Auth from user %s: 400 Check Authorization to %s",
                                        get_account_address(a.account_id), peer));
                else
                    log_prov(log_domain, 7,
                             str_format("HTTP: Invalid Auth from unknown user: 400 Check "
                                        "Authorization to %s",
                                        peer));
            }
            return answer;
        }
        // Must be read before the map's "mac" is overwritten below with the MAC from the file
        // name.
        str query_mac = request_value(values, "mac");
        if (a.ok) {
            logged_in = true;
            by_mac = a.by_mac;
            int domain = get_account_domain(a.account_id);
            if (!str_is_empty(query_mac)) accounts = bind_query_mac(query_mac, domain, r.peer, session);
            else accounts = accounts_sharing_macs(a.account_id);
            if (accounts.empty()) accounts.push_back(a.account_id);
        }
    }
    // From here on the map holds the server's own findings: these assignments replace anything the
    // request supplied under the same names, such as an "auth" or "ip" query.
    values[str("ip")] = r.peer.ip;
    values[str("mac")] = mac;
    values[str("macauth")] = str(by_mac ? "true" : "false");
    values[str("match")] = capture;
    values[str("filename")] = file_name;
    // The default type; the entry is read again after rendering, so a type put into the map
    // meanwhile reaches the answer.
    values[str("content-type")] = str("text/plain");
    values[str("auth")] = str(accounts.empty() ? "false" : "true");
    str content = render_pnp_file(accounts, definition, values);
    // An empty rendering is answered like a missing file, and returning here keeps the address off
    // the whitelist even after a login.
    if (str_is_empty(content)) {
        answer.message = str("File ") + file_name + str(" is empty");
        log_prov(log_domain, 7,
                 str_format("HTTP: Error generating or finding %s, Send back 404 Not Found to %s",
                            definition, peer));
        return answer;
    }
    // Only a device that logged in is trusted, and only for provisioning.
    if (logged_in) whitelist_device_address(r.peer);
    answer.kind = prov_answer_kind::ok;
    answer.body = content;
    answer.content_type = values[str("content-type")];
    log_prov(log_domain, 8,
             str_format("HTTP: file %s based on template %s is sent to %s", file_name, definition, peer));
    return answer;
}
