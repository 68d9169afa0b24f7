// Websocket framing, keep-alive and the browser phone's registration.
#include "web/actions/websocket.h"

#include "base/time_values.h"
#include "base/timer.h"
#include "calls/registrar_decisions.h"
#include "names/sip_address.h"
#include "net/tcp.h"
#include "store/row_query.h"
#include "store/table.h"
#include "store/table_catalogue.h"
#include "web/actions/websocket_commands.h"
#include "web/server/http_connection.h"
#include "web/server/web_log.h"
#include "web/server/web_sessions.h"

namespace {

// Status codes of a close frame (RFC 6455 section 7.4.1).
const int close_protocol_error = 1002;
// Used for a single frame that announces too much as well as for fragments that add up to too
// much.
const int close_too_big = 1009;

// Answers with a close frame carrying the code and ends the connection once
// that has left; nothing more is read from it.
void fail_websocket(http_connection& c, int code, const char* why) {
    web_log(c.domain_id, LOG_WEBSERVER, 5, "Websocket: %S from %s, connection closed", why,
            peer_ip_text(c));
    // The code goes out high byte first: 1002 is sent as 0x03 0xEA.
    unsigned char status[2] = {(unsigned char)(code >> 8), (unsigned char)(code & 0xff)};
    websocket_send(c, websocket_close, str(status, 2));
    // What has been read but not handled is dropped too, together with a message collected only in
    // part.
    str_clear(c.websocket_buffer);
    str_clear(c.websocket_message);
    c.websocket_message_opcode = 0;
    close_after_output(c);
}

// Text and binary messages take the same way. The command may close the connection, so the callers
// do not touch it after this.
void deliver(http_connection& c, const str& message) {
    process_websocket_command(c, message);
}

// One complete frame. False when the connection is to be read no further.
bool handle_frame(http_connection& c, bool fin, int opcode, const str& payload) {
    // Control frames are handled before the message state is looked at, since they may arrive
    // between the fragments of a message: text without fin, ping, final continuation gives one
    // pong and one whole message.
    if (opcode >= 8) {
        // Control frames stand alone and are short (RFC 6455 section 5.5).
        if (!fin || str_length(payload) > 125) {
            fail_websocket(c, close_protocol_error, "Fragmented or long control frame");
            return false;
        }
        if (opcode == websocket_ping_frame) {
            websocket_send(c, websocket_pong, payload);
        } else if (opcode == websocket_close) {
            // The close is answered with the peer's status code, then the
            // connection ends.
            websocket_send(c, websocket_close, str_left(payload, 2));
            str_clear(c.websocket_buffer);
            close_after_output(c);
            return false;
        }
        return true;
    }
    if (opcode == websocket_text || opcode == websocket_binary) {
        // The opcode is nonzero exactly while a fragmented message is being collected, which makes
        // it the flag for that as well.
        if (c.websocket_message_opcode) {
            fail_websocket(c, close_protocol_error, "New message inside a fragmented one");
            return false;
        }
        if (fin) {
            deliver(c, payload);
            return true;
        }
        // The first fragment needs no size check here, because read_websocket_frames has already
        // held the single frame to the limit.
        c.websocket_message = payload;
        c.websocket_message_opcode = opcode;
        return true;
    }
    if (opcode == websocket_continuation) {
        if (!c.websocket_message_opcode) {
            fail_websocket(c, close_protocol_error, "Continuation without a message");
            return false;
        }
        // Checked before appending, so the collected message never grows over the limit however
        // many fragments come.
        if (str_length(c.websocket_message) + str_length(payload) > max_websocket_message) {
            fail_websocket(c, close_too_big, "Message over the size limit");
            return false;
        }
        str_append(c.websocket_message, payload);
        if (fin) {
            // The message is taken out and the collecting state cleared before delivery, as the
            // connection may be gone when the command returns.
            str message = c.websocket_message;
            str_clear(c.websocket_message);
            c.websocket_message_opcode = 0;
            deliver(c, message);
        }
        return true;
    }
    // Undefined opcodes are consumed and ignored.
    return true;
}

}  // namespace

