// Builders of the messages the server half sends to the control half, each
// named after its message; values are XML-escaped unless the message says
// "as is".
#pragma once

#include "base/str.h"

// BlackListAdr: a source became blocked (true) or was released (false);
// reason is the list kind in decimal, body the reason text.
void srv_post_black_list_adr(const str& address, bool blocked, const str& reason, const str& body);
// ReportRejectedCertificate: type "rc" when the system was the TLS server,
// "rs" when it was the client; the certificate as DER bytes.
void srv_post_report_rejected_certificate(const str& subject, const str& type, const str& der);
// DNSResponse: the answer to a DNSRequest (name asked, type text asked, the
// lookup's result, the request's reference text); all escaped.
void srv_post_dns_response(const str& address, const str& type, const str& result,
                           const str& argument);
