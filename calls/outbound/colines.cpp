// CO-lines of the trunks.
#include "calls/outbound/colines.h"

#include "store/table.h"
#include "store/table_catalogue.h"

bool coline_is_free_on_trunk(int trunk, int32_t coline) {
    if (str_to_int(get(colines, coline, "trunk")) != trunk) return false;
    return str_is_empty(get(colines, coline, "leg"));
}
