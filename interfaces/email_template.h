// E-mail templates: HTML or text files with commands in braces that expand
// into a body and, from their header sections, headers. Also the brace
// variable substitution that other subsystems use.
#pragma once

#include <cstdint>
#include <map>

#include "base/str.h"
#include "interfaces/mime.h"

typedef std::map<str, str, str_less_fn> template_variables;

// What the templates use of the web server and the statistics, filled by
// the control half's wiring; unset, each gives the empty text or 0.
struct email_template_hooks {
    str (*translate)(const str& dictionary, const str& entry, const str& language) = nullptr;
    str (*help_link)(const str& key, const str& language) = nullptr;
    int (*domain_stats_max)(const str& domain) = nullptr;
    int (*system_stats_max)() = nullptr;
    int (*traffic_max)() = nullptr;
    // For the performance report: seconds since start, web sessions, open
    // web-port connections, the media-file cache and the SIP packets sent
    // and received.
    int64_t (*uptime_seconds)() = nullptr;
    int (*web_sessions)() = nullptr;
    int (*web_connections)() = nullptr;
    str (*audio_stat)() = nullptr;
    uint64_t (*sip_packets_sent)() = nullptr;
    uint64_t (*sip_packets_received)() = nullptr;
};
extern email_template_hooks email_hooks;

// Includes through the file command nest at most this deep.
extern const int max_template_depth;

// Expands the template: the body trimmed of blanks, tabs, CR and LF at both
// ends; the header sections go into headers.
void expand_email_template(str& body, const str& text, template_variables& variables,
                           const str& name, email_header_list& headers);
void expand_email_template_text(str& body, const str& text, template_variables& variables,
                                const str& name, email_header_list& headers, int& skip,
                                int depth = 0);
str email_template_command(const str& command, template_variables& variables, const str& name,
                           const str& language, str& header, email_header_list& headers,
                           int& skip, int depth = 0);
void append_template_text(str& body, email_header_list& headers, const str& header,
                          const str& text);
// Variables written as a name in braces replaced by their values.
str expand_brace_variables(const str& text, const template_variables& variables);
// "scheme://address" of a URL.
str url_origin(const str& url);
// The template through the web file lookup for the domain and account.
str load_email_template(const str& name, int domain, int account = 0);
