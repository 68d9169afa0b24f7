// Outside programs run by the peer tests, and the files handed to them.
#include "support/shell.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>

#include "support/hex.h"

std::string temp_file(const std::string& content) {
    // mkstemp fills in the X's in place, so the name needs a writable array and not a literal; the
    // returned string is built from the finished name.
    char path[] = "/tmp/korvane_peer_XXXXXX";
    int fd = mkstemp(path);
    EXPECT_EQ(write(fd, content.data(), content.size()), ssize_t(content.size()));
    close(fd);
    return path;
}

std::string run_command(const std::string& command) {
    std::string out;
    FILE* p = popen(command.c_str(), "r");
    char buffer[4096];
    size_t n;
    while (p && (n = fread(buffer, 1, sizeof buffer, p)) > 0)
        out.append(buffer, n);
    if (p) pclose(p);
    while (!out.empty() && out.back() == '\n')
        out.pop_back();
    return out;
}

std::string xmllint_check(const str& document) {
    std::string file = temp_file(text_of(document));
    // With --noout a well-formed document prints nothing, so "ok" stands alone; 2>&1 brings
    // xmllint's complaint into the output that popen reads.
    std::string out = run_command("xmllint --noout '" + file + "' 2>&1 && echo ok");
    unlink(file.c_str());
    return out;
}
