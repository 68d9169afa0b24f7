// System status values: version and build, the time, the working
// directory, interfaces, sessions, calls, call records, e-mail counts, disk
// space, uptime and memory.
#include <sys/statvfs.h>
#include <unistd.h>

#include "base/date_format.h"
#include "base/escape.h"
#include "base/format.h"
#include "base/memory_stats.h"
#include "base/pool.h"
#include "base/product.h"
#include "base/time_values.h"
#include "base/timezone.h"
#include "calls/call_figures.h"
#include "net/interfaces.h"
#include "store/row_query.h"
#include "store/settings_registry.h"
#include "store/table.h"
#include "store/table_catalogue.h"
#include "web/commands/command_hooks.h"
#include "web/commands/page_commands.h"
#include "web/pages/ssi_frame.h"
#include "web/pages/translations.h"
#include "web/server/http_connection.h"
#include "web/server/web_sessions.h"

// Answers the status commands with short texts made afresh on each call from the clock, the
// settings, the row counts of the tables and the file system. run_status_command compares the name
// with each command in turn and writes one line or fragment. Figures held by other parts of the
// program come through page_hooks, whose entries may be null: a count then reads 0 and a text is
// left out or replaced. A known command returns true even when it had nothing to write.
const char* const program_build_date = "Jan  5 2016 11:14:27";

namespace {

bool is(const str& name, const char* word) {
    return str_equals_cstr(name, word);
}

// Keeps clock parts at two places, so that 9:05:07 reads 09:05:07.
str two_digits(int value) {
    return str_from_int(value, 2);
}

// The working directory; empty when it does not fit 1,024 bytes.
str working_directory() {
    char buffer[1024];
    // getcwd counts the closing null byte too, so the longest path that fits has 1,023 characters.
    // Its other failures also end in the empty text.
    if (!getcwd(buffer, sizeof buffer)) return str_empty;
    return str(buffer);
}

// Writes the free share of the file system that holds the working directory, and nothing when the
// figures can't be had.
void write_file_system_share(ssi_call& call) {
    str folder = working_directory();
    struct statvfs figures;
    // statvfs needs a null-terminated path, hence the added str_nul. The joined text is a
    // temporary that lives until the whole condition is evaluated, long enough for the call.
    if (str_is_empty(folder) || statvfs(c_str(folder + str_nul), &figures) != 0) return;
    // Some virtual file systems report 0 blocks; the division below would fail on them.
    if (figures.f_blocks == 0) return;
    // f_bavail counts the blocks open to ordinary processes, without the reserved ones. 250 of
    // 1,000 blocks give 25%, and fractions are cut off. The cast comes before the multiplication,
    // so the product is computed in 64 bits.
    call.write(str_format("%d%%", int(uint64_t(figures.f_bavail) * 100 / figures.f_blocks)));
}

int hook_count(int (*count)()) {
    return count ? count() : 0;
}

void write_uptime(ssi_call& call) {
    // Split below into days, hours, minutes and seconds: 93,784 seconds give 1 day and 02:03:04,
    // as 93,784 / 3,600 is 26, and 26 % 24 is 2.
    int64_t up = page_hooks.uptime_seconds ? page_hooks.uptime_seconds() : 0;
    local_time now = get_localtime3(uint32_t(time_ms_now() / 1000), get_system_timezone());
    call.write(str_format("%d/%d/%d %s:%s:%s (uptime: %d days %s:%s:%s)", now.year, now.month,
                          now.day, two_digits(now.hour), two_digits(now.minute),
                          two_digits(now.second), int(up / 86400), two_digits(int(up / 3600 % 24)),
                          two_digits(int(up / 60 % 60)), two_digits(int(up % 60))));
    // Three figures in units of 1,024 bytes. The two heap counters are loaded one after the other,
    // so they need not belong to the same instant.
    call.write(str_format(" (%d %d-%d)", int(get_str_pool_bytes() / 1024),
                          int(heap_bytes_obtained.load() / 1024),
                          int(heap_bytes_returned.load() / 1024)));
    call.write(str(" ") + (page_hooks.audio_stat ? page_hooks.audio_stat() : str()));
    // One setting chooses at most one dump; any other value ends the text here.
    str extended = read_setting("extended_status");
    // The server half's dumps are for system administrators only.
    if (is(extended, "true")) {
        // The hook's report comes first; get_meminfo stands in when no hook is set.
        call.write(str_format("<br><pre>%s</pre>\r\n",
                              page_hooks.meminfo ? page_hooks.meminfo() : get_meminfo()));
    } else if (is(extended, "reg_ins") && call.is_admin()) {
        if (page_hooks.reg_ins_info)
            call.write(str_format("<br>%s\r\n", page_hooks.reg_ins_info()));
    } else if (is(extended, "pending_packets") && call.is_admin()) {
        if (page_hooks.pending_packets)
            call.write(str_format("<br>%s\r\n", page_hooks.pending_packets()));
    }
}

}  // namespace

