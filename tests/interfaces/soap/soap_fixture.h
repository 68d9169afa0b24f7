// The SOAP operations in process: a scratch store with the account tables
// (tests/accounts/account_fixture.h), envelopes run through the dispatcher
// with a session of any level, and xmllint's reading of every answer.
#pragma once

#include <string>

#include "interfaces/soap/soap_admin.h"
#include "support/shell.h"
#include "tests/accounts/account_fixture.h"

namespace soap_fixture {

// "<soapenv:Envelope ...><soapenv:Body>" + children + "</soapenv:Body>...".
inline std::string envelope(const std::string& body_children) {
    return "<?xml version=\"1.0\" encoding=\"utf-8\"?><soapenv:Envelope "
           "xmlns:soapenv=\"http://schemas.xmlsoap.org/soap/envelope/\" "
           "xmlns:sns=\"urn:test\"><soapenv:Body>" +
           body_children + "</soapenv:Body></soapenv:Envelope>";
}

struct answer {
    int status = 200;
    std::string reason;
    std::string reply;
};

// A session of that level; "domain" and "user" variables when not 0.
inline soap_session session(int level, int domain = 0, int user = 0) {
    soap_session s;
    s.level = level;
    if (domain) s.variables[str("domain")] = str_from_int(domain);
    if (user) s.variables[str("user")] = str_from_int(user);
    return s;
}

// The whole request text through soap_admin_request, as the web server
// hands it over.
inline answer run_request(const std::string& request, soap_session s = session(0),
                          const std::string& allowed = "") {
    answer a;
    str reason, reply;
    soap_admin_request(s, str(request.c_str(), int(request.size())), a.status, reason, reply,
                       str(allowed.c_str(), int(allowed.size())));
    a.reason = std::string((const char*)str_data(reason), size_t(str_length(reason)));
    a.reply = std::string((const char*)str_data(reply), size_t(str_length(reply)));
    return a;
}

// Body children wrapped in an envelope.
inline answer run_body(const std::string& body_children, soap_session s = session(0),
                  const std::string& allowed = "") {
    return run_request(envelope(body_children), s, allowed);
}

// Whether xmllint reads the text as well-formed XML.
inline bool well_formed(const std::string& text) {
    std::string file = temp_file(text);
    std::string out = run_command("xmllint --noout '" + file + "' 2>&1; echo rc=$?");
    unlink(file.c_str());
    return out == "rc=0";
}

// The text between "<name>" and the next "</" after the first occurrence;
// "" when there is none.
inline std::string element_text(const std::string& xml, const std::string& name) {
    size_t at = xml.find("<" + name + ">");
    if (at == std::string::npos) return "";
    at += name.size() + 2;
    size_t end = xml.find("</", at);
    return end == std::string::npos ? "" : xml.substr(at, end - at);
}

// Every "<Index>" value of the reply, blank-separated.
inline std::string indexes(const std::string& reply) {
    std::string out;
    for (size_t at = reply.find("<Index>"); at != std::string::npos;
         at = reply.find("<Index>", at + 1)) {
        size_t end = reply.find("</Index>", at);
        if (!out.empty()) out += " ";
        out += reply.substr(at + 7, end - at - 7);
    }
    return out;
}

}  // namespace soap_fixture
