// The message store: every voicemail message, fax, call recording, paging
// message and spoken comment is a `messages` row and a file under
// recordings/. A file is deleted only when no row names it any more.
// Callers hold ctrl_run_mutex.
#pragma once

#include <cstdint>

#include "base/str.h"

// What the store asks of the mail and of the cell-phone announcements.
struct voicemail_hook_table {
    void (*email_mailbox_full)(int account, int call, int message_count);
    // The message row e-mailed to its owner as a voicemail, the fax row
    // with its pages.
    void (*email_voicemail)(int32_t message);
    void (*email_fax)(int pages, int32_t message);
    // The audio of first and then second written into target as one WAV
    // file; false when nothing was written.
    bool (*join_wav_files)(const str& target, const str& first, const str& second);
    // An upload that may be stored as a greeting, name or ringback tone.
    bool (*is_valid_wav)(const str& bytes);
    void (*start_cell_phone_delivery)(int account);
};
extern voicemail_hook_table voicemail_hooks;

// An account's "vmail" messages: the list of "row:position" entries, new
// ones first, then saved ones, each group in row order (the position is the
// rank among all counted rows); and the four counts.
struct message_counts {
    str list;
    int fresh = 0;
    int saved = 0;
    int urgent_fresh = 0;
    int urgent_saved = 0;
};

// Counts the account's messages; a row whose file is missing or empty is
// counted while it is an hour old or younger (it may still be written), and
// deleted (logged) once older.
message_counts count_messages(int account);
// The text "new/saved (urgent new/urgent saved)" of the counts.
str mwi_text(const message_counts& counts);

// A new row of the call's from and to, start now, new, and the type; its
// file is "recordings/msg<id>.<extension>". Returns the row id.
int32_t create_message(int32_t call, int account, const str& type, const str& extension);
int32_t add_message(int account, const str& type, const str& file, const str& from, const str& to,
                    const str& call_id);
// Deletes the row, and its file when no other row names it; a row whose
// `new` or `type` is "permanent" keeps its file.
void erase_message(int32_t message);
// Posts DeleteFile for the file when no row names it.
void check_references(const str& file);
// The rows of a non-empty Call-ID owned by accounts of the domain: marked
// heard, or erased, each owner's message-waiting state updated.
void mark_messages_heard(const str& call_id, int domain);
void erase_messages_of_call(const str& call_id, int domain);
// A copy of the source row for the target account, naming the same file;
// without keep the Call-ID becomes "<Call-ID>#<target>".
int32_t copy_message(int target, int32_t source, bool keep_call_id);
// Copies with files of their own for the extensions the target names (the
// typed number for an extension, the agents of an agent group, the stages
// of a hunt group), each served once; false when the target names none.
bool copy_message_to_mailboxes(int target, int mailbox_account, int32_t message, const str& typed);
// The owner's unsent recordings ("msg" rows) erased.
void erase_unsent_messages(int account);
// "recordings/comment<id>.wav".
str comment_file(int32_t message);

// The extension's mb_size when a number, else the domain's, else 999999.
int get_mailbox_size(int account);
// Makes room for a caller's message: while the account's voicemail
// messages fill the mailbox, the oldest saved one is erased (logged). When
// only new ones are left, the owner is mailed that the mailbox is full.
// Whether the caller may leave a message.
bool make_room_for_message(int account, int32_t call);
