// Amounts of money: sums, differences and products in the normal signed
// decimal form, exact and never wrapping; texts that are no amounts and
// results out of range refused.
#include <gtest/gtest.h>

#include <string>

#include "calls/billing/amounts.h"
#include "support/hex.h"
#include "tests/calls/call_fixture.h"

namespace {
namespace calls_billing_amounts {

// The result, or "refused".
std::string sum(const char* a, const char* b) {
    str out;
    return add_amounts(out, str(a), str(b)) ? text_of(out) : "refused";
}
std::string difference(const char* a, const char* b) {
    str out;
    return subtract_amounts(out, str(a), str(b)) ? text_of(out) : "refused";
}

TEST(Amounts, AddAndSubtractAsDecimalText) {
    struct {
        const char* a;
        const char* b;
        const char* sum;
        const char* difference;
    } cases[] = {
        {"1.5", "2.25", "3.75", "-0.75"},
        {"0.75", "0.5", "1.25", "0.25"},
        {"1", "2", "3", "-1"},
        {"1", "0.10", "1.10", "0.90"},
        {"2.25", "1.5", "3.75", "0.75"},
        {"1.50", "0.25", "1.75", "1.25"},
        {"0.25", "1.50", "1.75", "-1.25"},
        {"-1.25", "0.25", "-1.00", "-1.50"},
        {"3", "5", "8", "-2"},
        {".5", "1", "1.5", "-0.5"},
        {"-.5", "1", "0.5", "-1.5"},
        {"-0.50", "0", "-0.50", "-0.50"},
        {"+2", "-3", "-1", "5"},
        {" 1.5 ", "1", "2.5", "0.5"},
        {"0.000001", "0.000002", "0.000003", "-0.000001"},
        {"7.1", "", "7.1", "7.1"},
        {"", "1.10", "1.10", "-1.10"},
        // No amounts: letters, a second point, nothing around the point,
        // more than six fraction digits.
        {"", "1.5x", "refused", "refused"},
        {"1.2.3", "1", "refused", "refused"},
        {".", "1", "refused", "refused"},
        {"1", "0.0000001", "refused", "refused"},
        {"-", "1", "refused", "refused"},
        // The edge of the range, in millionths.
        {"9223372036854.775807", "0", "9223372036854.775807", "9223372036854.775807"},
        {"9223372036854.775807", "0.000001", "refused", "9223372036854.775806"},
        {"-9223372036854.775807", "0.000002", "-9223372036854.775805", "refused"},
        {"9223372036855", "0", "refused", "refused"},
    };
    for (auto& c : cases) {
        EXPECT_EQ(sum(c.a, c.b), c.sum) << c.a << " + " << c.b;
        EXPECT_EQ(difference(c.a, c.b), c.difference) << c.a << " - " << c.b;
    }
}

TEST(Amounts, ProductsAndComparison) {
    struct {
        const char* amount;
        int64_t count;
        const char* product;
    } cases[] = {
        {"0.10", 3, "0.30"},
        {"-1.25", 4, "-5.00"},
        {"2", 0, "0"},
        {"1.5", -2, "-3.0"},
        {"4611686.018427", 2000000, "9223372036854.000000"},
        // Beyond the range of millionths: refused, never wrapped.
        {"5000000", 2000000, "refused"},
        {"9223372036854.775807", -2, "refused"},
        {"abc", 2, "refused"},
    };
    for (auto& c : cases) {
        str out;
        EXPECT_EQ(multiply_amount(out, str(c.amount), c.count) ? text_of(out) : "refused", c.product)
            << c.amount << " * " << c.count;
    }
    EXPECT_TRUE(amount_below(str("0.99"), str("1")));
    EXPECT_FALSE(amount_below(str("1.00"), str("1")));
    EXPECT_TRUE(amount_below(str("-9223372036854"), str("9223372036854")));
    EXPECT_FALSE(amount_below(str("x"), str("1")));
}

}  // namespace calls_billing_amounts
}  // namespace
