// Provisioning templates and parameter values from outside (an
// administrator's upload): any text renders without crashing, stays within
// the nesting limit, and a text without braces renders as itself.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "base/str.h"
#include "provisioning/pnp_definitions.h"
#include "provisioning/pnp_evaluate.h"
#include "store/table.h"
#include "store/table_catalogue.h"
#include "store/table_loading.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static bool ready = false;
    if (!ready) {
        register_tables();
        set_table_persistent(pnp_parms, false);
        load_pnp_xml(str("<plug-and-play><file name=\"f\" encoding=\"xml\"/></plug-and-play>"));
        ready = true;
    }
    str input(data, int(size));
    delete_all_rows(pnp_parms);
    int32_t row = new_row(pnp_parms, false);
    set_cell(pnp_parms, row, "name", str("p"), false, false);
    set_cell(pnp_parms, row, "value", input, false, false);
    pnp_request_values values;
    values[str("mac")] = str("0004F2AABBCC");
    str out = pnp_evaluate(input, str("f"), str("xml"), {}, values, 1);
    bool has_brace = str_contains_char(input, '{') || str_contains_char(input, '}');
    if (!has_brace && !str_equals(out, input)) abort();
    pnp_evaluate(str("{parameter p}"), str("f"), str("xml"), {}, values, 1);
    return 0;
}
