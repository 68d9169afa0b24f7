// The administration operations run directly on a scratch store: a domain
// with accounts, the SOAP log lines captured, and what a test reads of a
// reply envelope (a child's text, whether xmllint takes it).
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "interfaces/soap/soap_operations.h"
#include "support/hex.h"
#include "support/log_capture.h"
#include "support/shell.h"
#include "tests/calls/call_fixture.h"

struct soap_store {
    call_store store;
    soap_session admin;  // a temporary administrator session, level 0

    soap_store() {
        set_log_level(LOG_SOAP, str("9"));
        set_log_level(LOG_APP, str("9"));
        restart_log_capture();
    }

    static bool logged(const std::string& part) {
        for (const std::string& line : captured_log_lines())
            if (line.find(part) != std::string::npos) return true;
        return false;
    }
};

// The text between the tags of the first element of that name; "-" when
// there is none.
inline std::string reply_child(const str& reply, const std::string& name) {
    std::string xml = text_of(reply);
    size_t open = xml.find("<" + name + ">");
    if (open == std::string::npos) return "-";
    open += name.size() + 2;
    return xml.substr(open, xml.find("</" + name + ">", open) - open);
}

inline int reply_count(const str& reply, const std::string& piece) {
    std::string xml = text_of(reply);
    int n = 0;
    for (size_t at = xml.find(piece); at != std::string::npos; at = xml.find(piece, at + 1))
        n++;
    return n;
}
