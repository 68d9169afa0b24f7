// Server replies of any shape through the IMAP client's response walker,
// fed whole and cut into pieces: it never reads out of bounds or holds more
// than its bounds, and where the login stands afterwards, and what it sent,
// do not depend on how the bytes were cut. The user name and password the
// input starts with go into the login command as IMAP strings, which read
// back exactly as they were and can never end the command line early.
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "interfaces/imap_client.h"

namespace {

struct outcome {
    int login_stage, tag_counter, literal_left;
    bool open;
    std::string left;
    bool operator==(const outcome&) const = default;
};

// The replies fed to a client on one end of a socket pair, until they end
// or the client closes its end. (What it sends goes into TLS.)
outcome walk(const str& replies, int step, const str& user, const str& password) {
    int pair[2];
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, pair) != 0) abort();
    fcntl(pair[1], F_SETFL, O_NONBLOCK);
    imap_client c;
    c.server = str("imap.test");
    c.user = user;
    c.password = password;
    c.current_tag = str("*");
    tcp_connection* connection = new tcp_connection;
    connection->socket = pair[0];
    connection->references = 1;
    c.connection.connection = connection;
    int n = str_length(replies);
    for (int at = 0; at < n && tcp_is_open(c.connection); at += step) {
        imap_on_plaintext(c, str_substr(replies, at, step));
        if (str_length(c.receive_buffer) > 16 * imap_max_line + step) abort();
        if (c.literal_left < 0 || c.literal_left > imap_max_line) abort();
    }
    outcome out{c.login_stage, c.tag_counter, c.literal_left, tcp_is_open(c.connection),
                std::string(str_data(c.receive_buffer), size_t(str_length(c.receive_buffer)))};
    tcp_release(c.connection);
    close(pair[1]);
    return out;
}

// Reads one IMAP string (atom, quoted string or literal) from the front of
// text: false when it is none; rest is what follows.
bool read_imap_string(const std::string& text, std::string& value, std::string& rest) {
    value.clear();
    if (text.empty()) return false;
    if (text[0] == '"') {
        size_t i = 1;
        for (; i < text.size() && text[i] != '"'; i++) {
            if (text[i] == '\r' || text[i] == '\n') return false;
            if (text[i] == '\\' && ++i == text.size()) return false;
            value += text[i];
        }
        if (i >= text.size()) return false;
        rest = text.substr(i + 1);
        return true;
    }
    if (text[0] == '{') {
        size_t close = text.find("+}\r\n");
        if (close == std::string::npos) return false;
        size_t length = std::stoul(text.substr(1, close - 1));
        if (text.size() < close + 4 + length) return false;
        value = text.substr(close + 4, length);
        rest = text.substr(close + 4 + length);
        return true;
    }
    size_t end = 0;
    while (end < text.size() && (unsigned char)text[end] > ' ' && text[end] != '"') end++;
    if (end == 0) return false;
    value = text.substr(0, end);
    rest = text.substr(end);
    return true;
}

// The login command as the client writes it, "a051 login " and the two
// IMAP strings, reads back as exactly the user name and password, and is
// one command line: no line end but the one that opens a literal, whatever
// the name or password holds.
void check_login(const str& user, const str& password) {
    auto text = [](const str& s) { return std::string(str_data(s), size_t(str_length(s))); };
    std::string rest = text(imap_string(user)) + " " + text(imap_string(password)) + "\r\n";
    std::string value;
    if (!read_imap_string(rest, value, rest) || value != text(user)) abort();
    if (rest.empty() || rest[0] != ' ') abort();
    rest = rest.substr(1);
    if (!read_imap_string(rest, value, rest) || value != text(password)) abort();
    if (rest != "\r\n") abort();
    for (const str& s : {user, password}) {
        std::string printed = text(imap_string(s));
        size_t head = printed[0] == '{' ? printed.find("+}\r\n") + 2 : printed.size();
        if (printed.substr(0, head).find_first_of("\r\n") != std::string::npos) abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    str input(data, int(size));
    if (size == 0) return 0;
    // The first line, after the first byte and up to its first zero byte, is
    // the user name, the rest of it the password; the following lines are
    // what the server sends.
    str first = str_from(str_field(input, 0, '\n'), 1);
    str user = str_field(first, 0, '\0');
    str password = str_rest(first, 1, '\0');
    str replies = str_from(input, str_length(str_field(input, 0, '\n')) + 1);
    int step = 1 + data[0] % 16;
    outcome whole = walk(replies, str_length(replies) + 1, user, password);
    outcome pieces = walk(replies, step, user, password);
    if (!(whole == pieces)) abort();
    check_login(user, password);
    return 0;
}
