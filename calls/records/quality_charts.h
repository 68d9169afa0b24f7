// Voice-quality pictures of the last 24 hours: one for the system, one per
// trunk and one per extension, a column for each six-minute slot of the
// day and a mark at twice the MOS for each measured leg. Memory only.
// Caller holds ctrl_run_mutex.
#pragma once

#include <cstdint>

#include "base/bitmap.h"
#include "base/str.h"

struct quality_chart {
    bitmap picture;    // absent (stride 0) until first used
    int position = 0;  // the slot column cleared last
};

// The chart of the trunk, else of the account, else the system's; made
// empty on first use.
quality_chart& choose_quality_chart(int trunk_id, int account_id);
// Marks the leg's MOS (tenths) in the slots from start to end, red on a
// trunk chart, blue on the others.
void record_leg_quality(int mos, int64_t start, int64_t end, int trunk_id, int account_id);
// The chart as a BMP file; mode 1 paints the current slot's column green
// in the copy it encodes.
str render_call_statistics(int trunk_id, int account_id, int mode);
// Clears the system chart after the daily report; its position stays.
void reset_system_quality_chart();

// The six-minute slot (0 to 239) of a moment in the system's zone.
int time_slot_of(int64_t seconds);
int current_time_slot();
void init_quality_chart(quality_chart& chart);
void draw_chart_column(quality_chart& chart, int x);
