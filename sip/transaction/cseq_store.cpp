#include "sip/transaction/cseq_store.h"

#include <atomic>

#include "base/mutex.h"
#include "base/random.h"
#include "link/server_messages.h"
#include "net/run_locks.h"
#include "sip/sip_message.h"

std::map<str, cseq_entry, str_less_fn> cseq_store;

namespace {

const uint32_t start_numbers = 32768;
// The size of cseq_store, for readers without srv_run_mutex.
std::atomic<int> entry_count{0};

void count_entries() {
    entry_count.store(int(cseq_store.size()), std::memory_order_relaxed);
}

// report: post the start number (a request numbered at once reports its
// own number instead).
cseq_entry& make_entry(const str& call_id, const str& tag, bool flag, bool report) {
    auto [it, made] = cseq_store.try_emplace(cseq_key(call_id, tag));
    if (made) {
        count_entries();
        it->second.current = random_range(0, start_numbers);
        it->second.flag = flag;
        if (report) srv_post_cseq_set(call_id, tag, it->second.current);
    }
    return it->second;
}

bool is_method(const sip_message& m, const char* name) {
    return str_equals_cstr(m.method, name);
}

}  // namespace

str cseq_key(const str& call_id, const str& tag) {
    if (str_is_empty(tag)) return call_id;
    str key = call_id;
    str_append_char(key, ' ');
    str_append(key, tag);
    return key;
}

void cseq_create(const str& call_id, const str& tag, bool flag) {
    mutex_must_own(srv_run_mutex, "cseq_create", 1);
    make_entry(call_id, tag, flag, true);
}

void cseq_delete(const str& call_id, const str& tag) {
    mutex_must_own(srv_run_mutex, "cseq_delete", 1);
    if (cseq_store.erase(cseq_key(call_id, tag)) == 0) return;
    count_entries();
    srv_post_cseq_delete(call_id, tag);
}

void cseq_load(const str& call_id, const str& tag, uint32_t number) {
    mutex_must_own(srv_run_mutex, "cseq_load", 1);
    cseq_entry& e = cseq_store[cseq_key(call_id, tag)];
    e.current = number;
    e.invite = 0;
    count_entries();
}

int dialog_cseqs_size() {
    return entry_count.load(std::memory_order_relaxed);
}

void cseq_number_request(sip_message& request) {
    str tag = sip_address_get_tag(request.from);
    auto it = cseq_store.find(cseq_key(request.call_id, tag));
    if (it == cseq_store.end() && !str_is_empty(tag)) it = cseq_store.find(request.call_id);
    bool ack = is_method(request, "ACK");
    bool cancel = is_method(request, "CANCEL") && request.invite_branch;
    if (it == cseq_store.end()) {
        // A request that carries its own number and is no new step of a
        // dialog needs no entry.
        if (request.cseq != 0 || ack || cancel) return;
        it = cseq_store.find(cseq_key(request.call_id, tag));
        if (it == cseq_store.end()) {
            make_entry(request.call_id, tag, false, false);
            it = cseq_store.find(cseq_key(request.call_id, tag));
        }
    }
    cseq_entry& e = it->second;
    const str& entry_tag = str_length(it->first) == str_length(request.call_id) ? str_empty : tag;
    if (request.cseq == 0) {
        if (ack || cancel) {
            request.cseq = e.invite;
            return;
        }
        request.cseq = ++e.current;
        srv_post_cseq_set(request.call_id, entry_tag, e.current);
    } else if (request.cseq > e.current && !ack && !cancel) {
        e.current = request.cseq;
        srv_post_cseq_set(request.call_id, entry_tag, e.current);
    }
    if (is_method(request, "INVITE")) e.invite = request.cseq;
}
