// CO-lines of a trunk: the line list applied and read back, kept, deleted
// and created lines with their accounts and permission, and the lines that
// the update turns away.
#include <gtest/gtest.h>

#include <string>

#include "calls/outbound/colines.h"
#include "support/hex.h"
#include "tests/calls/call_fixture.h"

namespace {
namespace calls_outbound_colines {

struct Colines : testing::Test {
    Colines() {
        set_cell(trunks, trunk, "domain", str_from_int(domain), false, false);
        set_log_level(LOG_TRUNK, str("7"));
    }
    std::string listed() {
        str list, permission;
        coline_list_text(trunk, list, permission);
        return text_of(list) + "|" + text_of(permission);
    }
    void update(const char* list, const char* permission) {
        update_colines(trunk, str(list), str(permission), session);
    }
    // The line account of that name in the domain (0: none).
    int line_account(const char* name) {
        int32_t alias = first_where(user_alias, str("name"), str(name));
        int account = alias ? str_to_int(get(user_alias, alias, "user")) : 0;
        return str_equals_cstr(get(users, account, "type"), "colines") ? account : 0;
    }

    call_store store;
    int domain = make_domain("example.com");
    int trunk = make_trunk(domain, "carrier");
    form_session session = admin_session(domain);
};

TEST_F(Colines, ListAppliedAndReadBack) {
    update("L1 L2:i", "40 41");
    EXPECT_EQ(listed(), "L1 L2:i|40 41");
    int l1 = line_account("L1"), l2 = line_account("L2");
    ASSERT_TRUE(l1 && l2);
    int32_t row2 = str_to_int(get(users, l2, "id"));
    EXPECT_EQ(cell(colines, row2, "trunk"), std::to_string(trunk));
    EXPECT_EQ(cell(users, l1, "type"), "colines");
    EXPECT_TRUE(log_has("coline L1 is being created, size = 1"));

    update("L2:o L3", "4*");
    EXPECT_EQ(listed(), "L2:o L3|4*");
    EXPECT_EQ(line_account("L1"), 0);
    EXPECT_EQ(line_account("L2"), l2);
    EXPECT_EQ(str_to_int(get(users, l2, "id")), row2);
    EXPECT_EQ(cell(users, line_account("L3"), "dialog_subscribe"), "4*");
    EXPECT_EQ(cell(users, l2, "dialog_subscribe"), "4*");
    EXPECT_TRUE(log_has("Deleting coline L1 (user = " + std::to_string(l1) + ") from the system"));
    EXPECT_TRUE(log_has("coline L2 already existis"));
    EXPECT_TRUE(log_has("Erasing coline L2 from the list"));

    // A line of another trunk is not touched.
    int other = make_trunk(domain, "other");
    update_colines(other, str("M1"), str(), session);
    update("", "");
    EXPECT_EQ(listed(), "|");
    EXPECT_EQ(line_account("L2"), 0);
    EXPECT_EQ(line_account("L3"), 0);
    EXPECT_NE(line_account("M1"), 0);
}

TEST_F(Colines, DuplicatesEmptyNamesAndRefusedNames) {
    update("L1 L1 :x", "");
    EXPECT_EQ(listed(), "L1|");
    // "L1" comes first in byte order; "L1:x" is then refused as a taken
    // name, which ends the update.
    update("L1 L1:x L9", "");
    EXPECT_EQ(listed(), "L1|");
    EXPECT_TRUE(log_has("Could not create CO line L1"));
    EXPECT_EQ(line_account("L9"), 0);
}

TEST_F(Colines, FreeOnTrunk) {
    update("L1", "");
    int32_t row = str_to_int(get(users, line_account("L1"), "id"));
    EXPECT_TRUE(coline_is_free_on_trunk(trunk, row));
    EXPECT_FALSE(coline_is_free_on_trunk(trunk + 1, row));
    set_cell(colines, row, "leg", str("0"), false, false);
    EXPECT_FALSE(coline_is_free_on_trunk(trunk, row));
    EXPECT_FALSE(coline_is_free_on_trunk(trunk, 99999));
    EXPECT_TRUE(coline_is_free_on_trunk(0, 99999));
}

}  // namespace calls_outbound_colines
}  // namespace
