// The server half's copy of the system settings, filled only by the control
// half's Setting messages, and the reactions of the server half to a change.
#pragma once

#include "base/str.h"

struct link_message;

// The value of a setting by index; empty for an index outside the registry
// and for every setting the control half has not sent yet. Caller holds
// srv_run_mutex and not ctrl_run_mutex.
str srv_read_registry(int index);
// The index of a setting name, letter case ignored; -1 when there is none.
int srv_setting_index(const char* name);
int srv_setting_index(const str& name);
// Set by the Setting "finished"; never cleared.
bool srv_registry_is_complete();

// The handler of the Setting message (children Name and Value).
void soap_setting(const link_message& message);

// What the server half does on "finished" and, afterwards, on a changed
// value; filled by the server half's wiring.
struct srv_setting_reactions {
    void (*open_sip_ports)();           // the SIP port settings
    void (*read_codec_preference)();    // codec_preference
    void (*setup_multicast_ports)();    // mcast_addresses, mcast_ttl
    void (*ip_replacement_changed)();   // ip_replacement_list
};
extern srv_setting_reactions setting_reactions;
