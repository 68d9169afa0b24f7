// Websocket framing of the web ports (RFC 6455): the frames a browser sends,
// put together and handed to the command interpreter; the frames the system
// pushes; the keep-alive pings; the browser phone's registration when the
// connection goes. Caller holds ctrl_run_mutex.
#pragma once

#include <vector>

#include "base/str.h"
#include "calls/state_pushes.h"

struct http_connection;

enum websocket_opcode {
    websocket_continuation = 0,
    websocket_text = 1,
    websocket_binary = 2,
    websocket_close = 8,
    websocket_ping_frame = 9,
    websocket_pong = 10,
};

// A frame's payload and a message put together from fragments are at most
// this long; a longer one closes the connection with 1009.
const int max_websocket_message = 1048576;
// Output waiting for a websocket client that does not read: above this the
// frames are dropped and the connection ends.
const long max_websocket_backlog = 16 * 1048576;

// Byte i of the payload XOR byte i mod 4 of the key.
str websocket_unmask(const unsigned char key[4], const str& payload);
// The frame as the server sends it: FIN set, no mask.
str websocket_frame_bytes(int opcode, const str& payload);

// Decodes every complete frame of the websocket buffer after a read.
void read_websocket_frames(http_connection& c);
void websocket_send(http_connection& c, int opcode, const str& payload);
// The ping timer's callback: an empty ping, the next one after
// websocket_ping_seconds, the idle timer re-armed.
void websocket_ping(int connection_number);
// Arms the connection's next ping after the seconds given.
void arm_websocket_ping(http_connection& c, int seconds);
// Expires the browser phone's registration made over the connection.
void remove_websocket_registration(http_connection& c);

// What the state pushes see of the websocket connections, and one text
// frame to a connection by number.
std::vector<websocket_client> websocket_clients();
void websocket_send_text(int connection, const str& text);
// One text frame to every websocket connection whose session is a system
// administrator's (the built-in one or an admins row).
void websocket_send_to_system_admins(const str& text);
