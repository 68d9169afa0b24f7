// aiosmtpd for the daemon's mails, as the peer tests run it.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "support/free_ports.h"
#include "support/paths.h"
#include "tests/process/daemon_fixture.h"

namespace daemon_fixture {

// aiosmtpd on a free port, saving each mail as NNNNN.eml in its folder.
struct mail_server {
    int port = free_loopback_port();
    work_dir mail;
    background_command server;
    mail_server()
        : server("exec /usr/bin/python3 " + std::string(source_dir()) +
                 "/tests/interfaces/smtp_fixture.py plain " + std::to_string(port) + " " +
                 mail.path + " none none >/dev/null 2>&1") {}
    bool ready() {
        return eventually([&] { return !free_ports_detail::bindable(AF_INET, SOCK_STREAM, port); });
    }
    std::string settings() const {
        return "<email_smtp>127.0.0.1:" + std::to_string(port) +
               "</email_smtp><email_from>pbx@example.com</email_from><email_global>true"
               "</email_global><log_event_email>9</log_event_email>";
    }
    // The saved mails as (file name, text), once `count` are there.
    std::vector<std::pair<std::string, std::string>> mails(size_t count) const {
        std::vector<std::pair<std::string, std::string>> got;
        eventually([&] {
            got = rows_holding(mail.path, "Subject");
            return got.size() >= count;
        });
        return got;
    }
};

}  // namespace daemon_fixture
