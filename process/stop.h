// The orderly stop of the process: SIGTERM and SIGINT reach the control main
// loop through a pipe; the stop writes out the queued log lines, removes the
// PID file and ends the process.
#pragma once

#include "base/str.h"

// Installs the handlers of SIGTERM and SIGINT; the read end of the pipe they
// write to is polled by the control main loop.
void install_stop_signals();
int stop_pipe_descriptor();
// The signal number that asked for the stop, 0 when none; empties the pipe.
int take_stop_request();

// The PID file that a stop removes.
void set_pid_file_to_remove(const str& path);

// Writes every queued log line, switches logging off, removes the PID file
// and ends the process with the status. Does not return.
void stop_process(int status);
