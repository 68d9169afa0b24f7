// What the process layer does through the table store and the settings
// registry. The store is not part of the build yet: settings read as empty
// texts and there are no tables.
#include "process/store_access.h"

str read_setting(const char*) {
    return str_empty;
}
void apply_thread_level() {}
void load_settings_and_tables(const str&) {}
void apply_log_settings() {}
void clear_live_call_tables() {}
void apply_command_line_ports(int, int, int) {}
void post_all_settings() {}
void start_reading_large_tables() {}
void write_restart_request(const str&) {}
void clear_restart_request() {}
bool call_legs_exist() {
    return false;
}
void sample_call_statistics() {}
void run_midnight_jobs(time_ms) {}
