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

// The values of a leg and its call object, read once when the leg is
// removed; every record form is made from them. Times are time texts
// ("seconds.milliseconds"), empty when the leg never reached them.
struct leg_record {
    int32_t call = 0, leg = 0;
    str primary_id;   // the call's `cdrid`, else its Call-ID: the key of all its rows
    str call_id;      // the call object's Call-ID
    str leg_call_id;  // the leg's own
    bool inbound = false;
    str start, connect, end;
    int64_t talk_seconds = 0;
    str from, to, leg_to, cmc, remote, local, cost, rate, charge_period, unit_price, upfront;
    str charged_account, source, type, serving_account, ia_user;
    str recordings, recording_users, report, codec, language;
    str trunk;       // a trunk id, "lo" for the loopback, or empty
    str trunk_name;  // only for a trunk id
    int mos = 127;
    int extension = 0, domain = 0;
    str missed_mark;
    int64_t segment_start = 0;      // whole seconds
    str ring_ms, hold_ms, wait_ms;  // accumulated milliseconds, empty when none
    str idle;                       // idle seconds of a connected extension leg, or empty
};

// Writes the rows of a leg being removed; its `legs` row and its call
// object still exist.
void write_leg_cdr(int32_t call, int32_t leg);

// The whole seconds of a time text ("seconds.milliseconds"); 0 when empty.
int64_t whole_seconds(const str& time_text);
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