// The four key bytes repeat over the payload, so byte 5 is combined with key[1]. The position
// counts from the start of the payload, which must therefore be passed whole.
str websocket_unmask(const unsigned char key[4], const str& payload) {
    int n = str_length(payload);
    str out(static_cast<const char*>(nullptr), n);
    const unsigned char* in = reinterpret_cast<const unsigned char*>(str_data(payload));
    unsigned char* o = reinterpret_cast<unsigned char*>(str_data_writable(out));
    for (int i = 0; i < n; i++)
        o[i] = (unsigned char)(in[i] ^ key[i & 3]);
    return out;
}

// Builds one unfragmented frame: 0x80 is the fin bit. The mask bit of the second byte stays clear,
// since a server sends its frames unmasked.
str websocket_frame_bytes(int opcode, const str& payload) {
    int n = str_length(payload);
    unsigned char head[10];
    int h = 0;
    head[h++] = (unsigned char)(0x80 | (opcode & 0x0f));
    if (n <= 125) {
        head[h++] = (unsigned char)n;
    } else if (n <= 65535) {
        // A length of 300 is written as 126, 1, 44 (256 + 44).
        head[h++] = 126;
        head[h++] = (unsigned char)(n >> 8);
        head[h++] = (unsigned char)(n & 0xff);
    } else {
        // The length field has eight bytes here, but an int fills only the lower four: 70000 ends
        // in 00 01 11 70. With the two bytes before it this uses all ten of head.
        head[h++] = 127;
        for (int i = 0; i < 4; i++)
            head[h++] = 0;
        for (int shift = 24; shift >= 0; shift -= 8)
            head[h++] = (unsigned char)((n >> shift) & 0xff);
    }
    str out(head, h);
    str_append(out, payload);
    return out;
}

// Called with new bytes in receive_buffer. Frames need not match the reads: one read may hold
// several, or only part of one, so complete frames are handled in a loop and the rest waits in
// websocket_buffer.
void read_websocket_frames(http_connection& c) {
    refresh_session_of(c, c.session_id);
    if (c.close_after_output) {
        str_clear(c.websocket_buffer);
        return;
    }
    str_append(c.websocket_buffer, c.receive_buffer);
    // Kept apart from c, because c can no longer be asked once a command has removed the
    // connection.
    int number = c.connection_number;
    // The buffer is read through a copy of its handle: the commands may send
    // on this connection, and what they leave in the buffer is cut once.
    str buffer = c.websocket_buffer;
    const unsigned char* d = reinterpret_cast<const unsigned char*>(str_data(buffer));
    int n = str_length(buffer);
    int at = 0;
    while (n - at >= 2) {
        const unsigned char* f = d + at;
        int left = n - at;
        bool fin = (f[0] & 0x80) != 0;
        int opcode = f[0] & 0x0f;
        bool masked = (f[1] & 0x80) != 0;
        int64_t length = f[1] & 0x7f;
        int head = 2;
        if (length == 126) {
            // The length itself has not fully arrived; breaking off keeps the bytes from this
            // frame's start for the next read.
            if (left < 4) break;
            length = f[2] * 256 + f[3];
            head = 4;
        } else if (length == 127) {
            if (left < 10) break;
            uint64_t wide = 0;
            for (int i = 2; i < 10; i++)
                wide = (wide << 8) | f[i];
            // Compared while still unsigned: a length with the top bit set would turn negative as
            // int64_t and pass the check below.
            if (wide > uint64_t(max_websocket_message)) {
                fail_websocket(c, close_too_big, "Frame over the size limit");
                return;
            }
            length = int64_t(wide);
            head = 10;
        }
        // Refused on the announced length, before the payload is waited for, so that the buffer is
        // not filled with a frame that would be rejected anyway.
        if (length > max_websocket_message) {
            fail_websocket(c, close_too_big, "Frame over the size limit");
            return;
        }
        // Every frame of a client is masked (RFC 6455 section 5.1).
        if (!masked) {
            fail_websocket(c, close_protocol_error, "Unmasked frame");
            return;
        }
        // The 4 is the masking key between header and payload. A payload of 200 bytes has a 4-byte
        // header and makes 208 in total.
        int64_t total = head + 4 + length;
        if (left < total) break;
        str payload = websocket_unmask(f + head, str(f + head + 4, int(length)));
        at += int(total);
        if (!handle_frame(c, fin, opcode, payload)) return;
        // The order matters: c may be read only after the lookup has shown that the connection
        // still exists.
        if (!find_connection(number) || c.close_after_output) return;
    }
    // Keeps just the unfinished tail: with 213 bytes read and one frame of 208 handled, 5 remain.
    c.websocket_buffer = at == 0 ? buffer : str_from(buffer, at);
}

