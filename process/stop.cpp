// The orderly stop of the process. The other threads are never joined: the
// stop holds the log's lock so that no line is written half, then ends the
// process without running static destructors under running threads.
#include "process/stop.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>

#include "base/files.h"
#include "base/log.h"
#include "base/log_writer.h"
#include "base/mutex.h"
#include "process/platform.h"
#include "store/row_sync.h"

namespace {

const int stop_sync_ms = 30000;
int stop_pipe[2] = {-1, -1};
str pid_file_path;

void on_stop_signal(int number) {
    int saved = errno;
    unsigned char byte = (unsigned char)number;
    if (stop_pipe[1] >= 0 && write(stop_pipe[1], &byte, 1) < 0) {
        // A full pipe already holds a stop request.
    }
    errno = saved;
}

}  // namespace

void install_stop_signals() {
    if (stop_pipe[0] < 0 && pipe2(stop_pipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        stop_pipe[0] = stop_pipe[1] = -1;
        return;
    }
    struct sigaction action = {};
    action.sa_handler = on_stop_signal;
    sigemptyset(&action.sa_mask);
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);
}

int stop_pipe_descriptor() {
    return stop_pipe[0];
}

int take_stop_request() {
    int number = 0;
    unsigned char byte;
    while (stop_pipe[0] >= 0 && read(stop_pipe[0], &byte, 1) == 1)
        number = byte;
    return number;
}

void set_pid_file_to_remove(const str& path) {
    pid_file_path = path;
}

void stop_process(int status) {
    // The row files hold every change when the process has ended, so that
    // nothing in the row journal is applied over files changed meanwhile.
    wait_row_files_durable(row_files_written(), stop_sync_ms);
    mutex_lock(log_mutex, "stop_process", 1);
    // The writer thread may be writing a line it took off the queue, this
    // stop's own among them.
    for (int waited = 0; log_entries_being_written > 0 && waited < 1000; waited++) {
        mutex_unlock(log_mutex, "stop_process", 2);
        usleep(1000);
        mutex_lock(log_mutex, "stop_process", 3);
    }
    log_writer_state writer;
    write_queued_log_entries(writer);
    if (writer.file) fclose(writer.file);
    logging_active = false;
    if (!str_is_empty(pid_file_path)) remove_file(pid_file_path, true);
    platform.exit_process(status);
}
