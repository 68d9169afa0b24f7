// Posting from the control half: envelope, then the server-bound queue.
#include "link/control/ctrl_post.h"

#include <atomic>

#include "base/mutex.h"
#include "link/common/envelope.h"
#include "link/server_queue.h"
#include "net/run_locks.h"

void (*ctrl_post_seam)(const str& body) = nullptr;

namespace {

std::atomic<uint64_t> rtp_timeouts{0};
std::atomic<uint64_t> call_timeouts{0};

}  // namespace

void ctrl_post_soap(const str& body) {
    mutex_must_not_own(srv_run_mutex, "ctrl_post_soap", 1);
    if (ctrl_post_seam) {
        ctrl_post_seam(body);
        return;
    }
    dravel_post(soap_envelope(body));
}

int publishers_size() {
    return 0;
}

uint64_t rtp_timeout_notices() {
    return rtp_timeouts.load(std::memory_order_relaxed);
}

uint64_t call_timeout_notices() {
    return call_timeouts.load(std::memory_order_relaxed);
}

void count_timeout_notice(const str& type) {
    if (str_equals_cstr(type, "email_rtp_timeout")) rtp_timeouts++;
    if (str_equals_cstr(type, "email_call_timeout")) call_timeouts++;
}
