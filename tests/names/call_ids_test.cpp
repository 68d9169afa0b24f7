#include "names/call_ids.h"

#include <gtest/gtest.h>

#include <cctype>
#include <set>
#include <string>

namespace {
namespace names_call_ids {

TEST(call_ids, carry_64_random_bits_and_the_host) {
    std::set<std::string> seen;
    for (int i = 0; i < 200; i++) {
        str made = make_call_id();
        std::string id(str_data(made), size_t(str_length(made)));
        size_t at = id.find('@');
        ASSERT_EQ(at, 16u) << id;
        for (size_t k = 0; k < at; k++)
            EXPECT_TRUE(isxdigit((unsigned char)id[k]) && !isupper((unsigned char)id[k])) << id;
        EXPECT_GT(id.size(), at + 1) << id;
        seen.insert(id);
    }
    EXPECT_EQ(seen.size(), 200u);
}

}  // namespace names_call_ids
}  // namespace
