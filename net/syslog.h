// Copies system-wide log lines to a remote syslog server over UDP in the BSD
// form: priority, timestamp, host name, text.
#pragma once

#include <atomic>

#include "base/mutex.h"
#include "base/str.h"
#include "net/udp.h"

struct tm;

// A new target is only recorded by syslog_configure; the thread that sends
// opens and aims the socket before its next line, so the socket is never
// changed under a send in progress.
struct syslog_client {
    syslog_client();

    std::atomic<bool> enabled;  // the latest target is not empty
    UDP socket;                 // used by the sending thread only
    str host_word;              // the name this system gives itself; under change_mutex

    mutex change_mutex{lock_rank_syslog};  // guards host_word and the pending change
    bool has_change;
    str pending_target;
};

// The logging module's sender: the log writer hands it every system-wide
// entry with syslog_send and asks syslog_is_enabled before queueing for it.
extern syslog_client system_syslog;

void syslog_configure(syslog_client& client, const str& target);
void syslog_send(syslog_client& client, int level, const str& message, const str& extra,
                 const tm& time);
bool syslog_is_enabled(const syslog_client& client);

// Hands system_syslog to the log writer; called once at start-up.
void install_system_syslog();

// The same three on system_syslog, in the shapes the log writer's hook takes.
void system_syslog_configure(const str& target);
bool system_syslog_is_enabled();
void system_syslog_send(int level, const str& message, const str& extra, const tm& time);

str syslog_priority(int facility, int level);
str syslog_timestamp(const tm& time);
void syslog_read_host_name(syslog_client& client);
str syslog_host(syslog_client& client);
