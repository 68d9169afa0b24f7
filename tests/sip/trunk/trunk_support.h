// Helpers of the trunk tests: SetupTrunk and friends through the server
// half's dispatcher, and the control-bound messages they cause.
#pragma once

#include <string>
#include <vector>

#include "base/format.h"
#include "link/control_queue.h"
#include "link/server_dispatch.h"
#include "sip/domains/srv_domains.h"
#include "sip/trunk/srvtrunk.h"
#include "sip/trunk/trunk_soap.h"

inline std::string text_of(const str& v) {
    return std::string(str_data(v), size_t(str_length(v)));
}

// Dispatches one server-bound message body, as the drain of the
// server-bound queue does.
inline void dispatch_body(const std::string& body) {
    srv_dispatch_soap(
        str(("<env:Envelope><env:Body>" + body + "</env:Body></env:Envelope>").c_str()));
}

// The bodies of the control-bound messages posted since the last call.
inline std::vector<std::string> posted_bodies() {
    std::vector<std::string> out;
    str text;
    while (take_control_message(text)) {
        std::string all = text_of(text);
        size_t start = all.find("<env:Body>");
        size_t end = all.find("</env:Body>");
        if (start == std::string::npos || end == std::string::npos) continue;
        out.push_back(all.substr(start + 10, end - start - 10));
    }
    return out;
}

// Connects the handlers, starts from no trunks and no posted messages, and
// leaves none behind.
struct trunk_test_state {
    trunk_test_state() {
        connect_trunks();
        connect_domains();
        clear_srvtrunks();
        posted_bodies();
    }
    ~trunk_test_state() {
        clear_srvtrunks();
        posted_bodies();
    }
};
