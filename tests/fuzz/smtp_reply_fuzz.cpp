// Server replies of any shape through the SMTP client. The reply parser
// takes the same replies, codes and offers whether the bytes come whole or
// in pieces, and each reply it takes, written back in the plain form (each
// line's code, "-" or a blank on the last, its text), parses again to the
// same code and offers.
// The whole dialogue runs too, with credentials configured and STARTTLS
// asked for: whatever the server answers, neither AUTH nor the password
// ever leaves in clear.
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "base/encoding.h"
#include "interfaces/mail_queue.h"
#include "interfaces/smtp_client.h"
#include "store/settings_registry.h"

namespace {

const char* const password = "s3cret-Pass";

// The mail spool of failed attempts, in a private folder.
struct spool_dir {
    spool_dir() {
        char shm[] = "/dev/shm/korvane-smtp-fuzz-XXXXXX";
        char tmp[] = "/tmp/korvane-smtp-fuzz-XXXXXX";
        const char* made = mkdtemp(shm);
        if (!made) made = mkdtemp(tmp);
        if (!made) abort();
        path = made;
        mail_spool_folder = str((path + "/mailqueue").c_str());
        ctrl_load_registry();
        auto set = [](const char* name, const char* value) {
            ctrl_write_registry(find_setting(str(name)), str(value), false);
        };
        set("smtp_starttls", "true");
        set("email_user", "pbx");
        set("email_pass", password);
        set("email_domain", "pbx.test");
    }
    ~spool_dir() {
        std::error_code ignored;
        std::filesystem::remove_all(path, ignored);
    }
    std::string path;
};

struct reply {
    int code;
    std::string auth;
    bool starttls;
    std::string text;  // the bytes it was read from
    bool operator==(const reply&) const = default;
};

// Every reply taken off the pieces, in order, and what was left.
std::vector<reply> parse(const str& input, int step, std::string& left) {
    smtp_client c;
    std::vector<reply> out;
    int n = str_length(input);
    for (int at = 0; at < n; at += step) {
        str_append(c.receive_buffer, str_substr(input, at, step));
        for (;;) {
            std::string before(str_data(c.receive_buffer), size_t(str_length(c.receive_buffer)));
            bool starttls = false;
            str_clear(c.auth_mechanism);
            int code = smtp_parse_reply(c, starttls);
            std::string after(str_data(c.receive_buffer), size_t(str_length(c.receive_buffer)));
            if (after.size() > before.size() ||
                before.compare(before.size() - after.size(), after.size(), after) != 0)
                abort();
            if (code == 0) {
                // Lines of an unfinished reply are taken as they come: put
                // them back, so that pieces and the whole agree.
                c.receive_buffer = str(before.data(), int(before.size()));
                break;
            }
            out.push_back(reply{code,
                                std::string(str_data(c.auth_mechanism),
                                            size_t(str_length(c.auth_mechanism))),
                                starttls, before.substr(0, before.size() - after.size())});
        }
    }
    left.assign(str_data(c.receive_buffer), size_t(str_length(c.receive_buffer)));
    return out;
}

// A reply in the plain form: each line's code (its first three bytes),
// then "-" on every line but the last and a blank on the last, then its
// text.
std::string plain_form(const reply& r) {
    std::vector<std::string> lines;
    for (size_t at = 0; at < r.text.size();) {
        size_t end = r.text.find("\r\n", at);
        lines.push_back(r.text.substr(at, end - at));
        at = end + 2;
    }
    std::string out;
    for (size_t i = 0; i < lines.size(); i++) {
        const std::string& line = lines[i];
        bool last = i + 1 == lines.size();
        out += line.substr(0, 3) + (last ? " " : "-") + (line.size() > 4 ? line.substr(4) : "") +
               "\r\n";
    }
    return out;
}

void check_dialogue(const str& input, int step) {
    int pair[2];
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, pair) != 0) return;
    fcntl(pair[0], F_SETFL, O_NONBLOCK);
    fcntl(pair[1], F_SETFL, O_NONBLOCK);
    {
        smtp_client c;
        c.server = str("mail.test");
        c.tls_mode = str("true");
        tcp_connection* connection = new tcp_connection;
        connection->socket = pair[0];
        connection->references = 1;
        c.connection.connection = connection;
        email_message m;
        m.body = str("hello");
        m.envelope.push_back({str("from"), str("<pbx@pbx.test>")});
        m.envelope.push_back({str("to"), str("<user@example.test>")});
        c.queue.push_back(m);
        c.state = 3;
        std::string sent;
        char buffer[65536];
        int n = str_length(input);
        for (int at = 0; at < n && !c.queue.empty(); at += step) {
            smtp_on_input(c, str_substr(input, at, step));
            for (ssize_t got; (got = read(pair[1], buffer, sizeof buffer)) > 0;)
                sent.append(buffer, size_t(got));
        }
        auto text = [](const str& s) { return std::string(str_data(s), size_t(str_length(s))); };
        str plain = str("\0pbx\0", 5) + str(password);
        for (const std::string& secret :
             {std::string(password), std::string("AUTH"),
              text(base64_encode(str(password), 2147483647)),
              text(base64_encode(plain, 2147483647))})
            if (sent.find(secret) != std::string::npos) abort();
        smtp_abort(c);
    }
    close(pair[1]);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static spool_dir spool;
    if (size == 0) return 0;
    str input(data + 1, int(size - 1));
    int step = 1 + data[0] % 16;
    std::string left_whole, left_pieces;
    std::vector<reply> whole = parse(input, str_length(input) + 1, left_whole);
    std::vector<reply> pieces = parse(input, step, left_pieces);
    if (!(whole == pieces) || left_whole != left_pieces) abort();
    for (const reply& r : whole) {
        std::string left;
        std::string printed = plain_form(r);
        std::vector<reply> again = parse(str(printed.data(), int(printed.size())),
                                         int(printed.size()) + 1, left);
        if (again.size() != 1 || again[0].code != r.code || again[0].auth != r.auth ||
            again[0].starttls != r.starttls || !left.empty())
            abort();
    }
    check_dialogue(input, step);
    return 0;
}
