// The removal of conference schedules.
#include "services/service_notices.h"

#include "accounts/account_lookup.h"
#include "accounts/owned_files.h"
#include "base/format.h"
#include "store/table.h"
#include "store/table_catalogue.h"

// Deletes a schedule together with its recording and its scheduled dial-out. The row goes last
// because both earlier steps read cells from it; an unknown id changes nothing.
void delete_conference_schedule(int schedule_id) {
    if (!row_exists(schedules, schedule_id)) return;
    remove_owned_file(get(schedules, schedule_id, "record"), recordings_folder, true);
    unschedule_call(str_to_int(get(schedules, schedule_id, "id")), str("conf_join"), schedule_id);
    delete_row(schedules, schedule_id);
}
