// The session cache: lifetime by cache size, storing, lookup and removal.
#include "crypto/tls_session_cache.h"

#include <gtest/gtest.h>

#include "crypto/tls_record.h"

namespace {
namespace crypto_tls_session_cache {

class session_cache : public ::testing::Test {
  protected:
    void SetUp() override { tls_session_cache.clear(); }
    void TearDown() override { tls_session_cache.clear(); }
};

TEST_F(session_cache, lifetime_shrinks_as_the_cache_grows) {
    struct duration_case {
        int sessions;
        int seconds;
    };
    const duration_case cases[] = {{1, 1095},  {10, 605},  {100, 114},
                                   {1000, 16}, {11990, 6}, {11991, 5}};
    for (const duration_case& dc : cases) {
        tls_session_cache.clear();
        for (int i = 0; i < dc.sessions; i++)
            tls_session_cache[str_from_int(i)];
        mutex_lock(tls_mutex, "test", 1);
        EXPECT_EQ(get_session_duration(), dc.seconds) << dc.sessions;
        mutex_unlock(tls_mutex, "test", 2);
    }
}

TEST_F(session_cache, store_lookup_and_delete) {
    tls_connection c;
    c.session_id = str_repeat('\x07', 32);
    c.cipher_suite = str("\xc0\x2b", 2);
    c.params.master_secret = str_repeat('\x33', 48);
    c.client_domain = str("phone1.example.com");
    c.protocol_version = str("\x03\x03", 2);
    c.extended_master_secret = 1;
    session_store(c);
    session_store(c);  // the same id again
    EXPECT_EQ(sessions_size(), 1);
    EXPECT_TRUE(timeout_is_armed(tls_session_cache[c.session_id].expiry));

    tls_connection hit;
    hit.session_id = c.session_id;
    hit.protocol_version = c.protocol_version;
    hit.extended_master_secret = 1;
    ASSERT_TRUE(session_lookup(hit));
    EXPECT_TRUE(str_equals(hit.params.master_secret, c.params.master_secret));
    EXPECT_TRUE(str_equals_cstr(hit.client_domain, "phone1.example.com"));

    // Another version or master secret form does not resume.
    tls_connection other = hit;
    other.protocol_version = str("\x03\x01", 2);
    EXPECT_FALSE(session_lookup(other));
    other = hit;
    other.extended_master_secret = 0;
    EXPECT_FALSE(session_lookup(other));

    session_delete(c.session_id);
    EXPECT_EQ(sessions_size(), 0);
    EXPECT_FALSE(session_lookup(hit));
    session_delete(c.session_id);  // gone already: nothing happens
}

}  // namespace crypto_tls_session_cache
}  // namespace
