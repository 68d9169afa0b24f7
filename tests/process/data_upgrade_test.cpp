// Start-up data upgrades: new passwords and PINs.
#include "process/data_upgrade.h"

#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>

namespace {

std::string text(const str& s) {
    return std::string(str_data(s), size_t(str_length(s)));
}

TEST(data_upgrade, random_passwords_and_digits) {
    const char* alphabet = "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ!$+#*_-";
    std::set<char> seen;
    std::set<std::string> passwords;
    for (int i = 0; i < 200; i++) {
        std::string p = text(make_random_password());
        ASSERT_EQ(p.size(), 16u);
        for (char c : p) {
            ASSERT_NE(strchr(alphabet, c), nullptr) << p;
            seen.insert(c);
        }
        passwords.insert(p);
        std::string d = text(make_random_digits());
        ASSERT_EQ(d.size(), 10u);
        EXPECT_EQ(d.find_first_not_of("0123456789"), std::string::npos) << d;
    }
    EXPECT_EQ(passwords.size(), 200u);
    EXPECT_GT(seen.size(), 60u);  // 3200 draws reach nearly all 69 characters
}

}  // namespace
