// A queue of the HTTP client whose one request has gone out and waits for
// its response, so that tests can feed response bytes to web_on_data.
#pragma once

#include "base/timer.h"
#include "net/web_client.h"

inline web_queue& waiting_web_queue(const char* host, web_response_callback callback) {
    str address = str(host) + str(":80");
    str key = str("http:") + address;
    web_queue& q = web_queues[key];
    q.key = key;
    web_request r;
    r.address = address;
    r.response_callback = callback;
    q.requests.push_back(r);
    q.state = 3;
    q.deadline = time_ns_now() + time_ns_from_seconds(600);
    return q;
}
