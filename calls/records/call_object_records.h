// The record of a whole call: its `cdr` row with the leg, segment and
// recording rows of the same Call-ID, posted as JSON to "webcdr" and
// "webcdrs" receivers (which may ask for the recordings) or stored in
// MongoDB; and the pruning of old records. Caller holds ctrl_run_mutex.
#pragma once

#include <cstdint>
#include <list>
#include <utility>

#include "base/str.h"
#include "base/time_values.h"

typedef std::list<std::pair<str, str>> http_header_list;

// To every call-record receiver of the system, then of the domain.
void deliver_cdr(int domain_id, int32_t cdr_row);
// The JSON record and the BSON document of a `cdr` row.
str format_cdr_json(int domain_id, int32_t cdr_row);
str format_cdr_bson(int domain_id, int32_t cdr_row);
void post_cdr_json(int domain_id, int32_t cdr_row, const str& scheme, const str& rest,
                   bool system_credentials);
void insert_cdr_bson(int domain_id, int32_t cdr_row, const str& host, int port, const str& database,
                     const str& collection);
// The receiver's answer: its "upload" list names recordings to send.
void on_cdr_posted(const str& tag, const str& address, const str& upload_file, int code,
                   const str& body, const http_header_list& headers);
// A "mongodb" address's rest: host, port, database and collection.
void parse_mongo_address(const str& rest, const str& domain_name, str& host, int& port,
                         str& database, str& collection);
// "7d", "12h", "30" (seconds); empty is 0.
int64_t cdr_keep_seconds(const str& text);
// Deletes at most ten of the oldest records that are too old or beyond
// `max_cdr_num`, with their leg, segment and recording rows.
void prune_cdrs(time_ms now);
