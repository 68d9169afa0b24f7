// Every table of the store: the 59 global table objects in order of
// construction, and the catalogue of their names, flags and columns.
#pragma once

#include <vector>

#include "base/str.h"

struct table;

extern table domains;
extern table domain_alias;
extern table users;
extern table user_alias;
extern table admins;
extern table extensions;
extern table extlog;
extern table login;
extern table macs;
extern table cseqs;
extern table cells;
extern table attendants;
extern table autocallback;
extern table callingcards;
extern table hunts;
extern table hoots;
extern table srvflags;
extern table ivrnodes;
extern table acds;
extern table conferences;
extern table orbits;
extern table schedules;
extern table wipers;
extern table registrations;
extern table regidx;
extern table dial_plan;
extern table dial_plan_entry;
extern table cobjs;
extern table legs;
extern table messages;
extern table synced_contacts;
extern table adrbook;
extern table trunks;
extern table rates;
extern table cdrt;
extern table cdr;
extern table cdre;
extern table cdri;
extern table recs;
extern table colines;
extern table lamps;
extern table mohs;
extern table audiofiles;
extern table button_lists;
extern table buttons;
extern table pnp_parms;
extern table accesslist;
extern table webpages;
extern table certificates;
extern table outbounds;
extern table locations;
extern table images;
extern table billcfg;
extern table billdata;
extern table billcatcfg;
extern table billcatdata;
extern table billcdr;
extern table billjob;
extern table dummy_table;

enum table_read { read_at_startup, read_late, read_never };

// One line of the catalogue. The columns are a blank-separated list in
// registration order, which is the order of the cells in a row; a mark in
// brackets follows a column name: (i) indexed, (e) encrypted.
struct table_entry {
    table* object;
    const char* name;  // nullptr: the table never gets a name
    bool persistent;
    bool tlvb;
    table_read read;
    const char* lookups;  // F found by find_table, I is_table_name, C clear_all_tables
    int column_count;
    const char* columns;
};

const int table_count = 59;
extern const table_entry table_catalogue[table_count];

struct catalogue_column {
    str name;
    bool indexed;
    bool encrypted;
};

// The columns of one catalogue line, with the store's own additions to the
// encrypted marks (secrets that no look-up by value needs in clear).
std::vector<catalogue_column> catalogue_columns(const table_entry& entry);
const table_entry* find_catalogue_entry(const table& t);

// Columns enciphered in the row files beyond the catalogue's marks.
struct extra_encrypted_column {
    table* object;
    const char* column;
};
extern const extra_encrypted_column extra_encrypted_columns[];
extern const int extra_encrypted_column_count;

// Cell values shared by the code that writes and compares these cells.
extern const char* const euse_class;          // extensions.euse
extern const char* const euse_mailbox;        // extensions.euse
extern const char* const euse_noreg;          // extensions.euse
extern const char* const priority_emergency;  // cobjs.priority
extern const char* const trunk_type_gateway;  // trunks.type
extern const char* const trunk_type_proxy;
extern const char* const trunk_type_register;
extern const char* const trunk_type_wrtc;
