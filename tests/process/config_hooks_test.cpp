/*
 * Checks that a text of name=level pairs sets the trace level of the named global locks and that
 * each call replaces the levels of the call before.
 */
#include "process/config_hooks.h"

#include <gtest/gtest.h>

#include "base/log.h"
#include "base/mutex.h"
#include "crypto/tls_session_cache.h"
#include "net/black_white.h"
#include "net/interfaces.h"
#include "net/run_locks.h"

namespace {
namespace process_config_hooks {

TEST(ConfigHooks, ThreadLevelSetsTheNamedLocksAndClearsTheOthers) {
    // The pairs come in no particular order, with a double space and an unknown name among them;
    // neither disturbs the pairs that follow.
    set_mutex_thresholds(str("srv=2  ctrl=1 bogus=7 log=3 bw=4 ip=5 tls=6"));
    EXPECT_EQ(ctrl_run_mutex.trace_level.load(), 1u);
    EXPECT_EQ(srv_run_mutex.trace_level.load(), 2u);
    EXPECT_EQ(log_mutex.trace_level.load(), 3u);
    EXPECT_EQ(bw_mutex.trace_level.load(), 4u);
    EXPECT_EQ(ip_mutex.trace_level.load(), 5u);
    EXPECT_EQ(tls_mutex.trace_level.load(), 6u);
    set_mutex_thresholds(str("ctrl=4"));
    EXPECT_EQ(ctrl_run_mutex.trace_level.load(), 4u);
    EXPECT_EQ(srv_run_mutex.trace_level.load(), 0u);
    EXPECT_EQ(log_mutex.trace_level.load(), 0u);
    EXPECT_EQ(bw_mutex.trace_level.load(), 0u);
    EXPECT_EQ(ip_mutex.trace_level.load(), 0u);
    EXPECT_EQ(tls_mutex.trace_level.load(), 0u);
    // An empty text names no lock, so the level 4 just set returns to 0.
    set_mutex_thresholds(str());
    EXPECT_EQ(ctrl_run_mutex.trace_level.load(), 0u);
}

}  // namespace process_config_hooks
}  // namespace
