// The message store: rows, files, counts and making room.
#include "services/voicemail_store.h"

#include <set>

#include "accounts/account_lookup.h"
#include "base/files.h"
#include "base/format.h"
#include "base/mutex.h"
#include "base/text_utils.h"
#include "base/time_text.h"
#include "base/time_values.h"
#include "calls/call_log.h"
#include "link/control/writers_media.h"
#include "net/run_locks.h"
#include "services/service_notices.h"
#include "store/row_files.h"
#include "store/row_query.h"
#include "store/table.h"
#include "store/table_catalogue.h"

// Keeps mailbox messages as rows of the messages table whose filename cell points to a sound file,
// and counts, copies, erases and makes room among them. One file may serve several rows, since
// copy_message repeats the file name, so erase_message deletes the row first and check_references
// then asks for the file's deletion if no row names it any more. That check requires
// ctrl_run_mutex to be held. Mail and cell phone delivery go through hooks that are tested before
// use.
voicemail_hook_table voicemail_hooks;

namespace {

const char* const folder = "recordings";

// A file that is still being recorded or written may be missing for a while.
const int64_t missing_file_grace_seconds = 3600;

int64_t age_seconds(const str& start) {
    time_ms then = time_ms_parse(start);
    time_ms now = time_ms_now();
    if (then > now) return 0;
    return int64_t(time_ms_to_seconds(now - then));
}

int owner_of(int32_t message) {
    return str_to_int(get(messages, message, "user"));
}

bool is_permanent(const str& word) {
    return str_equals_cstr(word, "permanent");
}

}  // namespace

// Counting also cleans up: a row whose file is missing more than an hour after its start is
// deleted and takes no position. With 11 saved, 12 fresh and 13 saved, the list is "12:2 11:1
// 13:3": fresh ones first, but numbered in selection order.
message_counts count_messages(int account) {
    message_counts counts;
    str fresh_list, saved_list;
    int position = 1;
    int domain = 0;
    for (int32_t id :
         select_rows(messages, str("user"), str_from_int(account), str("type"), str("vmail"))) {
        str file = get(messages, id, "filename");
        if (str_is_empty(file) || !file_exists(file)) {
            int64_t age = age_seconds(get(messages, id, "start"));
            if (age > missing_file_grace_seconds) {
                if (domain == 0) domain = get_account_domain(account);
                call_log(domain, LOG_APP, 5,
                         "Message file %s was removed (age=%d), removing associated message", file,
                         int(age));
                delete_row(messages, id);
                continue;
            }
        }
        // Only "false" means saved; a message marked "permanent" in this cell counts as fresh.
        bool saved = str_equals_cstr(get(messages, id, "new"), "false");
        bool urgent = str_equals_cstr(get(messages, id, "urgent"), "urgent");
        str& list = saved ? saved_list : fresh_list;
        if (!str_is_empty(list)) str_append_char(list, ' ');
        str_append(list, str_format("%d:%d", id, position));
        position++;
        if (saved) {
            counts.saved++;
            if (urgent) counts.urgent_saved++;
        } else {
            counts.fresh++;
            if (urgent) counts.urgent_fresh++;
        }
    }
    counts.list = fresh_list;
    if (!str_is_empty(fresh_list) && !str_is_empty(saved_list)) str_append_char(counts.list, ' ');
    str_append(counts.list, saved_list);
    return counts;
}

// Two fresh, one of them urgent, and five saved give "2/5 (1/0)".
str mwi_text(const message_counts& c) {
    return str_format("%d/%d (%d/%d)", c.fresh, c.saved, c.urgent_fresh, c.urgent_saved);
}

namespace {

// A new row's cells set without writing; the type goes last, with the write.
int32_t start_row(int account, const str& extension, str& file) {
    // The row comes first because its id names the file: row 42 with "wav" gives
    // recordings/msg42.wav.
    int32_t id = new_row(messages, false);
    file = str_format("%s/%s%d.%s", str(folder), str("msg"), id, extension);
    set_cell(messages, id, "user", str_from_int(account), false, false);
    return id;
}

}  // namespace

