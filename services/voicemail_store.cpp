// Message counts and file references of the voicemail message store.
#include "services/voicemail_store.h"

#include "base/files.h"
#include "store/row_query.h"
#include "store/table.h"
#include "store/table_catalogue.h"

message_counts count_messages(int account) {
    message_counts counts;
    for (int32_t id : select_rows(messages, str("user"), str_from_int(account))) {
        str file = get(messages, id, "filename");
        if (!str_is_empty(file) && !file_exists(file)) {
            delete_row(messages, id);
            continue;
        }
        if (str_equals_cstr(get(messages, id, "new"), "true"))
            counts.fresh++;
        else
            counts.saved++;
    }
    return counts;
}

void check_references(const str& file) {
    if (str_is_empty(file) || find_row(messages, str("filename"), file) != 0) return;
    remove_file(file, true);
}
