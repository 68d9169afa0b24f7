// The CSeq numbers of the server half's dialogs: one entry per Call-ID and
// local tag, from which outgoing requests built without a number are
// numbered. Every change is reported to the control half (CSeqSet,
// CSeqDelete), which hands the numbers back after a restart (CSeqLoad).
// Everything here needs srv_run_mutex.
#pragma once

#include <cstdint>
#include <map>

#include "base/str.h"

struct sip_message;

struct cseq_entry {
    uint32_t current = 0;  // the number of the last request sent
    uint32_t invite = 0;   // the number of the dialog's INVITE; 0 before one
    bool flag = false;     // kept for the creator; it changes no numbering
};

// Keyed by the Call-ID, a blank and the tag (the Call-ID alone for an empty
// tag).
extern std::map<str, cseq_entry, str_less_fn> cseq_store;

str cseq_key(const str& call_id, const str& tag);
// Creates the entry with a random start number below 32768 unless it exists.
void cseq_create(const str& call_id, const str& tag, bool flag);
// Removes the entry and reports it with CSeqDelete.
void cseq_delete(const str& call_id, const str& tag);
// CSeqLoad: creates the entry when absent and continues from number; the
// INVITE number starts again at 0.
void cseq_load(const str& call_id, const str& tag, uint32_t number);
// Without srv_run_mutex too.
int dialog_cseqs_size();

// Numbers a request the transport is about to send. With cseq 0: an ACK,
// or a CANCEL marked invite_branch, takes the entry's INVITE number, any
// other request the next number. The entry is that of (Call-ID, From tag),
// else the trunk's of the Call-ID alone, else a new one of (Call-ID, From
// tag). An INVITE records its number as the INVITE number, and a request
// carrying a number beyond the entry's moves the entry on to it.
void cseq_number_request(sip_message& request);