// Sets up the row and its file name; the file itself is not written here. The type is set last,
// with the write, so a search by type does not meet a half-filled row.
int32_t create_message(int32_t call, int account, const str& type, const str& extension) {
    str file;
    int32_t id = start_row(account, extension, file);
    set_cell(messages, id, "from", get(cobjs, call, "from"), false, false);
    set_cell(messages, id, "to", get(cobjs, call, "to"), false, false);
    set_cell(messages, id, "start", time_ms_format(time_ms_now()), false, false);
    set_cell(messages, id, "filename", file, false, false);
    set_cell(messages, id, "new", str_true, false, false);
    set_cell(messages, id, "type", type, true, true);
    return id;
}

int32_t add_message(int account, const str& type, const str& file, const str& from, const str& to,
                    const str& call_id) {
    int32_t id = new_row(messages, false);
    set_cell(messages, id, "user", str_from_int(account), false, false);
    set_cell(messages, id, "from", from, false, false);
    set_cell(messages, id, "to", to, false, false);
    set_cell(messages, id, "start", time_ms_format(time_ms_now()), false, false);
    set_cell(messages, id, "filename", file, false, false);
    set_cell(messages, id, "new", str_true, false, false);
    set_cell(messages, id, "callid", call_id, false, false);
    set_cell(messages, id, "type", type, true, true);
    return id;
}

void erase_message(int32_t message) {
    if (!row_exists(messages, message)) return;
    // File name and permanence are read before the row goes, and the check for other rows comes
    // after, as this row would otherwise count as still using the file.
    str file = get(messages, message, "filename");
    bool permanent =
        is_permanent(get(messages, message, "new")) || is_permanent(get(messages, message, "type"));
    delete_row(messages, message);
    if (!str_is_empty(file) && !permanent) check_references(file);
}

void check_references(const str& file) {
    // The lock must be held across the search and the delete request, so that no row naming the
    // file is added between them.
    mutex_must_own(ctrl_run_mutex, "check_references", 1);
    if (str_is_empty(file) || find_row(messages, str("filename"), file) != 0) return;
    ctrl_post_delete_file(file, false);
}

namespace {

// The voicemail rows of the Call-ID whose owners are accounts of the
// domain: the message and the copies that share its Call-ID.
std::vector<int32_t> rows_of_call(const str& call_id, int domain) {
    std::vector<int32_t> out;
    // Without this an empty Call-ID could select voicemail rows that have none, such as those from
    // create_message.
    if (str_is_empty(call_id)) return out;
    for (int32_t id : select_rows(messages, str("callid"), call_id, str("type"), str("vmail"))) {
        int owner = owner_of(id);
        if (owner > 0 && get_account_domain(owner) == domain) out.push_back(id);
    }
    return out;
}

}  // namespace

void mark_messages_heard(const str& call_id, int domain) {
    for (int32_t id : rows_of_call(call_id, domain)) {
        int owner = owner_of(id);
        set_cell(messages, id, "new", str_false, true, true);
        update_mwi_state(owner);
    }
}

void erase_messages_of_call(const str& call_id, int domain) {
    for (int32_t id : rows_of_call(call_id, domain)) {
        // Read before the erase, as the owner cell goes with the row.
        int owner = owner_of(id);
        erase_message(id);
        update_mwi_state(owner);
    }
}

// The copy shares the source's sound file. With keep_call_id it also follows mark_messages_heard
// and erase_messages_of_call for the original within the domain; otherwise "abc" copied to account
// 12 becomes "abc#12" and is left alone when they run for "abc".
int32_t copy_message(int target, int32_t source, bool keep_call_id) {
    int32_t id = new_row(messages, false);
    set_cell(messages, id, "user", str_from_int(target), false, false);
    for (const char* column :
         {"from", "start", "duration", "filename", "new", "urgent", "type", "comment", "avail"})
        set_cell(messages, id, column, get(messages, source, column), false, false);
    str call_id = get(messages, source, "callid");
    set_cell(messages, id, "callid", keep_call_id ? call_id : str_format("%s#%d", call_id, target),
             false, false);
    write_row(messages, id, true);
    return id;
}

