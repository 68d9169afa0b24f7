// A trunk's rates as comma-separated text: the exported lines, skipped
// lines of an import with their log line, the currency line, and an export
// read back after the rates were deleted.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "calls/billing/rate_sheets.h"
#include "calls/billing/rating.h"
#include "store/row_query.h"
#include "support/hex.h"
#include "tests/calls/call_fixture.h"

namespace {
namespace calls_billing_rate_sheets {

struct RateSheets : testing::Test {
    RateSheets() {
        drop_all_rows(rates);
        set_log_level(LOG_BILL, str("3"));
    }
    ~RateSheets() { drop_all_rows(rates); }
    void rate(const std::vector<const char*>& cells) {
        const char* columns[] = {"name", "prefix", "price", "period", "upfront", "dir"};
        int32_t row = new_row(rates, false);
        set_cell(rates, row, "trunk", str_from_int(trunk), false, false);
        for (size_t i = 0; i < cells.size(); i++)
            set_cell(rates, row, columns[i], str(cells[i]), false, false);
    }
    // The trunk's rates, one line per row: the six cells joined by "|".
    std::vector<std::string> rows() {
        std::vector<std::string> out;
        for (int32_t row : select_rows(rates, str("trunk"), str_from_int(trunk))) {
            std::string line;
            for (const char* c : {"name", "prefix", "price", "period", "upfront", "dir"})
                line += cell(rates, row, c) + "|";
            out.push_back(line);
        }
        return out;
    }
    call_store store;
    int domain = make_domain("example.com");
    int trunk = make_trunk(domain, "carrier");
};

TEST_F(RateSheets, ExportQuotesAndLeavesOutEmptyEnds) {
    EXPECT_EQ(text_of(export_rates(trunk)), "");
    set_cell(trunks, trunk, "cur", str("EUR"), false, false);
    rate({"Germany, mobile", "+4915", "0.19", "60", "0.05", "i"});
    rate({"Berlin", "+4930"});
    rate({"Say \"hi\"", "+1", "", "", "", "i"});
    rate({"", "*", "0.30"});
    EXPECT_EQ(text_of(export_rates(trunk)),
              "#Currency: EUR\r\n"
              "\"Germany, mobile\",+4915,0.19,60,0.05,i\r\n"
              "Berlin,+4930\r\n"
              "\"Say \"\"hi\"\"\",+1,,,,i\r\n"
              ",*,0.30\r\n");
}

TEST_F(RateSheets, ImportSkipsBadLinesWithALogLine) {
    int added = import_rates(trunk, str("# Rates of carrier\r\n"
                                        "##currency : GBP \r\n"
                                        "UK,+44,0.05,60,,I\r\n"
                                        "\r\n"
                                        "Letters,+44a,0.05\r\n"
                                        "Point,+33,.05\r\n"
                                        "Points,+33,1.2.3\r\n"
                                        "Tiny,+33,0.0000001\r\n"
                                        "\"Two\r\nlines\",0044,2,30,1,out\r\n"
                                        "Rest,*,0.5"));
    EXPECT_EQ(added, 3);
    EXPECT_EQ(rows(), (std::vector<std::string>{"UK|+44|0.05|60||i|", "Two\r\nlines|0044|2|30|1||",
                                                "Rest|*|0.5||||"}));
    EXPECT_EQ(cell(trunks, trunk, "cur"), "GBP");
    EXPECT_TRUE(
        log_has("Trunk carrier: rate line 5 skipped, prefix +44a or price 0.05 is not valid"));
    EXPECT_TRUE(
        log_has("Trunk carrier: rate line 6 skipped, prefix +33 or price .05 is not valid"));
    EXPECT_TRUE(
        log_has("Trunk carrier: rate line 7 skipped, prefix +33 or price 1.2.3 is not valid"));
    EXPECT_TRUE(log_has("Trunk carrier: rate line 8 skipped, prefix +33 or price 0.0000001"));

    // Without a currency line the currency is "USD".
    import_rates(trunk, str("Extra,+1,0.01\n"));
    EXPECT_EQ(cell(trunks, trunk, "cur"), "USD");
}

TEST_F(RateSheets, ExportDeleteImportGivesTheSameRates) {
    set_cell(trunks, trunk, "cur", str("EUR"), false, false);
    rate({"Germany, mobile", "+4915", "0.19", "60", "0.05", "i"});
    rate({"Berlin", "+4930", "0.02"});
    rate({"Say \"hi\"\nthere", "+1", "0.10", "", "", "i"});
    rate({"", "*", "0.30"});
    std::vector<std::string> before = rows();
    str sheet = export_rates(trunk);
    delete_rates(trunk);
    EXPECT_FALSE(trunk_has_rates(trunk));
    set_cell(trunks, trunk, "cur", str(), false, false);
    EXPECT_EQ(import_rates(trunk, sheet), 4);
    EXPECT_EQ(rows(), before);
    EXPECT_EQ(cell(trunks, trunk, "cur"), "EUR");
    EXPECT_EQ(text_of(export_rates(trunk)), text_of(sheet));
}

}  // namespace calls_billing_rate_sheets
}  // namespace
