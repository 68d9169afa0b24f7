// What the mail code needs of the voicemail message store: the counts of an
// account's messages and the removal of message files nothing refers to.
#pragma once

#include "base/str.h"

struct message_counts {
    int fresh = 0;
    int saved = 0;
};

// The account's new and saved messages; rows whose file has gone are removed.
message_counts count_messages(int account);
// Deletes the message file when no row of messages names it any more.
void check_references(const str& file);
