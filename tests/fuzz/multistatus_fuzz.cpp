// Answers of any shape through the multistatus reader: it never reads out
// of bounds nor keeps more responses than its bound, and what it reads,
// written back as a multistatus of its own, reads back the same.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "base/format.h"
#include "interfaces/connectors/multistatus.h"

namespace {

str write_back(const multistatus& m) {
    str out(
        "<?xml version=\"1.0\"?><a:multistatus xmlns:a=\"DAV:\" "
        "xmlns:b=\"urn:ietf:params:xml:ns:carddav\" xmlns:c=\"http://calendarserver.org/ns/\">");
    for (const multistatus_response& r : m.responses) {
        str_append(out, str_format("<a:response><a:href>%m</a:href>", r.href));
        if (!str_is_empty(r.status))
            str_append(out, str_format("<a:status>%m</a:status>", r.status));
        str_append(out, str_format("<a:propstat><a:prop><a:getetag>%m</a:getetag><a:sync-token>%m"
                                   "</a:sync-token><c:getctag>%m</c:getctag><a:displayname>%m"
                                   "</a:displayname><b:address-data>%m</b:address-data></a:prop>"
                                   "</a:propstat></a:response>",
                                   r.etag, r.sync_token, r.ctag, r.display_name, r.address_data));
    }
    str_append(out, str_format("<a:sync-token>%m</a:sync-token></a:multistatus>", m.sync_token));
    return out;
}

bool same(const multistatus_response& a, const multistatus_response& b) {
    return str_equals(a.href, b.href) && str_equals(a.status, b.status) &&
           str_equals(a.etag, b.etag) && str_equals(a.sync_token, b.sync_token) &&
           str_equals(a.ctag, b.ctag) && str_equals(a.display_name, b.display_name) &&
           str_equals(a.address_data, b.address_data);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    str input(data, int(size));
    multistatus m;
    bool ok = read_multistatus(input, m);
    if (int(m.responses.size()) > multistatus_max_responses) abort();
    if (!ok) return 0;
    // A CR read from a character reference would come back as a line end.
    for (const multistatus_response& r : m.responses)
        for (const str* s : {&r.href, &r.status, &r.etag, &r.sync_token, &r.ctag, &r.display_name,
                             &r.address_data})
            if (str_contains_char(*s, '\r')) return 0;
    if (str_contains_char(m.sync_token, '\r')) return 0;
    multistatus again;
    if (!read_multistatus(write_back(m), again)) abort();
    if (again.responses.size() != m.responses.size()) abort();
    for (size_t i = 0; i < m.responses.size(); i++)
        if (!same(m.responses[i], again.responses[i])) abort();
    if (!str_equals(again.sync_token, m.sync_token)) abort();
    return 0;
}
