// A trunk's rates as comma-separated text: written for the administration
// pages and read back from them. Caller holds ctrl_run_mutex.
#pragma once

#include "base/str.h"

// "#Currency: CUR" when the trunk has a currency, then one line per rate in
// row order: name, prefix, price, period, upfront, direction, fields quoted
// where they must be, empty fields at the end left out; CR LF after each.
str export_rates(int trunk);
// Adds the text's rates to the trunk and sets its currency ("USD" unless a
// "#Currency:" line names one). A line whose prefix is no number (nor "+"
// and a number, nor "*") or whose price is no amount is skipped with a log
// line; the others are added. The number of rates added.
int import_rates(int trunk, const str& text);
