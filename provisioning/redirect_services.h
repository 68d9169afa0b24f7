// The phone makers' redirection services: each phone's MAC is registered,
// by XML-RPC over HTTPS with Basic authorization, with its maker's service
// together with the address the phone is to be provisioned from, and
// deregistered when it leaves its extension. Caller holds ctrl_run_mutex.
#pragma once

#include "base/str.h"
#include "net/web_client.h"

// The partner maker's IEEE OUI, service 1.
extern const char* const partner_mac_prefix;

// 1 to 4 by the first six characters of a 12-character MAC (upper-case
// hexadecimal; case matters), 0 for none.
int redirect_service_for_mac(const str& mac);

struct redirect_endpoint {
    str url;
    str user;
    str password;
};
// The service's endpoint URL (the setting "redirect_services" may replace
// it), user and password (read from the settings at each call).
redirect_endpoint redirect_service_endpoint(int service);
// What the setting "redirect_services" gives for a service: lines "N URL",
// each followed by the PEM text of the certificate that replaces the
// service's built-in one (none keeps it). False when it names the service
// nowhere.
bool read_redirect_replacement(const str& text, int service, str& url, str& certificate);

str redirect_target_url(int domain_id);

// The request bodies. items: list items as redirect_list_item makes them.
str redirect_register_body(int service, const str& mac, const str& target_or_server);
str redirect_deregister_body(int service, const str& mac);
str redirect_register_list_body(int service, const str& items, const str& target_or_server);
str redirect_deregister_list_body(int service, const str& items);
str redirect_add_server_body(const str& server_name, const str& target_url);
str redirect_list_item(const str& mac);
// The server name under which a service knows a target URL.
str redirect_server_name(const str& target_url);
// Whether an answer is an XML-RPC methodResponse with parameters under a
// 2xx status: anything else (a fault, no XML, another status) is a failure.
bool redirect_answer_accepted(int code, const str& body);

void redirect_post(int domain_id, int service, const str& body);
str redirect_add_server(int domain_id, int service, const str& target_url);
void ensure_redirect_certificate(int service);
void redirect_register_mac(int domain_id, const str& mac, const str& target_url);
void redirect_deregister_mac(int domain_id, const str& mac);
void redirect_register_list(int domain_id, int service, const str& items, const str& target_url);
void redirect_deregister_list(int domain_id, int service, const str& items);
// The entry for a change of an extension's MAC list, called once per MAC
// that left it (register clear) and once per MAC that joined it.
void redirect_update_macs(int domain_id, const str& mac_list, bool register_flag);
// The entry for the deletion of an extension, before its macs rows go.
void redirect_deregister_account(int account_id);
// Every MAC of the macs table, in lists by service and domain.
void sync_redirect_macs();
void log_redirect_response(const str& tag, const str& address, const str& upload_file, int code,
                           const str& body, const http_header_list& headers);
