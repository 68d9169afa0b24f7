// Start-up of the daemon: command line, detaching, preparing the process,
// loading the configuration and entering the control main loop.
#pragma once

#include <atomic>

#include "base/str.h"
#include "base/time_values.h"

struct command_line_options;

// The running executable's resolved path (read by the software update).
extern str program_name;
// "--http-dir" with its trailing separator; empty when not given.
extern str html_directory;
// Monotonic time at the end of start-up; the uptime counts from it.
extern time_ns start_time;
// The options of this run.
extern command_line_options process_options;

// The program's entry; returns only on a command-line error or "--version".
int korvane_main(int argc, char** argv);

// Fills the hooks through which the lower layers act on the higher ones,
// each half's from its wiring file. Runs first at start-up.
void connect_layers();

// Settings and tables, log settings, clean call tables, data checks. Runs at
// start-up and after a configuration restore.
void load_configuration();
// Re-initialises the running system after a configuration restore. Caller
// holds ctrl_run_mutex.
void system_restart();

void set_core_limit();
// The operating system's logger with the identity "PBX".
void open_syslog();
void syslog_event(const str& text);

// The folder of the web files: the "--http-dir" folder when given, else
// "html" in the working directory when it exists, else the "html" folder
// beside the executable or one level up (a build folder of the checkout).
str find_html_directory(const str& given, const str& program);

// The path of the running executable, or the typed name when it cannot be
// resolved.
str resolve_program_name(const char* typed);
