// Start-up of the daemon, in a fixed order: everything here runs on the main
// thread before any other thread exists, then the thread becomes the control
// main loop.
#include "process/startup.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "base/files.h"
#include "base/log.h"
#include "base/log_writer.h"
#include "base/time_text.h"
#include "base/timezone.h"
#include "calls/call_objects.h"
#include "crypto/aes.h"
#include "crypto/certificate_folder.h"
#include "crypto/certificate_store.h"
#include "crypto/srtp_ctr.h"
#include "interfaces/smtp_client.h"
#include "link/control/writers_system.h"
#include "link/srv_registry.h"
#include "media/audio_thread.h"
#include "media/codec_registry.h"
#include "net/interfaces.h"
#include "net/listen_ports.h"
#include "net/syslog.h"
#include "net/udp.h"
#include "net/web_client.h"
#include "process/command_line.h"
#include "process/data_upgrade.h"
#include "process/load_stats.h"
#include "process/main_loop.h"
#include "process/neighbour_calls.h"
#include "process/prov_setup.h"
#include "process/snmp_agent.h"
#include "process/stop.h"
#include "process/store_access.h"
#include "process/threads.h"
#include "process/web_setup.h"
#include "process/wiring_control.h"
#include "process/wiring_server.h"
#include "services/conference_handler.h"
#include "services/scheduled_calls.h"
#include "sip/sip_threads.h"
#include "store/certificate_table.h"
#include "store/row_sync.h"
#include "store/settings_registry.h"
#include "store/table_loading.h"
#include "web/pages/translations.h"

str program_name;
str html_directory;
time_ns start_time = 0;
command_line_options process_options;

