// Media figures: the music receivers are counted; the mixers are not
// built yet, so their count is 0.
#include "media/media_figures.h"

#include "media/music_on_hold.h"

int confmixs_size() {
    return 0;
}
int moh_rtps_size() {
    return moh_rtp_count();
}
