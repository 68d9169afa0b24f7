// HTTP and HTTPS provisioning: which definition serves the requested file,
// which accounts the device stands for, whether it must authenticate, and
// the answer. The web side hands in what it knows of the connection and
// sends the answer. Control half, caller holds ctrl_run_mutex.
#pragma once

#include "base/str.h"
#include "net/ip_address.h"
#include "provisioning/pnp_evaluate.h"

struct prov_authentication {
    bool ok = false;
    int account_id = 0;
    int domain_id = 0;
    bool by_mac = false;
};

struct prov_http_request {
    adr_port peer;
    bool is_tls = false;
    bool has_certificate_name = false;  // a verified client certificate names someone
    int session_account = 0;            // a logged-in web session on the connection
    int domain_id = 0;                  // from the Host header
    str head;                           // the raw request head
    // Checks the credentials (or the client certificate) of the request.
    prov_authentication (*authenticate)(void* connection, const str& credentials) = nullptr;
    void* connection = nullptr;
};

enum class prov_answer_kind { ok, not_found, challenge, check_authorization };

struct prov_http_answer {
    prov_answer_kind kind = prov_answer_kind::not_found;
    str body;          // ok: the file
    str content_type;  // ok
    str message;       // not_found: the error page's message
};

prov_http_answer handle_prov_request(const prov_http_request& request, const str& file_name,
                                     pnp_request_values& values);