namespace {

void seed_random_generator() {
    int fd = open("/dev/urandom", O_RDONLY | O_CLOEXEC);
    if (fd < 0) return;
    unsigned seed = 0;
    for (int i = 0; i < 4; i++) {
        unsigned char byte = 0;
        if (read(fd, &byte, 1) != 1) byte = 0;
        seed = (seed << 8) | byte;
    }
    close(fd);
    srand(seed);
}

// Standard input, output and error go to /dev/null, so that no descriptor
// opened later (a socket, a row file) takes their numbers and receives
// stray output.
void detach_standard_streams() {
    int fd = open("/dev/null", O_RDWR | O_CLOEXEC);
    if (fd < 0) return;
    dup2(fd, 0);
    dup2(fd, 1);
    dup2(fd, 2);
    if (fd > 2) close(fd);
}

void write_pid_file(const str& path, pid_t pid) {
    std::string name(str_data(path), size_t(str_length(path)));
    int fd = open(name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return;
    fchmod(fd, 0600);
    str digits = str_from_int(int(pid));
    if (write(fd, str_data(digits), size_t(str_length(digits))) < 0) {
        // The daemon runs without a usable PID file.
    }
    close(fd);
}

// Forks; the parent writes the PID file and ends at once.
void detach_into_background() {
    detach_standard_streams();
    pid_t child = fork();
    if (child < 0) _exit(2);
    if (child > 0) {
        if (process_options.has_pid_file) write_pid_file(process_options.pid_file, child);
        _exit(0);
    }
    if (process_options.has_pid_file) set_pid_file_to_remove(process_options.pid_file);
}

void probe_ipv6() {
    if (!use_ipv6) return;
    UDP probe;
    use_ipv6 = open_udp(probe, 0, ip_any6, false);
}

int log_keep_setting() {
    str value = read_setting("log_keep");
    return str_is_empty(value) ? 3 : str_to_int(value);
}

void apply_command_line_log_level() {
    if (process_options.log_level < 0) return;
    str level = str_from_int(process_options.log_level);
    for (int category = 0; category < LOG_CATEGORIES; category++)
        set_log_level(category, level);
}

void log_working_directory() {
    char buffer[1024];
    if (getcwd(buffer, sizeof buffer) == nullptr) buffer[0] = 0;
    log_format(LOG_GENERAL, 1, "Working Directory is %S", (const char*)buffer);
}

// The web files and the time zones, read before the interfaces.
void read_web_files_and_timezones() {
    read_web_files(find_html_directory(html_directory, program_name), program_name);
    read_timezones();
}

// The certificate store from the certificates table; a first start seeds the
// table with the trusted authorities and makes the system's own key and
// certificate. The codecs, the phone description files and the translations
// join here once their modules exist. The wake-up calls need the time zones.
void read_data_files() {
    certificate_store::init();
    seed_certificates();
    load_wakeup_calls();
    load_translations();
    load_provisioning_descriptions();
    ensure_admin_password();
    ensure_snmp_community();
}

}  // namespace

void connect_layers() {
    wire_server_half();
    wire_control_half();
}

str resolve_program_name(const char* typed) {
    char path[PATH_MAX];
    ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    if (n <= 0) return str(typed);
    return str(path, int(n));
}

str find_html_directory(const str& given, const str& program) {
    if (!str_is_empty(given)) return given;
    str local("html");
    if (is_directory(local)) return local;
    int slash = str_find_last(program, str_slash);
    if (slash < 0) return local;
    str folder = str_left(program, slash);
    for (const char* candidate : {"/html", "/../html"}) {
        str path = folder + str(candidate);
        if (is_directory(path)) return path;
    }
    return local;
}

void set_core_limit() {
    rlimit limit = {RLIM_INFINITY, RLIM_INFINITY};
    setrlimit(RLIMIT_CORE, &limit);
}

void open_syslog() {
    openlog("PBX", LOG_PID, LOG_DAEMON);
}

void syslog_event(const str& text) {
    str line = text;
    syslog(LOG_NOTICE, "PBX: %.*s", str_length(line), c_str(line));
}

void load_configuration() {
    load_settings_and_tables(process_options.settings_file);
    apply_log_settings();
    apply_network_settings();
    if (!process_options.daemon) set_log_to_stderr(true);
    clear_live_call_tables();
    upgrade_data();
    rewrite_mac_table();
    schedule_conference_calls_at_load();
    check_conference_rooms();
}

void system_restart() {
    clear_live_call_tables();
    post_reset_to_server();
    // The tables are replaced: the waiting calls name rows of the old ones.
    clear_scheduled_calls();
    load_configuration();
    load_wakeup_calls();
    resend_state_to_server();
    http_set_port();
    reopen_sip_ports();
    notify_restart_to_admins();
    log_format(LOG_GENERAL, 0, "Restart");
}

int korvane_main(int argc, char** argv) {
    str bad_word;
    command_line_result parsed = parse_command_line(argc, argv, process_options, bad_word);
    if (parsed == command_line_version) {
        fprintf(stderr, "Version: %s\n", KORVANE_VERSION);
        return 0;
    }
    if (parsed == command_line_help) {
        print_usage(stdout);
        return 0;
    }
    if (parsed == command_line_error) {
        fprintf(stderr, "Error parsing %.*s\n", str_length(bad_word), c_str(bad_word));
        print_usage(stderr);
        return 1;
    }
    connect_layers();
    // Every file and folder the daemon creates is private to its user.
    umask(077);
    program_name = resolve_program_name(argv[0]);
    html_directory = process_options.html_directory;
    keep_closed_media_files = process_options.flash;

    if (!process_options.daemon) fprintf(stderr, "Starting up\n");
    init_call_ports();
    open_syslog();
    syslog_event(str("Starting up"));
    seed_random_generator();
    if (process_options.daemon) detach_into_background();
    probe_clock_precision();
    noop_hook();
    use_ipv4 = process_options.ipv4;
    use_ipv6 = process_options.ipv6;
    signal(SIGHUP, SIG_IGN);
    signal(SIGPIPE, SIG_IGN);
    signal(SIGXFSZ, SIG_IGN);
    install_stop_signals();
    if (process_options.core) set_core_limit();
    probe_ipv6();
    logging_active = true;
    install_system_syslog();
    set_log_keep_reader(log_keep_setting);

    aes_init_tables();
    aes_build_tables();
    load_certificate_folder();
    // Row changes the last run left in the journal reach the files before
    // the tables are read; this run's changes go to the journal.
    open_row_journal();
    load_configuration();
    apply_command_line_log_level();
    apply_command_line_ports(process_options);
    log_format(LOG_GENERAL, 1, "Starting up version %S", KORVANE_VERSION);
    read_web_files_and_timezones();
    init_ip();
    init_codecs();
    read_data_files();
    post_all_settings();
    renormalize_address_book();
    log_clock_precision();
    log_working_directory();
    noop_hook();
    start_time = time_ns_now();
    run_server();
}
