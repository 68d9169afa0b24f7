// Views of an agent group's queue and agents.
#include "services/acd_views.h"

str acd_call_rows_html(int, int, const str&, const str&, const str&) {
    return str();
}
str acd_agents_phone_directory(int, int) {
    return str();
}
str format_seconds_hms(int64_t) {
    return str();
}
void get_agent_unavailable_segments(int, int, agent_timeline&, time_ms, time_ms) {}
str agent_timeline_json(int, int, time_ms, time_ms, time_ms) {
    return str();
}
void clear_acd_stats_cache(int) {}
