// CSTA messages as a client could send them, framed as on the wire and cut
// into messages as the web server cuts them, through the real dispatch. The
// first byte picks a connection without a session or one with a session.
// Every frame that goes out carries a length equal to its size (at most
// 65535), the request's invoke id or "9999", and XML whose root element
// parses back; an error answer names a known operation; the connection with
// a session keeps one.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "accounts/account_create.h"
#include "accounts/account_lookup.h"
#include "accounts/account_settings.h"
#include "accounts/domain_create.h"
#include "accounts/form_session.h"
#include "base/xml.h"
#include "interfaces/cti/csta_dispatch.h"
#include "interfaces/cti/csta_messages.h"
#include "interfaces/cti/csta_monitors.h"
#include "interfaces/cti/csta_sessions.h"
#include "interfaces/cti/cti_hooks.h"
#include "net/ip_address.h"
#include "store/table.h"
#include "store/table_catalogue.h"
#include "store/table_loading.h"

namespace {

std::string t(const str& s) {
    return std::string(str_data(s), size_t(str_length(s)));
}

std::map<int, std::string> bound;  // connection to session id
std::set<std::string> sessions;
std::vector<std::string> sent;

const char* const operations[] = {
    "invalidSessionID",         "serverResourcesBusy",         "invalidDeviceID",
    "invalidCalledDeviceID",    "invalidConnectionIdentifier", "invalidCallID",
    "serviceNotSupported",      "privilegeViolation",          "invalidMonitorObject",
    "invalidMonitorCrossRefID", "invalidForwardingType",       "invalidDeviceState",
    "invalidAgentGroup"};

void fill_hooks() {
    cti_hooks.send = [](int, const str& bytes) {
        sent.push_back(t(bytes));
        return true;
    };
    cti_hooks.connection_session = [](int n) { return str(bound[n].c_str()); };
    cti_hooks.set_connection_session = [](int n, const str& id) { bound[n] = t(id); };
    cti_hooks.connection_domain = [](int) { return 0; };
    cti_hooks.connection_peer = [](int, adr_port& peer) {
        adr_port_init(peer, parse_ip_adr(str("192.0.2.1")), 4000);
        return true;
    };
    cti_hooks.hold_output = [](int, int) {};
    cti_hooks.session_exists = [](const str& id) { return sessions.count(t(id)) > 0; };
    cti_hooks.create_session = [](const str& id, int, const str_map&) { sessions.insert(t(id)); };
    cti_hooks.erase_session = [](const str& id) { sessions.erase(t(id)); };
    cti_hooks.web_timeout_seconds = [] { return 60; };
}

void check(const std::string& frame, const std::string& invoke) {
    if (frame.size() < 8 || frame.size() > 65535) abort();
    if (frame[0] != 0 || frame[1] != 0) abort();
    if (size_t((unsigned char)frame[2] << 8 | (unsigned char)frame[3]) != frame.size()) abort();
    std::string id = frame.substr(4, 4);
    if (id != invoke && id != "9999") abort();
    xml_node root(str(frame.c_str() + 8, int(frame.size() - 8)), 1);
    str name = xml_node_name(root);
    if (str_is_empty(name)) abort();
    if (str_equals_cstr(name, "CSTAErrorCode")) {
        std::string op = t(csta_read_element(xml_content(root), "operation"));
        bool known = false;
        for (const char* o : operations)
            known = known || op == o;
        if (!known) abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static std::string base_session;
    if (base_session.empty()) {
        char dir[] = "/tmp/csta_fuzz_XXXXXX";
        if (!mkdtemp(dir) || chdir(dir) != 0) abort();
        register_tables();
        csta_init_monitors();
        create_domain(split_to_list(str("a.example"), ' '));
        int domain = find_domain_exact(str("a.example"));
        form_session admin;
        admin.level = 0;
        set_session_variable(admin, "domain", str_from_int(domain));
        for (const char* name : {"40", "41"}) {
            int account = create_user(admin, split_to_list(str(name), ' '), str("extensions"));
            set_cell(users, account, "id", str_from_int(new_row(extensions, true)), true, false);
            set_account_setting(account, str("web_pass"), str("pw"));
        }
        fill_hooks();
        std::string xml =
            "<StartApplicationSession><applicationInfo><applicationSpecificInfo>"
            "<sessionLoginInfo><userName>40</userName><password>pw</password><domain>a.example"
            "</domain></sessionLoginInfo></applicationSpecificInfo></applicationInfo>"
            "</StartApplicationSession>";
        csta_dispatch_request(1,
                              str("\0\0\0\0"
                                  "0001",
                                  8),
                              str(xml.c_str()));
        base_session = bound[1];
        if (base_session.empty()) abort();
    }
    if (size == 0) return 0;
    int connection = data[0] & 1 ? 1 : 2;
    bound[2].clear();
    std::string rest(reinterpret_cast<const char*>(data + 1), size - 1);
    // The web server's cut: two zero bytes and a length of at least 8.
    while (rest.size() > 8) {
        size_t length = size_t((unsigned char)rest[2] << 8 | (unsigned char)rest[3]);
        if (length < 8 || rest[0] != 0 || rest[1] != 0 || rest.size() < length) break;
        std::string message = rest.substr(0, length);
        rest = rest.substr(length);
        sent.clear();
        bool go_on = csta_dispatch_request(connection, str(message.c_str(), 8),
                                           str(message.c_str() + 8, int(length - 8)));
        for (const std::string& f : sent)
            check(f, message.substr(4, 4));
        if (!go_on) break;
    }
    csta_session kept;
    if (!csta_find_session(str(bound[1].c_str()), kept)) abort();
    // Sessions a start made on the way go again; the first one stays.
    if (bound[1] != base_session) {
        csta_remove_session(str(bound[1].c_str()));
        bound[1] = base_session;
    }
    if (!bound[2].empty()) csta_remove_session(str(bound[2].c_str()));
    return 0;
}
