// Message bodies of the server half, each one element "sns:" + its name with
// its children in catalogue order and no white space between them.
#include "link/server_messages.h"

#include "base/encoding.h"
#include "base/format.h"
#include "link/server_dispatch.h"

namespace {

// 18 groups of four characters: CR LF after every 72 characters.
const int certificate_groups_per_line = 18;

}  // namespace

void srv_post_black_list_adr(const str& address, bool blocked, const str& reason, const str& body) {
    str text = str_format("<sns:BlackListAdr><Adr>%m</Adr><State>%S</State>", address,
                          blocked ? "true" : "false");
    if (!str_is_empty(reason)) str_append(text, str_format("<Reason>%m</Reason>", reason));
    if (!str_is_empty(body)) str_append(text, str_format("<Body>%m</Body>", body));
    str_append_cstr(text, "</sns:BlackListAdr>");
    srv_post_soap(text);
}

void srv_post_report_rejected_certificate(const str& subject, const str& type, const str& der) {
    str certificate =
        str_format("---BEGIN CERTIFICATE---\r\n%s\r\n---END CERTIFICATE---\r\n",
                   base64_encode(der, certificate_groups_per_line));
    srv_post_soap(str_format("<sns:ReportRejectedCertificate><Subject>%m</Subject><Type>%m</Type>"
                             "<Certificate>%m</Certificate></sns:ReportRejectedCertificate>",
                             subject, type, certificate));
}

void srv_post_dns_response(const str& address, const str& type, const str& result,
                           const str& argument) {
    srv_post_soap(str_format("<sns:DNSResponse><Adr>%m</Adr><Result>%m</Result><Type>%m</Type>"
                             "<Arg>%m</Arg></sns:DNSResponse>",
                             address, result, type, argument));
}
