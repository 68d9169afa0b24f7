// The CTI server's monitor table, for the status report.
#include "interfaces/notice_figures.h"

#include "interfaces/cti/csta_monitors.h"
#include "store/row_query.h"
#include "store/table.h"

str csta_sessions_stats() {
    return table_status(csta_sessions);
}
