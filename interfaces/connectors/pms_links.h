// The hotel links: one TCP client connection per domain to its
// property-management system, opened at start-up and when the domain's
// `uhll_adr` is written, polled by the control main loop, and opened again
// after a loss with a growing delay. Callers hold ctrl_run_mutex.
#pragma once

#include <poll.h>

#include <cstddef>
#include <map>
#include <vector>

#include "base/str.h"
#include "base/timer.h"
#include "net/tcp.h"

struct pms_link {
    tcp_handle connection;
    int domain = 0;
    int number = 0;
    str receive_buffer;
    str dmm;
    str address;
    bool connecting = false;  // a connect in progress
    // The delay before the next attempt after a loss, in seconds (0: the
    // first, 5 s); doubles up to five minutes.
    int retry_seconds = 0;
    // The administrators have had their notice of the current outage.
    bool outage_noticed = false;
    // When the connection last came up (0: not since the last loss). A
    // connection that ends within pms_steady_seconds continues the outage:
    // its delay keeps growing and no second notice goes out.
    time_ns connected_since = 0;
    timeout retry;
};

// By link number; numbers are never reused while the process runs.
extern std::map<int, pms_link> pms_links;

// The first and the longest delay before a lost link is opened again.
const int pms_first_retry_seconds = 5;
const int pms_longest_retry_seconds = 300;
const int pms_steady_seconds = 60;

void pms_connect(int domain, const str& address, const str& dmm);
void pms_open_connection(pms_link& link, const str& address);
void pms_disconnect(int domain);
void pms_remove_link(int number);
void pms_start_links();
// Appends received bytes and handles every whole frame they complete.
void pms_input(pms_link& link, const str& bytes);
// The domain's link, null when it has none.
pms_link* pms_find_link(int domain);
// Queues a frame on the link's connection; false when it has none open.
bool pms_queue_frame(pms_link& link, const str& frame);

// The senders other subsystems call by domain: false when the domain's
// link has no connection to take the message.
bool pms_report_room_status(int domain, const str& station, const str& status);
bool pms_report_dnd_state(int domain, const str& station, const str& state);
void pms_report_call_record(int domain, const str& remote, const str& charge, const str& station,
                            const str& date, const str& time, const str& duration);

// The control main loop's part: prepare appends one entry per link with a
// socket; handle serves the entries of the same pass by their descriptors.
void pms_links_prepare(std::vector<pollfd>& entries);
void pms_links_handle(const pollfd* entries, size_t count);
