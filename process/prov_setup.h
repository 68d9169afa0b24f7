// The phone provisioning descriptions read at start-up, and the copies that
// the server half reads: the plug-and-play fields it answers SIP
// subscriptions from, and the ring tones it puts on outgoing requests.
#pragma once

#include <cstdint>
#include <map>
#include <vector>

#include "base/str.h"

struct http_connection;
struct ringtone_vendor_entry;

// Reads the descriptions named by the settings pnp_description,
// ring_description and dialplan_description through the web file look-up,
// and hands the server half its copies; then reads each again whenever a
// stored web file changes its text (an administrator stored or removed it).
// A text whose root element is not closed is refused and logged.
void load_provisioning_descriptions();
// Each takes srv_run_mutex (lock order: control, then server).
void publish_pnp_definitions();
void publish_ringtones();

// The server half's ring-tone copy; caller holds srv_run_mutex.
bool srv_ringtone_entries(const str& tone, std::vector<ringtone_vendor_entry>& out);
str srv_intercom_ringtone();

// The web dispatcher's provisioning requests: the decision of provisioning/
// sent on the connection.
void answer_prov_http(http_connection& c, const str& path, const str& head,
                      std::map<str, str, str_less_fn>& arguments);
// Bytes on a connection of the LDAP ports, read by the directory server.
void read_ldap_connection(http_connection& c);
// The DHCP listener's record of a device; a one-file tar archive.
bool dhcp_saw_device(const str& mac, const str& address);
str make_one_file_tar(const str& name, const str& content, int32_t time);
