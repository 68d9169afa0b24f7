// The daemon's command line: its options, their parsing and the usage text.
#pragma once

#include <cstdio>

#include "base/str.h"

struct command_line_options {
    bool daemon = true;
    bool ipv4 = true;
    bool ipv6 = true;
    bool core = false;
    bool flash = false;
    bool has_pid_file = false;
    str pid_file;
    str settings_file;  // empty: "pbx.xml"
    str html_directory;
    int http_port = 0;  // 0: as the settings say
    int https_port = 0;
    int ldap_port = 0;
    int sip_udp_port = 0;  // 0: as the settings say
    int sip_tcp_port = 0;
    int sip_tls_port = 0;
    int log_level = -1;  // below 0: as the settings say
};

enum command_line_result {
    command_line_run,
    command_line_version,
    command_line_help,
    command_line_error
};

// Reads argv[1..] from left to right; "--dir" changes the working directory
// at once. On an error bad_word names the word that ended the parsing (a
// SIP port option whose value is no port 1 to 65535 is an error).
command_line_result parse_command_line(int argc, char** argv, command_line_options& options,
                                       str& bad_word);

// The usage text, each line ending in CR LF.
str usage_text();
void print_usage(FILE* to);

// "--http-dir" value with one trailing separator.
str html_directory_of(const str& dir);
