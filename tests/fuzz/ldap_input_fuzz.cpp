// Bytes from an LDAP client as the directory server takes them, in two reads
// split at the first byte's count: every answer is one or more complete
// messages with message ids, nothing is consumed that was not given, and a
// closed connection sends nothing further.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "base/mutex.h"
#include "net/run_locks.h"
#include "provisioning/ldap_ber.h"
#include "provisioning/ldap_server.h"
#include "store/table.h"
#include "store/table_loading.h"

namespace {

struct peer_state {
    bool closed = false;
    int answers_after_close = 0;
};

void check_answer(void* p, const str& bytes) {
    peer_state& peer = *static_cast<peer_state*>(p);
    if (peer.closed) peer.answers_after_close++;
    str rest = bytes, message, id;
    unsigned char tag = 0;
    if (str_is_empty(rest)) abort();
    while (!str_is_empty(rest)) {
        if (!ber_take(rest, tag, message) || tag != 0x30) abort();
        if (!ber_take(message, tag, id) || tag != 0x02 || ber_message_id(id) < 0) abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static bool ready = false;
    if (!ready) {
        register_tables();
        ready = true;
    }
    mutex_lock(ctrl_run_mutex, "fuzz", 1);
    str input(data, int(size));
    int split = size ? data[0] % (int(size) + 1) : 0;
    str buffer;
    int account = 0, domain = 0;
    peer_state peer;
    ldap_connection c(buffer, account, domain);
    c.size_limit = 65536;
    c.connection = &peer;
    c.send = check_answer;
    c.start_tls = [](void*, int) {};
    c.close = [](void* p) { static_cast<peer_state*>(p)->closed = true; };
    int given = 0;
    for (const str& part : {str_left(input, split), str_from(input, split)}) {
        if (c.closed) break;
        str_append(buffer, part);
        given += str_length(part);
        ldap_on_input(c);
        if (str_length(buffer) > given) abort();
    }
    if (peer.answers_after_close != 0 || account != 0) abort();
    mutex_unlock(ctrl_run_mutex, "fuzz", 2);
    return 0;
}
