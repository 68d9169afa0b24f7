// The control main loop: one poll over every socket of the control half,
// each ready socket handed to its owner, with ctrl_run_mutex held except
// during the wait.
#pragma once

#include <poll.h>

#include <cstddef>
#include <vector>

#include "base/str.h"

// Every descriptor the system opens may be polled: poll has no limit of 1024.
inline bool is_valid_fd(int fd) {
    return fd >= 0;
}

// The descriptors one pass polls, in poll order.
struct poll_set {
    std::vector<pollfd> entries;
};

void poll_add(poll_set& set, int fd, bool read, bool write);
bool poll_readable(const poll_set& set, size_t index);
bool poll_writable(const poll_set& set, size_t index);

// An owner of control-half sockets: collect enters its descriptors (and
// closes what has finished), handle serves the entries [first, end) that it
// entered in the same pass. Caller of both holds ctrl_run_mutex.
struct poll_owner {
    void (*collect)(poll_set& set);
    void (*handle)(const poll_set& set, size_t first, size_t end);
};

// One pass of the loop over the owners: collect, wait up to wait_ms with
// ctrl_run_mutex released, handle. Answers poll's result.
int run_poll_pass(const poll_owner* owners, int owner_count, int wait_ms);

// The text of the start notice for the given address texts.
str start_notice_text(const std::vector<str>& addresses);

// Opens the control half's sockets, starts the threads and loops for ever.
[[noreturn]] void run_server();
