// The first INVITE of an incoming dialog as the server half asks about it
// (GetDialogPolicy for admission, GetDialogState for routing): the link's
// handler reads the message into it and call control works on it as it is.
#pragma once

#include "base/str.h"
#include "names/sip_address.h"
#include "names/uri.h"

// The called address (P-Called-Party-ID, else the Request-URI), From and To
// without tags, and the texts as received (empty when the message lacks
// them); the state request adds the rest.
struct dialog_request {
    str call_id;  // the server half's call port number
    str sip_id;   // the INVITE's SIP Call-ID (state request only)
    ::uri uri;
    sip_address from;
    sip_address to;
    str trunk;  // trunks row id, "lo" for a loopback call, or empty
    str replaces;
    int codec = 0;
    str identity;  // P-Preferred-Identity
    str pai;       // P-Asserted-Identity
    str rpi;       // Remote-Party-ID
    str id;        // Call-ID of the registration of the source address
    str transport;
    str from_tag, to_tag;  // the INVITE's From tag and the one the server half gave it
    bool privacy = false;
    bool alert_info = false;
};
