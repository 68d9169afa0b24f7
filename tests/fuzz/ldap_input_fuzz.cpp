// Bytes from an LDAP client as the directory server takes them, in two reads
// split at the first byte's count, on a connection that is unbound or (for
// inputs of odd length) already bound as an extension whose directory has
// rows of each pass: every answer is one or more complete messages with
// message ids, nothing is consumed that was not given, no bind succeeds or
// changes the bound account, and a closed connection sends nothing further.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "base/mutex.h"
#include "net/run_locks.h"
#include "provisioning/ldap_ber.h"
#include "provisioning/ldap_server.h"
#include "store/table.h"
#include "store/table_catalogue.h"
#include "store/table_loading.h"

namespace {

// Domain 1 with extensions 1 (the bound one) and 2, a personal, a shared and
// a synchronised address-book row; in memory only, no row files.
void make_directory() {
    for (table* t : {&domains, &users, &extensions, &adrbook})
        set_table_persistent(*t, false);
    set_cell(domains, 1, "name", str("example.com"), false, false);
    for (int32_t account : {1, 2}) {
        set_cell(users, account, "type", str("extensions"), false, false);
        set_cell(users, account, "domain", str("1"), false, false);
        set_cell(users, account, "id", str_from_int(account), false, false);
        set_cell(extensions, account, "first_name", str("Anna"), false, false);
        set_cell(extensions, account, "display_name", str(account == 1 ? "Berg" : "Smith"), false, false);
    }
    set_cell(extensions, 1, "web_pass", str("kq7Vw2xZ9pLm4Rt8Yb3N"), false, false);
    for (int32_t row : {1, 2}) {
        set_cell(adrbook, row, "domain", str("1"), false, false);
        set_cell(adrbook, row, "user", str(row == 1 ? "1" : ""), false, false);
        set_cell(adrbook, row, "first", str("Bob"), false, false);
        set_cell(adrbook, row, "name", str("Smithson"), false, false);
        set_cell(adrbook, row, "number", str(row == 1 ? "+4930123456" : "777"), false, false);
        set_cell(adrbook, row, "mobile", str("+15550001"), false, false);
    }
    set_cell(synced_contacts, 1, "user", str("1"), false, false);
    set_cell(synced_contacts, 1, "first", str("Carl"), false, false);
    set_cell(synced_contacts, 1, "name", str("Smithfield"), false, false);
    set_cell(synced_contacts, 1, "mobile", str("+4930555"), false, false);
}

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
    if (!ready) register_tables();
    mutex_lock(ctrl_run_mutex, "fuzz", 1);
    if (!ready) make_directory();
    ready = true;
    str input(data, int(size));
    int split = size ? data[0] % (int(size) + 1) : 0;
    str buffer;
    const int bound = size % 2 == 1 ? 1 : 0;
    int account = bound, domain = bound;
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
    if (peer.answers_after_close != 0 || account != bound) abort();
    mutex_unlock(ctrl_run_mutex, "fuzz", 2);
    return 0;
}
