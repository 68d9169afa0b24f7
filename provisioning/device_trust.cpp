// The provisioning white list entry of a device.
#include "provisioning/device_trust.h"

#include "base/format.h"
#include "base/log.h"
#include "base/time_text.h"
#include "base/time_values.h"
#include "net/black_white.h"
#include "store/row_query.h"
#include "store/settings_registry.h"
#include "store/table.h"
#include "store/table_catalogue.h"

void whitelist_device_address(const adr_port& address) {
    adr_port device;
    adr_port_init(device, address.ip, 0);
    if (str_is_empty(device.ip) || bw_lookup(device, 0) != 0) return;
    int prefix = str_length(device.ip) == 4 ? 32 : 128;
    str text = print_adr_port(device);
    if (!bw_add_source(device, prefix, true, bw_kind_provisioning)) {
        log_format(LOG_PROV, 3, "Address %s not trusted for provisioning: the list is full", text);
        return;
    }
    str mask = str_from_int(prefix);
    int32_t row = find_row(accesslist, str("adr"), text, str("mask"), mask);
    // The end of the trust as a time text, as timed blocks are written: the
    // sweep of timed rows ends it, and start-up does not load it back.
    int lifetime = str_to_int(read_setting("blacklist_expires"));
    time_ms end = time_ms_now();
    time_ms_add_seconds(end, lifetime > 0 ? lifetime : 0);
    // A phone fetches file after file: the row is written again only once
    // its end lies a minute behind the new one.
    if (row != 0 && !str_is_empty(get(accesslist, row, "expires"))) {
        time_ms stored = time_ms_parse(get(accesslist, row, "expires"));
        if (stored + 60000 > end) return;
    }
    if (row == 0) {
        row = new_row(accesslist, true);
        if (row <= 0) return;
        set_cell(accesslist, row, "adr", text, false, false);
        set_cell(accesslist, row, "mask", mask, false, false);
        log_format(LOG_PROV, 6, "Address %s trusted for provisioning", text);
    }
    set_cell(accesslist, row, "type", str("true"), false, false);
    set_cell(accesslist, row, "reason", str_from_int(bw_kind_provisioning), false, false);
    set_cell(accesslist, row, "comment", str("prov"), false, false);
    set_cell(accesslist, row, "expires", time_ms_format(end), true, true);
}
