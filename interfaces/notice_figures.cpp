// Notice counters and the CTI session table: not kept yet.
#include "interfaces/notice_figures.h"

uint64_t rtp_timeout_notices() {
    return 0;
}
uint64_t call_timeout_notices() {
    return 0;
}
str csta_sessions_stats() {
    return str("idx=1 size=0 col=0");
}
