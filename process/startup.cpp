// Start-up of the daemon: command line, foreground run, stop on a signal.
#include "process/startup.h"

#include <signal.h>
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
    "--http-dir <dir>: Set http dir",
    "--version: report version",
    "--log: Set log level",
    "--flash: Assume slow file system",
    "--ipv4 <true|false>: Use IPv4",
    "--ipv6 <true|false>: Use IPv6",
    "--config <f>: read configuration from file f",
    "--pidfile <f>: Write PID to file f",
    "--default <f>: read default config from file f",
};

volatile sig_atomic_t stop_requested = 0;

void on_stop_signal(int) {
    stop_requested = 1;
}

bool takes_argument(const char* word) {
    static const char* const with_argument[] = {
        "--http-port", "--https-port", "--ldap-port", "--http-dir", "--log",
        "--config",    "--pidfile",    "--dir",       "--ipv4",     "--ipv6"};
    for (const char* option : with_argument)
        if (strcmp(word, option) == 0) return true;
    return false;
}

}  // namespace

void print_usage() {
    for (const char* line : usage_lines)
        fprintf(stderr, "%s\r\n", line);
}

int korvane_main(int argc, char** argv) {
    for (int i = 1; i < argc; i++) {
        const char* word = argv[i];
        if (takes_argument(word) && i + 1 < argc) {
            if (strcmp(word, "--dir") == 0 && argv[i + 1][0] != 0) {
                if (chdir(argv[i + 1]) != 0) perror("chdir");
            }
            i++;
            continue;
        }
        if (strcmp(word, "--no-daemon") == 0 || strcmp(word, "--flash") == 0 ||
            strcmp(word, "--core") == 0)
            continue;
        if (strcmp(word, "--version") == 0) {
            fprintf(stderr, "Version: %s\n", KORVANE_VERSION);
            return 0;
        }
        fprintf(stderr, "Error parsing %s\n", word);
        print_usage();
        return 1;
    }
    fprintf(stderr, "Starting up\n");
    struct sigaction action = {};
    action.sa_handler = on_stop_signal;
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
    signal(SIGHUP, SIG_IGN);
    signal(SIGPIPE, SIG_IGN);
    while (!stop_requested)
        pause();
    return 0;
}
