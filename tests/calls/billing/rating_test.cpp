// Call rating: the rate of a trunk by longest prefix and direction with
// the catch-all rate, the first charge, the advice-of-charge document, and
// refused amounts in the log.
#include <gtest/gtest.h>

#include <string>

#include "calls/billing/amounts.h"
#include "calls/billing/rating.h"
#include "support/hex.h"
#include "tests/calls/call_fixture.h"

namespace {
namespace calls_billing_rating {

TEST(Rating, AdviceOfChargeDocument) {
    EXPECT_EQ(text_of(aoc_d_body(str("1.20"), str("EUR"))),
              "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<aoc><aoc-d><charging-info>subtotal"
              "</charging-info><recorded-charges><recorded-currency-units><currency-id>EUR"
              "</currency-id><currency-amount>1.20</currency-amount></recorded-currency-units>"
              "</recorded-charges><billing-id>normal-charging</billing-id></aoc-d></aoc>");
}

struct Rates : testing::Test {
    Rates() {
        drop_all_rows(rates);
        set_log_level(LOG_BILL, str("7"));
        set_cell(domains, domain, "country_code", str("49"), false, false);
        set_cell(domains, domain, "area_code", str("30"), false, false);
        set_cell(trunks, trunk, "domain", str_from_int(domain), false, false);
    }
    ~Rates() { drop_all_rows(rates); }
    int32_t rate(const char* prefix, const char* dir, const char* price = "0.10",
                 const char* upfront = "", int on = 0) {
        int32_t row = new_row(rates, false);
        set_cell(rates, row, "trunk", str_from_int(on ? on : trunk), false, false);
        set_cell(rates, row, "prefix", str(prefix), false, false);
        set_cell(rates, row, "dir", str(dir), false, false);
        set_cell(rates, row, "price", str(price), false, false);
        set_cell(rates, row, "upfront", str(upfront), false, false);
        return row;
    }
    call_store store;
    int domain = make_domain("example.com");
    int trunk = make_trunk(domain, "carrier");
    int other = make_trunk(domain, "other");
};

TEST_F(Rates, LongestPrefixThenCatchAll) {
    EXPECT_FALSE(trunk_has_rates(trunk));
    EXPECT_EQ(rate_lookup(trunk, 1, str("+4930123")), 0);
    EXPECT_TRUE(log_has("Found no rate for destination +4930123"));

    int32_t germany = rate("+49", "");
    int32_t europe = rate("+4", "");
    rate("+49", "");  // the lower row of equal prefixes wins
    int32_t inbound = rate("+4930", "i");
    rate("+3", "", "0.01", "", other);
    EXPECT_TRUE(trunk_has_rates(trunk));
    EXPECT_EQ(rate_lookup(trunk, 1, str("+4930123")), germany);
    EXPECT_TRUE(log_has("Found rate for destination +4930123"));
    EXPECT_EQ(rate_lookup(trunk, 1, str("+44201234")), europe);
    EXPECT_EQ(rate_lookup(trunk, 2, str("+4930123")), inbound);
    // The number is brought to global form in the trunk's domain first.
    EXPECT_EQ(rate_lookup(trunk, 2, str("0301234567")), inbound);
    EXPECT_EQ(rate_lookup(trunk, 1, str("+3312345")), 0);
    int32_t wildcard = rate("*", "i");
    EXPECT_EQ(rate_lookup(trunk, 1, str("+3312345")), wildcard);
    EXPECT_TRUE(log_has("Found wildcard rate for destination +3312345"));

    delete_rates(trunk);
    EXPECT_FALSE(trunk_has_rates(trunk));
    EXPECT_TRUE(trunk_has_rates(other));
}

TEST_F(Rates, FirstChargeAndRefusedAmounts) {
    str out;
    ASSERT_TRUE(rate_first_charge(out, rate("+49", "", "0.10", "0.5")));
    EXPECT_EQ(text_of(out), "0.60");
    ASSERT_TRUE(rate_first_charge(out, rate("+48", "", "0.10", "")));
    EXPECT_EQ(text_of(out), "0.10");
    set_log_level(LOG_BILL, str("3"));
    EXPECT_FALSE(rate_first_charge(out, rate("+47", "", "0,10", "")));
    EXPECT_TRUE(log_has("Amount refused (not an amount): 0,10"));
    EXPECT_FALSE(multiply_amount(out, str("5000000"), 2000000));
    EXPECT_TRUE(log_has("Amount refused (out of range): 5000000 2000000"));
}

}  // namespace calls_billing_rating
}  // namespace
