// The quality charts: where a leg's marks go, by MOS and length, in which
// colour on which chart, the grid and the erasing ring, and the picture.
#include <gtest/gtest.h>

#include <string>

#include "base/time_values.h"
#include "calls/records/quality_charts.h"
#include "support/hex.h"
#include "tests/calls/call_fixture.h"

namespace {
namespace calls_records_quality_charts {

struct QualityCharts : testing::Test {
    call_store store;
    int64_t now = int64_t(time_ms_to_seconds(time_ms_now()));
    QualityCharts() {
        set_setting("timezone", "GMT");
        for (int trunk : {0, 7})
            for (int account : {0, 9}) {
                quality_chart& c = choose_quality_chart(trunk, account);
                init_quality_chart(c);
                for (int x = 0; x <= 240; x++)
                    draw_chart_column(c, x);
            }
    }
    int pixel(int trunk, int account, int x, int y) {
        return get_pixel(choose_quality_chart(trunk, account).picture, x, y);
    }
    // The columns of the chart that hold a mark in rows 2 * mos and above.
    int marked_columns(int trunk, int account, int mos, int colour) {
        int n = 0;
        for (int x = 0; x <= 240; x++)
            if (pixel(trunk, account, x, 2 * mos) == colour) n++;
        return n;
    }
};

TEST_F(QualityCharts, MarksByQualityAndLength) {
    const int red = 4, blue = 5;
    int slot = time_slot_of(now);
    record_leg_quality(42, now, now + 300, 7, 0);
    EXPECT_EQ(pixel(7, 0, slot, 84), red);
    EXPECT_EQ(pixel(7, 0, slot, 85), red);
    EXPECT_EQ(marked_columns(7, 0, 42, red), 1);
    // The system chart and the extension's take blue marks.
    record_leg_quality(42, now, now + 300, 0, 0);
    EXPECT_EQ(pixel(0, 0, slot, 84), blue);
    record_leg_quality(33, now, now + 361, 0, 9);
    EXPECT_EQ(marked_columns(0, 9, 33, blue), slot == 240 ? 1 : 2);
    // No length, no mark; a MOS of 50 marks the top border's row.
    record_leg_quality(30, now, now, 0, 9);
    EXPECT_EQ(marked_columns(0, 9, 30, blue), 0);
    record_leg_quality(50, now, now + 10, 0, 9);
    EXPECT_EQ(pixel(0, 9, slot, 100), blue);
}

TEST_F(QualityCharts, GridPictureAndReset) {
    const int white = 0, black = 1, silver = 2;
    quality_chart& c = choose_quality_chart(7, 0);
    struct {
        int x, y, colour;
    } grid[] = {{60, 50, black}, {10, 50, silver}, {11, 40, silver}, {11, 41, white},
                {11, 0, black},  {11, 100, black}, {0, 99, black}};
    for (auto& g : grid)
        EXPECT_EQ(get_pixel(c.picture, g.x, g.y), g.colour) << g.x << "," << g.y;

    str bmp = render_call_statistics(7, 0, 1);
    ASSERT_GT(str_length(bmp), 54);
    std::string b = text_of(bmp);
    auto u32 = [&b](size_t at) {
        return unsigned((unsigned char)b[at]) | unsigned((unsigned char)b[at + 1]) << 8 |
               unsigned((unsigned char)b[at + 2]) << 16;
    };
    EXPECT_EQ(b.substr(0, 2), "BM");
    EXPECT_EQ(u32(18), 241u);
    EXPECT_EQ(u32(22), 101u);
    EXPECT_EQ((unsigned char)b[28], 4);
    // The marker of the current slot is in the picture only.
    int slot = current_time_slot();
    if (slot % 10 != 0) {
        EXPECT_EQ(get_pixel(c.picture, slot, 41), white);
    }

    record_leg_quality(40, now, now + 30, 0, 0);
    reset_system_quality_chart();
    EXPECT_EQ(marked_columns(0, 0, 40, 5), 0);
}

}  // namespace calls_records_quality_charts
}  // namespace
