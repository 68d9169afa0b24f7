// The charts of the load history: 241 x 101 pictures of 4 bits per pixel
// with a grid of hours and percent, as complete BMP files.
#pragma once

#include "base/str.h"

struct bitmap;
struct slot_stats;

// The empty chart with its palette and grid.
const bitmap& chart_template();
// A step line of count values scaled to max over the 240 columns.
void draw_series(bitmap& b, int max, const int* values, int count, int colour);

str draw_stats_chart(const slot_stats& stats);
str draw_domain_stats_chart(const str& key);
str draw_system_stats_chart();
str draw_load_chart();
str draw_traffic_chart();
