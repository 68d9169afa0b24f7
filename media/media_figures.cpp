// Media figures: the conference mixes (port groups) and the music receivers.
#include "media/media_figures.h"

#include "media/music_on_hold.h"
#include "media/port_groups.h"

int confmixs_size() {
    return port_group_count();
}
int moh_rtps_size() {
    return moh_rtp_count();
}
