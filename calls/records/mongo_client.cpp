// The MongoDB OP_INSERT client with its connect, back-off and loss count.
#include "calls/records/mongo_client.h"

#include <sys/socket.h>

#include <algorithm>

#include "base/format.h"
#include "base/log.h"
#include "base/time_values.h"
#include "calls/records/bson.h"
#include "net/ip_address.h"
#include "net/loop_wake.h"
#include "net/socket_options.h"

// Keeps one connection per "host:port" and sends documents over it without waiting. A caller finds
// the client, asks for a connect and inserts; the connect itself is completed by the polling loop
// through `mongo_client_prepare` and `mongo_client_handle`. A client is either down, connecting or
// connected, and its two flags are never both set. Documents inserted while connecting are queued,
// and those inserted while down are counted as lost.
std::map<str, mongo_client, str_less_fn> mongo_clients;

namespace {

const int32_t op_insert = 2002;
const int first_backoff_ms = 1000, last_backoff_ms = 60000;

int64_t now_ms() {
    return int64_t(time_ms_now());
}

// A connect that failed: the address rests before the next attempt.
void connect_failed(mongo_client& c) {
    tcp_release(c.connection);
    c.connected = c.connecting = false;
    // The waits run 1000, 2000, 4000 and so on to 32000 ms, then stay at 60000. A completed
    // connect sets the wait back to 0, so the next failure starts at one second again.
    c.backoff_ms = c.backoff_ms ? std::min(2 * c.backoff_ms, last_backoff_ms) : first_backoff_ms;
    c.retry_at_ms = now_ms() + c.backoff_ms;
    log_format(LOG_WEBSERVER, 3, "MongoDB %s: Connect failed, next attempt in %d ms", c.key,
               c.backoff_ms);
}

void connect_done(mongo_client& c) {
    int error = 0;
    socklen_t length = sizeof error;
    // A pending connect turns writable when it succeeds and also when it fails; only SO_ERROR
    // tells which.
    if (getsockopt(tcp_descriptor(c.connection), SOL_SOCKET, SO_ERROR, &error, &length) != 0 ||
        error != 0) {
        connect_failed(c);
        return;
    }
    c.connecting = false;
    c.connected = true;
    c.backoff_ms = 0;
    log_format(LOG_WEBSERVER, 8, "MongoDB %s: Connected", c.key);
}

}  // namespace

void mongo_message(str& out, int32_t request_id, int32_t operation, const str& body) {
    // The length counts the 16 header bytes as well: a body of 100 bytes is announced as 116.
    bson_put_int32(out, 16 + str_length(body));
    bson_put_int32(out, request_id);
    bson_put_int32(out, 0);
    bson_put_int32(out, operation);
    str_append(out, body);
}

mongo_client& find_mongo_client(const str& host, int port) {
    str key = str_format("%s:%d", host, port);
    auto it = mongo_clients.find(key);
    if (it != mongo_clients.end()) return it->second;
    // Entries are not erased here, and a std::map does not move its elements, so the returned
    // reference stays valid when other clients are added.
    mongo_client& c = mongo_clients[key];
    c.key = key;
    return c;
}

void mongo_connect(mongo_client& c, const str& host, int port) {
    // Can be called before every insert: it does nothing while the connection is up, under way or
    // resting after a failure.
    if (c.connected || c.connecting || now_ms() < c.retry_at_ms) return;
    adr_port destination;
    destination.ip = parse_ip_adr(host);
    destination.port = port;
    if (str_is_empty(destination.ip)) {
        log_format(LOG_GENERAL, 3, "Could not set destination %s", host);
        connect_failed(c);
        return;
    }
    tcp_connect(c.connection, destination, false, true);
    if (!tcp_is_open(c.connection)) {
        connect_failed(c);
        return;
    }
    c.connecting = true;
    // The loop may be asleep in a poll that does not include the new descriptor; waking it lets
    // the next round watch for the end of the connect.
    wake_control_loop();
}

void mongo_insert(mongo_client& c, const str& collection, const str& document) {
    str body;
    // The body is a zero flags word, the collection name with its terminating zero byte, and the
    // document.
    bson_put_int32(body, 0);
    str_append(body, collection);
    str_append_char(body, 0);
    str_append(body, document);
    str message;
    mongo_message(message, c.request_counter++, op_insert, body);
    if (!c.connected && !c.connecting) {
        // OP_INSERT is never acknowledged: what cannot be sent is lost.
        c.lost++;
        log_format(LOG_WEBSERVER, 3, "MongoDB %s: Not connected, %d records lost", c.key,
                   int(c.lost));
        return;
    }
    mongo_send(c, message);
}

void mongo_send(mongo_client& c, const str& bytes) {
    // While the connect is under way the bytes can only be queued. If output remains, the loop is
    // woken so that it starts polling for writability.
    bool handed = c.connecting ? tcp_append(c.connection, bytes) : tcp_send(c.connection, bytes);
    if (handed && has_pending_output(c.connection)) wake_control_loop();
    if (!handed) {
        c.lost++;
        mongo_close(c);
    }
}

// Sets no rest time, unlike a failed connect, so a connection that was up and broke can be
// reopened at the next attempt.
void mongo_close(mongo_client& c) {
    tcp_release(c.connection);
    c.connected = c.connecting = false;
}

void mongo_on_data(mongo_client&) {}

void mongo_client_prepare(std::vector<pollfd>& entries) {
    for (auto& [key, c] : mongo_clients) {
        int fd = tcp_descriptor(c.connection);
        if (!is_usable_descriptor(fd)) continue;
        // Writability is asked for only when there is something to finish or send. An idle socket
        // is nearly always writable, and the poll would return at once each time.
        bool write = c.connecting || has_pending_output(c.connection);
        entries.push_back(pollfd{fd, short(POLLIN | (write ? POLLOUT : 0)), 0});
    }
}

void mongo_client_handle(const pollfd* entries, size_t count) {
    for (size_t i = 0; i < count; i++) {
        const pollfd& e = entries[i];
        if (!e.revents) continue;
        for (auto& [key, c] : mongo_clients) {
            if (tcp_descriptor(c.connection) != e.fd) continue;
            if (poll_entry_writable(e)) {
                // Comes before the flush, so that documents queued during the connect go out in
                // the same round.
                if (c.connecting) connect_done(c);
                if (c.connected && has_pending_output(c.connection) &&
                    !tcp_send(c.connection, str_empty))
                    mongo_close(c);
            }
            // The write step may have closed the connection, so its state and descriptor are
            // checked again before reading.
            if (c.connected && poll_entry_readable(e) && tcp_descriptor(c.connection) == e.fd) {
                bool closed;
                // Reading is needed even though the data is dropped: it empties the socket and
                // shows when the server has closed.
                str data = tcp_receive(c.connection, closed);
                if (closed) {
                    log_format(LOG_WEBSERVER, 8, "Connection closed on MongoDB");
                    mongo_close(c);
                } else {
                    mongo_on_data(c);
                }
            }
            break;
        }
    }
}
