// The MongoDB client of the call records: one TCP connection per server
// address, each document sent as one OP_INSERT (no reply is read, none is
// asked for). The control main loop polls the connections. Caller holds
// ctrl_run_mutex.
#pragma once

#include <poll.h>

#include <cstddef>
#include <cstdint>
#include <map>
#include <vector>

#include "base/str.h"
#include "net/tcp.h"

struct mongo_client {
    tcp_handle connection;
    int32_t request_counter = 1;  // id of the next message; never reset
    // Up only once the connect has completed; a connect in progress queues
    // what is inserted meanwhile.
    bool connected = false;
    bool connecting = false;
    // After a failed connect the address rests for a growing time, during
    // which inserts are counted as lost.
    int64_t retry_at_ms = 0;
    int backoff_ms = 0;
    int64_t lost = 0;
    str key;
};

extern std::map<str, mongo_client, str_less_fn> mongo_clients;

// 16-byte header (length, request id, 0, operation) and the body.
void mongo_message(str& out, int32_t request_id, int32_t operation, const str& body);
// The client of "host:port", made on first use.
mongo_client& find_mongo_client(const str& host, int port);
void mongo_connect(mongo_client& c, const str& host, int port);
void mongo_insert(mongo_client& c, const str& collection, const str& document);
void mongo_send(mongo_client& c, const str& bytes);
void mongo_close(mongo_client& c);
void mongo_on_data(mongo_client& c);

// The control main loop's part: entries to poll, and their events.
void mongo_client_prepare(std::vector<pollfd>& entries);
void mongo_client_handle(const pollfd* entries, size_t count);