void websocket_send(http_connection& c, int opcode, const str& payload) {
    // Once the connection is ending only a close frame still goes out; other frames are dropped
    // without telling the caller.
    if (c.write_shut || (c.close_after_output && opcode != websocket_close)) return;
    // Limits the output held for a peer that stops reading. The frame at hand is dropped, and so
    // are later ones other than a close.
    if (tcp_pending_bytes(c.tcp) > max_websocket_backlog) {
        web_log(c.domain_id, LOG_WEBSERVER, 4,
                "Websocket: %s does not read its frames, connection closed", peer_ip_text(c));
        close_after_output(c);
        return;
    }
    send(c, websocket_frame_bytes(opcode, payload));
}

// The timer carries the connection's number instead of a pointer, so a ping that falls due after
// the connection has gone finds nothing and ends there.
void arm_websocket_ping(http_connection& c, int seconds) {
    callback(c.websocket_ping_timer, ctrl_scheduler, time_ns_from_seconds(seconds),
             callback_argument(websocket_ping, c.connection_number));
}

void websocket_ping(int connection_number) {
    http_connection* c = find_connection(connection_number);
    if (!c || c->close_after_output) return;
    websocket_send(*c, websocket_ping_frame, str_empty);
    // Each ping arms the next. If the send above has just closed the connection over its backlog,
    // the next run returns at the top and the chain ends.
    arm_websocket_ping(*c, websocket_ping_seconds());
    restart_idle_timer(*c);
}

// The registration is expired only if its contact carries wrtc=true; one that another kind of
// phone holds under the same call id is left alone. Line and call id are cleared in any case, so a
// second call does nothing and no new call is offered here.
void remove_websocket_registration(http_connection& c) {
    if (c.connection_mode == mode_websocket && !str_is_empty(c.wrtc_reg_call_id)) {
        row_id_set rows = select_rows(registrations, str("callid"), c.wrtc_reg_call_id);
        if (!rows.empty()) {
            sip_address contact(get(registrations, *rows.begin(), "contact"));
            if (str_equals_nocase(uri_get_param(contact.uri, "wrtc"), str("true")))
                expire_registration(c.wrtc_reg_call_id);
        }
    }
    str_clear(c.wrtc_line);
    str_clear(c.wrtc_reg_call_id);
}

// Returns a snapshot with numbers instead of pointers. A connection may close before its entry is
// used; websocket_send_text then does nothing.
std::vector<websocket_client> websocket_clients() {
    std::vector<websocket_client> out;
    for (int number : websocket_connections) {
        http_connection* found = find_connection(number);
        if (!found) continue;
        http_connection& c = *found;
        if (c.connection_mode != mode_websocket || c.close_after_output) continue;
        websocket_client w;
        w.connection = number;
        w.account = c.account_id;
        w.domain = c.domain_id;
        // A user's own calls; administrators watch all of the domain's.
        if (session_exists(c.session_id) && get_session(c.session_id).session_level == level_user)
            w.login_account = c.account_id;
        w.watch = c.watch;
        out.push_back(w);
    }
    return out;
}

void websocket_send_text(int connection, const str& text) {
    http_connection* c = find_connection(connection);
    if (c && c->connection_mode == mode_websocket) websocket_send(*c, websocket_text, text);
}

void websocket_send_to_system_admins(const str& text) {
    for (int number : websocket_connections) {
        http_connection* c = find_connection(number);
        if (!c || c->connection_mode != mode_websocket || c->close_after_output) continue;
        // The level is looked up at each send, so a connection whose session has ended receives
        // nothing more.
        if (!session_exists(c->session_id)) continue;
        int level = get_session(c->session_id).session_level;
        if (level == level_administrator || level == level_admin)
            websocket_send(*c, websocket_text, text);
    }
}
