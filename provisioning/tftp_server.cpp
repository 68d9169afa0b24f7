// The TFTP server: requests, transfers, retransmission and uploads.
#include "provisioning/tftp_server.h"

#include <fcntl.h>
#include <unistd.h>

#include <map>

#include "accounts/account_lookup.h"
#include "base/callback.h"
#include "base/escape.h"
#include "base/files.h"
#include "base/format.h"
#include "base/log.h"
#include "base/timer.h"
#include "net/udp.h"
#include "provisioning/mac_binding.h"
#include "provisioning/pnp_definitions.h"
#include "provisioning/prov_addresses.h"
#include "provisioning/prov_render.h"
#include "store/row_query.h"
#include "store/settings_registry.h"
#include "store/table.h"
#include "store/table_catalogue.h"

namespace {

const int block_size = 512;
const int max_sends = 4;
const int max_upload_blocks = 65535;

struct tftp_transfer {
    UDP socket;
    adr_port peer;
    int fd = -1;
    str pending;
    timeout idle_timer;
    timeout retransmit_timer;
    str last_packet;
    int sends = 0;
    uint16_t block = 1;
    bool last_block = false;
    bool writing = false;
    str file_name;
    str received;
    int blocks_received = 0;
    bool complete = false;

    tftp_transfer() = default;
    tftp_transfer(const tftp_transfer&) = delete;
    tftp_transfer& operator=(const tftp_transfer&) = delete;
    ~tftp_transfer() {
        clear(idle_timer);
        clear(retransmit_timer);
        if (fd >= 0) ::close(fd);
        close_udp(socket);
    }
};

std::map<int, tftp_transfer> tftp_transfers;

void log_prov(int domain, int level, const str& message) {
    if (log_enabled(LOG_PROV, level)) log_add_message(LOG_PROV, level, 0, message, str_empty);
    if (domain >= 1 && log_enabled_domain(LOG_PROV, level, domain))
        log_add_message(LOG_PROV, level, domain, message, str_empty);
}

void send_packet(UDP& u, const tftp_packet& packet, const adr_port& to) {
    if (set_destination(u, to)) send_udp(u, tftp_write_packet(packet));
}

void send_error_from(UDP& u, int code, const char* message, const adr_port& to) {
    tftp_packet error;
    error.opcode = 5;
    error.number = code;
    error.data = str(message);
    send_packet(u, error, to);
}

void send_ack(tftp_transfer& t, int block) {
    tftp_packet ack;
    ack.opcode = 4;
    ack.number = block;
    send_packet(t.socket, ack, t.peer);
}

void remove_transfer(int port) {
    tftp_transfers.erase(port);
}

void retransmit(int port);
void close_timeout(int port) {
    if (tftp_transfers.find(port) == tftp_transfers.end()) return;
    log_format(LOG_PROV, 7, "Close TFTP port %d", port);
    remove_transfer(port);
}

void arm_idle(tftp_transfer& t, int port) {
    callback(t.idle_timer, ctrl_scheduler, time_ns_from_seconds(60), callback_argument(close_timeout, port));
}

void send_next_block(tftp_transfer& t, int port) {
    str data;
    if (t.fd >= 0) {
        char buffer[block_size];
        ssize_t n = ::read(t.fd, buffer, sizeof buffer);
        if (n < 0) {
            // A short block would look like the end of the file: say it failed.
            log_format(LOG_PROV, 3, "TFTP: Could not read %s for %s", t.file_name,
                       print_adr_port(t.peer));
            send_error_from(t.socket, 0, "Read error", t.peer);
            remove_transfer(port);
            return;
        }
        data = str(buffer, static_cast<int>(n));
    } else {
        data = str_left(t.pending, block_size);
        t.pending = str_from(t.pending, block_size);
    }
    t.last_block = str_length(data) < block_size;
    arm_idle(t, port);
    tftp_packet packet;
    packet.opcode = 3;
    packet.number = t.block;
    packet.data = data;
    t.last_packet = tftp_write_packet(packet);
    t.sends = 0;
    retransmit(port);
}

void retransmit(int port) {
    auto found = tftp_transfers.find(port);
    if (found == tftp_transfers.end()) return;
    tftp_transfer& t = found->second;
    if (++t.sends > max_sends) {
        log_format(LOG_PROV, 3, "TFTP: Retransmit timeout on %s", print_adr_port(t.peer));
        remove_transfer(port);
        return;
    }
    if (set_destination(t.socket, t.peer)) send_udp(t.socket, t.last_packet);
    callback(t.retransmit_timer, ctrl_scheduler, time_ns_from_seconds(1),
             callback_argument(retransmit, port));
}

int transfers_from(const ip_adr& address) {
    int n = 0;
    for (const auto& [port, t] : tftp_transfers)
        if (str_equals(t.peer.ip, address)) n++;
    return n;
}

// A new transfer on its own port, or null (and ERROR 3 or 0 sent from the
// listener) when the bounds are reached or no socket opens.
tftp_transfer* open_transfer(UDP& listener, const adr_port& peer, const ip_adr& bind_address,
                             int& port) {
    if (static_cast<int>(tftp_transfers.size()) >= tftp_max_transfers ||
        transfers_from(peer.ip) >= tftp_max_transfers_per_source) {
        log_format(LOG_PROV, 3, "TFTP: Too many transfers, request from %s refused",
                   print_adr_port(peer));
        send_error_from(listener, 0, "Too many transfers", peer);
        return nullptr;
    }
    UDP socket;
    if (!open_udp(socket, 0, bind_address, false) || (port = get_udp_port(socket)) <= 0 ||
        tftp_transfers.count(port)) {
        log_format(LOG_PROV, 3, "TFTP: No port for a transfer to %s", print_adr_port(peer));
        send_error_from(listener, 0, "No transfer port", peer);
        return nullptr;
    }
    tftp_transfer& t = tftp_transfers[port];
    t.socket = socket;
    t.peer = peer;
    log_format(LOG_PROV, 7, "Open TFTP port %d", port);
    arm_idle(t, port);
    return &t;
}

const ip_adr& any_address_for(const adr_port& peer) {
    return str_length(peer.ip) == 16 ? ip_any6 : ip_any4;
}

void start_read(UDP& listener, const adr_port& peer, const str& name, int fd, const str& content) {
    int port = 0;
    tftp_transfer* t = open_transfer(listener, peer, any_address_for(peer), port);
    if (!t) {
        if (fd >= 0) ::close(fd);
        return;
    }
    t->file_name = name;
    t->fd = fd;
    t->pending = content;
    send_next_block(*t, port);
}

// A fixed file of the folder: a regular file inside it, read block by block.
bool send_tftp_folder_file(UDP& listener, const str& name, const adr_port& peer) {
    if (!is_safe_file_name(name)) return false;
    str path = str("tftp/") + name;
    if (!is_inside_folder(str("tftp"), path)) return false;
    int fd = ::open(c_str(path + str_nul), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return false;
    start_read(listener, peer, name, fd, str());
    return true;
}

void read_request(UDP& listener, const tftp_packet& request, const adr_port& source) {
    str name = request.name;
    while (str_length(name) > 0 && str_char_at(name, 0) == '/')
        name = str_from(name, 1);
    while (str_length(name) > 0 && str_char_at(name, 0) == '\\')
        name = str_from(name, 1);
    for (const auto& [port, t] : tftp_transfers)
        if (adr_port_equals(t.peer, source) && str_equals(t.file_name, name) && !t.writing) {
            log_format(LOG_PROV, 7, "TFTP: Message repetition, dropping read request for %s", name);
            return;
        }
    str peer_text = print_adr_port(source);
    log_format(LOG_PROV, 8, "TFTP: Request for %s from %s", name, peer_text);
    if (send_tftp_folder_file(listener, name, source)) {
        log_format(LOG_PROV, 8, "TFTP: %s found in the TFTP folder", name);
        return;
    }
    str resource = str_field(name, 0, '?');
    if (str_equals_cstr(str_field(resource, 0, '/'), "Cisco") &&
        !str_is_empty(str_field(resource, 2, '/')))
        resource = str("spa") + str_field(resource, 2, '/');
    bool needs_authentication = false;
    str mac, capture;
    str definition = find_pnp_definition(resource, str("tftp"), str(), needs_authentication, mac, capture);
    if (str_is_empty(definition)) {
        bool other = false;
        str m2, c2;
        bool refused = !str_is_empty(find_pnp_definition(resource, str("http"), str(), other, m2, c2)) ||
                       !str_is_empty(find_pnp_definition(resource, str("https"), str(), other, m2, c2));
        log_format(LOG_PROV, 6, "TFTP: File %s not found", name);
        if (refused) send_error_from(listener, 2, "Access violation", source);
        else send_error_from(listener, 1, "File Not Found", source);
        return;
    }
    pnp_request_values values;
    values[str("ip")] = source.ip;
    values[str("filename")] = name;
    values[str("resource")] = resource;
    values[str("host")] = get_provisioning_host(0, source.ip);
    if (!str_is_empty(mac)) values[str("mac")] = mac;
    if (!str_is_empty(capture)) values[str("model")] = capture;
    int query = str_find(name, str("?"));
    if (query >= 0) {
        str lines = url_decode_form(str_from(name, query + 1));
        for (str line = str_take_line(lines);; line = str_take_line(lines)) {
            int colon = str_find(line, str(":"));
            if (colon > 0)
                values[str_lower(str_left(line, colon))] = str_trim(str_from(line, colon + 1), str(" \t"));
            if (str_is_empty(lines)) break;
        }
    }
    // A file that needs a login is served only to a known MAC inside its
    // window: TFTP has no credentials.
    bool known = !str_is_empty(mac) && !select_rows(macs, str("adr"), mac).empty();
    std::vector<int> accounts = bind_mac(find_domain(str("localhost")), mac, source, false, false);
    if (needs_authentication && (!known || accounts.empty())) {
        log_format(LOG_PROV, 5, "TFTP: %s needs an open provisioning window; refused to %s", name,
                   peer_text);
        send_error_from(listener, 2, "Access violation", source);
        return;
    }
    values[str("auth")] = str(accounts.empty() ? "false" : "true");
    int domain = accounts.empty() ? 0 : get_account_domain(accounts.front());
    str content = render_pnp_file(accounts, definition, values);
    if (!str_is_empty(content)) {
        start_read(listener, source, name, -1, content);
        log_prov(domain, 8, str_format("TFTP: file %s based on template %s is sent to %s", name,
                                       definition, peer_text));
        return;
    }
    log_prov(domain, 8, str_format("TFTP: Request from %s, file %s not found", peer_text, name));
    log_format(LOG_PROV, 6, "TFTP: File %s not found", name);
    send_error_from(listener, 1, "File Not Found", source);
}

void write_request(UDP& listener, const tftp_packet& request, const adr_port& source) {
    const str& name = request.name;
    bool allowed = str_equals_cstr(read_setting("tftp_write"), "true");
    if (allowed) {
        if (!is_safe_file_name(name)) {
            log_format(LOG_PROV, 3, "TFTP: Upload of %s from %s refused: unsafe name", name,
                       print_adr_port(source));
            send_error_from(listener, 2, "Access violation", source);
            return;
        }
        if (file_exists(str("tftp/") + name) || is_directory(str("tftp/") + name)) {
            log_format(LOG_PROV, 3, "TFTP: Upload of %s from %s refused: the file exists", name,
                       print_adr_port(source));
            send_error_from(listener, 6, "File already exists", source);
            return;
        }
    }
    int port = 0;
    tftp_transfer* t = open_transfer(listener, source, get_udp_local(listener).ip, port);
    if (!t) return;
    t->writing = true;
    t->file_name = name;
    t->block = 1;
    send_ack(*t, 0);
}

// The accounts of the MAC an upload's name carries, whose secrets stay out
// of the log.
std::vector<int> accounts_of_name(const str& name) {
    bool needs = false;
    str mac, capture;
    find_pnp_definition(name, str("tftp"), str(), needs, mac, capture);
    std::vector<int> out;
    if (!str_is_empty(mac))
        for (int32_t row : select_rows(macs, str("adr"), mac))
            out.push_back(str_to_int(get(macs, row, "user")));
    return out;
}

void on_data(tftp_transfer& t, int port, const tftp_packet& packet) {
    int n = packet.number;
    const str& payload = packet.data;
    if (!t.writing) return;
    if (str_length(payload) > block_size) {
        send_error_from(t.socket, 4, "Block too large", t.peer);
        log_format(LOG_PROV, 3, "TFTP: Upload of %s from %s stopped: a block of %d bytes",
                   t.file_name, print_adr_port(t.peer), str_length(payload));
        remove_transfer(port);
        return;
    }
    if (n == t.block && !t.complete) {
        if (++t.blocks_received > max_upload_blocks) {
            send_error_from(t.socket, 3, "File too large", t.peer);
            remove_transfer(port);
            return;
        }
        str_append(t.received, payload);
        t.block = static_cast<uint16_t>(t.block + 1);
        if (str_length(payload) < block_size) {
            t.complete = true;
            if (log_enabled(LOG_PROV, 6))
                log_add_message(LOG_PROV, 6, 0, str_format("TFTP: Receive %s:", t.file_name),
                                mask_account_secrets(t.received, accounts_of_name(t.file_name)));
            if (str_equals_cstr(read_setting("tftp_write"), "true") && is_safe_file_name(t.file_name)) {
                // A link inside the folder must not lead the file out of it.
                str path = str("tftp/") + t.file_name;
                make_directories(path);
                str parent = str_left(path, str_find_last(path, str("/")));
                bool inside = str_equals_cstr(parent, "tftp") || is_inside_folder(str("tftp"), parent);
                if (inside && !file_exists(path)) write_regular_file(t.received, path);
            }
        }
    }
    send_ack(t, n);
}

void on_transfer_packet(int port, const str& datagram, const adr_port& source) {
    auto found = tftp_transfers.find(port);
    if (found == tftp_transfers.end()) return;
    tftp_transfer& t = found->second;
    tftp_packet packet;
    if (!tftp_read_packet(datagram, packet) || !adr_port_equals(source, t.peer)) return;
    int opcode = packet.opcode;
    if (opcode == 4 && !t.writing) {
        if (packet.number != t.block) return;
        if (t.last_block) {
            log_format(LOG_PROV, 8, "TFTP: Transfer finished successfully");
            remove_transfer(port);
            return;
        }
        t.block = static_cast<uint16_t>(t.block + 1);
        send_next_block(t, port);
    } else if (opcode == 3) {
        on_data(t, port, packet);
    } else if (opcode == 5) {
        int code = packet.number;
        log_format(LOG_PROV, code > 0 ? 5 : 9, "TFTP: Received error %d: %s", code, packet.data);
        remove_transfer(port);
    }
}

}  // namespace

str text_before_nul(const str& text) {
    for (int i = 0; i < str_length(text); i++)
        if (str_char_at(text, i) == 0) return str_left(text, i);
    return str();
}

bool tftp_read_packet(const str& datagram, tftp_packet& out) {
    out = tftp_packet();
    if (str_length(datagram) < 4 || str_char_at(datagram, 0) != 0) return false;
    out.opcode = str_char_at(datagram, 1);
    str rest = str_from(datagram, 2);
    switch (out.opcode) {
    case 1:
    case 2: {
        int nul = str_find(rest, str_nul);
        if (nul < 0) return false;
        out.name = str_left(rest, nul);
        rest = str_from(rest, nul + 1);
        nul = str_find(rest, str_nul);
        if (nul < 0) return false;
        out.mode = str_left(rest, nul);
        return true;
    }
    case 3:
    case 4:
    case 5:
        out.number = (str_char_at(rest, 0) << 8) | str_char_at(rest, 1);
        out.data = str_from(rest, 2);
        if (out.opcode == 4) str_clear(out.data);
        if (out.opcode == 5) {
            int nul = str_find(out.data, str_nul);
            if (nul >= 0) out.data = str_left(out.data, nul);
        }
        return true;
    }
    return false;
}

str tftp_write_packet(const tftp_packet& p) {
    str out = str_bytes(0, static_cast<unsigned char>(p.opcode & 0xff));
    switch (p.opcode) {
    case 1:
    case 2:
        return out + p.name + str_nul + p.mode + str_nul;
    case 3:
    case 4:
    case 5:
        str_append(out, str_bytes(static_cast<unsigned char>((p.number >> 8) & 0xff),
                                  static_cast<unsigned char>(p.number & 0xff)));
        if (p.opcode == 3) str_append(out, p.data);
        if (p.opcode == 5) str_append(out, p.data + str_nul);
        return out;
    }
    return str();
}

void tftp_on_request(UDP& listener, const str& datagram, const adr_port& source) {
    // An empty read is the socket's report of an unreachable earlier peer:
    // answering it would only bounce again.
    if (str_is_empty(datagram) || adr_port_is_empty(source)) return;
    tftp_packet packet;
    bool read = tftp_read_packet(datagram, packet);
    bool framed = str_length(datagram) >= 4 && str_char_at(datagram, 0) == 0;
    int opcode = framed ? str_char_at(datagram, 1) : -1;
    if (read && opcode == 1) read_request(listener, packet, source);
    else if (read && opcode == 2) write_request(listener, packet, source);
    else if (!framed || opcode == 1 || opcode == 2)
        send_error_from(listener, 4, "Malformed request", source);
    else send_error_from(listener, 4, "Illegal TFTP operation", source);
}

void tftp_transfers_prepare(std::vector<pollfd>& entries) {
    for (const auto& [port, t] : tftp_transfers)
        if (udp_socket(t.socket) >= 0) entries.push_back(pollfd{udp_socket(t.socket), POLLIN, 0});
}

void tftp_transfers_handle(const pollfd* entries, size_t count) {
    // One ready socket per pass: a handler may end any transfer.
    for (size_t i = 0; i < count; i++) {
        if (!(entries[i].revents & POLLIN)) continue;
        for (auto& [port, t] : tftp_transfers) {
            if (udp_socket(t.socket) != entries[i].fd) continue;
            str datagram;
            adr_port source;
            receive_udp(t.socket, datagram, source);
            on_transfer_packet(port, datagram, source);
            return;
        }
    }
}

int tftp_transfer_count() {
    return static_cast<int>(tftp_transfers.size());
}

void tftp_close_all() {
    tftp_transfers.clear();
}
