// The keys of the peer tests' daemons, made once per build by a daemon of
// their own in the build folder's daemon-keys/.
#include "support/daemon_keys.h"

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "base/encoding.h"
#include "base/random.h"
#include "support/free_ports.h"
#include "support/hex.h"
#include "support/paths.h"

namespace {

namespace fs = std::filesystem;

std::string read_text(const fs::path& path) {
    std::ifstream f(path);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

void write_text(const fs::path& path, const std::string& text) {
    std::ofstream(path) << text;
}

// Whether the table folder holds a row of each type.
bool has_rows(const fs::path& folder, const char* first, const char* second) {
    bool found_first = false, found_second = false;
    std::error_code ignored;
    for (const auto& entry : fs::directory_iterator(folder, ignored)) {
        std::string row = read_text(entry.path());
        found_first |= row.find(std::string("<type>") + first + "</type>") != std::string::npos;
        found_second |= row.find(std::string("<type>") + second + "</type>") != std::string::npos;
    }
    return found_first && found_second;
}

// A daemon started in the folder, with nothing to serve, until it has made
// its keys; true when it made both.
bool make_keys(const fs::path& folder, const std::string& random) {
    write_text(folder / "pbx.xml",
               "<?xml version=\"1.0\"?><pbx-config><random>" + random +
                   "</random><ip_http_port>127.0.0.1:" + std::to_string(free_loopback_port()) +
                   "</ip_http_port><ip_https_port/><ip_ldap_port/><ip_ldaps_port/>"
                   "<ip_snmp_port/><ip_tftp_port/><ip_dhcp_monitor/><ip_public_ip_interval/>"
                   "<ip_sip_udp_port/><ip_sip_tcp_port/><ip_sip_tls_port/></pbx-config>");
    std::string err = (folder / "stderr.txt").string();
    pid_t child = fork();
    if (child == 0) {
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        int out = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (out >= 0) {
            dup2(out, 1);
            dup2(out, 2);
        }
        execl(korvane_binary(), korvane_binary(), "--no-daemon", "--dir", folder.c_str(), "--log",
              "9", static_cast<char*>(nullptr));
        _exit(127);
    }
    if (child < 0) return false;
    // Both keys are made before the daemon serves; under ThreadSanitizer on
    // a loaded machine that may take a minute.
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(180);
    bool made = false;
    while (!made && std::chrono::steady_clock::now() < end) {
        std::string log = read_text(err);
        made = log.find("Made a self-signed P-256 certificate") != std::string::npos &&
               log.find("Made a self-signed certificate") != std::string::npos;
        if (!made) {
            if (waitpid(child, nullptr, WNOHANG) == child) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }
    kill(child, SIGTERM);
    int status = 0;
    waitpid(child, &status, 0);
    return made && has_rows(folder / "certificates", "default", "browser");
}

// The folder of the build's keys, made by the first test that asks.
// Several test programs may ask at once: the others wait on a lock until
// the first has made them. Each makes its keys in a folder of its own,
// renamed into place when whole, so that a test killed while making them
// leaves nothing half-made.
fs::path key_folder() {
    fs::path keys = fs::path(build_dir()) / "daemon-keys";
    if (fs::exists(keys / "random.txt")) return keys;
    int lock = open((keys.string() + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (lock >= 0) flock(lock, LOCK_EX);
    struct unlock_at_end {
        int fd;
        ~unlock_at_end() {
            if (fd >= 0) close(fd);
        }
    } unlock{lock};
    if (fs::exists(keys / "random.txt")) return keys;
    std::string pattern = keys.string() + ".XXXXXX";
    if (!mkdtemp(pattern.data())) return {};
    fs::path made = pattern;
    // The daemon's secret for enciphering the private keys of its rows.
    std::string random = text_of(base64_encode(random_bytes(16), 0));
    std::error_code ignored;
    if (make_keys(made, random)) {
        write_text(made / "random.txt", random);
        fs::rename(made, keys, ignored);
    }
    fs::remove_all(made, ignored);
    return fs::exists(keys / "random.txt") ? keys : fs::path();
}

}  // namespace

std::string seed_daemon_keys(const std::string& dir) {
    fs::path keys = key_folder();
    if (keys.empty()) return "";
    std::error_code failed;
    fs::create_directories(fs::path(dir) / "certificates", failed);
    fs::copy(keys / "certificates", fs::path(dir) / "certificates",
             fs::copy_options::overwrite_existing, failed);
    if (failed) return "";
    return "<random>" + read_text(keys / "random.txt") + "</random>";
}
