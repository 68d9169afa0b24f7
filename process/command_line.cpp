// The daemon's command line: options compared exactly, left to right; the
// first word not recognised ends the parsing.
#include "process/command_line.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

const char* const usage_lines[] = {
    "usage: korvane",
    "--no-daemon: Do not detach from tty",
    "--dir <dir>: Set root directory",
    "--http-port <n>: set http port",
    "--https-port <n>: set https port",
    "--ldap-port <n>: set ldap port",
    "--sip-udp-port <n>: set SIP UDP port",
    "--sip-tcp-port <n>: set SIP TCP port",
    "--sip-tls-port <n>: set SIP TLS port",
    "--http-dir <dir>: Set http dir",
    "--version: report version",
    "--help: show this text",
    "--log: Set log level",
    "--flash: Assume slow file system",
    "--ipv4 <true|false>: Use IPv4",
    "--ipv6 <true|false>: Use IPv6",
    "--config <f>: read configuration from file f",
    "--pidfile <f>: Write PID to file f",
    "--default <f>: read default config from file f",
};

// A SIP port given on the command line: 1 to 65535, digits alone (the
// setting it replaces also takes address lists, which this never is).
bool sip_port_of(const char* value, int& port) {
    if (value[0] == 0 || strlen(value) > 5 || strspn(value, "0123456789") != strlen(value))
        return false;
    port = atoi(value);
    return port >= 1 && port <= 65535;
}

bool is_true_word(const char* value) {
    return strcasecmp(value, "true") == 0;
}

// Applies an option with an argument; false when the word is no such option.
bool apply_with_argument(const char* word, const char* value, command_line_options& o) {
    str v(value);
    if (strcmp(word, "--http-port") == 0)
        o.http_port = str_to_int(v);
    else if (strcmp(word, "--https-port") == 0)
        o.https_port = str_to_int(v);
    else if (strcmp(word, "--ldap-port") == 0)
        o.ldap_port = str_to_int(v);
    else if (strcmp(word, "--sip-udp-port") == 0)
        return sip_port_of(value, o.sip_udp_port);
    else if (strcmp(word, "--sip-tcp-port") == 0)
        return sip_port_of(value, o.sip_tcp_port);
    else if (strcmp(word, "--sip-tls-port") == 0)
        return sip_port_of(value, o.sip_tls_port);
    else if (strcmp(word, "--http-dir") == 0)
        o.html_directory = html_directory_of(v);
    else if (strcmp(word, "--log") == 0)
        o.log_level = str_to_int(v);
    else if (strcmp(word, "--config") == 0)
        o.settings_file = v;
    else if (strcmp(word, "--pidfile") == 0) {
        o.pid_file = v;
        o.has_pid_file = true;
    } else if (strcmp(word, "--dir") == 0) {
        // A directory that cannot be entered leaves the start directory.
        if (value[0] != 0 && chdir(value) != 0) perror("chdir");
    } else if (strcmp(word, "--ipv4") == 0)
        o.ipv4 = is_true_word(value);
    else if (strcmp(word, "--ipv6") == 0)
        o.ipv6 = is_true_word(value);
    else
        return false;
    return true;
}

bool apply_flag(const char* word, command_line_options& o) {
    if (strcmp(word, "--no-daemon") == 0)
        o.daemon = false;
    else if (strcmp(word, "--flash") == 0)
        o.flash = true;
    else if (strcmp(word, "--core") == 0)
        o.core = true;
    else
        return false;
    return true;
}

}  // namespace

str html_directory_of(const str& dir) {
    int n = str_length(dir);
    if (n > 0 && (str_char_at(dir, n - 1) == '/' || str_char_at(dir, n - 1) == '\\')) return dir;
    return dir + (str_contains_char(dir, '\\') ? str("\\") : str("/"));
}

command_line_result parse_command_line(int argc, char** argv, command_line_options& options,
                                       str& bad_word) {
    for (int i = 1; i < argc; i++) {
        const char* word = argv[i];
        if (i + 1 < argc && apply_with_argument(word, argv[i + 1], options)) {
            i++;
            continue;
        }
        if (apply_flag(word, options)) continue;
        bad_word = str(word);
        if (strcmp(word, "--version") == 0) return command_line_version;
        if (strcmp(word, "--help") == 0) return command_line_help;
        return command_line_error;
    }
    return command_line_run;
}

str usage_text() {
    str text;
    for (const char* line : usage_lines) {
        str_append_cstr(text, line);
        str_append(text, str_crlf);
    }
    return text;
}

void print_usage(FILE* to) {
    str text = usage_text();
    fwrite(str_data(text), 1, size_t(str_length(text)), to);
}
