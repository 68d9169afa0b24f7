// The conference participant list mailed to the moderator.
#include "services/conference_handler.h"

void send_conference_participant_list(int32_t, int) {}
