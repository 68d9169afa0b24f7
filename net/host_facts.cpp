// Facts of the host read from files: interface list, name servers, host
// table and neighbour table, through paths that tests can replace.
#include "net/host_facts.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <string>

namespace {

std::string paths[HOST_FACT_FILES] = {"/proc/net/dev", "/etc/resolv.conf", "/etc/hosts",
                                      "/proc/net/arp"};

// These files are small text files; anything larger is not one of them.
const size_t max_fact_size = 4 * 1024 * 1024;

}  // namespace

void set_host_fact_path(host_fact_file which, const char* path) {
    if (which >= 0 && which < HOST_FACT_FILES) paths[which] = path ? path : "";
}

const char* host_fact_path(host_fact_file which) {
    return which >= 0 && which < HOST_FACT_FILES ? paths[which].c_str() : "";
}

str read_host_fact(host_fact_file which) {
    if (which < 0 || which >= HOST_FACT_FILES) return str_empty;
    int fd = open(paths[which].c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return str_empty;
    // Files under /proc report no size, so read until the end.
    std::string content;
    char buffer[8192];
    for (;;) {
        ssize_t got = read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        content.append(buffer, size_t(got));
        if (content.size() > max_fact_size) break;
    }
    close(fd);
    return str(content.data(), int(content.size()));
}
