// The trace levels of the process's locks, from the setting thread_level:
// blank-separated words "key=number"; a key missing from the text sets 0.
#include "process/config_hooks.h"

#include "base/log.h"
#include "base/mutex.h"
#include "process/run_locks.h"

void set_mutex_thresholds(const str& text) {
    int ctrl = 0, srv = 0, log = 0, strings = 0;
    int n = str_length(text), at = 0;
    while (at < n) {
        while (at < n && str_char_at(text, at) == ' ')
            at++;
        int start = at;
        while (at < n && str_char_at(text, at) != ' ')
            at++;
        str word = str_substr(text, start, at - start);
        str key = str_field(word, 0, '=');
        int level = str_to_int(str_field(word, 1, '='));
        if (str_equals_cstr(key, "ctrl"))
            ctrl = level;
        else if (str_equals_cstr(key, "srv"))
            srv = level;
        else if (str_equals_cstr(key, "log"))
            log = level;
        else if (str_equals_cstr(key, "str"))
            strings = level;
    }
    mutex_set_trace_level(ctrl_run_mutex, unsigned(ctrl));
    mutex_set_trace_level(srv_run_mutex, unsigned(srv));
    mutex_set_trace_level(log_mutex, unsigned(log));
    set_str_mutex_trace(strings);
}
