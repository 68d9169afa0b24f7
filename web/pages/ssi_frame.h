// The ssi commands of the page templates: the words of a command, the
// conditional sections, the session requirement and the chain of command
// families. Caller holds ctrl_run_mutex.
#pragma once

#include "base/str.h"
#include "web/server/http_connection.h"
#include "web/server/web_log.h"

struct http_session;

// One command being run: its words, the page, the session and where the
// output goes.
struct ssi_call {
    http_connection& c;
    http_session& session;
    const str& command;
    const str& page;
    const str& name;  // word 0
    // The session's level; at least 2 (domain administrator) while a
    // template from a domain's or an account's own copy runs.
    int level;
    // 1 when a mark command drops the attribute around its tag.
    int result = 0;

    // Word n of the command (0 is the name), "" beyond the last.
    str word(int n) const;
    // The command from the start of word n to its end.
    str rest(int n) const;
    // A session variable; variable() enters it empty when absent, lookup()
    // does not.
    str& variable(const str& variable_name);
    str lookup(const str& variable_name) const;
    bool has_variable(const str& variable_name) const;
    void write(const str& piece);
    bool is_admin() const { return level <= 1; }
    bool is_domain_admin() const { return level <= 2; }
};

// Runs one command and appends its output to the connection's
// response_parts; returns 1 when a mark command drops the enclosing
// attribute, else 0.
int handle_ssi(http_connection& c, const str& command, const str& page_name);

// A WEBSERVER line to the system log and the connection's domain log.
template <class... A>
inline void ssi_log(const ssi_call& call, int level, const char* format, const A&... args) {
    web_log(call.c.domain_id, LOG_WEBSERVER, level, format, args...);
}
