// The temporary file list.
#include "accounts/temp_files.h"

#include "accounts/owned_files.h"
#include "store/row_query.h"
#include "store/table.h"
#include "store/table_catalogue.h"

void add_wiper_file(int domain_id, const str& context, const str& file_name) {
    int32_t row = find_row(wipers, str("name"), file_name);
    if (row == 0) {
        row = new_row(wipers, false);
        if (row == 0) return;
        set_cell(wipers, row, "domain", str_from_int(domain_id), false, false);
        set_cell(wipers, row, "name", file_name, false, false);
    }
    set_cell(wipers, row, "context", context, true, false);
}

void wipe_context_files(const str& context) {
    for (int32_t row : select_rows(wipers, str("context"), context)) {
        remove_owned_file(get(wipers, row, "name"), recordings_folder, false);
        delete_row(wipers, row);
    }
}

void wipe_all_files() {
    for (int32_t row = first(wipers); row; row = next_row(wipers, row))
        if (!str_equals_cstr(get(wipers, row, "context"), "record"))
            remove_owned_file(get(wipers, row, "name"), recordings_folder, false);
    delete_all_rows(wipers);
}
