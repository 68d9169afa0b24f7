// One pass of the control main loop: owners see only their own ready
// entries, descriptors above 1023 are served, and the start notice.
#include "process/main_loop.h"
#include "support/hex.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

namespace {
namespace process_main_loop {

// Two owners, each with one socket pair; the test writes to the far ends.
struct fake_owner {
    int fd = -1;
    bool want_write = false;
    int read_seen = 0, write_seen = 0, entries = 0;
};
fake_owner owner_a, owner_b;

void collect_a(poll_set& set) {
    poll_add(set, owner_a.fd, true, owner_a.want_write);
}
void collect_b(poll_set& set) {
    poll_add(set, owner_b.fd, true, owner_b.want_write);
}
void handle(fake_owner& o, const poll_set& set, size_t first, size_t end) {
    o.entries += int(end - first);
    for (size_t i = first; i < end; i++) {
        if (poll_readable(set, i)) {
            char buffer[16];
            if (read(set.entries[i].fd, buffer, sizeof buffer) > 0) o.read_seen++;
        }
        if (poll_writable(set, i)) o.write_seen++;
    }
}
void handle_a(const poll_set& set, size_t first, size_t end) {
    handle(owner_a, set, first, end);
}
void handle_b(const poll_set& set, size_t first, size_t end) {
    handle(owner_b, set, first, end);
}
const poll_owner owners[] = {{collect_a, handle_a}, {collect_b, handle_b}};

TEST(main_loop, owners_get_their_ready_descriptors_above_1023) {
    rlimit limit;
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &limit), 0);
    if (limit.rlim_cur < 2100) {
        limit.rlim_cur = limit.rlim_max < 2100 ? limit.rlim_max : 2100;
        setrlimit(RLIMIT_NOFILE, &limit);
    }
    if (limit.rlim_cur < 2100) GTEST_SKIP() << "descriptor limit too low";
    owner_a = fake_owner();
    owner_b = fake_owner();
    int a[2], b[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, a), 0);
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, b), 0);
    owner_a.fd = dup2(a[0], 1500);
    owner_b.fd = dup2(b[0], 2050);
    ASSERT_EQ(owner_a.fd, 1500);
    ASSERT_EQ(owner_b.fd, 2050);

    // Nothing ready: the pass times out and no owner runs.
    EXPECT_EQ(run_poll_pass(owners, 2, 10), 0);
    EXPECT_EQ(owner_a.entries + owner_b.entries, 0);

    ASSERT_EQ(write(b[1], "x", 1), 1);
    EXPECT_EQ(run_poll_pass(owners, 2, 1000), 1);
    EXPECT_EQ(owner_a.read_seen, 0);
    EXPECT_EQ(owner_b.read_seen, 1);
    EXPECT_EQ(owner_a.entries, 1);
    EXPECT_EQ(owner_b.entries, 1);

    owner_a.want_write = true;
    EXPECT_EQ(run_poll_pass(owners, 2, 1000), 1);
    EXPECT_EQ(owner_a.write_seen, 1);
    EXPECT_EQ(owner_b.write_seen, 0);

    // A closed peer reads as readable, so the owner sees the end.
    owner_a.want_write = false;
    close(a[1]);
    EXPECT_EQ(run_poll_pass(owners, 2, 1000), 1);
    EXPECT_EQ(owner_b.read_seen, 1);
    for (int fd : {a[0], b[0], b[1], owner_a.fd, owner_b.fd})
        close(fd);
}

TEST(main_loop, start_notice) {
    str notice = start_notice_text({str("192.168.1.2"), str("10.0.0.1"), str("192.168.1.2")});
    std::string t = text_of(notice);
    EXPECT_EQ(t.rfind(std::string("PBX system has been started with version ") + KORVANE_VERSION +
                          " built on ",
                      0),
              0u)
        << t;
    EXPECT_NE(t.find(" on 10.0.0.1 192.168.1.2."), std::string::npos) << t;
    EXPECT_EQ(t.back(), '.');
}

}  // namespace process_main_loop
}  // namespace
