// The figures of a monthly bill: averaged and prorated quantities, the
// extension split, call charges by rate name less their included units,
// the attachment's order, and the table rows and invoice lines.
#include <gtest/gtest.h>

#include <string>

#include "calls/billing/bill_figures.h"
#include "calls/billing/domain_billing.h"
#include "support/hex.h"
#include "tests/calls/call_fixture.h"

namespace {
namespace calls_billing_bill_figures {

// Each test fills a configuration row, a row of sampled quantities and call records, then has
// compute_monthly_bill turn them into a monthly_bill and checks its figures, table rows, invoice
// lines or attachment. The helpers write cells straight into the tables, and bill() computes
// afresh from what they hold at that moment, so a test can change one cell and ask again. The
// constructor empties the three billing tables first, which leaves one configuration row and one
// data row for every test.
struct BillFigures : testing::Test {
    call_store store;
    // Members are built in the order they are declared, so the store exists before make_domain
    // runs.
    int domain = make_domain("example.com");
    int32_t config = 0, data = 0;
    BillFigures() {
        for (table* t : {&billcfg, &billdata, &billcdr})
            drop_all_rows(*t);
        config = new_row(billcfg, false);
        data = new_row(billdata, false);
    }
    // An item's settings are three columns that share its name behind a prefix: price("ext", "10")
    // fills pext, iext and dext. An item that is never passed here has no price in the fresh
    // configuration row.
    void price(const char* item, const char* value, const char* name = "Item",
               const char* description = "Text") {
        set_cell(billcfg, config, str_format("p%S", item), str(value), false, false);
        set_cell(billcfg, config, str_format("i%S", item), str(name), false, false);
        set_cell(billcfg, config, str_format("d%S", item), str(description), false, false);
    }
    // The column holds a sum over the samples and "read" how many there were, so samples(30,
    // "ext", 300) means an average of 10. "read" is shared by the whole row: a second call changes
    // the divisor of the other columns as well.
    void samples(int read, const char* column, int sum) {
        set_cell(billdata, data, "read", str_from_int(read), false, false);
        set_cell(billdata, data, column, str_from_int(sum), false, false);
    }
    // An in_domain of 0 stands for the fixture's own domain. The stored line carries the row id,
    // which lets the attachment test tell the records apart, and already ends with a line feed.
    int32_t call(const char* start, const char* rate, int units, const char* cost,
                 const char* unit_price, const char* month = "202503", int in_domain = 0) {
        int32_t row = new_row(billcdr, false);
        set_cell(billcdr, row, "d", str_from_int(in_domain ? in_domain : domain), false, false);
        set_cell(billcdr, row, "s", str(start), false, false);
        set_cell(billcdr, row, "y", str(month), false, false);
        set_cell(billcdr, row, "m", str_from_int(units), false, false);
        set_cell(billcdr, row, "c", str(cost), false, false);
        set_cell(billcdr, row, "r", str(unit_price), false, false);
        set_cell(billcdr, row, "t", str(rate), false, false);
        set_cell(billcdr, row, "l", str_format("line %d\n", row), false, false);
        return row;
    }
    // The default month, March 2025, matches the default "202503" of call(), so records made
    // without a month fall into this bill.
    monthly_bill bill(int year = 2025, int month = 3) {
        monthly_bill b;
        compute_monthly_bill(domain, data, config, year, month, b);
        return b;
    }
    static std::string quantity(const monthly_bill& b, int item) {
        return text_of(format_amount(b.items[item].quantity));
    }
    // The sum starts at 0 and is filled in by bill_table_rows; its text is handed out only when
    // the caller passes a total.
    static std::string rows(const monthly_bill& b, std::string* total = nullptr) {
        micro_amount sum = 0;
        std::string out = text_of(bill_table_rows(b, sum));
        if (total) *total = text_of(format_amount(sum));
        return out;
    }
    // The expected markup of one table row. The cells go in unescaped, so they must be given as
    // they should appear in the output.
    static std::string row(const char* a, const char* b, const char* c, const char* d,
                           const char* e) {
        return std::string("<tr><td>") + a + "</td><td>" + b +
               "</td><td style=\"text-align:right\">" + c + "</td><td style=\"text-align:right\">" +
               d + "</td><td style=\"text-align:right\">" + e + "</td></tr>\n";
    }
};

// These are indexes into monthly_bill::items, so their order must match the order of that array.
enum { fixed, ext, extm, extr, extc, acd, conf, parm1 };

TEST_F(BillFigures, AveragedQuantitiesAndTheirRows) {
    price("ext", "10", "Extensions", "Per month");
    samples(30, "ext", 300);
    monthly_bill b = bill();
    EXPECT_EQ(quantity(b, ext), "10");
    std::string total;
    EXPECT_EQ(rows(b, &total), row("Extensions", "Per month", "10", "10", "100"));
    EXPECT_EQ(total, "100");

    samples(2, "ext", 31);
    // 31 over 2 samples is 15.5: averages keep their fraction.
    EXPECT_EQ(quantity(bill(), ext), "15.5");
    // No samples: nothing to average.
    samples(0, "ext", 31);
    EXPECT_EQ(quantity(bill(), ext), "0");
    // The parameter items count the domain's columns as units.
    set_cell(domains, domain, "parm1", str("5"), false, false);
    EXPECT_EQ(quantity(bill(), parm1), "5");
    // The fixed item counts once although the last samples() call set the number of samples to 0.
    EXPECT_EQ(quantity(bill(), fixed), "1");
}

TEST_F(BillFigures, BillingStartedWithinTheMonthIsProrated) {
    // With a single sample the average is the sum itself, 31, so "ext" below shows the prorating
    // alone. The first case keeps the 21st to the 31st, 11 days: 31 * 11 / 31 = 11. In the second,
    // 31 * 15 / 29 = 16.0344827..., which is cut after six digits, not rounded up to 16.034483.
    samples(1, "ext", 31);
    set_cell(domains, domain, "parm1", str("29"), false, false);
    struct {
        const char* start;
        int year, month;
        const char* ext;
    } cases[] = {
        {"2025-03-21", 2025, 3, "11"},         // 11 of 31 days
        {"2024-02-15", 2024, 2, "16.034482"},  // 15 of 29 days
        {"2025-02-15", 2025, 2, "15.5"},       // 14 of 28 days
        {"2025-12-01", 2025, 12, "31"},        // the whole month
        {"2025-12-31", 2025, 12, "1"},         // one of 31 days
        {"2025-02-21", 2025, 3, "31"},         // another month: whole
        {"2025-03-99", 2025, 3, "1"},          // a day past the month counts as its last
    };
    for (auto& c : cases) {
        set_cell(domains, domain, "billing_start", str(c.start), false, false);
        monthly_bill b = bill(c.year, c.month);
        EXPECT_EQ(quantity(b, ext), c.ext) << c.start;
        // The fixed item is not prorated, whatever the start date.
        EXPECT_EQ(quantity(b, fixed), "1") << c.start;
    }
    set_cell(domains, domain, "billing_start", str("2024-02-15"), false, false);
    // The product must come before the division: a share of 15 / 29 cut to 0.517241 first would
    // give 14.999989 instead of 15.
    EXPECT_EQ(quantity(bill(2024, 2), parm1), "15");  // 29 times 15 of 29 days
}

TEST_F(BillFigures, ExtensionsSplitByUseWhenTheUsesArePriced) {
    set_cell(billdata, data, "read", str("1"), false, false);
    for (auto [column, sum] : {std::pair{"ext", 10}, {"extm", 2}, {"extr", 1}, {"extc", 3}})
        set_cell(billdata, data, column, str_from_int(sum), false, false);
    // As long as extm has no price, ext is the plain average and the other three columns do not
    // touch it.
    EXPECT_EQ(quantity(bill(), ext), "10");
    price("extm", "1");
    EXPECT_EQ(quantity(bill(), ext), "10");  // 10 + 3 - 1 - 2
    // The split above happens to give the same 10 as no split. Without extc the two differ: 10 + 0
    // - 1 - 2 = 7.
    set_cell(billdata, data, "extc", str("0"), false, false);
    EXPECT_EQ(quantity(bill(), ext), "7");
}

TEST_F(BillFigures, CallChargesLessIncludedUnits) {
    // This name stands in the first column of the call rows and as the name of their invoice
    // lines.
    set_cell(billcfg, config, "iminutes", str("Calls"), false, false);
    call("1741000000.0", "Local/100", 100, "2.00", "0.02 USD");
    call("1741000100.0", "Local/100", 30, "0.60", "0.02 USD");
    call("1741000200.0", "Mobile", 2, "0.50", "0.25 USD");
    call("1741000300.0", "Mobile", 1, "0.30", "0.30 USD");
    // A rate name may carry included units and an included amount after its slashes. Here 12 - 10
    // leaves 2 units and 2.40 - 1.5 leaves 0.9, which is not 2 times the unit price.
    call("1741000400.0", "Flat/10/1.5", 12, "2.40", "0.20");
    call("1741000500.0", "Spare/100", 20, "0.40", "0.02");
    // Another month, another domain.
    call("1741000600.0", "Local/100", 50, "9", "0.02 USD", "202502");
    // Both foreign records use the rate name Local/100, so counting one by mistake would not add a
    // category but would raise its units above 30.
    call("1741000700.0", "Local/100", 50, "9", "0.02 USD", "202503", make_domain("other.com"));
    monthly_bill b = bill();
    ASSERT_EQ(b.categories.size(), 4u);
    const billing_category& local = b.categories.at(str("Local/100"));
    // The included units come off the sum of the calls, not off each call: 100 + 30 - 100 = 30,
    // and 30 at 0.02 make 0.6.
    EXPECT_EQ(local.units, 30);
    EXPECT_EQ(text_of(format_amount(local.amount)), "0.6");
    EXPECT_EQ(text_of(local.unit_price), "0.02 USD");
    // The two Mobile calls have different unit prices, so the category has none to show.
    EXPECT_EQ(text_of(b.categories.at(str("Mobile")).unit_price), "");
    EXPECT_EQ(text_of(format_amount(b.categories.at(str("Flat/10/1.5")).amount)), "0.9");
    // Use below what is included bills nothing.
    EXPECT_EQ(b.categories.at(str("Spare/100")).units, 0);
    EXPECT_EQ(b.categories.at(str("Spare/100")).amount, 0);

    std::string total;
    // Rows follow the rate name, not the order of the calls, and show it only up to the first
    // slash. The price loses its currency, and Spare, with nothing to bill, gets no row. The total
    // is 0.9 + 0.6 + 0.8 = 2.3.
    EXPECT_EQ(rows(b, &total), row("Calls", "Flat", "0.20", "2", "0.9") +
                                   row("Calls", "Local", "0.02", "30", "0.6") +
                                   row("Calls", "Mobile", "", "3", "0.8"));
    EXPECT_EQ(total, "2.3");
    std::string lines = text_of(bill_invoice_lines(b, str("USD")));
    EXPECT_NE(lines.find("      <line>\n        <name>Calls</name>\n"
                         "        <description>Local</description>\n"
                         "        <unit_cost>0.02</unit_cost>\n"
                         "        <quantity>30</quantity>\n      </line>\n"),
              std::string::npos)
        << lines;
    // Differing unit prices: the amount once.
    EXPECT_NE(lines.find("<description>Mobile</description>\n"
                         "        <unit_cost>0.8</unit_cost>\n"
                         "        <quantity>1</quantity>\n"),
              std::string::npos)
        << lines;
    // A category whose use stays within the included units leaves no invoice line either.
    EXPECT_EQ(lines.find("Spare"), std::string::npos);
}

TEST_F(BillFigures, WhichItemsMakeRowsAndInvoiceLines) {
    set_cell(billdata, data, "read", str("1"), false, false);
    set_cell(billdata, data, "ext", str("4"), false, false);
    price("fixed", "9.90", "Base", "Monthly fee");
    price("ext", "2.5", "Extension", "Each");
    price("acd", "3", "Queue", "Each");  // priced, quantity 0
    price("conf", "0", "Room", "Each");  // no price
    price("extm", "1", "", "Mailbox");   // no name: a row, no invoice line
    monthly_bill b = bill();
    std::string total;
    // Items keep their fixed order, so the extm row comes before acd although it was priced last.
    // Pricing extm also turns on the split of ext, but with the other sums unset its 4 stays. A
    // quantity of 0 still makes a row, while a price of 0 makes none: conf is missing. The total
    // is 9.9 + 4 * 2.5 = 19.9.
    EXPECT_EQ(rows(b, &total), row("Base", "Monthly fee", "9.9", "1", "9.9") +
                                   row("Extension", "Each", "2.5", "4", "10") +
                                   row("", "Mailbox", "1", "0", "0") +
                                   row("Queue", "Each", "3", "0", "0"));
    EXPECT_EQ(total, "19.9");
    // The invoice is stricter than the table: Queue, with quantity 0, has a row above but no line
    // here. The currency code is escaped for XML.
    EXPECT_EQ(
        text_of(bill_invoice_lines(b, str("E&R"))),
        "    <currency_code>E&amp;R</currency_code>\n    <lines>\n"
        "      <line>\n        <name>Base</name>\n        <description>Monthly fee</description>\n"
        "        <unit_cost>9.9</unit_cost>\n        <quantity>1</quantity>\n      </line>\n"
        "      <line>\n        <name>Extension</name>\n        <description>Each</description>\n"
        "        <unit_cost>2.5</unit_cost>\n        <quantity>4</quantity>\n      </line>\n"
        "    </lines>\n");
}

TEST_F(BillFigures, AttachmentByStartTime) {
    // The latest call is stored first, so neither ascending nor descending row ids alone would
    // give the expected order.
    int32_t last = call("1741000300.5", "A", 1, "1", "1");
    int32_t same_first = call("1741000100.0", "A", 1, "1", "1");
    int32_t same_second = call("1741000100.0", "A", 1, "1", "1");
    int32_t middle = call("1741000200.7", "A", 1, "1", "1");
    monthly_bill b = bill();
    // Records of the same millisecond in descending row id; every stored
    // line ends with its own line feed.
    EXPECT_EQ(text_of(b.csv), "line " + std::to_string(same_second) + "\n\nline " +
                               std::to_string(same_first) + "\n\nline " + std::to_string(middle) +
                               "\n\nline " + std::to_string(last) + "\n\n");
    // Deleting goes by month: February matches none of the four records, March takes them all.
    delete_billed_calls(domain, 2025, 2);
    EXPECT_EQ(count_rows(billcdr), 4);
    delete_billed_calls(domain, 2025, 3);
    EXPECT_EQ(count_rows(billcdr), 0);
}

}  // namespace calls_billing_bill_figures
}  // namespace
