// What the SIP message code needs of the SIP transport and of the layers
// above it: the sending socket's identity, sending, the Lync users, and hooks
// that the call ports fill in. The registrar's records are in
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

// Hooks of the layers above; an unset hook gives the default named.
// A system setting by index (the server half's copy, srv_read_registry).
extern str (*sip_setting_reader)(int index);
// The digest client state of call port 0 to 511 (none).
extern digest_client_state* (*call_port_client_state)(int index);
// The media bind address of the IP version: 4 or 16 bytes, or empty for the
// any-address (empty).
extern str (*media_bind_address)(bool ipv6);
// The "User-Agent" and "Server" text ("Ralun-PBX/5.3.2a").
extern str (*user_agent_text)();
// The local RTP port of call port 0 to 511, its media sockets opened first
// when they are not (0: none).
extern int (*call_port_media_port)(int index);

enum {
    setting_ip_replacement_list = 77,
    setting_allow_empty_passwords = 106,
    setting_short_header = 146,
};
str sip_read_setting(int index);
str get_user_agent();
