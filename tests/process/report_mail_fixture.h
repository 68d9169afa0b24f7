// The mailed reports as python3-aiosmtpd receives them: a mail server on a
// free loopback port, the control half's mail client driven in this
// thread, the zone table and templates of html/, the midnight job's
// one-second pauses skipped, and each message read back by Python's email
// parser.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "base/files.h"
#include "base/json.h"
#include "base/timezone.h"
#include "interfaces/mail_queue.h"
#include "interfaces/smtp_client.h"
#include "process/platform.h"
#include "support/free_ports.h"
#include "support/hex.h"
#include "support/paths.h"
#include "support/shell.h"
#include "tests/accounts/account_fixture.h"
#include "tests/interfaces/smtp_peer.h"
#include "web/pages/web_files.h"

namespace report_mail {

// One JSON line per message: the body is the first text part, the
// attachment the second; each image with its Content-Id, type, size and
// what file(1) says of it.
inline const char* const mail_check = R"PY(
import email, email.policy, json, os, subprocess, sys
out = sys.argv[1]
for name in sorted(f for f in os.listdir(out) if f.endswith(".eml")):
    msg = email.message_from_bytes(open(os.path.join(out, name), "rb").read(),
                                   policy=email.policy.default)
    defects = list(msg.defects)
    texts, images = [], []
    for part in msg.walk():
        defects += part.defects
        if part.is_multipart():
            continue
        if part.get_content_maintype() == "text":
            texts.append(part.get_content())
        elif part.get_content_maintype() == "image":
            data = part.get_payload(decode=True)
            path = os.path.join(out, "image.bin")
            open(path, "wb").write(data)
            kind = subprocess.run(["file", "-b", path], capture_output=True, text=True).stdout
            images.append("%s %s %d %s" % (part["Content-Id"], part.get_content_type(),
                                           len(data), kind.split(",")[0].strip()))
    print(json.dumps({"to": msg["To"].addresses[0].addr_spec, "subject": str(msg["Subject"]),
                      "type": msg.get_content_type(), "defects": len(defects),
                      "body": texts[0] if texts else "",
                      "attachment": texts[1] if len(texts) > 1 else "", "images": images}))
)PY";

struct received {
    std::string to, subject, type, body, attachment;
    int defects = 0;
    std::vector<std::string> images;
};

inline void skip_sleep(int) {}
inline void no_sync() {}
inline bool no_reboot() {
    return false;
}
inline void no_exit(int) {
    std::abort();
}

struct report_mail_test : testing::Test {
    account_store store;
    std::string out;
    int smtp_port = free_loopback_port();
    pid_t smtp = -1;
    platform_calls saved_platform = platform;
    str (*saved_lookup)(const str&, str&, int, int) = web_file_lookup;

    report_mail_test() {
        platform = {no_sync, no_reboot, skip_sleep, no_exit};
        register_large_tables();
        clear_timezones();
        set_web_html_directory(str(source_dir()) + "/html");
        web_file_lookup = lookup_for_load_text_file;
        // The zone file the build made, served from the built-in store as
        // the daemon's is.
        builtin_file_store[str("timezones.xml")] =
            read_file(str(build_dir()) + "/web_zones/timezones.xml");
        read_timezones();
        for (auto& [server, c] : smtp_clients)
            tcp_release(c.connection);
        smtp_clients.clear();
        out = store.dir.path + "/mail";
        mkdir(out.c_str(), 0700);
        smtp = smtp_peer::start_server(smtp_port, out);
        set_setting("email_smtp", ("127.0.0.1:" + std::to_string(smtp_port)).c_str());
        set_setting("email_from", "PBX <pbx@pbx.test>");
        set_setting("smtp_starttls", "false");
        set_setting("sys_name", "");
        set_setting("hosted_email_address", "");
    }
    ~report_mail_test() override {
        smtp_peer::stop_server(smtp);
        for (auto& [server, c] : smtp_clients)
            tcp_release(c.connection);
        smtp_clients.clear();
        web_file_lookup = saved_lookup;
        builtin_file_store.erase(str("timezones.xml"));
        clear_timezones();
        platform = saved_platform;
    }
    int arrived() const { return smtp_peer::saved_mails(out); }
    static bool queues_empty() {
        for (auto& [server, c] : smtp_clients)
            if (!c.queue.empty()) return false;
        return true;
    }
    // Runs the mail client until every queued message is delivered (or 20
    // seconds have passed); the number of messages received.
    int deliver() {
        time_ns deadline = time_ns_now() + time_ns_from_ms(20000);
        while (!queues_empty() && time_ns_now() < deadline) {
            std::vector<pollfd> entries;
            smtp_client_prepare(entries);
            if (poll(entries.data(), nfds_t(entries.size()), 10) > 0)
                smtp_client_handle(entries.data(), entries.size());
        }
        return arrived();
    }
    std::vector<received> mails() const {
        std::string script = temp_file(mail_check);
        std::string lines = run_command("python3 " + script + " " + out);
        unlink(script.c_str());
        std::vector<received> found;
        std::stringstream s(lines);
        for (std::string line; std::getline(s, line);) {
            json j = json_from_text(str(line.data(), int(line.size())));
            auto field = [&](const char* name) { return text_of(json_get_string(j, str(name))); };
            received m;
            m.to = field("to");
            m.subject = field("subject");
            m.type = field("type");
            m.body = field("body");
            m.attachment = field("attachment");
            m.defects = json_get_number(j, str("defects"));
            for (const json& image : json_get_array(j, str("images")).array)
                m.images.push_back(text_of(image.text));
            found.push_back(m);
        }
        return found;
    }
};

// The local moment in the zone (whole seconds) as a wall-clock time.
inline time_ms local_moment(const char* zone, int year, int month, int day, int hour, int minute) {
    return time_ms(get_time(str(zone), year, month, day, hour, minute, 0)) * 1000;
}

}  // namespace report_mail
