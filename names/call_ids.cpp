// Call-IDs of the calls the system places.
#include "names/call_ids.h"

#include <unistd.h>

#include "base/format.h"
#include "base/random.h"

namespace {

// This host's name as far as a Call-ID may carry it.
str call_id_host() {
    char name[256];
    if (gethostname(name, sizeof name) != 0) return str("pbx");
    name[sizeof name - 1] = 0;
    str host;
    for (const char* p = name; *p; p++) {
        char c = *p;
        bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                  c == '-' || c == '.';
        if (!ok) return str("pbx");
        str_append_char(host, (unsigned char)c);
    }
    return str_is_empty(host) ? str("pbx") : host;
}

}  // namespace

str make_call_id() {
    static const str host = call_id_host();
    return str_format("%h@%s", random_bytes(8), host);
}
