#include "process/config_hooks.h"

#include <gtest/gtest.h>

#include "base/log.h"
#include "base/mutex.h"
#include "process/run_locks.h"

namespace {

TEST(ConfigHooks, ThreadLevelSetsTheNamedLocksAndClearsTheOthers) {
    set_mutex_thresholds(str("srv=2  ctrl=1 bogus=7 log=3"));
    EXPECT_EQ(ctrl_run_mutex.trace_level.load(), 1u);
    EXPECT_EQ(srv_run_mutex.trace_level.load(), 2u);
    EXPECT_EQ(log_mutex.trace_level.load(), 3u);
    set_mutex_thresholds(str("ctrl=4"));
    EXPECT_EQ(ctrl_run_mutex.trace_level.load(), 4u);
    EXPECT_EQ(srv_run_mutex.trace_level.load(), 0u);
    EXPECT_EQ(log_mutex.trace_level.load(), 0u);
    set_mutex_thresholds(str());
    EXPECT_EQ(ctrl_run_mutex.trace_level.load(), 0u);
}

}  // namespace
