// The bounds of the call record table.
#include "calls/call_records.h"

#include "accounts/account_kinds.h"
#include "base/time_text.h"
#include "store/row_query.h"
#include "store/settings_registry.h"
#include "store/table.h"
#include "store/table_catalogue.h"

// Trims the call record table from its oldest row, checking the limits afresh before each deletion
// and stopping at the first row that breaks neither.
void purge_old_cdrs(time_ms now) {
    static const int max_slot = find_setting(str("max_cdr_num"));
    static const int keep_slot = find_setting(str("cdr_keep"));
    int max_rows = str_to_int(ctrl_read_registry(max_slot));
    // The setting is parsed to seconds; a limit of 0 turns its test off.
    time_ms keep_ms = time_ms(parse_duration_with_unit(ctrl_read_registry(keep_slot))) * 1000;
    for (int i = 0; i < 10; i++) {
        int32_t oldest = first(cdr);
        if (!oldest) return;
        bool too_many = max_rows > 0 && table_size(cdr) > max_rows;
        time_ms ended = time_ms_parse(get(cdr, oldest, "t2"));
        // A row without a usable t2 is never too old.
        bool too_old = keep_ms > 0 && ended > 0 && ended + keep_ms < now;
        if (!too_many && !too_old) return;
        delete_row(cdr, oldest);
    }
}
