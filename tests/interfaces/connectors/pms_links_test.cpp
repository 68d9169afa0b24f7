// The links of the domains: one per domain under a number never reused,
// opened again under its number when the address is written again, gone
// when it is cleared; a refused link tries again after 5 s, doubling to
// five minutes; the number of links is capped by `http_threads`.
#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "interfaces/connectors/pms_links.h"
#include "store/table_catalogue.h"
#include "support/free_ports.h"
#include "support/hex.h"
#include "tests/accounts/account_fixture.h"

namespace {
namespace interfaces_connectors_pms_links {

// A loopback listener the links connect to.
struct listener {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    int port = 0;
    listener() {
        sockaddr_in a = {};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (bind(fd, (sockaddr*)&a, sizeof a) != 0 || listen(fd, 8) != 0) return;
        socklen_t length = sizeof a;
        getsockname(fd, (sockaddr*)&a, &length);
        port = ntohs(a.sin_port);
    }
    ~listener() { close(fd); }
    listener(const listener&) = delete;
    listener& operator=(const listener&) = delete;
    str address() const { return str(("127.0.0.1:" + std::to_string(port)).c_str()); }
};

struct pms_domains : testing::Test {
    account_store store;
    int hotel = make_domain("hotel.test");
    int other = make_domain("other.test");

    ~pms_domains() override { pms_links.clear(); }
    // Serves the links' sockets until the condition holds (five seconds at most).
    template <class F>
    bool serve_until(F condition) {
        for (int i = 0; i < 500 && !condition(); i++) {
            std::vector<pollfd> entries;
            pms_links_prepare(entries);
            if (poll(entries.data(), nfds_t(entries.size()), 10) > 0)
                pms_links_handle(entries.data(), entries.size());
        }
        return condition();
    }
};

TEST_F(pms_domains, one_link_per_domain_under_a_number_of_its_own) {
    listener pms;
    pms_connect(hotel, pms.address(), str("hot"));
    ASSERT_NE(pms_find_link(hotel), nullptr);
    int first = pms_find_link(hotel)->number;
    pms_connect(other, pms.address(), str("oth"));
    EXPECT_EQ(pms_find_link(other)->number, first + 1);
    // Written again: the same link, a new connection and the new DMM.
    pms_connect(hotel, pms.address(), str("new"));
    EXPECT_EQ(pms_links.size(), 2u);
    EXPECT_EQ(pms_find_link(hotel)->number, first);
    EXPECT_EQ(text_of(pms_find_link(hotel)->dmm), "new");
    EXPECT_TRUE(tcp_is_open(pms_find_link(hotel)->connection));
    // Cleared, then written again: a new number.
    pms_disconnect(hotel);
    EXPECT_EQ(pms_find_link(hotel), nullptr);
    pms_connect(hotel, pms.address(), str("hot"));
    EXPECT_EQ(pms_find_link(hotel)->number, first + 2);
    EXPECT_TRUE(serve_until([&] { return !pms_find_link(hotel)->connecting; }));
    EXPECT_TRUE(tcp_is_open(pms_find_link(hotel)->connection));
}

TEST_F(pms_domains, start_up_links_the_domains_with_an_address) {
    listener pms;
    int third = make_domain("third.test");
    set_cell(domains, hotel, "uhll_adr", pms.address(), false, false);
    set_cell(domains, third, "uhll_adr", pms.address(), false, false);
    pms_start_links();
    ASSERT_EQ(pms_links.size(), 2u);
    EXPECT_EQ(pms_find_link(third)->number, pms_find_link(hotel)->number + 1);
    EXPECT_EQ(pms_find_link(other), nullptr);
}

TEST_F(pms_domains, links_are_capped_by_http_threads) {
    listener pms;
    set_setting("http_threads", "1");
    pms_connect(hotel, pms.address(), str("hot"));
    pms_connect(other, pms.address(), str("oth"));
    EXPECT_NE(pms_find_link(hotel), nullptr);
    EXPECT_EQ(pms_find_link(other), nullptr);
    pms_connect(0, pms.address(), str("sys"));
    EXPECT_EQ(pms_links.size(), 1u);
}

// Each refusal waits twice as long as the one before, up to five minutes;
// writing the address again starts from 5 s.
TEST_F(pms_domains, refused_link_tries_again_later_each_time) {
    int closed_port;
    {
        listener gone;
        closed_port = gone.port;
    }
    str address(("127.0.0.1:" + std::to_string(closed_port)).c_str());
    set_cell(domains, hotel, "uhll_adr", address, false, false);
    pms_connect(hotel, address, str("hot"));
    pms_link* link = pms_find_link(hotel);
    ASSERT_NE(link, nullptr);
    std::vector<int> delays;
    for (int attempt = 0; attempt < 8; attempt++) {
        if (attempt) pms_open_connection(*link, address);
        ASSERT_TRUE(serve_until([&] { return !tcp_is_open(link->connection); }));
        ASSERT_NE(link->retry.sched.load(), nullptr);
        delays.push_back(int((time_ns_to_ms(link->retry.due.load() - time_ns_now()) + 500) / 1000));
    }
    EXPECT_EQ(delays, (std::vector<int>{5, 10, 20, 40, 80, 160, 300, 300}));
    EXPECT_TRUE(link->outage_noticed);
    // The senders find no connection to take their messages.
    EXPECT_FALSE(pms_report_room_status(hotel, str("201"), str("1")));
    EXPECT_FALSE(pms_report_dnd_state(other, str("201"), str("1")));
    pms_connect(hotel, address, str("hot"));
    ASSERT_TRUE(serve_until([&] { return !tcp_is_open(link->connection); }));
    EXPECT_EQ(int((time_ns_to_ms(link->retry.due.load() - time_ns_now()) + 500) / 1000), 5);
}

// A system that takes the connection and drops it at once does not end the
// outage: the waits keep growing and the notice is not sent again.
TEST_F(pms_domains, connection_dropped_at_once_continues_the_outage) {
    listener pms;
    set_cell(domains, hotel, "uhll_adr", pms.address(), false, false);
    pms_connect(hotel, pms.address(), str("hot"));
    pms_link* link = pms_find_link(hotel);
    ASSERT_NE(link, nullptr);
    std::vector<int> delays;
    for (int attempt = 0; attempt < 3; attempt++) {
        if (attempt) pms_open_connection(*link, pms.address());
        ASSERT_TRUE(serve_until([&] { return link->connected_since != 0; }));
        int accepted = accept(pms.fd, nullptr, nullptr);
        ASSERT_GE(accepted, 0);
        close(accepted);
        ASSERT_TRUE(serve_until([&] { return !tcp_is_open(link->connection); }));
        EXPECT_TRUE(link->outage_noticed);
        delays.push_back(int((time_ns_to_ms(link->retry.due.load() - time_ns_now()) + 500) / 1000));
    }
    EXPECT_EQ(delays, (std::vector<int>{5, 10, 20}));
}

}  // namespace interfaces_connectors_pms_links
}  // namespace