// Has to agree with the branches of run_status_command; the null entry ends the list.
const char* const status_command_names[] = {
    "version",    "build_date",
    "date",       "copyright",
    "copyright2", "cwd",
    "mac",        "http_sessions",
    "call_ports", "dom_statistics",
    "callstat",   "cdrstat",
    "emailstat",  "fsstat",
    "uptime",     "count_domain_recordings",
    "web_width",  nullptr,
};

bool run_status_command(ssi_call& call) {
    const str& name = call.name;
    if (is(name, "version")) {
        call.write(str(KORVANE_VERSION));
    } else if (is(name, "build_date")) {
        call.write(str(program_build_date));
    } else if (is(name, "date")) {
        call.write(format_local_time(uint32_t(time_ms_now() / 1000), get_system_timezone()));
    } else if (is(name, "copyright")) {
        call.write(str("\xc2\xa9"));
    } else if (is(name, "copyright2")) {
        call.write(str("\xc2\xa9 2016-2026"));
    } else if (is(name, "cwd")) {
        // A directory name may contain & or <, which would break the markup.
        call.write(xml_escape(working_directory()));
    } else if (is(name, "mac")) {
        call.write(get_mac_info());
    } else if (is(name, "http_sessions")) {
        call.write(str_format("Sessions: %d; HTTP=%d", http_sessions_size(),
                              int(connection_table.size())));
    } else if (is(name, "call_ports")) {
        if (page_hooks.call_port_rows) call.write(page_hooks.call_port_rows(call.page));
    } else if (is(name, "dom_statistics")) {
        call.write(str_format("Total Domains: %d, Total Accounts: %d", count_rows(domains),
                              count_rows(users)));
    } else if (is(name, "callstat")) {
        // The first pair comes from the call counters, the second counts the rows now in cobjs and
        // legs.
        call.write(str_format("Total %d/%d, Active %d/%d Calls", int(calls_connected()),
                              int(calls_unconnected()), count_rows(cobjs), count_rows(legs)));
    } else if (is(name, "cdrstat")) {
        call.write(str_format("Duration(%s): trunk = %d, extension = %d, ivr = %d",
                              read_setting("cdr_keep"), count_rows(cdrt), count_rows(cdre),
                              count_rows(cdri)));
    } else if (is(name, "emailstat")) {
        // Words 1 and 2 are the labels to translate, each followed by its count: labels "Sent" and
        // "Rejected" could give "Sent 12 Rejected 3".
        call.write(str_format("%s %d %s %d", translate_for_session(call.c, call.page, call.word(1)),
                              hook_count(page_hooks.emails_sent),
                              translate_for_session(call.c, call.page, call.word(2)),
                              hook_count(page_hooks.emails_rejected)));
    } else if (is(name, "fsstat")) {
        write_file_system_share(call);
    } else if (is(name, "uptime")) {
        write_uptime(call);
    } else if (is(name, "count_domain_recordings")) {
        // A connection whose domain has no row gets no figure at all, rather than a 0.
        if (row_exists(domains, call.c.domain_id))
            call.write(str_from_int(count(recs, str("d"), str_from_int(call.c.domain_id))));
    } else if (is(name, "web_width")) {
        // The page names the part to take off: a word of 200 gives 784.
        call.write(str_from_int(984 - str_to_int(call.word(1))));
    } else {
        return false;
    }
    return true;
}
