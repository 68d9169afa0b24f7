// Media figures: the mixers and music-on-hold sources they count
// are not built yet, so each is 0.
#include "media/media_figures.h"

int confmixs_size() {
    return 0;
}
int moh_rtps_size() {
    return 0;
}
