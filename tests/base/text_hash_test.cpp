// Keyed text hashes: the same text always hashes alike within the process,
// pieces hash as their text with separators, and the separators keep
// pieces apart.
#include "base/text_hash.h"

#include <gtest/gtest.h>

#include <string>
#include <unordered_set>

namespace {
namespace base_text_hash {

TEST(text_hash, pieces_and_whole_texts) {
    str a("z9hG4bK-3ab8-1"), b("192.0.2.1:5060"), c("REGISTER");
    std::string joined = "z9hG4bK-3ab8-1" + std::string(1, '\0') + "192.0.2.1:5060" +
                         std::string(1, '\0') + "REGISTER" + std::string(1, '\0');
    EXPECT_EQ(text_hash({&a, &b, &c}), text_hash(joined.data(), joined.size()));
    EXPECT_EQ(text_hash(a), text_hash(str("z9hG4bK-3ab8-1")));
    str a2("z9hG4bK-3ab8-"), b2("1192.0.2.1:5060");
    EXPECT_NE(text_hash({&a, &b, &c}), text_hash({&a2, &b2, &c}));
    EXPECT_EQ(text_hash(str()), text_hash(nullptr, 0));
}

// Every length from 0 to 40 (words, tails and their borders), split at
// every point: no two of these texts collide, and a text hashed in two
// pieces equals the same bytes hashed at once.
TEST(text_hash, lengths_and_splits) {
    std::string all = "0123456789abcdefghijklmnopqrstuvwxyzABCD";
    std::unordered_set<uint64_t> seen;
    for (size_t n = 0; n <= all.size(); n++) {
        uint64_t whole = text_hash(all.data(), n);
        EXPECT_TRUE(seen.insert(whole).second) << n;
        for (size_t cut = 0; cut <= n; cut++) {
            str left(all.data(), int(cut)), right(all.data() + cut, int(n - cut));
            std::string with_separators = all.substr(0, cut) + std::string(1, '\0') +
                                          all.substr(cut, n - cut) + std::string(1, '\0');
            EXPECT_EQ(text_hash({&left, &right}),
                      text_hash(with_separators.data(), with_separators.size()))
                << n << " " << cut;
        }
    }
}

}  // namespace base_text_hash
}  // namespace
