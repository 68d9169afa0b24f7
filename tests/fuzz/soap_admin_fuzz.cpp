// SOAP administration posts as a script could send them, through the real
// dispatcher with a session of the level the first byte picks; the second
// byte's low bit wraps the rest in an envelope. Every reply is empty or one
// complete XML element (behind an XML declaration for the CSTA answers)
// whose root the reader finds again; the status is
// 200, 403 (the level gate) or 500; a session below administrator changes
// no domain, alias, trunk or dial plan; the certificates are never touched.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "accounts/account_create.h"
#include "accounts/account_lookup.h"
#include "accounts/domain_create.h"
#include "accounts/form_session.h"
#include "base/xml.h"
#include "interfaces/soap/soap_admin.h"
#include "store/table.h"
#include "store/table_catalogue.h"
#include "store/table_loading.h"

namespace {

std::string t(const str& s) {
    return std::string(str_data(s), size_t(str_length(s)));
}

void check_reply(const std::string& reply) {
    if (reply.empty()) return;
    std::string body = reply;
    while (!body.empty() && (body.back() == '\n' || body.back() == '\r')) body.pop_back();
    // The CSTA answers open with an XML declaration.
    if (body.compare(0, 5, "<?xml") == 0) {
        size_t end = body.find("?>");
        if (end == std::string::npos) abort();
        body.erase(0, end + 2);
    }
    if (body.empty()) abort();
    const unsigned char* p = (const unsigned char*)body.data();
    int end = xml_element_end(p, 0, int(body.size()));
    // One element from the first byte to the last.
    if (body[0] != '<' || end != int(body.size()) - 1) abort();
    xml_node root(str(body.c_str(), int(body.size())), 1);
    if (str_is_empty(xml_node_name(root))) abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static bool ready = false;
    if (!ready) {
        char dir[] = "/tmp/soap_fuzz_XXXXXX";
        if (!mkdtemp(dir) || chdir(dir) != 0) abort();
        register_tables();
        create_domain(split_to_list(str("a.example localhost"), ' '));
        int domain = find_domain_exact(str("a.example"));
        form_session admin;
        admin.level = 0;
        set_session_variable(admin, "domain", str_from_int(domain));
        int account = create_user(admin, split_to_list(str("40 alice"), ' '), str("extensions"));
        set_cell(users, account, "id", str_from_int(new_row(extensions, true)), true, false);
        set_cell(certificates, 1, "name", str("server"), true, false);
        ready = true;
    }
    if (size < 2) return 0;
    int level = data[0] % 5;
    bool wrap = data[1] & 1;
    std::string children((const char*)data + 2, size - 2);
    std::string request =
        wrap ? "<soapenv:Envelope xmlns:soapenv=\"http://schemas.xmlsoap.org/soap/envelope/\">"
               "<soapenv:Body>" + children + "</soapenv:Body></soapenv:Envelope>"
             : children;
    soap_session s;
    s.level = level;
    s.variables[str("domain")] = str("1");
    s.variables[str("user")] = str("1");
    uint64_t before[] = {domains.changes, domain_alias.changes, trunks.changes, dial_plan.changes};
    uint64_t certificates_before = certificates.changes;
    int status = 200;
    str reason, reply;
    soap_admin_request(s, str(request.c_str(), int(request.size())), status, reason, reply, str());
    if (status != 200 && status != 403 && status != 500) abort();
    check_reply(t(reply));
    if (certificates.changes != certificates_before) abort();
    uint64_t after[] = {domains.changes, domain_alias.changes, trunks.changes, dial_plan.changes};
    if (level >= 2)
        for (int i = 0; i < 4; i++)
            if (before[i] != after[i]) abort();
    return 0;
}
