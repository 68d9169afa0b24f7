// The conference participant list mailed to the moderator: the mail is the
// e-mail layer's, reached through the conference schedules' hook.
#include "services/conference_handler.h"
#include "services/conference_schedule.h"

void send_conference_participant_list(int32_t call, int account) {
    if (conference_schedule_hooks.send_participant_list)
        conference_schedule_hooks.send_participant_list(call, account);
}
