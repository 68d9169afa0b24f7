// The CTI session table: not kept yet.
#include "interfaces/notice_figures.h"

str csta_sessions_stats() {
    return str("idx=1 size=0 col=0");
}
