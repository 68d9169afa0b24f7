// The object count report: its labels in order and the table lines.
#include "process/object_counts.h"

#include <gtest/gtest.h>

#include <sstream>

#include "store/settings_registry.h"
#include "store/table_loading.h"
#include "support/hex.h"
#include "tests/store/scratch_dir.h"

namespace {
namespace process_object_counts {

TEST(ObjectCounts, LabelsInOrderAndTableStatistics) {
    scratch_dir dir;
    ctrl_load_registry();
    register_tables();
    str report;
    get_meminfo(report);
    std::istringstream in(text_of(report));
    std::vector<std::string> labels;
    std::string line, calls, wipers;
    while (std::getline(in, line)) {
        ASSERT_FALSE(line.empty());
        EXPECT_EQ(line.back(), '\r');
        std::string label = line.substr(0, line.find(": "));
        labels.push_back(label);
        if (label == "calls") calls = line;
        if (label == "wipers") wipers = line;
    }
    ASSERT_EQ(labels.size(), 31u + 35u);
    EXPECT_EQ(labels.front(), "call_port_index");
    EXPECT_EQ(labels[30], "timeout_objects");
    EXPECT_EQ(labels.back(), "csta_sessions");
    EXPECT_EQ(calls.substr(0, 25), "calls: idx=1 size=0 col=4");
    EXPECT_EQ(wipers.rfind("wipers: idx=1 size=0 col=4 0 0", 0), 0u) << wipers;
}

}  // namespace process_object_counts
}  // namespace
