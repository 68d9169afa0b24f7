// Notices of agent groups, conferences and call features, and the removal
// of conference schedules.
#include "services/service_notices.h"

#include "accounts/account_lookup.h"
#include "accounts/owned_files.h"
#include "base/format.h"
#include "store/table.h"
#include "store/table_catalogue.h"

std::deque<str> service_notices;

namespace {

void keep(const str& notice) {
    service_notices.push_back(notice);
    if (service_notices.size() > 256) service_notices.pop_front();
}

}  // namespace

void schedule_call(time_ms, int account_id, const str& kind, const str& parameter, int id) {
    keep(str_format("schedule_call %d %s %s %d", account_id, kind, parameter, id));
}

void unschedule_call(int account_id, const str& kind, int id) {
    keep(str_format("unschedule_call %d %s %d", account_id, kind, id));
}

time_ms next_time_of_day(const str&, const str&) {
    return 0;
}
