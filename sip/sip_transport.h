// What the SIP message code needs of the SIP transport: the sending
// socket's identity, sending, the settings, the user agent and the Lync
// users. The registrar's records are in
// sip/registrar/registrar_dialog.h, the server trunks in sip/trunk/srvtrunk.h.
#pragma once

#include <map>
#include <vector>

#include "base/str.h"
#include "net/ip_address.h"
#include "sip/digest_auth.h"
#include "sip/ntlm_auth.h"
#include "sip/sip_message.h"
#include "sip/trunk/srvtrunk.h"

// The local address and port that a SIP socket presents towards the
// destination (raw address): the named UDP socket or connection, else a
// socket of that transport; the routing table's choice for an any-address.
// The caller holds the server half's lock.
adr_port sip_identity(const str& connection, transport_code transport, const str& destination);

// Sends a request or response of the server half. Caller holds srv_run_mutex.
void send_packet(sip_message& m);
// While set, send_packet hands every message to it instead of the wire
// (the tests that read what was sent).
extern void (*packet_sender)(sip_message& m);

struct lync_registration {
    str user;
    ntlm_security_context context;
};
// By Lync user name, in name order.
extern std::map<str, lync_registration, str_less_fn> lync_users;

// While set, the settings are read from it instead of the server half's
// copy (the tests that set their own values).
extern str (*sip_setting_reader)(int index);

enum {
    setting_ip_replacement_list = 77,
    setting_allow_empty_passwords = 106,
    setting_short_header = 146,
};
// A system setting by index (the server half's copy, srv_read_registry).
str sip_read_setting(int index);
// The "User-Agent" and "Server" text: "Korvane/<version>", or the setting
// app_ua, "/" and the version when that is set (a value with a line break
// is not used).
str get_user_agent();
// That text as "Server" on a response, as "User-Agent" on a request.
void add_agent_header(sip_message& m);