// Gives each addressed mailbox a row and a sound file name of its own, so erasing one copy does
// not touch the rest. The names come from the typed list for an extension, the agents for an agent
// group, or the three stages of a hunt group. False means there were no names at all; names that
// fit no extension are skipped and the result is still true.
bool copy_message_to_mailboxes(int target, int mailbox_account, int32_t message, const str& typed) {
    str type = get(users, target, "type");
    int typed_row = str_to_int(get(users, target, "id"));
    bool to_extension = str_equals_cstr(type, "extensions");
    str names;
    if (to_extension) {
        names = typed;
    } else if (str_equals_cstr(type, "acds")) {
        names = get(acds, typed_row, "agents");
    } else if (str_equals_cstr(type, "hunts")) {
        for (const char* stage : {"st1_ext", "st2_ext", "st3_ext"}) {
            str list = get(hunts, typed_row, stage);
            if (str_is_empty(list)) continue;
            if (!str_is_empty(names)) str_append_char(names, ' ');
            str_append(names, list);
        }
    }
    if (str_is_empty(names)) return false;
    int domain = get_account_domain(mailbox_account);
    str source_file = get(messages, message, "filename");
    std::set<int> served;
    for (const str& name : split_to_list(names, ' ')) {
        int account = find_account(domain, name);
        // The set stops an account listed in two hunt stages from getting the message twice.
        if (account <= 0 || !is_extension(account) || !served.insert(account).second) continue;
        str file;
        int32_t id = start_row(account, str("wav"), file);
        for (const char* column : {"from", "start", "urgent"})
            set_cell(messages, id, column, get(messages, message, column), false, false);
        set_cell(messages, id, "filename", file, false, false);
        set_cell(messages, id, "new", str_true, false, false);
        set_cell(messages, id, "type", str("vmail"), true, true);
        if (!write_file(read_file(source_file), file))
            call_log(domain, LOG_APP, 3, "Mailbox: Could not copy %s to %s", source_file, file);
        if (voicemail_hooks.email_voicemail) voicemail_hooks.email_voicemail(id);
        update_mwi_state(account);
        if (to_extension && row_exists(messages, message) &&
            voicemail_hooks.start_cell_phone_delivery)
            voicemail_hooks.start_cell_phone_delivery(account);
    }
    return true;
}

// Goes through erase_message, so a file that another row still names stays.
void erase_unsent_messages(int account) {
    for (int32_t id :
         select_rows(messages, str("user"), str_from_int(account), str("type"), str("msg")))
        erase_message(id);
}

str comment_file(int32_t message) {
    return str_format("%s/comment%d.wav", str(folder), message);
}

// Takes the account's setting first, then the domain's, then 999999; a value that is no number
// falls through to the next. A 0 is a number and leaves no room at all.
int get_mailbox_size(int account) {
    str size = get_account_setting(account, str("mb_size"));
    if (str_is_number(size)) return str_to_int(size);
    size = get_domain_setting(get_account_domain(account), str("mb_size"));
    return str_is_number(size) ? str_to_int(size) : 999999;
}

// Deletes saved messages until the count is below the size: with size 3 and three messages, one of
// them saved, the first round erases it and the second finds 2 and returns true. Fresh messages
// are not taken; if none is saved, the mailbox-full mail goes out and the result is false.
bool make_room_for_message(int account, int32_t call) {
    int size = get_mailbox_size(account);
    if (size <= 0) return false;
    str user = str_from_int(account);
    str vmail("vmail");
    for (int round = 0; round < size; round++) {
        int count = int(select_rows(messages, str("user"), user, str("type"), vmail).size());
        if (count < size) return true;
        int32_t oldest =
            find_row(messages, str("user"), user, str("type"), vmail, str("new"), str_false);
        if (oldest == 0) {
            if (voicemail_hooks.email_mailbox_full)
                voicemail_hooks.email_mailbox_full(account, call, count);
            return false;
        }
        call_log(get_account_domain(account), LOG_APP, 6,
                 "Deleting saved message %d to make room for new one", oldest);
        erase_message(oldest);
    }
    // With size 1 and one saved message the loop ends right after its single erase, so success is
    // reported here instead of by the count.
    return true;
}
