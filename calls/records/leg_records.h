// The records an ending leg leaves: its recordings (`recs`), its trunk leg
// record (`cdrt`) and the extension's call list entry (`cdre`), with the
// time texts and the voice-quality figure the record forms share. Caller
// holds ctrl_run_mutex.
#pragma once

#include <cstdint>

#include "base/str.h"

// The layers above call records, filled by the control half's wiring; an
// entry left unset does nothing.
struct leg_record_hook_table {
    // The phones of the extension see its new call record.
    void (*notify_extension_information)(int account_id);
    // A trunk leg of a trunk call to the domain's hotel link: the remote
    // party, cost, charged user, date "m/d/yyyy", time "h:m:s" and talk
    // time "mm:ss".
    void (*pms_send_call_record)(int domain_id, const str& remote, const str& cost,
                                 const str& charged_user, const str& date, const str& time,
                                 const str& duration);
};

extern leg_record_hook_table leg_record_hooks;

// Writes the rows of a leg being removed; its `legs` row and its call
// object still exist.
void write_leg_cdr(int32_t call, int32_t leg);

// 14 digits YYYYMMDDhhmmss of the local time in the zone (GMT when the name
// is empty or unknown).
str format_timestamp(int64_t seconds, const str& zone);
// "YYYY-MM-DD hh:mm:ss" of the local time in the zone; empty for 0.
str format_datetime(int64_t seconds, const str& zone);
// The conversational-quality MOS of an RFC 6035 report in tenths (10 to
// 50), the mean of the local and the remote figure when both are given;
// 127 when the report gives none.
int get_vq_mos(const str& report);
// The user part of the address, else "anonymous" in the domain's language.
str user_or_anonymous(int domain_id, const str& name_addr);
