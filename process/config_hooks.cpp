// The trace levels of the process's locks, from the setting thread_level:
// blank-separated words "key=number"; a key missing from the text sets 0.
#include "process/config_hooks.h"

#include "base/log.h"
#include "base/mutex.h"
#include "base/text_utils.h"
#include "crypto/tls_session_cache.h"
#include "net/black_white.h"
#include "net/interfaces.h"
#include "net/run_locks.h"

namespace {

// The locks named by the setting; "str" is str_mutex, the pool's lock for new
// blocks from the C heap, set through its own call.
struct named_lock {
    const char* key;
    mutex* lock;
};
const named_lock named_locks[] = {
    {"ctrl", &ctrl_run_mutex}, {"srv", &srv_run_mutex}, {"bw", &bw_mutex},
    {"log", &log_mutex},       {"ip", &ip_mutex},       {"tls", &tls_mutex},
};
const int named_lock_count = int(sizeof named_locks / sizeof named_locks[0]);

}  // namespace

void set_mutex_thresholds(const str& text) {
    int levels[named_lock_count] = {};
    int strings = 0;
    for (const str& word : split_to_list(text, ' ')) {
        str key = str_field(word, 0, '=');
        int level = str_to_int(str_field(word, 1, '='));
        if (str_equals_cstr(key, "str")) strings = level;
        for (int i = 0; i < named_lock_count; i++)
            if (str_equals_cstr(key, named_locks[i].key)) levels[i] = level;
    }
    for (int i = 0; i < named_lock_count; i++)
        mutex_set_trace_level(*named_locks[i].lock, unsigned(levels[i]));
    set_str_mutex_trace(strings);
}
