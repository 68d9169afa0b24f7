// The daemon with SIP for the end-to-end tests of the SOAP operations that
// reach phones, carriers and mail: the request files of requests/ with
// their placeholders filled, posted with curl from 127.0.0.1 (trusted by
// the default `soap_trusted_ip`), and what a test reads of the reply.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "support/paths.h"
#include "support/shell.h"
#include "tests/interfaces/soap/soap_peer.h"
#include "tests/process/daemon_fixture.h"
#include "tests/process/star_code_phones.h"

namespace soap_sip {

using namespace daemon_fixture;

struct reply {
    int code = 0;
    std::string body;
};

// The request file with each placeholder replaced by its value.
inline std::string request(const std::string& name,
                           const std::vector<std::pair<std::string, std::string>>& values = {}) {
    std::string t =
        read_all(std::string(source_dir()) + "/tests/interfaces/soap/requests/" + name + ".xml");
    for (const auto& [from, to] : values)
        for (size_t at = t.find(from); at != std::string::npos; at = t.find(from, at + to.size()))
            t.replace(at, from.size(), to);
    return t;
}

// Posts the envelope to the daemon's web port as text/xml.
inline reply post(const sip_daemon& d, const std::string& envelope) {
    std::string in = d.dir.path + "/soap-request.xml", out = d.dir.path + "/soap-reply.xml";
    write_text(in, envelope);
    std::string code =
        run_command("curl -s --max-time 30 -o '" + out +
                    "' -w '%{http_code}' -H 'Content-Type: text/xml' "
                    "-H 'SOAPAction: \"\"' --data-binary @'" +
                    in + "' http://127.0.0.1:" + std::to_string(d.http) + "/soap 2>&1");
    reply r;
    r.code = atoi(code.c_str());
    r.body = read_all(out);
    return r;
}

// The reply's checks of the SOAP daemon fixture: xmllint, and the text of
// an element ("" when there is none).
using soap_peer::element_text;
using soap_peer::well_formed;

}  // namespace soap_sip
